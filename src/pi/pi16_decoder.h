// The decoding loop of 16-colour Pi data, one piece of code for every
// reader: the bytes come from a block reader, and each four decoded lines
// go to a row sink, both template parameters, so that the PC-9801 loader
// (its work area's input block filled by DOS reads, its lines drawn into
// the VRAM planes) and pitool (a file in memory, rows in a picture) run the
// same loop, each built with its own reader and sink inlined. The
// WebAssembly build runs it as two loops (decode_stream_call_free), which
// a test holds to decoding as the one.
//
// The stream, bits most significant first, pixels made two at a time:
//   start     a colour pair (preceding colour 0) fills the two lines above
//             the picture as c1 c2 c1 c2 ...
//   position  00: 4 back (2 back after two equal pixels), 01: one line up,
//             10: two lines up, 110: one line up and one right, 111: one
//             line up and one left
//   copy      a position other than the last copy's, then a length code:
//             n ones, a zero, n bits v; 2^n + v pairs (low 17 bits)
//   run       the last copy's position again: colour pairs, each followed
//             by 1 (another pair) or 0 (the end; no last position then)
//   colour    10 11 00b 010bb 011bbb: index 0, 1, 2-3, 4-7, 8-15 into the
//             list of the preceding colour, which then moves to its front
// The next block is read once the last byte of the current one is begun;
// the four lines of a full ring go to the sink as soon as its last pair is
// stored, also inside a copy or a run.
//
// The block reader, `Input`, derives from Pi16Input and has
//   void read_block();   fills [block, block_end) with the next block, or
//                        sets `abandoned` to its own code (not 0)
// The row sink, `Rows`, has
//   bool take_rows(const uint8_t* rows);   four rows of `width` pixel bytes
//                        (colour in the high four bits) one after another;
//                        false once the picture's last line is taken
#pragma once
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

// Damaged data can hold length codes of 17 and more ones that copy
// nothing, and a file cut short repeats its last block for ever, so a
// stream could go on without giving a pixel. A stream that takes more than
// kPi16MaxInputPerGroup bytes between two groups of lines is abandoned with
// this code; four lines of the widest picture need some 12 KB even coded
// badly.
//
// A decode left early (that code, or a block reader's) ends without a
// throw, which the WebAssembly build could not catch: the code is kept in
// the input's `abandoned`, the reader gives zero bits from then on, which
// make pixels at once, and the loop returns at the next full ring without
// handing it on. Nothing after the point where it was left is seen.
constexpr int16_t kPi16Runaway = INT16_MIN;
constexpr uint32_t kPi16MaxInputPerGroup = 1u << 20;

// What a block reader shares with the decoder: the block buffer, fixed for
// the whole picture, and the count of blocks read since lines were last
// handed on.
struct Pi16Input {
  const uint8_t* block;
  const uint8_t* block_end;
  uint32_t blocks_since_rows;
  int16_t abandoned = 0;  // 0 while the decode goes on, else why it was left
};

// The memory of a decode: the 16 colour lists (256 bytes) and the line
// ring (6 * width bytes: two history rows, then the four being made).
struct Pi16Ring {
  uint8_t* colour_table;
  uint8_t* ring;
  size_t width;
};

// The decoder's input. Bits are taken most significant first. Bytes are
// moved into `window` ahead of use, but the next block is read exactly when
// the block's last byte becomes the current byte (its first bit is taken):
// `next` stops at `end` with that byte at the bottom of the window, so
// "fewer than 8 bits left" at `end` means its first bit has been taken.
template <class Input>
struct Pi16Bits {
  uint64_t window;      // unread bits, the next one in bit 63; zero below `count`
  int count;            // unread bits in `window`
  const uint8_t* next;  // next byte of the block to move into the window
  const uint8_t* end;   // end of the block
  Input* input;         // whose block the reader uses
};

// A reader with no bits left whose first byte is at `first`, in the
// input's block.
template <class Input>
inline Pi16Bits<Input> pi16_bits_start(Input* input, const uint8_t* first) {
  return Pi16Bits<Input>{0, 0, first, input->block_end, input};
}

// The rare paths take the reader's fields one by one and return them by
// value, so that its address never escapes the decoding loop and its
// fields stay in registers there (a record passed by value is a copy in
// memory in WebAssembly's calls, which kept the reader in memory in the
// loop too). Only the moving part of a reader comes back, so that `end`
// and `input` are seen to stay fixed for the whole picture.
struct Pi16Window {
  uint64_t window;
  int count;
  const uint8_t* next;
};
template <class Input>
inline void take_window(Pi16Bits<Input>* bits, const Pi16Window& moved) {
  bits->window = moved.window;
  bits->count = moved.count;
  bits->next = moved.next;
}

inline uint64_t load_big_endian64(const uint8_t* p) {
#if defined(__wasm_simd128__)
  // WebAssembly has no byte swap: one shuffle of the eight bytes.
  const v128_t v = wasm_v128_load64_zero(p);
  return uint64_t(wasm_i64x2_extract_lane(
      wasm_i8x16_shuffle(v, v, 7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15), 0));
#else
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
#endif
}

// Fills the window; moves whole bytes into it while it has room for them,
// without a branch; at most 63 bits are held, so that a shift by the count
// is defined. Only where 8 bytes or more lie before the block's end.
template <class Input>
inline void fill_window(Pi16Bits<Input>* bits) {
  const int bytes = (63 - bits->count) >> 3;
  const int filled = bits->count + 8 * bytes;
  const uint64_t incoming = load_big_endian64(bits->next) >> bits->count;
  bits->window |= incoming & ~(~uint64_t(0) >> filled);
  bits->count = filled;
  bits->next += bytes;
}

