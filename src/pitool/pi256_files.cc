/*
 * Recognises 256-colour Pi files by their plane count, decodes them, and encodes the decoded
 * picture as an indexed PNG with the tone applied to its palette alone, so the pixel indices stay
 * as decoded.
 */
#include "pi256_files.h"

#include <algorithm>

#include "pitool/pi_header.h"
#include "present/png.h"

bool is_256_colour_pi(const std::vector<uint8_t>& pi_file) {
  PiHeaderInfo header;
  read_pi_header(pi_file.data(), pi_file.size(), &header);
  return header.planes == 8;
}

int16_t decode_256(const std::vector<uint8_t>& pi_file, Decoded256* decoded) {
  *decoded = Decoded256();
  Pi256Decoding decoding;
  const int16_t result = pi256_decode(pi_file.data(), pi_file.size(), &decoded->picture, &decoding);
  if (result == Pi256DataCut) {
    decoded->end.used_up = true;
    decoded->end.line = int(decoding.pixels_decoded / decoded->picture.width) + 1;
    decoded->end.height = decoded->picture.height;
  }
  return result;
}

void palette_256_at_tone(const Pi256Picture& picture, uint16_t tone, uint8_t (*palette)[3]) {
  // Division truncates, and the clamp comes before the narrowing to a byte: 200 at tone 150 is
  // 300, stored as 255 instead of wrapping to 44.
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c)
      palette[i][c] =
          uint8_t(std::min(255u, unsigned(picture.palette[i][c]) * (tone & 0xFF) / 100));
}

bool png_256(const Pi256Picture& picture, uint16_t tone, bool doubled, int level,
             std::vector<uint8_t>* png_file) {
  uint8_t palette[256][3];
  palette_256_at_tone(picture, tone, palette);
  std::vector<uint8_t> rows;
  if (doubled) rows = doubled_lines(picture.pixels, picture.width, picture.height);
  // A reference, so undoubled pixels are not copied.
  const std::vector<uint8_t>& indices = doubled ? rows : picture.pixels;
  const int height = doubled ? picture.height * 2 : picture.height;
  return png::encode_indexed_with_comment(indices.data(), picture.width, height, palette, 256,
                                          picture.has_palette ? nullptr : kPi256PlaceholderNote,
                                          png_file, level);
}
