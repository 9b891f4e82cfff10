// The compressed stream of a Pi picture, decoded into the line ring: copies
// from five nearby places and colour runs of move-to-front colour codes.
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
// the four lines of a full ring are drawn as soon as its last pair is
// stored, also inside a copy or a run.
#include <cstddef>
#include <cstring>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "decoder.h"
#include "dos/dos.h"

namespace {

// Damaged data can hold length codes of 17 and more ones that copy
// nothing, and a file cut short repeats its last block for ever, so a stream
// could go on without giving a pixel and the load would never end. A stream
// that takes more than this much input between two groups of lines drawn is
// taken as not drawable; four lines of the widest picture need some 12 KB
// even coded badly.
constexpr uint32_t kMaxInputPerGroup = 1u << 20;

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

}  // namespace

BitWindow bit_reader_refill_slow(BitReader bits) {
  for (;;) {
    if (bits.end - bits.next >= 8) {
      bit_reader_refill(&bits);
      return BitWindow{bits.window, bits.count, bits.next};
    }
    while (bits.count <= 55 && bits.next < bits.end) {
      bits.window |= uint64_t(*bits.next++) << (56 - bits.count);
      bits.count += 8;
    }
    // The window ends with the block's last byte; once its first bit has
    // been taken, that byte is the current byte and the next block is due.
    if (bits.next == bits.end && bits.count <= 7) {
      LoaderWorkArea* wa = bits.wa;
      if (++wa->blocks_since_drawn > kMaxInputPerGroup / wa->block_size)
        throw LoadAbandoned{LoadUnsupported};
      read_next_block(wa);
      bits.next = work_area_bytes(bits.wa) + kWorkAreaInputBlock;
      continue;
    }
    return BitWindow{bits.window, bits.count, bits.next};
  }
}

LengthRead read_length_code_slow(BitReader bits) {
  uint32_t ones = 0;
  while (take_bit(&bits)) {
    ++ones;
  }
  uint32_t value = 0;
  for (uint32_t i = 0; i < ones; ++i) value = ((value << 1) | take_bit(&bits)) & 0x1FFFF;
  if (ones <= 16) value |= uint32_t(1) << ones;
  return LengthRead{BitWindow{bits.window, bits.count, bits.next}, value};
}

void init_colour_table(uint8_t* colour_table) {
  for (unsigned list = 0; list < 16; ++list)
    for (unsigned entry = 0; entry < 16; ++entry)
      colour_table[16 * list + entry] = uint8_t(((list - entry) & 15) << 4);
}

void read_next_block(LoaderWorkArea* wa) {
  uint16_t delivered;  // not used: a short read leaves older bytes behind it
  const int16_t error = dos::read(int16_t(wa->file_handle), work_area_bytes(wa) + kWorkAreaInputBlock,
                                  wa->block_size, &delivered);
  if (error != 0) throw LoadAbandoned{error};
}

