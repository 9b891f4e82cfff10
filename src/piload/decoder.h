// Inside the Pi loader: the bit reader, the colour codes and the pieces of a
// load that its parts share with each other and with their tests. Callers
// outside the loader use piload.h.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>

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

void bit_reader_start(BitReader* bits, LoaderWorkArea* wa, uint16_t read_position,
                      uint16_t input_end);
// Fills the window; reads the next block when its last byte has been begun.
// Leaves at least 8 bits in the window.
void bit_reader_refill(BitReader* bits);

// The next block is due when the last byte of the block has been begun; the
// decoder calls this before anything it does can be seen (a drawn group of
// lines), so a read comes exactly where the byte-by-byte reader would make it.
inline void bit_reader_settle(BitReader* bits) {
  if (bits->next == bits->end && bits->count <= 7) bit_reader_refill(bits);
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

inline unsigned read_colour_index(BitReader* bits) {
  need_bits(bits, 6);
  uint8_t code = kColourCodes[peek_bits(bits, 6)];
  skip_bits(bits, code >> 4);
  return code & 15;
}

// Length code: n ones, a zero, n bits v; 2^n + v pairs, of which only the
// low 17 bits count. Reads that take no pixel forever are cut short (see
// decode.cc).
uint32_t read_length_code(BitReader* bits);

// Moves entry `index` of a 16-byte colour list to its front, shifting the
// entries before it one place back, and returns it. The list is handled as
// two 64-bit halves so the move has no loop and no branch.
inline uint8_t move_to_front(uint8_t* list, unsigned index) {
  struct Masks {
    uint64_t before_lo, before_hi;   // bytes 0 .. index-1
    uint64_t through_lo, through_hi;  // bytes 0 .. index
  };
  static constexpr auto make = [](unsigned i) {
    auto bytes = [](unsigned n, int half) -> uint64_t {  // mask of the first n bytes
      unsigned in_half = n > unsigned(8 * half) ? n - 8 * half : 0;
      if (in_half >= 8) return ~uint64_t(0);
      return (uint64_t(1) << (8 * in_half)) - 1;
    };
    return Masks{bytes(i, 0), bytes(i, 1), bytes(i + 1, 0), bytes(i + 1, 1)};
  };
  static constexpr Masks masks[16] = {make(0),  make(1),  make(2),  make(3), make(4),  make(5),
                                      make(6),  make(7),  make(8),  make(9), make(10), make(11),
                                      make(12), make(13), make(14), make(15)};
  uint64_t lo, hi;
  std::memcpy(&lo, list, 8);
  std::memcpy(&hi, list + 8, 8);
  const uint8_t colour = list[index];
  const Masks& m = masks[index];
  const uint64_t before_lo = lo & m.before_lo, before_hi = hi & m.before_hi;
  const uint64_t new_lo = (lo & ~m.through_lo) | (before_lo << 8) | colour;
  const uint64_t new_hi = (hi & ~m.through_hi) | (before_hi << 8) | (before_lo >> 56);
  std::memcpy(list, &new_lo, 8);
  std::memcpy(list + 8, &new_hi, 8);
  return colour;
}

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
