// Tests: expected console texts are written in UTF-8 and turned into the
// program's Shift-JIS (CP932) bytes here, independently of the sources.
#pragma once
#include <iconv.h>

#include <cstdlib>
#include <string>
#include <string_view>

inline std::string sjis(std::string_view utf8) {
  iconv_t converter = iconv_open("CP932", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) std::abort();
  std::string in(utf8);
  std::string out(in.size() * 2 + 4, '\0');
  char* in_ptr = in.data();
  size_t in_left = in.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  if (iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1)) {
    std::abort();
  }
  iconv_close(converter);
  out.resize(out.size() - out_left);
  return out;
}
