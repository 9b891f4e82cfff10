#include "host/text.h"

#include <errno.h>
#include <iconv.h>

#include <cstring>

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
  const size_t extra = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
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

namespace {

// Descriptors are opened once per pair of encodings and kept: the console
// converts one character at a time.
struct Converter {
  char to[24];
  char from[24];
  iconv_t descriptor;
};
constexpr int kConverters = 4;
Converter converters[kConverters];
int converter_count = 0;

// The descriptor for the pair; `*kept` tells whether it stays open for
// later calls (else the caller closes it).
iconv_t converter_for(const char* to, const char* from, bool* kept) {
  *kept = true;
  for (int i = 0; i < converter_count; ++i)
    if (std::strcmp(converters[i].to, to) == 0 && std::strcmp(converters[i].from, from) == 0)
      return converters[i].descriptor;
  iconv_t descriptor = ::iconv_open(to, from);
  *kept = descriptor != iconv_t(-1) && converter_count < kConverters &&
          std::strlen(to) < sizeof converters[0].to && std::strlen(from) < sizeof converters[0].from;
  if (*kept) {
    Converter& converter = converters[converter_count++];
    std::strcpy(converter.to, to);
    std::strcpy(converter.from, from);
    converter.descriptor = descriptor;
  }
  return descriptor;
}

}  // namespace

bool convert(const char* to, const char* from, const char* bytes, size_t length, std::string* out) {
#ifdef MEKTO_CP932_TABLE
  if (std::strcmp(from, "CP932") == 0) return convert_cp932_by_table(to, bytes, length, out);
#endif
  return convert_by_iconv(to, from, bytes, length, out);
}

bool convert_by_iconv(const char* to, const char* from, const char* bytes, size_t length,
                      std::string* out) {
  bool kept = false;
  iconv_t descriptor = converter_for(to, from, &kept);
  if (descriptor == iconv_t(-1)) return false;
  ::iconv(descriptor, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state
  const bool to_utf8 = std::strcmp(to, "UTF-8") == 0;
  bool complete = true;
  char* in = const_cast<char*>(bytes);
  size_t in_left = length;
  char buffer[256];
  while (in_left > 0) {
    char* put = buffer;
    size_t room = sizeof buffer;
    const size_t done = ::iconv(descriptor, &in, &in_left, &put, &room);
    out->append(buffer, size_t(put - buffer));
    if (done == size_t(-1) && errno != E2BIG) {
      complete = false;
      if (!to_utf8) break;
      *out += kReplacementCharacter;  // for a byte that is no character
      ++in;
      --in_left;
      ::iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
    }
  }
  // What a stateful encoding still holds.
  char* put = buffer;
  size_t room = sizeof buffer;
  ::iconv(descriptor, nullptr, nullptr, &put, &room);
  out->append(buffer, size_t(put - buffer));
  if (!kept) ::iconv_close(descriptor);
  return complete;
}

}  // namespace text
