// The POSIX host's encodings: file names are bytes as they stand, and
// text::convert_by_iconv goes through the C library's iconv.
#include <errno.h>
#include <iconv.h>

#include <cstring>

#include "host/text.h"

namespace text {

bool names_are_cp932() { return false; }
#ifndef MEKTO_NO_ICONV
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
          std::strlen(to) < sizeof converters[0].to &&
          std::strlen(from) < sizeof converters[0].from;
  if (*kept) {
    Converter& converter = converters[converter_count++];
    std::strcpy(converter.to, to);
    std::strcpy(converter.from, from);
    converter.descriptor = descriptor;
  }
  return descriptor;
}

}  // namespace
#endif

bool convert_by_iconv(const char* to, const char* from, const char* bytes, size_t length,
                      std::string* out) {
#ifdef MEKTO_NO_ICONV
  return false;
#else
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
#endif
}

}  // namespace text