template <class Input>
Pi16Window bit_reader_refill_slow(uint64_t window, int count, const uint8_t* next,
                                  const uint8_t* end, Input* input);
template <class Input>
inline Pi16Window bit_reader_refill_slow(const Pi16Bits<Input>* bits) {
  return bit_reader_refill_slow(bits->window, bits->count, bits->next, bits->end, bits->input);
}

// Leaves at least 56 bits in the window away from the block's end; near it
// at least 8, reading the next block once the last byte has been begun.
template <class Input>
inline void bit_reader_refill(Pi16Bits<Input>* bits) {
  if (bits->end - bits->next >= 8) {
    fill_window(bits);
    return;
  }
  take_window(bits, bit_reader_refill_slow(bits));
}

// Near the end of the block: byte by byte, and the next block read once
// the last byte has been begun.
template <class Input>
Pi16Window bit_reader_refill_slow(uint64_t window, int count, const uint8_t* next,
                                  const uint8_t* end, Input* input) {
  Pi16Bits<Input> bits{window, count, next, end, input};
  for (;;) {
    if (bits.end - bits.next >= 8) {
      bit_reader_refill(&bits);
      return Pi16Window{bits.window, bits.count, bits.next};
    }
    while (bits.count <= 55 && bits.next < bits.end) {
      bits.window |= uint64_t(*bits.next++) << (56 - bits.count);
      bits.count += 8;
    }
    // The window ends with the block's last byte; once its first bit has
    // been taken, that byte is the current byte and the next block is due.
    if (bits.next == bits.end && bits.count <= 7) {
      const size_t block_size = size_t(input->block_end - input->block);
      if (!input->abandoned && ++input->blocks_since_rows > kPi16MaxInputPerGroup / block_size)
        input->abandoned = kPi16Runaway;
      if (!input->abandoned) input->read_block();
      if (input->abandoned) return Pi16Window{0, 56, bits.next};
      bits.next = input->block;
      continue;
    }
    return Pi16Window{bits.window, bits.count, bits.next};
  }
}

// The next block is due when the last byte of the block has been begun; the
// decoder calls this before anything it does can be seen (lines handed
// on), so a read comes exactly where a byte-by-byte reader would make it.
template <class Input>
inline void bit_reader_settle(Pi16Bits<Input>* bits) {
  if (bits->next == bits->end && bits->count <= 7) take_window(bits, bit_reader_refill_slow(bits));
}

// At most 8 bits after `need`.
template <class Input>
inline void need_bits(Pi16Bits<Input>* bits, int n) {
  if (bits->count < n) bit_reader_refill(bits);
}
template <class Input>
inline unsigned peek_bits(const Pi16Bits<Input>* bits, int n) {
  return unsigned(bits->window >> (64 - n));
}
template <class Input>
inline void skip_bits(Pi16Bits<Input>* bits, int n) {
  bits->window <<= n;
  bits->count -= n;
}
// Gives back the last bit taken, `bit`.
template <class Input>
inline void untake_bit(Pi16Bits<Input>* bits, unsigned bit) {
  bits->window = (bits->window >> 1) | uint64_t(bit) << 63;
  bits->count += 1;
}
template <class Input>
inline unsigned take_bit(Pi16Bits<Input>* bits) {
  need_bits(bits, 1);
  unsigned bit = unsigned(bits->window >> 63);
  skip_bits(bits, 1);
  return bit;
}

// Colour codes by their first six bits: index in the low four bits, code
// length in the high four. 10 0, 11 1, 00b 2-3, 010bb 4-7, 011bbb 8-15.
constexpr std::array<uint8_t, 64> make_colour_codes() {
  std::array<uint8_t, 64> codes{};
  for (unsigned bits = 0; bits < 64; ++bits) {
    unsigned index, length;
    if (bits & 0x20) {
      index = (bits >> 4) & 1;
      length = 2;
    } else if ((bits & 0x10) == 0) {
      index = 2 + ((bits >> 3) & 1);
      length = 3;
    } else if ((bits & 0x08) == 0) {
      index = 4 + ((bits >> 1) & 3);
      length = 5;
    } else {
      index = 8 + (bits & 7);
      length = 6;
    }
    codes[bits] = uint8_t(length << 4 | index);
  }
  return codes;
}
inline constexpr std::array<uint8_t, 64> kColourCodes = make_colour_codes();

// Colour pairs by their first twelve bits: first index in bits 0-3, second
// in bits 4-7, both codes' length in bits 8-11. A pair takes 4 to 12 bits.
constexpr std::array<uint16_t, 4096> make_pair_codes() {
  std::array<uint16_t, 4096> codes{};
  const std::array<uint8_t, 64> colour = make_colour_codes();
  for (unsigned bits = 0; bits < 4096; ++bits) {
    const uint8_t first = colour[bits >> 6];
    const unsigned rest = (bits << (first >> 4)) & 0xFFF;
    const uint8_t second = colour[rest >> 6];
    codes[bits] = uint16_t(((first >> 4) + (second >> 4)) << 8 | (second & 15) << 4 | (first & 15));
  }
  return codes;
}
inline constexpr std::array<uint16_t, 4096> kPairCodes = make_pair_codes();

