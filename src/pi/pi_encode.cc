/*
 * Checks a 16-colour picture, writes its Pi header into a byte vector and joins the coded body to
 * it. The whole-file call builds the header first and has the body coded into a vector of its own,
 * since the body step replaces what its output holds. Both steps run the same picture check before
 * they write, so each can also be called alone. Header bytes are appended in file order, words
 * high byte first. On failure the whole-file call hands back an empty vector.
 */
#include "pi/pi_encode.h"

#include <cstring>
#include <iterator>

void put_pi_word(std::vector<uint8_t>* out, uint16_t value) {
  out->push_back(uint8_t(value >> 8));
  out->push_back(uint8_t(value));
}

void put_pi_header_start(std::vector<uint8_t>* out, const std::string& comment,
                         const std::string& dummy_comment, uint8_t mode, bool has_palette,
                         const uint8_t (&aspect)[2], uint8_t planes,
                         const uint8_t (&machine_code)[4]) {
  out->insert(out->end(), std::begin(kPiSignature), std::end(kPiSignature));
  out->insert(out->end(), comment.begin(), comment.end());
  out->push_back(kPiCommentEnd);
  out->insert(out->end(), dummy_comment.begin(), dummy_comment.end());
  out->push_back(0x00);
  // The flag overrides bit 7 of the mode: 0x80 with a palette is written as 0x00, 0x01 without one
  // as 0x81.
  out->push_back(has_palette ? uint8_t(mode & 0x7F) : uint8_t(mode | kPiModeNoPalette));
  out->push_back(aspect[0]);
  out->push_back(aspect[1]);
  out->push_back(planes);
  out->insert(out->end(), std::begin(machine_code), std::end(machine_code));
}

PiMachineRecord pi_position_record(uint16_t x, uint16_t y) {
  PiMachineRecord record;
  record.type = kPiRecordPosition;
  record.data[0] = uint8_t(x >> 8);
  record.data[1] = uint8_t(x);
  record.data[2] = uint8_t(y >> 8);
  record.data[3] = uint8_t(y);
  return record;
}

PiMachineRecord pi_transparent_record(uint8_t colour) {
  PiMachineRecord record;
  record.type = kPiRecordTransparent;
  // The first three data bytes keep the zeros of the record's initialiser.
  record.data[3] = colour;
  return record;
}

const char* pi_encode_result_text(int16_t result) {
  switch (result) {
    case PiEncodeOk: return "ok";
    case PiEncodeBadWidth: return "width must be 8 to 1280 pixels";
    case PiEncodeBadHeight: return "height must be at least 1 line";
    case PiEncodeBadPixels: return "pixel data does not match the size or holds a colour above 15";
    case PiEncodeBadPalette: return "palette component above 15";
    case PiEncodeBadComment: return "comment holds 0x1A or dummy comment holds 0x00";
    case PiEncodeHeaderTooLong:
      return "header (comment and machine data) longer than the 20640 bytes of a viewer's first block";
  }
  return "unknown result";
}

int16_t check_pi_picture(const PiPicture& picture) {
  if (picture.width < kPiMinEncodeWidth || picture.width > kPiMaxEncodeWidth)
    return PiEncodeBadWidth;
  if (picture.height == 0) return PiEncodeBadHeight;
  if (picture.pixels.size() != size_t(picture.width) * picture.height) return PiEncodeBadPixels;
  // Eight pixels at a time: any bit above the low four of each byte.
  const uint8_t* pixels = picture.pixels.data();
  const size_t count = picture.pixels.size();
  // ORing gathers the set bits of all pixels, so one test at the end serves for the whole picture:
  // a single 16 (0x10) leaves bit 4 of its byte set, which the mask finds.
  uint64_t high_bits = 0;
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    memcpy(&word, pixels + i, 8);
    high_bits |= word;
  }
  // The up to seven pixels left over land in the lowest byte, which the mask covers too.
  for (; i < count; ++i) high_bits |= pixels[i];
  if (high_bits & 0xF0F0F0F0F0F0F0F0ull) return PiEncodeBadPixels;
  for (const auto& entry : picture.palette)
    for (uint8_t c : entry)
      if (c > 15) return PiEncodeBadPalette;
  if (picture.comment.find('\x1a') != std::string::npos) return PiEncodeBadComment;
  if (picture.dummy_comment.find('\0') != std::string::npos) return PiEncodeBadComment;
  // Limits the records to 4128 (4128 * 5 = 20640), so their length fits the 16-bit word of the
  // header. The comments' share is counted once the header is built.
  if (picture.records.size() * 5 > kPiMaxHeaderBytes) return PiEncodeHeaderTooLong;
  return PiEncodeOk;
}

int16_t encode_pi_header(const PiPicture& picture, std::vector<uint8_t>* out) {
  int16_t check = check_pi_picture(picture);
  if (check != PiEncodeOk) return check;
  out->clear();
  put_pi_header_start(out, picture.comment, picture.dummy_comment, picture.mode,
                      picture.has_palette, picture.aspect, 4, picture.machine_code);
  put_pi_word(out, uint16_t(picture.records.size() * 5));
  for (const PiMachineRecord& record : picture.records) {
    out->push_back(record.type);
    out->insert(out->end(), record.data, record.data + 4);
  }
  put_pi_word(out, picture.width);
  put_pi_word(out, picture.height);
  if (picture.has_palette) {
    // The file keeps 8 bits a component and readers take the high four;
    // c * 17 also keeps the colour exact for 8-bit readers.
    for (const auto& entry : picture.palette)
      for (uint8_t c : entry) out->push_back(uint8_t(c << 4 | c));
  }
  if (out->size() > kPiMaxHeaderBytes) {
    out->clear();
    return PiEncodeHeaderTooLong;
  }
  return PiEncodeOk;
}

int16_t encode_pi(const PiPicture& picture, std::vector<uint8_t>* out) {
  std::vector<uint8_t> body;
  int16_t result = encode_pi_header(picture, out);
  if (result == PiEncodeOk) result = encode_pi_body(picture, &body);
  if (result != PiEncodeOk) {
    // Needed because a picture that fails the check leaves `out` as the caller passed it.
    out->clear();
    return result;
  }
  out->insert(out->end(), body.begin(), body.end());
  return PiEncodeOk;
}
