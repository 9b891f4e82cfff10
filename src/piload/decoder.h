// Inside the Pi loader: the bit reader, the colour codes and the pieces of a
// load that its parts share with each other and with their tests. Callers
// outside the loader use piload.h.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "piload/piload.h"

// A failed block read leaves the load at once, from whatever depth the
// decoder is at; the load operation catches it, closes the file and returns
// `code`.
struct LoadAbandoned {
  int16_t code;
};

inline uint8_t* work_area_bytes(LoaderWorkArea* wa) { return reinterpret_cast<uint8_t*>(wa); }

// The decoder's input. Bits are taken most significant first. Bytes are
// moved into `window` ahead of use, but the next block is read exactly when
// the block's last byte becomes the current byte (its first bit is taken):
// `next` stops at `end` with that byte at the bottom of the window, so
// "fewer than 8 bits left" at `end` means its first bit has been taken.
struct BitReader {
  uint64_t window;      // unread bits, the next one in bit 63; zero below `count`
  int count;            // unread bits in `window`
  const uint8_t* next;  // next byte of input_block to move into the window
  const uint8_t* end;   // end of the input block: the usable length
  LoaderWorkArea* wa;   // whose input_block and file the reader uses
};

// A reader with no bits left whose first byte is at `read_position`.
inline BitReader bit_reader_start(LoaderWorkArea* wa, uint16_t read_position, uint16_t input_end) {
  uint8_t* base = work_area_bytes(wa);
  return BitReader{0, 0, base + read_position, base + input_end, wa};
}

// The rare paths take and return the reader by value, so that its address
// never escapes the decoding loop and its fields stay in registers there.
// Near the end of the block: byte by byte, and the next block read once the
// last byte has been begun.
// Only the moving part of a reader comes back, so that `end` and `wa` are
// seen to stay fixed for the whole picture.
struct BitWindow {
  uint64_t window;
  int count;
  const uint8_t* next;
};
BitWindow bit_reader_refill_slow(BitReader bits);
inline void take_window(BitReader* bits, const BitWindow& moved) {
  bits->window = moved.window;
  bits->count = moved.count;
  bits->next = moved.next;
}

inline uint64_t load_big_endian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// Fills the window; reads the next block when its last byte has been begun.
// Moves whole bytes into the window while it has room for them, without a
// branch; at most 63 bits are held, so that a shift by the count is defined.
// Only where 8 bytes or more lie before the block's end.
inline void fill_window(BitReader* bits) {
  const int bytes = (63 - bits->count) >> 3;
  const int filled = bits->count + 8 * bytes;
  const uint64_t incoming = load_big_endian64(bits->next) >> bits->count;
  bits->window |= incoming & ~(~uint64_t(0) >> filled);
  bits->count = filled;
  bits->next += bytes;
}

// Leaves at least 56 bits in the window away from the block's end; near it
// at least 8, reading the next block once the last byte has been begun.
inline void bit_reader_refill(BitReader* bits) {
  if (bits->end - bits->next >= 8) {
    fill_window(bits);
    return;
  }
  take_window(bits, bit_reader_refill_slow(*bits));
}

// The next block is due when the last byte of the block has been begun; the
// decoder calls this before anything it does can be seen (a drawn group of
// lines), so a read comes exactly where the byte-by-byte reader would make it.
inline void bit_reader_settle(BitReader* bits) {
  if (bits->next == bits->end && bits->count <= 7) take_window(bits, bit_reader_refill_slow(*bits));
}