// A colour run's pairs by their first thirteen bits: the pair's two
// indices in bits 0-3 and 4-7, the bit after them (1: another pair
// follows) in bit 8, and in bits 12-15 the bits of both codes and that bit.
struct RunPair {
  static unsigned first(uint16_t e) { return e & 15; }
  static unsigned second(uint16_t e) { return (e >> 4) & 15; }
  static bool more(uint16_t e) { return (e & 0x100) != 0; }
  static int total_bits(uint16_t e) { return e >> 12; }
};
constexpr std::array<uint16_t, 8192> make_run_pairs() {
  std::array<uint16_t, 8192> codes{};
  const std::array<uint16_t, 4096> pairs = make_pair_codes();
  for (unsigned bits = 0; bits < 8192; ++bits) {
    const uint16_t pair = pairs[bits >> 1];
    const unsigned length = pair >> 8;
    const unsigned more = (bits >> (12 - length)) & 1;
    codes[bits] = uint16_t((length + 1) << 12 | more << 8 | (pair & 0xFF));
  }
  return codes;
}
inline constexpr std::array<uint16_t, 8192> kRunPairs = make_run_pairs();

// A position code and the length code behind it, by their first ten bits:
// bits 0-2 the first three bits (which pick the position), bits 3-4 the
// position code's length, and when the length code has at most three 1
// bits (most copies) bits 5-8 both codes' length and bits 9-12 the pairs.
// Pairs 0: a longer length code, read on its own.
struct PositionCode {
  static unsigned slot(uint16_t e) { return e & 7; }
  static int position_bits(uint16_t e) { return (e >> 3) & 3; }
  static int total_bits(uint16_t e) { return (e >> 5) & 15; }
  static unsigned pairs(uint16_t e) { return e >> 9; }
};
constexpr std::array<uint16_t, 1024> make_position_codes() {
  std::array<uint16_t, 1024> codes{};
  for (unsigned bits = 0; bits < 1024; ++bits) {
    const unsigned slot = bits >> 7;
    const unsigned position_bits = slot >= 6 ? 3 : 2;
    const unsigned rest = (bits << position_bits) & 0x3FF;  // 10 - position_bits bits valid
    unsigned ones = 0;
    while (ones < 4 && (rest >> (9 - ones)) & 1) ++ones;
    unsigned total = 0, pairs = 0;
    if (ones <= 3 && position_bits + 2 * ones + 1 <= 10) {
      total = position_bits + 2 * ones + 1;
      const unsigned value = (rest >> (9 - 2 * ones)) & ((1u << ones) - 1);
      pairs = (1u << ones) | value;
    }
    codes[bits] = uint16_t(pairs << 9 | total << 5 | position_bits << 3 | slot);
  }
  return codes;
}
inline constexpr std::array<uint16_t, 1024> kPositionCodes = make_position_codes();

template <class Input>
inline unsigned read_colour_index(Pi16Bits<Input>* bits) {
  need_bits(bits, 6);
  uint8_t code = kColourCodes[peek_bits(bits, 6)];
  skip_bits(bits, code >> 4);
  return code & 15;
}

// Length code: n ones, a zero, n bits v; 2^n + v pairs, of which only the
// low 17 bits count. Bit by bit near the end of a block and from 17 ones
// on; reads that take no pixel for ever are cut short (kPi16Runaway).
struct LengthRead {
  Pi16Window bits;
  uint32_t pairs;
};
template <class Input>
LengthRead read_length_code_slow(uint64_t window, int count, const uint8_t* next,
                                 const uint8_t* end, Input* input) {
  Pi16Bits<Input> bits{window, count, next, end, input};
  uint32_t ones = 0;
  while (take_bit(&bits)) {
    ++ones;
  }
  uint32_t value = 0;
  for (uint32_t i = 0; i < ones; ++i) value = ((value << 1) | take_bit(&bits)) & 0x1FFFF;
  if (ones <= 16) value |= uint32_t(1) << ones;
  return LengthRead{Pi16Window{bits.window, bits.count, bits.next}, value};
}

template <class Input>
inline uint32_t read_length_code(Pi16Bits<Input>* bits) {
  if (bits->count < 33) bit_reader_refill(bits);
  if (bits->count >= 33) {
    const int ones = __builtin_clzll(~bits->window | 1);  // stops at bit 0 at worst
    if (ones <= 16) {
      // The n value bits; shifted in two steps so that n = 0 gives 0.
      const uint32_t value = uint32_t(((bits->window << (ones + 1)) >> (63 - ones)) >> 1);
      skip_bits(bits, 2 * ones + 1);
      return (uint32_t(1) << ones) | value;
    }
  }
  const LengthRead read =
      read_length_code_slow(bits->window, bits->count, bits->next, bits->end, bits->input);
  take_window(bits, read.bits);
  return read.pairs;
}

// Moves entry `index` of a 16-byte colour list to its front, shifting the
// entries before it one place back, and returns it: the list shifted by one
// byte takes the places 0..index, the old list keeps the rest. No loop and
// no branch; SSE2 where there is one, two 64-bit halves elsewhere.
struct FrontMasks {
  uint8_t through[16][16];  // bytes 0..index set
  constexpr FrontMasks() : through{} {
    for (int i = 0; i < 16; ++i)
      for (int j = 0; j <= i; ++j) through[i][j] = 0xFF;
  }
};
inline constexpr FrontMasks kFrontMasks{};

