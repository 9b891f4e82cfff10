#include "cp932_table.h"

#include <cstring>

#include "host/text.h"

namespace text {
namespace {

constexpr uint16_t kNone = 0xFFFF;

void append_utf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    *out += char(code);
  } else if (code < 0x800) {
    *out += char(0xC0 | code >> 6);
    *out += char(0x80 | (code & 0x3F));
  } else {
    *out += char(0xE0 | code >> 12);
    *out += char(0x80 | (code >> 6 & 0x3F));
    *out += char(0x80 | (code & 0x3F));
  }
}

void append_utf32le(uint32_t code, std::string* out) {
  for (int shift = 0; shift < 32; shift += 8) *out += char(code >> shift & 0xFF);
}

}  // namespace

// As iconv does it: a lead byte with a trail byte is one character where the
// pair is one; else the byte alone is one, or no character (a lead byte at
// the end included), which is skipped.
bool convert_cp932_by_table(const char* to, const char* bytes, size_t length, std::string* out) {
  const bool to_utf8 = std::strcmp(to, "UTF-8") == 0;
  if (!to_utf8 && std::strcmp(to, "UTF-32LE") != 0) return false;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(bytes);
  bool complete = true;
  for (size_t i = 0; i < length;) {
    uint32_t code = kNone;
    size_t used = 1;
    if (in[i] >= 0x80 && i + 1 < length && cp932_pair_code(in[i], in[i + 1]) != kCp932None) {
      code = cp932_pair_code(in[i], in[i + 1]);
      used = 2;
    } else {
      code = kCp932Single[in[i]];
    }
    i += used;
    if (code == kNone) {
      complete = false;
      if (!to_utf8) break;
      *out += kReplacementCharacter;
      continue;
    }
    if (to_utf8) append_utf8(code, out);
    else append_utf32le(code, out);
  }
  return complete;
}

bool convert_to_cp932_by_table(const char* from, const char* bytes, size_t length,
                               std::string* out) {
  if (std::strcmp(from, "UTF-8") != 0) return false;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < length;) {
    uint32_t code = 0;
    if (!next_utf8_character(in, length, &i, &code) || code > 0xFFFF) return false;
    const uint16_t sjis = cp932_bytes_of(uint16_t(code));
    if (sjis == kNone) return false;
    if (sjis > 0xFF) *out += char(sjis >> 8);
    *out += char(sjis & 0xFF);
  }
  return true;
}

}  // namespace text
