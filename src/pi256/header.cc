// The header of a 256-colour Pi file, every read checked against the size.
#include <cstring>

#include "pi256/pi256.h"
#include "pi/pi_format.h"

// Reads a Pi header from front to back with one cursor, `at`, comparing the bytes left with what
// each step needs before it reads them. Fields go into the picture, and the offsets of the
// extension, palette and pixel data go into the layout. A header without a palette gets a computed
// one instead. The first check that fails decides the result code, which can be turned into text
// for display.
const char* pi256_result_text(int16_t result) {
  switch (result) {
    case Pi256Ok: return "ok";
    case Pi256NotPi: return "not a Pi file";
    case Pi256HeaderCut: return "the file ends inside its Pi header";
    case Pi256NotEightPlanes: return "not a 256-colour (8-plane) Pi file";
    case Pi256EmptySize: return "width or height is 0";
    case Pi256TooLarge: return "the picture is larger than 67,108,864 pixels";
    case Pi256DataCut: return "the data ends before the picture is complete";
    case Pi256BadPixels: return "pixel data does not match the size";
    case Pi256BadComment: return "comment holds 0x1A or 0x00, or dummy comment holds 0x00";
  }
  return "unknown result";
}

void pi256_placeholder_palette(uint8_t (*palette)[3]) {
  // round(f * 255 / 7) and round(f * 255 / 3).
  static const uint8_t three[8] = {0, 36, 73, 109, 146, 182, 219, 255};
  static const uint8_t two[4] = {0, 85, 170, 255};
  // The index is split as bits 5-7 for component 1, bits 2-4 for component 0 and bits 0-1 for
  // component 2. Index 83 (010 100 11) gives steps 2, 4 and 3, so the entry is {146, 73, 255}.
  for (int i = 0; i < 256; ++i) {
    palette[i][0] = three[(i >> 2) & 7];
    palette[i][1] = three[i >> 5];
    palette[i][2] = two[i & 3];
  }
}

int16_t pi256_read_header(const uint8_t* file, size_t size, Pi256Picture* picture,
                          Pi256Layout* layout) {
  *picture = Pi256Picture();
  *layout = Pi256Layout();
  // Both outputs are already reset here, so after a failure they hold just the fields read before
  // it.
  if (size < 2 || !has_pi_signature(file)) return Pi256NotPi;
  const uint8_t* end = file + size;
  const uint8_t* at = file + 2;
  const uint8_t* mark = static_cast<const uint8_t*>(std::memchr(at, kPiCommentEnd, size_t(end - at)));
  if (!mark) return Pi256HeaderCut;
  picture->comment.assign(reinterpret_cast<const char*>(at), size_t(mark - at));
  at = mark + 1;
  mark = static_cast<const uint8_t*>(std::memchr(at, 0x00, size_t(end - at)));
  if (!mark) return Pi256HeaderCut;
  picture->dummy_comment.assign(reinterpret_cast<const char*>(at), size_t(mark - at));
  at = mark + 1;
  if (end - at < 10) return Pi256HeaderCut;
  picture->mode = at[0];
  picture->aspect[0] = at[1];
  picture->aspect[1] = at[2];
  const uint8_t planes = at[3];
  std::memcpy(picture->machine_code, at + 4, 4);
  const size_t extension_length = size_t(at[8]) << 8 | at[9];
  at += 10;
  // Tested before the extension is measured, so a file with another plane count gets this result
  // even if it is also cut short later.
  if (planes != 8) return Pi256NotEightPlanes;
  layout->extension_offset = size_t(at - file);
  // The 4 extra bytes are the width and height, so this one check covers both reads below.
  if (size_t(end - at) < extension_length + 4) return Pi256HeaderCut;
  picture->extension.assign(at, at + extension_length);
  at += extension_length;
  picture->width = uint16_t(at[0] << 8 | at[1]);
  picture->height = uint16_t(at[2] << 8 | at[3]);
  at += 4;
  layout->palette_offset = size_t(at - file);
  picture->has_palette = (picture->mode & kPiModeNoPalette) == 0;
  if (picture->has_palette) {
    if (end - at < 768) return Pi256HeaderCut;
    std::memcpy(picture->palette, at, 768);
    at += 768;
  } else {
    pi256_placeholder_palette(picture->palette);
  }
  layout->data_offset = size_t(at - file);
  // Checked last, so an empty picture still has its palette and all three offsets filled in.
  if (picture->width == 0 || picture->height == 0) return Pi256EmptySize;
  return Pi256Ok;
}