// The same on two 64-bit halves, for machines without SSE2.
inline uint8_t move_to_front_portable(uint8_t* list, unsigned index) {
  const uint8_t colour = list[index];
  uint64_t lo, hi, through_lo, through_hi;
  std::memcpy(&lo, list, 8);
  std::memcpy(&hi, list + 8, 8);
  std::memcpy(&through_lo, kFrontMasks.through[index], 8);
  std::memcpy(&through_hi, kFrontMasks.through[index] + 8, 8);
  const uint64_t new_lo = (lo & ~through_lo) | ((lo << 8) & through_lo) | colour;
  const uint64_t new_hi = (hi & ~through_hi) | (((hi << 8) | (lo >> 56)) & through_hi);
  std::memcpy(list, &new_lo, 8);
  std::memcpy(list + 8, &new_hi, 8);
  return colour;
}

// Byte shuffles that move entry i of a list to its front: entry i first,
// then entries 0..i-1, then the rest in place.
struct FrontShuffles {
  uint8_t order[16][16];
  constexpr FrontShuffles() : order{} {
    for (int i = 0; i < 16; ++i)
      for (int j = 0; j < 16; ++j) order[i][j] = uint8_t(j == 0 ? i : j <= i ? j - 1 : j);
  }
};
inline constexpr FrontShuffles kFrontShuffles{};

// The move of entry `index`, which the caller has read as `colour`: the
// decoding loop reads the colour first, so that the next lookup, which
// depends on it, need not wait for the move.
inline void move_entry_to_front(uint8_t* list, unsigned index, unsigned colour) {
#if defined(__wasm_simd128__)
  // WebAssembly's byte shuffle by a vector of indices, as SSSE3's.
  wasm_v128_store(
      list, wasm_i8x16_swizzle(wasm_v128_load(list), wasm_v128_load(kFrontShuffles.order[index])));
#elif defined(__SSE2__)
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list));
  const __m128i mask =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFrontMasks.through[index]));
  const __m128i moved =
      _mm_or_si128(_mm_and_si128(mask, _mm_slli_si128(old, 1)), _mm_andnot_si128(mask, old));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(list),
                   _mm_or_si128(moved, _mm_cvtsi32_si128(int(colour))));
#else
  move_to_front_portable(list, index);
#endif
}

inline uint8_t move_to_front(uint8_t* list, unsigned index) {
  const uint8_t colour = list[index];
  move_entry_to_front(list, index, colour);
  return colour;
}

// Two pixel bytes read as colour codes: the first from the list of the
// preceding pixel, the second from the list of the first. Returned as the
// 16-bit word that stores them in order (first at the lower address).
template <class Input>
__attribute__((always_inline)) inline uint16_t decode_colour_pair(uint8_t* colour_table,
                                                                  Pi16Bits<Input>* bits,
                                                                  uint8_t preceding) {
  const uint8_t first = move_to_front(colour_table + preceding, read_colour_index(bits));
  const uint8_t second = move_to_front(colour_table + first, read_colour_index(bits));
  return uint16_t(first | (second << 8));
}

// List k at offset 16k holds colours k, k-1, ..., k+1 (mod 16) as pixel bytes.
inline void init_colour_table(uint8_t* colour_table) {
  for (unsigned list = 0; list < 16; ++list)
    for (unsigned entry = 0; entry < 16; ++entry)
      colour_table[16 * list + entry] = uint8_t(((list - entry) & 15) << 4);
}

namespace pi16_detail {

// dst[i] = dst[i - distance] for i in [0, count): a source closer than the
// copy is long repeats its pattern. distance >= 2, count even, and `room`
// (>= count) bytes of the ring lie from dst on. Copies move 16 or 8 bytes
// at a time and may write past their end while the ring has room: those
// bytes lie ahead of the write position and are written again before
// anything reads them.
inline void copy_back(uint8_t* dst, size_t distance, size_t count, size_t room) {
  const uint8_t* src = dst - distance;
  if (distance >= 16) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) std::memcpy(dst + i, src + i, 16);
    if (i == count) return;
    if (room - i >= 16) {
      std::memcpy(dst + i, src + i, 16);
      return;
    }
    for (; i < count; i += 2) std::memcpy(dst + i, src + i, 2);
    return;
  }
  if (distance == 2 || distance == 4) {
    // Position 0: a pattern of one or two pairs, as eight bytes.
    uint64_t pattern;
    if (distance == 2) {
      uint16_t pair;
      std::memcpy(&pair, src, 2);
      pattern = pair * 0x0001000100010001ull;
    } else {
      uint32_t pairs;
      std::memcpy(&pairs, src, 4);
      pattern = pairs * 0x0000000100000001ull;
    }
    size_t i = 0;
    for (; i + 8 <= count; i += 8) std::memcpy(dst + i, &pattern, 8);
    if (i == count) return;
    std::memcpy(dst + i, &pattern, room - i >= 8 ? 8 : count - i);
    return;
  }
  // Narrow pictures: the pattern of `distance` bytes, whole periods at a
  // time; each chunk ends where its source begins to be written.
  if (count <= distance) {
    std::memcpy(dst, src, count);
    return;
  }
  std::memcpy(dst, src, distance);
  size_t done = distance;
  while (done < count) {
    size_t chunk = done + distance;
    if (chunk > count - done) chunk = count - done;
    std::memcpy(dst + done, src, chunk);
    done += chunk;
  }
}

