// The compressed stream of a Pi picture, decoded into the line ring: copies
// from five nearby places and colour runs of move-to-front colour codes.
#include <bit>
#include <cstddef>
#include <cstring>

#include "piload/decoder.h"
#include "platform/dos.h"

namespace {

// Position codes by their first three bits: 00 0, 01 1, 10 2, 110 3, 111 4.
constexpr uint8_t kPositionOf[8] = {0, 0, 1, 1, 2, 2, 3, 4};
constexpr uint8_t kPositionBits[8] = {2, 2, 2, 2, 2, 2, 3, 3};

// Damaged data can hold length codes of 17 and more ones that copy nothing,
// and a file cut short repeats its last block for ever, so a stream could
// go on without giving a pixel and the load would never end. Past these
// bounds the stream is taken as not drawable.
constexpr uint32_t kMaxLengthOnes = 1u << 20;
constexpr uint32_t kMaxEmptyCopies = 1u << 16;

uint64_t load_big_endian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// dst[i] = dst[i - distance] for i in [0, count): a source closer than the
// copy is long repeats its pattern. distance >= 2, count even.
inline void copy_back(uint8_t* dst, size_t distance, size_t count) {
  const uint8_t* src = dst - distance;
  if (count <= 16) {
    for (size_t i = 0; i < count; i += 2) std::memcpy(dst + i, src + i, 2);
    return;
  }
  if (count <= distance) {
    std::memcpy(dst, src, count);
    return;
  }
  // The bytes from src on are periodic with period `distance`; copying
  // whole periods from src, each chunk ends where its source begins to be
  // written, so the chunks can double.
  std::memcpy(dst, src, distance);
  size_t done = distance;
  while (done < count) {
    size_t chunk = done + distance;
    if (chunk > count - done) chunk = count - done;
    std::memcpy(dst + done, src, chunk);
    done += chunk;
  }
}

}  // namespace

void bit_reader_start(BitReader* bits, LoaderWorkArea* wa, uint16_t read_position,
                      uint16_t input_end) {
  uint8_t* base = work_area_bytes(wa);
  bits->window = 0;
  bits->count = 0;
  bits->next = base + read_position;
  bits->end = base + input_end;
  bits->wa = wa;
}

void bit_reader_refill(BitReader* bits) {
  for (;;) {
    if (bits->end - bits->next >= 8) {
      const int bytes = (64 - bits->count) >> 3;
      if (bytes == 0) return;
      const int filled = bits->count + 8 * bytes;
      uint64_t incoming = load_big_endian64(bits->next) >> bits->count;
      if (filled < 64) incoming &= ~(~uint64_t(0) >> filled);
      bits->window |= incoming;
      bits->count = filled;
      bits->next += bytes;
      return;
    }
    while (bits->count <= 56 && bits->next < bits->end) {
      bits->window |= uint64_t(*bits->next++) << (56 - bits->count);
      bits->count += 8;
    }
    // The window ends with the block's last byte; once its first bit has
    // been taken, that byte is the current byte and the next block is due.
    if (bits->next == bits->end && bits->count <= 7) {
      read_next_block(bits->wa);
      bits->next = work_area_bytes(bits->wa) + kWorkAreaInputBlock;
      continue;
    }
    return;
  }
}

uint32_t read_length_code(BitReader* bits) {
  if (bits->count < 33) bit_reader_refill(bits);
  if (bits->count >= 33) {
    const int ones = std::countl_one(bits->window);
    if (ones <= 16) {
      skip_bits(bits, ones + 1);
      const uint32_t value = ones ? uint32_t(bits->window >> (64 - ones)) : 0;
      skip_bits(bits, ones);
      return (uint32_t(1) << ones) | value;
    }
  }
  // Near the end of a block, or 17 ones and more: bit by bit.
  uint32_t ones = 0;
  while (take_bit(bits)) {
    if (++ones > kMaxLengthOnes) throw LoadAbandoned{LoadUnsupported};
  }
  uint32_t value = 0;
  for (uint32_t i = 0; i < ones; ++i) value = ((value << 1) | take_bit(bits)) & 0x1FFFF;
  if (ones <= 16) value |= uint32_t(1) << ones;
  return value;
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

void decode_picture(LoaderWorkArea* wa, uint16_t read_position, uint16_t input_end) {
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
  const size_t distances[5] = {4, width, 2 * width, width - 1, width + 1};

  BitReader bits;
  bit_reader_start(&bits, wa, read_position, input_end);
  auto empty_ring = [&]() {
    bit_reader_settle(&bits);
    return draw_ring_lines(wa);
  };

  init_colour_table(colour_table);
  const uint16_t primer = decode_colour_pair(colour_table, &bits, 0);
  for (size_t i = 0; i < width; ++i) std::memcpy(ring + 2 * i, &primer, 2);

  uint8_t* dst = ring_restart;
  size_t previous = 0;  // distance of the last copy; 0: none
  uint32_t empty_copies = 0;
  for (;;) {
    need_bits(&bits, 3);
    const unsigned code = peek_bits(&bits, 3);
    skip_bits(&bits, kPositionBits[code]);
    const unsigned position = kPositionOf[code];
    size_t distance = distances[position];

    if (distance == previous) {
      // A colour run: pairs of colour codes while a 1 bit follows each.
      empty_copies = 0;
      do {
        const uint16_t pair = decode_colour_pair(colour_table, &bits, dst[-1]);
        std::memcpy(dst, &pair, 2);
        dst += 2;
        if (dst == ring_end) {
          if (!empty_ring()) return;
          dst = ring_restart;
        }
      } while (take_bit(&bits));
      previous = 0;
      continue;
    }

    previous = distance;
    if (position == 0 && dst[-1] == dst[-2]) distance = 2;
    const uint32_t pairs = read_length_code(&bits);
    if (pairs == 0) {
      if (++empty_copies > kMaxEmptyCopies) throw LoadAbandoned{LoadUnsupported};
      continue;
    }
    empty_copies = 0;
    size_t left = 2 * size_t(pairs);
    for (;;) {
      const size_t room = size_t(ring_end - dst);
      const size_t count = left < room ? left : room;
      copy_back(dst, distance, count);
      dst += count;
      left -= count;
      if (dst != ring_end) break;
      // The ring is emptied in the middle of the copy; rows 4-5 now stand
      // in rows 0-1, so the same distance back finds the same pixels.
      if (!empty_ring()) return;
      dst = ring_restart;
      if (left == 0) break;
    }
  }
}
