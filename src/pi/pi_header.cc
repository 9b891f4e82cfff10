/*
 * Walks a Pi header part by part with one offset that moves forward, then reads the machine data
 * records from the place that walk found. Before a part is tested, `cut` is set to its name, so an
 * early return leaves it naming the first part that is not whole. The offset stays at or below the
 * length, which keeps the unsigned `length - at` from wrapping in the tests.
 */
#include "pi/pi_header.h"

#include <cstring>

namespace {

uint16_t big_endian_word(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The offset of the first `mark` at or after `at`, or `length`.
size_t find_byte(const uint8_t* bytes, size_t length, size_t at, uint8_t mark) {
  // `at` may equal the length: the search then covers zero bytes and finds nothing.
  const void* found = std::memchr(bytes + at, mark, length - at);
  return found ? size_t(static_cast<const uint8_t*>(found) - bytes) : length;
}

}  // namespace

void pi_read_header(const uint8_t* bytes, size_t length, PiCommentRule rule, size_t palette_bytes,
                    PiHeader* header) {
  *header = PiHeader();
  PiHeader& h = *header;
  h.cut = PiHeaderPart::Signature;
  if (length < 2 || !has_pi_signature(bytes)) return;
  size_t at = 2;
  h.comment_offset = at;
  // Under Sweep the offset stays at 2, so the search for 0x00 below starts at the comment and its
  // bytes count towards the dummy length, while the comment length stays 0.
  if (rule == PiCommentRule::ToMark) {
    const size_t mark = find_byte(bytes, length, at, kPiCommentEnd);
    h.comment_length = mark - at;
    h.cut = PiHeaderPart::Comment;
    if (mark == length) return;
    at = mark + 1;
  }
  h.dummy_offset = at;
  const size_t zero = find_byte(bytes, length, at, 0x00);
  h.dummy_length = zero - at;
  h.cut = PiHeaderPart::Dummy;
  if (zero == length) return;
  at = zero + 1;

  h.cut = PiHeaderPart::Fixed;
  if (length - at < 4) return;
  h.mode = bytes[at];
  h.aspect[0] = bytes[at + 1];
  h.aspect[1] = bytes[at + 2];
  h.planes = bytes[at + 3];
  at += 4;
  h.cut = PiHeaderPart::MachineCode;
  if (length - at < 6) return;
  std::memcpy(h.machine_code, bytes + at, 4);
  h.machine_data_length = big_endian_word(bytes + at + 4);
  at += 6;
  h.machine_data_offset = at;
  h.cut = PiHeaderPart::MachineData;
  if (length - at < h.machine_data_length) return;
  at += h.machine_data_length;

  h.size_offset = at;
  h.cut = PiHeaderPart::Size;
  if (length - at < 4) return;
  h.width = big_endian_word(bytes + at);
  h.height = big_endian_word(bytes + at + 2);
  at += 4;
  h.has_palette = (h.mode & kPiModeNoPalette) == 0;
  h.palette_offset = at;
  if (h.has_palette) {
    h.cut = PiHeaderPart::Palette;
    if (length - at < palette_bytes) return;
    at += palette_bytes;
  }
  h.data_offset = at;
  h.cut = PiHeaderPart::Whole;
}

bool pi_read_records(const uint8_t* bytes, size_t length, const PiHeader& header,
                     PiRecords* records) {
  *records = PiRecords();
  size_t at = header.machine_data_offset;
  const size_t data_end = at + header.machine_data_length;
  // The test is for inequality, so a record can step over the end: with a length of 7 the offset
  // moves by 5, then 10, and reading goes on until another type comes or the bytes run out.
  while (at != data_end) {
    if (length - at < 1) return false;
    const uint8_t type = bytes[at++];
    if (type != kPiRecordPosition && type != kPiRecordTransparent) break;
    if (length - at < 4) return false;
    if (type == kPiRecordPosition) {
      records->x = big_endian_word(bytes + at);
      records->y = big_endian_word(bytes + at + 2);
      records->has_position = true;
    } else if (!records->has_transparent) {
      records->transparent = bytes[at + 3];
      records->has_transparent = true;
    }
    at += 4;
  }
  return true;
}