// A copy of at most 32 bytes from 32 bytes back or more, written as 32
// bytes; both halves are loaded before either is stored.
inline void copy_short(uint8_t* dst, size_t distance) {
#if defined(__SSE2__)
  const __m128i* source = reinterpret_cast<const __m128i*>(dst - distance);
  const __m128i low = _mm_loadu_si128(source);
  const __m128i high = _mm_loadu_si128(source + 1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst) + 1, high);
#else
  uint8_t chunk[32];
  std::memcpy(chunk, dst - distance, 32);
  std::memcpy(dst, chunk, 32);
#endif
}

// A pattern of two pairs, repeated over 32 bytes.
inline void store_pattern(uint8_t* dst, uint32_t pattern) {
#if defined(__SSE2__)
  const __m128i repeated = _mm_set1_epi32(int(pattern));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), repeated);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst) + 1, repeated);
#else
  for (int i = 0; i < 32; i += 4) std::memcpy(dst + i, &pattern, 4);
#endif
}

// Position 0's pattern of one pair (after two pixels of one colour) or two,
// repeated. It is read as two pairs, each of which one earlier store wrote
// whole, so that the processor can hand them on from its store queue.
inline uint32_t position_zero_pattern(const uint8_t* dst) {
  uint16_t back_two, back_one;
  std::memcpy(&back_two, dst - 4, 2);
  std::memcpy(&back_one, dst - 2, 2);
  const uint32_t two_pairs = back_two | uint32_t(back_one) << 16;
  const uint32_t one_pair = back_one * 0x10001u;
  const uint32_t same = -uint32_t((back_one >> 8) == (back_one & 0xFF));
  return (one_pair & same) | (two_pairs & ~same);
}

// What stays fixed while a picture is decoded: the ring's bounds, the
// distances of the positions and the masks of the codes that repeat a
// distance, all derived from the width once.
struct Layout {
  uint8_t* colour_table;
  uint8_t* ring;
  uint8_t* ring_restart;
  uint8_t* ring_end;
  size_t width;
  // Distances back of positions 0 to 4, by the first three bits of a
  // position code (00 0, 01 1, 10 2, 110 3, 111 4), so that a code gives
  // its distance with one load. Position 0 is held as 4 whichever source it
  // uses, and a repeat is found by comparing distances; so for widths 3 to
  // 5, where two positions share a distance (width 3: 0 and 4, width 4: 0
  // and 1, width 5: 0 and 3), the second of them repeats the first.
  size_t distances[8];
  // By a code's first three bits, the codes that share its distance; and
  // the codes of distance 0 (at width 1, position 3), which repeat when no
  // copy came last.
  uint8_t same_distance[8];
  unsigned no_copy;
  // Pictures of 33 pixels and more have every source but position 0's at
  // least 32 bytes back, which short copies rely on; they also need 32
  // bytes of room in the ring. Narrower pictures never take them.
  uint8_t* short_copy_limit;
};

__attribute__((always_inline)) inline Layout layout_of(const Pi16Ring& memory) {
  Layout l;
  const size_t width = memory.width;
  l.colour_table = memory.colour_table;
  l.ring = memory.ring;
  l.ring_restart = memory.ring + 2 * width;
  l.ring_end = memory.ring + 6 * width;
  l.width = width;
  const size_t distances[8] = {4, 4, width, width, 2 * width, 2 * width, width - 1, width + 1};
  for (unsigned a = 0; a < 8; ++a) l.distances[a] = distances[a];
  for (unsigned a = 0; a < 8; ++a) {
    l.same_distance[a] = 0;
    for (unsigned b = 0; b < 8; ++b)
      l.same_distance[a] |= uint8_t((distances[a] == distances[b]) << b);
  }
  l.no_copy = 0;
  for (unsigned b = 0; b < 8; ++b) l.no_copy |= unsigned(distances[b] == 0) << b;
  l.short_copy_limit = width >= 33 ? l.ring_end - 32 : l.ring;
  return l;
}

