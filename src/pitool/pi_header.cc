#include "pitool/pi_header.h"

#include <cstring>

std::vector<PiMachineRecord> pi_machine_records(const uint8_t* data, size_t length) {
  std::vector<PiMachineRecord> records;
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
  if (length < 2 || !has_pi_signature(data)) return PiHeaderNotPi;
  size_t at = 2;
  while (at < length && data[at] != kPiCommentEnd) info->comment.push_back(char(data[at++]));
  if (at >= length) return PiHeaderTruncated;
  ++at;
  while (at < length && data[at] != 0x00) info->dummy_comment.push_back(char(data[at++]));
  if (at >= length) return PiHeaderTruncated;
  ++at;
  if (length - at < 10) return PiHeaderTruncated;
  info->mode = data[at];
  info->aspect[0] = data[at + 1];
  info->aspect[1] = data[at + 2];
  info->planes = data[at + 3];
  std::memcpy(info->machine_code, data + at + 4, 4);
  info->machine_data_length = uint16_t(data[at + 8] << 8 | data[at + 9]);
  at += 10;
  size_t machine_data_end = at + info->machine_data_length;
  if (machine_data_end > length) return PiHeaderTruncated;
  info->records = pi_machine_records(data + at, info->machine_data_length);
  at = machine_data_end;
  if (length - at < 4) return PiHeaderTruncated;
  info->width = uint16_t(data[at] << 8 | data[at + 1]);
  info->height = uint16_t(data[at + 2] << 8 | data[at + 3]);
  at += 4;
  info->has_palette = (info->mode & kPiModeNoPalette) == 0;
  if (info->has_palette) {
    if (length - at < 48) return PiHeaderTruncated;
    for (int i = 0; i < 16; ++i)
      for (int c = 0; c < 3; ++c) info->palette[i][c] = data[at + 3 * i + c] >> 4;
    at += 48;
  }
  info->data_offset = at;
  return PiHeaderOk;
}

const char* pi_header_result_text(int16_t result) {
  return result == PiHeaderNotPi ? "not a Pi file" : "the file ends inside its Pi header";
}
