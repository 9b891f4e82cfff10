// The header of a 256-colour Pi file, every read checked against the size.
#include <cstring>

#include "pi/pi256.h"
#include "pi/pi_header.h"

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

// The index is read as bits GGGRRRBB: green from the top three, red from the middle three, blue
// from the low two. Index 229 (11100101) gives red three[1] = 36, green three[7] = 255 and blue
// two[1] = 85.
void pi256_placeholder_palette(uint8_t (*palette)[3]) {
  // round(f * 255 / 7) and round(f * 255 / 3).
  static const uint8_t three[8] = {0, 36, 73, 109, 146, 182, 219, 255};
  static const uint8_t two[4] = {0, 85, 170, 255};
  for (int i = 0; i < 256; ++i) {
    palette[i][0] = three[(i >> 2) & 7];
    palette[i][1] = three[i >> 5];
    palette[i][2] = two[i & 3];
  }
}

// Fields are copied in steps between the checks, so a file cut short still leaves the fields of
// the steps it passed, and the order of the checks decides which result a file with several faults
// gets.
int16_t pi256_read_header(const uint8_t* file, size_t size, Pi256Picture* picture,
                          Pi256Layout* layout) {
  *picture = Pi256Picture();
  *layout = Pi256Layout();
  PiHeader h;
  pi_read_header(file, size, PiCommentRule::ToMark, 768, &h);
  if (h.cut == PiHeaderPart::Signature) return Pi256NotPi;
  if (h.cut == PiHeaderPart::Comment) return Pi256HeaderCut;
  picture->comment.assign(reinterpret_cast<const char*>(file + h.comment_offset), h.comment_length);
  if (h.cut == PiHeaderPart::Dummy) return Pi256HeaderCut;
  picture->dummy_comment.assign(reinterpret_cast<const char*>(file + h.dummy_offset),
                                h.dummy_length);
  // The comparison relies on the declared order of the parts: Fixed and MachineCode both end here,
  // and past this line mode, aspect, planes and machine code have all been read.
  if (h.cut <= PiHeaderPart::MachineCode) return Pi256HeaderCut;
  picture->mode = h.mode;
  picture->aspect[0] = h.aspect[0];
  picture->aspect[1] = h.aspect[1];
  std::memcpy(picture->machine_code, h.machine_code, 4);
  // Tested before the size check, so a 4-plane file that also ends inside its machine data is
  // reported for its planes.
  if (h.planes != 8) return Pi256NotEightPlanes;
  layout->extension_offset = h.machine_data_offset;
  if (h.cut <= PiHeaderPart::Size) return Pi256HeaderCut;
  picture->extension.assign(file + h.machine_data_offset,
                            file + h.machine_data_offset + h.machine_data_length);
  picture->width = h.width;
  picture->height = h.height;
  layout->palette_offset = h.palette_offset;
  picture->has_palette = h.has_palette;
  if (h.cut == PiHeaderPart::Palette) return Pi256HeaderCut;
  if (picture->has_palette) {
    std::memcpy(picture->palette, file + h.palette_offset, 768);
  } else {
    pi256_placeholder_palette(picture->palette);
  }
  layout->data_offset = h.data_offset;
  // Tested last, so an empty picture still comes back with its palette and data offset filled in.
  if (picture->width == 0 || picture->height == 0) return Pi256EmptySize;
  return Pi256Ok;
}