// The decoding loop, built once per processor kind by each instance:
// `MoveToFront` is the colour lists' move of the colour runs. It stays one
// function: taking its colour runs and copies out as functions of their
// own, inlined all the same, measured 2-6 % slower.
template <void (*MoveToFront)(uint8_t*, unsigned, unsigned), class Input, class Rows>
__attribute__((always_inline)) inline void decode_stream(const Pi16Ring& memory, Input* input,
                                                         const uint8_t* first, Rows* rows) {
  const Layout l = layout_of(memory);
  uint8_t* const colour_table = l.colour_table;
  Pi16Bits<Input> bits = pi16_bits_start(input, first);
  input->blocks_since_rows = 0;
  // The two rows just decoded become the history rows, and the four rows
  // go to the sink.
  auto empty_ring = [&]() {
    bit_reader_settle(&bits);
    if (input->abandoned) return false;
    input->blocks_since_rows = 0;
    std::memcpy(l.ring, l.ring_end - 2 * l.width, 2 * l.width);
    return rows->take_rows(l.ring_restart);
  };

  init_colour_table(l.colour_table);
  const uint16_t primer = decode_colour_pair(l.colour_table, &bits, 0);
  for (size_t i = 0; i < l.width; ++i) std::memcpy(l.ring + 2 * i, &primer, 2);

  uint8_t* dst = l.ring_restart;
  // A code repeats the last copy when its distance is the last copy's, so
  // each position code's first three bits are looked up in a mask of the
  // codes that share that copy's distance: the choice between run and copy
  // is known two instructions after the window.
  unsigned run_codes = l.no_copy;
  for (;;) {
    // The window is topped up only when a code might not fit in it; then
    // the tables read a position code and a short length code at once, and
    // a colour pair at once. Near the end of a block, code by code.
    if (bits.count < 16) bit_reader_refill(&bits);
    uint16_t entry;
    if (bits.count >= 10) {
      entry = kPositionCodes[peek_bits(&bits, 10)];
    } else {
      need_bits(&bits, 3);
      const unsigned slot = peek_bits(&bits, 3);
      entry = uint16_t((slot >= 6 ? 3 : 2) << 3 | slot);
    }
    const unsigned slot = peek_bits(&bits, 3);
    if ((run_codes >> slot) & 1) {
      // A colour run: pairs of colour codes while a 1 bit follows each. The
      // last pixel is kept at hand as the next pair's preceding colour. The
      // bit after a pair is taken only once the pair is stored (and the ring
      // emptied if full), so that a block read it brings about comes after.
      // The position code's length comes from its first bits, not the table.
      skip_bits(&bits, 2 + (slot >= 6));
      size_t last = dst[-1];
      for (;;) {
        if (bits.count < 13) bit_reader_refill(&bits);
        bool more;
        if (bits.count >= 13) {
          // Each colour is one load from the list of the colour before it:
          // the table's address plus the index is known ahead of it.
          const uint16_t codes = kRunPairs[peek_bits(&bits, 13)];
          const unsigned first_index = RunPair::first(codes), second_index = RunPair::second(codes);
          const size_t first = (colour_table + first_index)[last];
          MoveToFront(colour_table + last, first_index, unsigned(first));
          const size_t second = (colour_table + second_index)[first];
          MoveToFront(colour_table + first, second_index, unsigned(second));
          last = second;
          const uint16_t pair = uint16_t(first | second << 8);
          more = RunPair::more(codes);
          skip_bits(&bits, RunPair::total_bits(codes));
          std::memcpy(dst, &pair, 2);
          dst += 2;
          if (dst == l.ring_end) {
            // The bit after the pair is taken only once the ring is emptied.
            untake_bit(&bits, more);
            if (!empty_ring()) return;
            dst = l.ring_restart;
            skip_bits(&bits, 1);
          }
        } else {
          const uint16_t pair = decode_colour_pair(colour_table, &bits, uint8_t(last));
          last = pair >> 8;
          std::memcpy(dst, &pair, 2);
          dst += 2;
          if (dst == l.ring_end) {
            if (!empty_ring()) return;
            dst = l.ring_restart;
          }
          more = take_bit(&bits) != 0;
        }
        if (!more) break;
      }
      run_codes = l.no_copy;
      continue;
    }
    run_codes = l.same_distance[slot];
    uint32_t pairs = PositionCode::pairs(entry);
    if (pairs != 0) {
      skip_bits(&bits, PositionCode::total_bits(entry));
    } else {
      skip_bits(&bits, PositionCode::position_bits(entry));
      pairs = read_length_code(&bits);
    }
    // Position 0 copies from 2 back after two pixels of one colour: which
    // it is cannot be foreseen, so its pattern, one pair or two, and its
    // distance are chosen without a branch.
    size_t distance = l.distances[slot];
    const bool position_zero = slot < 2;
    // Most copies are short: the long ones' path is laid out apart, which
    // keeps pictures of long copies as fast as before too.
    if (__builtin_expect(pairs <= 16 && dst <= l.short_copy_limit, 1)) {
      if (position_zero) {
        store_pattern(dst, position_zero_pattern(dst));
      } else {
        copy_short(dst, distance);
      }
      dst += 2 * size_t(pairs);
      if (dst == l.ring_end) {
        if (!empty_ring()) return;
        dst = l.ring_restart;
      }
      continue;
    }
    if (position_zero) distance = 4 - 2 * size_t(dst[-1] == dst[-2]);
    size_t left = 2 * size_t(pairs);
    size_t room = size_t(l.ring_end - dst);
    if (left == 0) continue;
    for (;;) {
      const size_t count = left < room ? left : room;
      copy_back(dst, distance, count, room);
      dst += count;
      left -= count;
      if (dst != l.ring_end) break;
      // The ring is emptied in the middle of the copy; rows 4-5 now stand
      // in rows 0-1, so the same distance back finds the same pixels.
      if (!empty_ring()) return;
      dst = l.ring_restart;
      if (left == 0) break;
      room = size_t(l.ring_end - dst);
    }
  }
}

