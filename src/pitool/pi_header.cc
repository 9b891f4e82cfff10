/*
 * Turns the raw parse of pi_read_header into a PiHeaderInfo that owns its strings, records and
 * palette. read_pi_header copies the parts in file order and returns at the one where the data
 * ended, so what was read before it stays and later fields keep their defaults. The machine data
 * passes through pi_machine_records on the way.
 */
#include "pitool/pi_header.h"

#include <cstring>

#include "pi/pi_header.h"

std::vector<PiMachineRecord> pi_machine_records(const uint8_t* data, size_t length) {
  std::vector<PiMachineRecord> records;
  // Needs five whole bytes, so 12 bytes of data give at most two records and the last two are
  // ignored.
  for (size_t at = 0; at + 5 <= length; at += 5) {
    const uint8_t type = data[at];
    if (type != kPiRecordPosition && type != kPiRecordTransparent) break;
    PiMachineRecord record;
    record.type = type;
    std::memcpy(record.data, data + at + 1, 4);
    records.push_back(record);
  }
  return records;
}

int16_t read_pi_header(const uint8_t* data, size_t length, PiHeaderInfo* info) {
  *info = PiHeaderInfo();
  PiHeader h;
  pi_read_header(data, length, PiCommentRule::ToMark, 48, &h);
  if (h.cut == PiHeaderPart::Signature) return PiHeaderNotPi;
  info->comment.assign(reinterpret_cast<const char*>(data + h.comment_offset), h.comment_length);
  if (h.cut == PiHeaderPart::Comment) return PiHeaderTruncated;
  info->dummy_comment.assign(reinterpret_cast<const char*>(data + h.dummy_offset), h.dummy_length);
  // Relies on the order of PiHeaderPart: a cut in any part up to the machine code leaves mode,
  // aspect and planes at zero.
  if (h.cut <= PiHeaderPart::MachineCode) return PiHeaderTruncated;
  info->mode = h.mode;
  info->aspect[0] = h.aspect[0];
  info->aspect[1] = h.aspect[1];
  info->planes = h.planes;
  std::memcpy(info->machine_code, h.machine_code, 4);
  info->machine_data_length = h.machine_data_length;
  if (h.cut == PiHeaderPart::MachineData) return PiHeaderTruncated;
  info->records = pi_machine_records(data + h.machine_data_offset, h.machine_data_length);
  if (h.cut == PiHeaderPart::Size) return PiHeaderTruncated;
  info->width = h.width;
  info->height = h.height;
  info->has_palette = h.has_palette;
  if (h.cut == PiHeaderPart::Palette) return PiHeaderTruncated;
  if (info->has_palette)
    for (int i = 0; i < 16; ++i)
      for (int c = 0; c < 3; ++c) info->palette[i][c] = data[h.palette_offset + 3 * i + c] >> 4;
  info->data_offset = h.data_offset;
  return PiHeaderOk;
}

const char* pi_header_result_text(int16_t result) {
  return result == PiHeaderNotPi ? "not a Pi file" : "the file ends inside its Pi header";
}
