// Small Pi files for tests, written out bit by bit: a picture of one colour,
// any size, with an optional position record, comment and palette.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/pi_test_writer.h"

namespace pi_test {

struct SolidPicture {
  int width = 16;
  int height = 4;
  uint8_t colour = 15;
  int x = -1;  // position record written when x >= 0
  int y = -1;
  std::string comment;
  uint8_t aspect[2] = {1, 1};
  uint8_t planes = 4;
  uint8_t palette[16][3] = {};  // 4-bit intensities, stored shifted up by 4
};

inline void put_word(std::string& out, unsigned value) {
  out.push_back(char((value >> 8) & 0xFF));
  out.push_back(char(value & 0xFF));
}

inline std::string pi_bytes(const SolidPicture& picture) {
  std::string out = "Pi";
  out += picture.comment;
  out.push_back('\x1a');
  out.push_back('\0');
  out.push_back('\0');  // mode: palette follows
  out.push_back(char(picture.aspect[0]));
  out.push_back(char(picture.aspect[1]));
  out.push_back(char(picture.planes));
  out += "TEST";
  if (picture.x >= 0) {
    put_word(out, 5);
    out.push_back('\x01');
    put_word(out, unsigned(picture.x));
    put_word(out, unsigned(picture.y));
  } else {
    put_word(out, 0);
  }
  put_word(out, unsigned(picture.width));
  put_word(out, unsigned(picture.height));
  for (const auto& entry : picture.palette)
    for (uint8_t component : entry) out.push_back(char(component << 4));

  BitWriter bits;
  // The primer pair: the colour from list 0, where colour c stands at
  // index (16 - c) mod 16, then again from its own list, at index 0.
  bits.colour_index((16 - picture.colour) % 16);
  bits.colour_index(0);
  // Copies from one and two lines up in turn (the same code twice would
  // start a colour run), each short enough for an exact length code.
  unsigned pairs = unsigned(picture.width * picture.height / 2);
  for (unsigned position = 0b01; pairs > 0; position ^= 0b11) {
    const unsigned chunk = pairs < 65536 ? pairs : 65536;
    bits.put(position, 2);
    bits.length(chunk);
    pairs -= chunk;
  }
  // Zero bits after the picture's own codes feed the undrawn rest of the
  // last group of four lines; whole bytes only.
  for (int i = 0; i < 64; ++i) bits.put(0, 8);
  std::vector<uint8_t> coded = bits.bytes();
  coded.resize(bits.bit_count() / 8);
  return out + std::string(coded.begin(), coded.end());
}

inline bool write_file(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

}  // namespace pi_test