// The same loop as two, for WebAssembly (pi16_decode_plain). Most codes
// are taken by an inner loop that calls nothing: short copies and colour
// runs away from the block's end and the ring's. It leaves for the outer
// loop, which makes the calls (the ring emptied, a block read, long copies
// and length codes, codes near the block's end) and enters it again. A
// WebAssembly engine keeps no register through a call, so a loop that
// calls keeps its values in memory even on its paths that do not; the
// inner loop's stay in registers (V8: E004.PI 1.1 times as fast). A
// native build keeps its registers through calls in any case, and ran the
// two loops slower (E004.PI 0.82 times as fast with GCC).
template <void (*MoveToFront)(uint8_t*, unsigned, unsigned), class Input, class Rows>
__attribute__((always_inline)) inline void decode_stream_call_free(const Pi16Ring& memory,
                                                                   Input* input,
                                                                   const uint8_t* first,
                                                                   Rows* rows) {
  const Layout l = layout_of(memory);
  uint8_t* const colour_table = l.colour_table;
  Pi16Bits<Input> bits = pi16_bits_start(input, first);
  input->blocks_since_rows = 0;
  // The two rows just decoded become the history rows, and the four rows
  // go to the sink.
  auto empty_ring = [&]() {
    bit_reader_settle(&bits);
    if (input->abandoned) return false;
    input->blocks_since_rows = 0;
    std::memcpy(l.ring, l.ring_end - 2 * l.width, 2 * l.width);
    return rows->take_rows(l.ring_restart);
  };

  init_colour_table(l.colour_table);
  const uint16_t primer = decode_colour_pair(l.colour_table, &bits, 0);
  for (size_t i = 0; i < l.width; ++i) std::memcpy(l.ring + 2 * i, &primer, 2);

  uint8_t* dst = l.ring_restart;
  // A code repeats the last copy when its distance is the last copy's, so
  // each position code's first three bits are looked up in a mask of the
  // codes that share that copy's distance: the choice between run and copy
  // is known two instructions after the window.
  unsigned run_codes = l.no_copy;

  // A colour run's pair from at least 13 bits in the window, after the
  // pixel `last`: each colour is one load from the list of the colour before
  // it (the table's address plus the index is known ahead of it). Returns
  // the pair as stored (first pixel in the low byte), and in bit 16 the bit
  // after it (1: another pair), which stays in the window.
  auto run_pair = [&](size_t last) __attribute__((always_inline)) {
    const uint16_t codes = kRunPairs[peek_bits(&bits, 13)];
    const unsigned first_index = RunPair::first(codes), second_index = RunPair::second(codes);
    const size_t first = (colour_table + first_index)[last];
    MoveToFront(colour_table + last, first_index, unsigned(first));
    const size_t second = (colour_table + second_index)[first];
    MoveToFront(colour_table + first, second_index, unsigned(second));
    skip_bits(&bits, RunPair::total_bits(codes) - 1);
    return uint32_t(first | second << 8 | unsigned(RunPair::more(codes)) << 16);
  };

  for (;;) {
    // The inner loop: codes that need no call. The window is topped up only
    // when a code might not fit in it; then the tables read a position code
    // and a short length code at once, and a colour pair at once. It leaves
    // before a code that it does not take, with nothing of it taken, or in
    // the middle of a run (`in_run`, its last pixel `last`) before the bit
    // that tells whether another pair follows.
    bool in_run = false;
    size_t last = 0;
    for (;;) {
      if (bits.count < 16) {
        if (bits.input->block_end - bits.next < 8) break;
        fill_window(&bits);
      }
      const uint16_t entry = kPositionCodes[peek_bits(&bits, 10)];
      const unsigned slot = PositionCode::slot(entry);
      if ((run_codes >> slot) & 1) {
        // A colour run: pairs of colour codes while a 1 bit follows each.
        // The position code's length comes from its first bits, not the table.
        skip_bits(&bits, 2 + (slot >= 6));
        last = dst[-1];
        bool more;
        do {
          if (bits.count < 13) {
            if (bits.input->block_end - bits.next < 8) {
              // The next pair near the block's end, for the outer loop, which
              // takes a 1 bit before it: given back here (or, before the
              // run's first pair, put in for it).
              untake_bit(&bits, 1);
              in_run = true;
              break;
            }
            fill_window(&bits);
          }
          const uint32_t got = run_pair(last);
          const uint16_t pair = uint16_t(got);
          last = pair >> 8;
          more = (got >> 16) != 0;
          std::memcpy(dst, &pair, 2);
          dst += 2;
          if (dst == l.ring_end) {
            in_run = true;
            break;
          }
          skip_bits(&bits, 1);
        } while (more);
        if (in_run) break;
        run_codes = l.no_copy;
        continue;
      }
      // Short copies (the table's are of at most 15 pairs); a copy of a
      // longer length code, or one that may reach past the ring's end, is
      // the outer loop's.
      const uint32_t pairs = PositionCode::pairs(entry);
      if (pairs == 0 || dst > l.short_copy_limit) break;
      run_codes = l.same_distance[slot];
      skip_bits(&bits, PositionCode::total_bits(entry));
      // Position 0 copies from 2 back after two pixels of one colour: which
      // it is cannot be foreseen, so its pattern, one pair or two, is
      // chosen without a branch.
      if (slot < 2) {
        store_pattern(dst, position_zero_pattern(dst));
      } else {
        copy_short(dst, l.distances[slot]);
      }
      dst += 2 * size_t(pairs);
      if (dst == l.ring_end) break;
    }

    if (in_run) {
      // A run left before the bit after its last pair.
      if (dst == l.ring_end) {
        if (!empty_ring()) return;
        dst = l.ring_restart;
      }
      if (!take_bit(&bits)) {
        run_codes = l.no_copy;
        continue;
      }
    } else if (dst == l.ring_end) {
      if (!empty_ring()) return;
      dst = l.ring_restart;
      continue;
    } else {
      // One code with every call it may need. Near the end of a block, code
      // by code.
      if (bits.count < 16) bit_reader_refill(&bits);
      uint16_t entry;
      if (bits.count >= 10) {
        entry = kPositionCodes[peek_bits(&bits, 10)];
      } else {
        need_bits(&bits, 3);
        const unsigned slot = peek_bits(&bits, 3);
        entry = uint16_t((slot >= 6 ? 3 : 2) << 3 | slot);
      }
      const unsigned slot = peek_bits(&bits, 3);
      if ((run_codes >> slot) & 1) {
        // A run, taken on below.
        skip_bits(&bits, 2 + (slot >= 6));
        last = dst[-1];
      } else {
        run_codes = l.same_distance[slot];
        uint32_t pairs = PositionCode::pairs(entry);
        if (pairs != 0) {
          skip_bits(&bits, PositionCode::total_bits(entry));
        } else {
          skip_bits(&bits, PositionCode::position_bits(entry));
          pairs = read_length_code(&bits);
        }
        size_t distance = l.distances[slot];
        const bool position_zero = slot < 2;
        if (pairs <= 16 && dst <= l.short_copy_limit) {
          if (position_zero) {
            store_pattern(dst, position_zero_pattern(dst));
          } else {
            copy_short(dst, distance);
          }
          dst += 2 * size_t(pairs);
          if (dst == l.ring_end) {
            if (!empty_ring()) return;
            dst = l.ring_restart;
          }
          continue;
        }
        if (position_zero) distance = 4 - 2 * size_t(dst[-1] == dst[-2]);
        size_t left = 2 * size_t(pairs);
        size_t room = size_t(l.ring_end - dst);
        if (left == 0) continue;
        for (;;) {
          const size_t count = left < room ? left : room;
          copy_back(dst, distance, count, room);
          dst += count;
          left -= count;
          if (dst != l.ring_end) break;
          // The ring is emptied in the middle of the copy; rows 4-5 now stand
          // in rows 0-1, so the same distance back finds the same pixels.
          if (!empty_ring()) return;
          dst = l.ring_restart;
          if (left == 0) break;
          room = size_t(l.ring_end - dst);
        }
        continue;
      }
    }
    // The rest of a colour run after the pixel `last`, any pair of which may
    // need a block read or fill the ring. The bit after a pair is taken only
    // once the pair is stored (and the ring emptied if full), so that a
    // block read it brings about comes after.
    for (;;) {
      if (bits.count < 13) bit_reader_refill(&bits);
      if (bits.count >= 13) {
        const uint16_t pair = uint16_t(run_pair(last));
        last = pair >> 8;
        std::memcpy(dst, &pair, 2);
      } else {
        const uint16_t pair = decode_colour_pair(colour_table, &bits, uint8_t(last));
        last = pair >> 8;
        std::memcpy(dst, &pair, 2);
      }
      dst += 2;
      if (dst == l.ring_end) {
        if (!empty_ring()) return;
        dst = l.ring_restart;
      }
      if (!take_bit(&bits)) break;
    }
    run_codes = l.no_copy;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// One byte shuffle moves the entry to the front, where the plain move needs
// a shift and a mask.
__attribute__((target("ssse3"))) inline void move_entry_to_front_shuffled(uint8_t* list,
                                                                          unsigned index,
                                                                          unsigned) {
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list));
  const __m128i order =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFrontShuffles.order[index]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(list), _mm_shuffle_epi8(old, order));
}
#endif

}  // namespace pi16_detail