namespace {

// The decoding loop, built twice: for any x86-64 processor, and for those of
// the last decade (BMI2 shifts, byte shuffles), chosen once per process.
// `MoveToFront` is the colour lists' move of the colour runs.
template <void (*MoveToFront)(uint8_t*, unsigned, unsigned)>
__attribute__((always_inline)) inline void decode_stream(LoaderWorkArea* wa, uint16_t read_position,
                                                         uint16_t input_end) {
  uint8_t* const base = work_area_bytes(wa);
  uint8_t* const colour_table = wa->colour_table;
  uint8_t* const ring = base + kLineRingStart;
  uint8_t* const ring_restart = base + wa->ring_restart;
  uint8_t* const ring_end = base + wa->ring_end;
  const size_t width = wa->width;
  // Distances back of positions 0 to 4. Position 0 is held as 4 whichever
  // source it uses, and a repeat is found by comparing distances; so for
  // widths 3 to 5, where two positions share a distance (width 3: 0 and 4,
  // width 4: 0 and 1, width 5: 0 and 3), the second of them repeats the first.
  // By the first three bits of a position code (00 0, 01 1, 10 2, 110 3,
  // 111 4), so that a code gives its distance with one load.
  const size_t distances[8] = {4, 4, width, width, 2 * width, 2 * width, width - 1, width + 1};

  BitReader bits = bit_reader_start(wa, read_position, input_end);
  wa->blocks_since_drawn = 0;
  auto empty_ring = [&]() {
    bit_reader_settle(&bits);
    wa->blocks_since_drawn = 0;
    return draw_ring_lines(wa);
  };

  init_colour_table(colour_table);
  const uint16_t primer = decode_colour_pair(colour_table, &bits, 0);
  for (size_t i = 0; i < width; ++i) std::memcpy(ring + 2 * i, &primer, 2);

  uint8_t* dst = ring_restart;
  // A code repeats the last copy when its distance is the last copy's, so
  // each position code's first three bits are looked up in a mask of the
  // codes that share that copy's distance: the choice between run and copy
  // is known two instructions after the window. No copy yet (or after a
  // run): the codes of distance 0 (at width 1, position 3).
  uint8_t same_distance[8];
  for (unsigned a = 0; a < 8; ++a) {
    same_distance[a] = 0;
    for (unsigned b = 0; b < 8; ++b) same_distance[a] |= uint8_t((distances[a] == distances[b]) << b);
  }
  unsigned no_copy = 0;
  for (unsigned b = 0; b < 8; ++b) no_copy |= unsigned(distances[b] == 0) << b;
  unsigned run_codes = no_copy;
  // Pictures of 33 pixels and more have every source but position 0's at
  // least 32 bytes back, which short copies rely on; they also need 32
  // bytes of room in the ring. Narrower pictures never take them.
  uint8_t* const short_copy_limit = width >= 33 ? ring_end - 32 : ring;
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
          if (dst == ring_end) {
            // The bit after the pair is taken only once the ring is drawn.
            untake_bit(&bits, more);
            if (!empty_ring()) return;
            dst = ring_restart;
            skip_bits(&bits, 1);
          }
        } else {
          const uint16_t pair = decode_colour_pair(colour_table, &bits, uint8_t(last));
          last = pair >> 8;
          std::memcpy(dst, &pair, 2);
          dst += 2;
          if (dst == ring_end) {
            if (!empty_ring()) return;
            dst = ring_restart;
          }
          more = take_bit(&bits) != 0;
        }
        if (!more) break;
      }
      run_codes = no_copy;
      continue;
    }

    run_codes = same_distance[slot];
    size_t distance = distances[slot];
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
    const bool position_zero = slot < 2;
    // Most copies are short: the long ones' path is laid out apart, which
    // keeps pictures of long copies as fast as before too.
    if (__builtin_expect(pairs <= 16 && dst <= short_copy_limit, 1)) {
      if (position_zero) {
        store_pattern(dst, position_zero_pattern(dst));
      } else {
        copy_short(dst, distance);
      }
      dst += 2 * size_t(pairs);
      if (dst == ring_end) {
        if (!empty_ring()) return;
        dst = ring_restart;
      }
      continue;
    }
    if (position_zero) distance = 4 - 2 * size_t(dst[-1] == dst[-2]);
    size_t left = 2 * size_t(pairs);
    size_t room = size_t(ring_end - dst);
    if (left == 0) continue;
    for (;;) {
      const size_t count = left < room ? left : room;
      copy_back(dst, distance, count, room);
      dst += count;
      left -= count;
      if (dst != ring_end) break;
      // The ring is emptied in the middle of the copy; rows 4-5 now stand
      // in rows 0-1, so the same distance back finds the same pixels.
      if (!empty_ring()) return;
      dst = ring_restart;
      if (left == 0) break;
      room = size_t(ring_end - dst);
    }
  }
}

void decode_stream_plain(LoaderWorkArea* wa, uint16_t read_position, uint16_t input_end) {
  decode_stream<move_entry_to_front>(wa, read_position, input_end);
}

#if defined(__x86_64__) && defined(__GNUC__)
// One byte shuffle moves the entry to the front, where the plain move needs
// a shift and a mask.
__attribute__((target("ssse3"))) inline void move_entry_to_front_shuffled(
    uint8_t* list, unsigned index, unsigned) {
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list));
  const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFrontShuffles.order[index]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(list), _mm_shuffle_epi8(old, order));
}

// The features of x86-64-v3 that the loop uses. Clang takes no level name
// here, so it gets the features themselves (every processor with AVX2 and
// BMI2 has LZCNT too).
#if defined(__clang__)
#define MEKTO_V3_TARGET "avx2,bmi,bmi2,lzcnt,popcnt"
#else
#define MEKTO_V3_TARGET "arch=x86-64-v3"
#endif

// Flattened, so that the shuffle is inlined where the processor is known to have it.
__attribute__((target(MEKTO_V3_TARGET), flatten)) void decode_stream_v3(LoaderWorkArea* wa,
                                                                         uint16_t read_position,
                                                                         uint16_t input_end) {
  decode_stream<move_entry_to_front_shuffled>(wa, read_position, input_end);
}
#endif

using DecodeStream = void (*)(LoaderWorkArea*, uint16_t, uint16_t);

DecodeStream decoder() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();  // this may run before the library has set up its processor data
#if defined(__clang__)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
      __builtin_cpu_supports("bmi2"))
    return &decode_stream_v3;
#else
  if (__builtin_cpu_supports("x86-64-v3")) return &decode_stream_v3;
#endif
#endif
  return &decode_stream_plain;
}

// Chosen once, by what the processor has.
const DecodeStream decode_stream_for_processor = decoder();

}  // namespace

bool fast_decoder_available() { return decode_stream_for_processor != &decode_stream_plain; }

void decode_picture(LoaderWorkArea* wa, uint16_t read_position, uint16_t input_end) {
  if (loader_hooks.plain_decoder) {
    decode_stream_plain(wa, read_position, input_end);
  } else {
    decode_stream_for_processor(wa, read_position, input_end);
  }
}