// At most 8 bits after `need`.
inline void need_bits(BitReader* bits, int n) {
  if (bits->count < n) bit_reader_refill(bits);
}
inline unsigned peek_bits(const BitReader* bits, int n) {
  return unsigned(bits->window >> (64 - n));
}
inline void skip_bits(BitReader* bits, int n) {
  bits->window <<= n;
  bits->count -= n;
}
// Gives back the last bit taken, `bit`.
inline void untake_bit(BitReader* bits, unsigned bit) {
  bits->window = (bits->window >> 1) | uint64_t(bit) << 63;
  bits->count += 1;
}
inline unsigned take_bit(BitReader* bits) {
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

inline unsigned read_colour_index(BitReader* bits) {
  need_bits(bits, 6);
  uint8_t code = kColourCodes[peek_bits(bits, 6)];
  skip_bits(bits, code >> 4);
  return code & 15;
}

// Length code: n ones, a zero, n bits v; 2^n + v pairs, of which only the
// low 17 bits count. Bit by bit near the end of a block and from 17 ones
// on; reads that take no pixel for ever are cut short (see decode.cc).
struct LengthRead {
  BitWindow bits;
  uint32_t pairs;
};
LengthRead read_length_code_slow(BitReader bits);

inline uint32_t read_length_code(BitReader* bits) {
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
  const LengthRead read = read_length_code_slow(*bits);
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

// The move of entry `index`, which the caller has read as `colour`: the
// decoding loop reads the colour first, so that the next lookup, which
// depends on it, need not wait for the move.
inline void move_entry_to_front(uint8_t* list, unsigned index, unsigned colour) {
#if defined(__SSE2__)
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list));
  const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFrontMasks.through[index]));
  const __m128i moved = _mm_or_si128(_mm_and_si128(mask, _mm_slli_si128(old, 1)),
                                     _mm_andnot_si128(mask, old));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(list), _mm_or_si128(moved, _mm_cvtsi32_si128(int(colour))));
#else
  move_to_front_portable(list, index);
#endif
}

inline uint8_t move_to_front(uint8_t* list, unsigned index) {
  const uint8_t colour = list[index];
  move_entry_to_front(list, index, colour);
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

// Two pixel bytes read as colour codes: the first from the list of the
// preceding pixel, the second from the list of the first. Returned as the
// 16-bit word that stores them in order (first at the lower address).
inline uint16_t decode_colour_pair(uint8_t* colour_table, BitReader* bits, uint8_t preceding) {
  const uint8_t first = move_to_front(colour_table + preceding, read_colour_index(bits));
  const uint8_t second = move_to_front(colour_table + first, read_colour_index(bits));
  return uint16_t(first | (second << 8));
}

// List k at offset 16k holds colours k, k-1, ..., k+1 (mod 16) as pixel bytes.
void init_colour_table(uint8_t* colour_table);

// Reads `block_size` bytes of the file into input_block; a failed read
// throws LoadAbandoned with the DOS error code.
void read_next_block(LoaderWorkArea* wa);

// Decodes the coded picture that starts at `read_position` into the line
// ring and has every full ring drawn, until the last line is drawn.
// `input_end` is the usable length of the work area.
void decode_picture(LoaderWorkArea* wa, uint16_t read_position, uint16_t input_end);

// Draws rows 2-5 of the ring (after keeping rows 4-5 as the history rows
// 0-1) into VRAM. Returns false once the picture's last line is drawn.
bool draw_ring_lines(LoaderWorkArea* wa);

// The line output stores whole bytes with AVX2 when the processor has it.
bool avx2_line_output_available();
// The decoder uses BMI2 shifts and byte shuffles when the processor has them.
bool fast_decoder_available();

// Test seams, in the one form of every subsystem: a hooks record whose
// fields a test sets and puts back with `loader_hooks = LoaderHooks{}`.
struct LoaderHooks {
  bool plain_line_output = false;  // whole bytes the plain way, even where AVX2 is there
  bool plain_decoder = false;      // the decoding loop for any x86-64, even on a newer one
};
extern LoaderHooks loader_hooks;

// The header of a load, read from the first block.
struct LoadHeader {
  uint8_t aspect[2];
  uint16_t width;
  uint16_t height;
  bool has_palette;
  bool has_position;
  uint16_t file_x, file_y;
  uint16_t data_position;  // work-area offset of the first coded byte
  uint16_t palette_position;
};
// Reads the header from input_block (offset 0x1F60 up to `input_end`) as the
// load does: comment to the console when asked, display mode set right after
// the plane count when asked, transparent-colour record into the work area.
// Returns 0, LoadNotPi or LoadUnsupported.
int16_t parse_load_header(LoaderWorkArea* wa, uint16_t input_end, LoadHeader* header);