// Whether the processor has what the second build of the loop uses (the
// BMI2 shifts and byte shuffles of x86-64-v3); asked once per process.
bool pi16_fast_decoder_available();

// The loop for any processor of the architecture.
template <class Input, class Rows>
void pi16_decode_plain(const Pi16Ring& memory, Input* input, const uint8_t* first, Rows* rows) {
#if defined(__wasm__)
  pi16_detail::decode_stream_call_free<move_entry_to_front>(memory, input, first, rows);
#else
  pi16_detail::decode_stream<move_entry_to_front>(memory, input, first, rows);
#endif
}

#if defined(__x86_64__) && defined(__GNUC__)
// The features of x86-64-v3 that the loop uses. Clang takes no level name
// here, so it gets the features themselves (every processor with AVX2 and
// BMI2 has LZCNT too).
#if defined(__clang__)
#define MEKTO_PI16_V3_TARGET "avx2,bmi,bmi2,lzcnt,popcnt"
#else
#define MEKTO_PI16_V3_TARGET "arch=x86-64-v3"
#endif
// Flattened, so that the shuffle is inlined where the processor is known
// to have it.
template <class Input, class Rows>
__attribute__((target(MEKTO_PI16_V3_TARGET), flatten)) void pi16_decode_v3(const Pi16Ring& memory,
                                                                           Input* input,
                                                                           const uint8_t* first,
                                                                           Rows* rows) {
  pi16_detail::decode_stream<pi16_detail::move_entry_to_front_shuffled>(memory, input, first, rows);
}
#endif

// Decodes the coded picture whose first byte is `first`, in the input's
// block, into the ring, handing every four lines to `rows` until it says
// the last is taken, or a failed read or a runaway stream leaves it
// (input->abandoned). `plain`: the loop for any processor even on a newer
// one.
template <class Input, class Rows>
void pi16_decode(const Pi16Ring& memory, Input* input, const uint8_t* first, Rows* rows,
                 bool plain = false) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (!plain && pi16_fast_decoder_available()) {
    pi16_decode_v3(memory, input, first, rows);
    return;
  }
#endif
  pi16_decode_plain(memory, input, first, rows);
}
