// The coded picture of 16 colours, through the parse of pi_parse.h. The
// loader decodes in groups of four lines, so the stream is primer, picture,
// then the lines that complete the last group of four.
#include <cstring>

#include "pi/pi_encode.h"
#include "pi_parse.h"

namespace {

using pi_parse::Code;

// Colour codes: index 0 "10", 1 "11", 2-3 "00b", 4-7 "010bb", 8-15 "011bbb".
constexpr Code kColourCodes[16] = {{0b10, 2},     {0b11, 2},     {0b000, 3},    {0b001, 3},
                                   {0b01000, 5},  {0b01001, 5},  {0b01010, 5},  {0b01011, 5},
                                   {0b011000, 6}, {0b011001, 6}, {0b011010, 6}, {0b011011, 6},
                                   {0b011100, 6}, {0b011101, 6}, {0b011110, 6}, {0b011111, 6}};
// The 16 move-to-front lists, each packed as 16 nibbles (entry j in bits
// 4j..4j+3), so that finding and moving a colour is a few word operations.
struct ColourLists16 {
  uint64_t list[16];

  void init() {
    for (int k = 0; k < 16; ++k) {
      uint64_t word = 0;
      for (int j = 0; j < 16; ++j) word |= uint64_t((k - j) & 15) << (4 * j);
      list[k] = word;
    }
  }
  static int place(uint64_t word, int c) {
    constexpr uint64_t kOnes = 0x1111111111111111ull;
    uint64_t x = word ^ (kOnes * uint64_t(c));  // the entry holding c becomes 0
    uint64_t zero = (x - kOnes) & ~x & (kOnes << 3);
    return __builtin_ctzll(zero) >> 2;
  }
  static uint64_t to_front(uint64_t word, int j, int c) {
    uint64_t below = word & ((uint64_t(1) << (4 * j)) - 1);
    uint64_t above = word & ((~uint64_t(0) << (4 * j)) << 4);  // two shifts: j may be 15
    return above | below << 4 | uint64_t(c);
  }
  // The index that codes `c` after colour `k`; moves `c` to the front.
  int take(int k, int c) {
    int j = place(list[k], c);
    list[k] = to_front(list[k], j, c);
    return j;
  }
  static Code code(int j) { return kColourCodes[j]; }
  // Bits of the pair (first, second) after `preceding`, leaving the lists.
  int pair_bits(int preceding, int first, int second) const {
    int j = place(list[preceding], first);
    uint64_t word = first == preceding ? to_front(list[preceding], j, first) : list[first];
    return kColourCodes[j].bits + kColourCodes[place(word, second)].bits;
  }
  // Bits of the pair (first, second) after `preceding`; codes it.
  int take_pair(int preceding, int first, int second) {
    int j = place(list[preceding], first);
    list[preceding] = to_front(list[preceding], j, first);
    int k = place(list[first], second);
    list[first] = to_front(list[first], k, second);
    return kColourCodes[j].bits + kColourCodes[k].bits;
  }
};

}  // namespace

int16_t encode_pi_body(const PiPicture& picture, std::vector<uint8_t>* out) {
  int16_t check = check_pi_picture(picture);
  if (check != PiEncodeOk) return check;
  out->clear();
  const size_t w = picture.width;
  const size_t groups = (size_t(picture.height) + 3) / 4;
  std::vector<uint8_t> stream(2 * w + 4 * w * groups);
  uint8_t* pixels = stream.data() + 2 * w;
  memcpy(pixels, picture.pixels.data(), picture.pixels.size());
  // The lines after the picture repeat its last line: one long copy from
  // one line up codes them.
  const uint8_t* last_line = pixels + w * (picture.height - 1);
  for (size_t line = picture.height; line < 4 * groups; ++line)
    memcpy(pixels + w * line, last_line, w);
  pi_parse::BodyEncoder<ColourLists16> encoder(w, std::move(stream), out);
  encoder.run();
  return PiEncodeOk;
}
