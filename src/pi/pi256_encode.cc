// 256-colour Pi files written through the 16-colour encoder's parse, with
// 256 move-to-front lists and the longer colour codes.
#include <cstring>
#include <memory>

#include "pi/pi256.h"
#include "pi/pi_encode.h"
#include "pi_parse.h"

namespace {

using pi_parse::Code;

// 1b, 00b, then 01, t ones, a 0 unless t is 5, and t + 2 bits.
struct ColourCodes256 {
  Code code[256];
  ColourCodes256() {
    for (unsigned j = 0; j < 256; ++j) {
      if (j < 2) {
        code[j] = {0b10u | j, 2};
      } else if (j < 4) {
        code[j] = {j - 2, 3};
      } else {
        const unsigned t = 31 - unsigned(__builtin_clz(j)) - 2;
        uint32_t value = 0b01;
        for (unsigned k = 0; k < t; ++k) value = value << 1 | 1;
        if (t < 5) value <<= 1;
        value = value << (t + 2) | (j - (1u << (t + 2)));
        code[j] = {value, uint8_t(2 + t + (t < 5) + t + 2)};
      }
    }
  }
};
const ColourCodes256 kCodes256;

// The lists as colour numbers, and each colour's place in each list.
struct ColourLists256 {
  uint8_t list[256][256];
  uint8_t place[256][256];

  void init() {
    for (int k = 0; k < 256; ++k)
      for (int j = 0; j < 256; ++j) {
        list[k][j] = uint8_t(k - j);
        place[k][uint8_t(k - j)] = uint8_t(j);
      }
  }
  static Code code(int j) { return kCodes256.code[j]; }
  int take(int k, int c) {
    const int j = place[k][c];
    uint8_t* l = list[k];
    uint8_t* p = place[k];
    for (int i = j; i > 0; --i) {
      l[i] = l[i - 1];
      p[l[i]] = uint8_t(i);
    }
    l[0] = uint8_t(c);
    p[c] = 0;
    return j;
  }
  int pair_bits(int preceding, int first, int second) const {
    const int j = place[preceding][first];
    int k;
    if (first != preceding) {
      k = place[first][second];
    } else {
      // The second is looked up in the list that the first has just moved.
      const int q = place[preceding][second];
      k = second == first ? 0 : q < j ? q + 1 : q;
    }
    return code(j).bits + code(k).bits;
  }
  int take_pair(int preceding, int first, int second) {
    const int j = take(preceding, first);
    const int k = take(first, second);
    return code(j).bits + code(k).bits;
  }
};

// Positions never copied from at the narrow widths where two codes share a
// distance (position 0 counted as 4 back), so that readers that compare
// distances instead of codes read the same; those that would copy from one
// pixel back (position 3 at width 2, position 1 at width 1); and at width
// 1 position 3, which is the pixel itself.
unsigned unused_positions(size_t width) {
  switch (width) {
    case 1: return 1u << 1 | 1u << 3 | 1u << 4;
    case 2: return 1u << 2 | 1u << 3;
    case 3: return 1u << 4;
    case 4: return 1u << 1;
    case 5: return 1u << 3;
  }
  return 0;
}

}  // namespace

int16_t pi256_encode(const Pi256Picture& picture, std::vector<uint8_t>* out) {
  out->clear();
  const size_t w = picture.width;
  const size_t count = w * picture.height;
  if (w == 0 || picture.height == 0) return Pi256EmptySize;
  if (count > kPi256MaxPixels) return Pi256TooLarge;
  if (picture.pixels.size() != count) return Pi256BadPixels;
  if (picture.comment.find('\x1a') != std::string::npos ||
      picture.comment.find('\0') != std::string::npos ||
      picture.dummy_comment.find('\0') != std::string::npos)
    return Pi256BadComment;
  if (picture.extension.size() > 65535) return Pi256BadPixels;

  put_pi_header_start(out, picture.comment, picture.dummy_comment, picture.mode,
                      picture.has_palette, picture.aspect, 8, picture.machine_code);
  put_pi_word(out, uint16_t(picture.extension.size()));
  out->insert(out->end(), picture.extension.begin(), picture.extension.end());
  put_pi_word(out, picture.width);
  put_pi_word(out, picture.height);
  if (picture.has_palette)
    out->insert(out->end(), &picture.palette[0][0], &picture.palette[0][0] + 768);

  // Room for the primer, the picture, and with an odd count one pixel
  // more: the decoder drops it, but its colour code is written.
  const size_t primer = pi_parse::primer_pixels(w);
  std::vector<uint8_t> stream(primer + count + (count & 1));
  uint8_t* pixels = stream.data() + primer;
  std::memcpy(pixels, picture.pixels.data(), count);
  if (count & 1) pixels[count] = pixels[count - 1];
  // The coded picture is appended after the header.
  auto encoder = std::make_unique<pi_parse::BodyEncoder<ColourLists256>>(w, std::move(stream), out,
                                                                         unused_positions(w));
  encoder->run();
  return Pi256Ok;
}
