#include "host/text.h"

#include <cstring>

// Without MEKTO_CP932_TABLE (the web page's native check alone) every
// conversion goes by iconv.
#ifdef MEKTO_CP932_TABLE
#include "cp932_table.h"
#endif

namespace text {

bool sjis_lead_byte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

bool sjis_trail_byte(uint8_t c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

bool next_utf8_character(const uint8_t* bytes, size_t length, size_t* at, uint32_t* code) {
  const size_t i = *at;
  if (i >= length) return false;
  const uint8_t c = bytes[i];
  if (c < 0x80) {
    *code = c;
    *at = i + 1;
    return true;
  }
  // The length from the lead byte; C0, C1 and F5 to FF lead nothing.
  const size_t extra = c >= 0xC2 && c <= 0xDF   ? 1
                       : c >= 0xE0 && c <= 0xEF ? 2
                       : c >= 0xF0 && c <= 0xF4 ? 3
                                                : 0;
  if (extra == 0 || i + extra >= length) return false;
  // The second byte's range rules out overlong forms, surrogates and values
  // past U+10FFFF.
  uint8_t low = 0x80, high = 0xBF;
  if (c == 0xE0) low = 0xA0;
  if (c == 0xED) high = 0x9F;
  if (c == 0xF0) low = 0x90;
  if (c == 0xF4) high = 0x8F;
  if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
  uint32_t value = c & (0x3F >> extra);
  for (size_t k = 1; k <= extra; ++k) {
    if ((bytes[i + k] & 0xC0) != 0x80) return false;
    value = value << 6 | (bytes[i + k] & 0x3F);
  }
  *code = value;
  *at = i + extra + 1;
  return true;
}

bool valid_utf8(const uint8_t* bytes, size_t length) {
  uint32_t code;
  for (size_t i = 0; i < length;)
    if (!next_utf8_character(bytes, length, &i, &code)) return false;
  return true;
}

// Code page 932 goes by its tables, both ways; other encodings by the
// host's iconv, where it has one.
bool convert(const char* to, const char* from, const char* bytes, size_t length, std::string* out) {
#ifdef MEKTO_CP932_TABLE
  if (std::strcmp(from, "CP932") == 0) return convert_cp932_by_table(to, bytes, length, out);
  if (std::strcmp(to, "CP932") == 0 && std::strcmp(from, "UTF-8") == 0)
    return convert_to_cp932_by_table(from, bytes, length, out);
#endif
  return convert_by_iconv(to, from, bytes, length, out);
}

}  // namespace text
