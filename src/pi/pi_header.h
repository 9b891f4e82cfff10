// The one reader of a Pi file's header, for every reader of the format:
// the loader (over its first block), pitool and the 256-colour decoder
// (over the whole file). It reads field by field in the file's order and
// tells how far it came, so that each caller can give its own answer to a
// header cut short and act on the fields in the order they come.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pi/pi_format.h"

// How the comment is passed over.
enum class PiCommentRule : uint8_t {
  ToMark,  // the comment up to its 0x1A, then the dummy comment up to the next 0x00
  Sweep,   // one sweep to the first 0x00 (which stops early at a 0x00 in the comment)
};

// The parts of a header in their order; PiHeader::cut is the first part
// that the bytes do not hold whole, or Whole.
enum class PiHeaderPart : uint8_t {
  Signature,    // fewer than 2 bytes, or not "Pi": not a Pi file
  Comment,      // no 0x1A (ToMark only)
  Dummy,        // no 0x00 after it
  Fixed,        // mode, aspect and plane count: 4 bytes
  MachineCode,  // machine code and machine data length: 6 bytes
  MachineData,  // fewer bytes than the machine data's length
  Size,         // width and height: 4 bytes
  Palette,      // the palette's bytes
  Whole,
};

struct PiHeader {
  PiHeaderPart cut = PiHeaderPart::Signature;
  // Valid from the part after the signature on, as far as `cut` allows.
  size_t comment_offset = 0, comment_length = 0;  // up to the 0x1A, or to the end when cut there
  size_t dummy_offset = 0, dummy_length = 0;      // ToMark: after the 0x1A up to the 0x00
  uint8_t mode = 0;
  uint8_t aspect[2] = {0, 0};
  uint8_t planes = 0;
  uint8_t machine_code[4] = {};
  uint16_t machine_data_length = 0;
  size_t machine_data_offset = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  bool has_palette = false;  // mode bit 7 clear
  size_t palette_offset = 0;
  size_t data_offset = 0;  // the first byte of the coded picture
  size_t size_offset = 0;  // the width's first byte
};

// Reads the header of `bytes` (`length` of them). `palette_bytes`: 48 for
// 16 colours, 768 for 256.
void pi_read_header(const uint8_t* bytes, size_t length, PiCommentRule rule, size_t palette_bytes,
                    PiHeader* header);

// The machine data records as a loader applies them: records of a type byte
// and four data bytes, read until the read position is the data's end or
// another type comes. A record may run on past the data's end; the list then
// goes on in the bytes behind it. False when the bytes end first.
struct PiRecords {
  bool has_position = false;
  uint16_t x = 0, y = 0;  // the last position record
  bool has_transparent = false;
  uint8_t transparent = 0;  // the first transparent-colour record's colour byte
};
bool pi_read_records(const uint8_t* bytes, size_t length, const PiHeader& header,
                     PiRecords* records);
