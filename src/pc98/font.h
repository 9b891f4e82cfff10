// The text screen's font: GNU Unifont's Japanese variant, a .hex file of
// 8 x 16 half-width and 16 x 16 full-width glyphs, one line per character
// ("XXXX:" and 32 or 64 hex digits, a row of one or two bytes after another).
#pragma once
#include <cstdint>
#include <string>

namespace font {

// Where Debian's unifont package puts the Japanese variant.
constexpr const char* kDefaultPath = "/usr/share/unifont/unifont_jp.hex";

// Reads the font; false with a reason when the file cannot be read, is no
// regular file, is larger than 16 MB, or holds no glyph. A second load
// replaces the first.
bool load(const char* path, std::string* error);
bool loaded();
// The 16 rows of `code`'s glyph, two bytes a row (bit 7 of the first byte
// leftmost), and its width, 8 or 16; nullptr for a character the font lacks.
const uint8_t* glyph(uint32_t code, int* width);

}  // namespace font
