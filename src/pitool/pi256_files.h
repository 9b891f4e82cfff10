// 256-colour (8-plane) Pi files in pitool: decoded by the format-level
// decoder, not the loader, which draws 16-colour files only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pi/pi256.h"
#include "pitool/picture.h"

// The line for commands that need the loader or the PC-98 screen.
constexpr const char* kNotFor16Colours =
    "256 colours (8 planes): mekto, its loader and the PC-98 screen take 16-colour files only";

// Whether the file's header, as far as it goes, gives 8 planes.
bool is_256_colour_pi(const std::vector<uint8_t>& pi_file);

// The picture decoded. Pi256Ok, or Pi256DataCut with `end` telling where
// the data ran out (the pixels decoded before kept, the rest colour 0), or
// the refusal.
struct Decoded256 {
  Pi256Picture picture;
  DataEnd end;
};
int16_t decode_256(const std::vector<uint8_t>& pi_file, Decoded256* decoded);

// The palette at a tone (low 8 bits, percent; 100: as stored), each
// component clamped at 255.
void palette_256_at_tone(const Pi256Picture& picture, uint16_t tone, uint8_t (*palette)[3]);

// The picture as an 8-bit indexed PNG of its 256 entries, at the tone (100:
// as stored), its lines doubled when `doubled`; a file without a palette
// says so in a tEXt comment. `level`: zlib's.
bool png_256(const Pi256Picture& picture, uint16_t tone, bool doubled, int level,
             std::vector<uint8_t>* png_file);
