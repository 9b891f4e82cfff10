// Test program: converts records of bytes from code page 932 into UTF-8
// and UTF-32LE, built natively (the C library's iconv) and in WebAssembly
// (the table), so that the two can be compared. Input on stdin: records of
// a 16-bit little-endian length and that many bytes. Output on stdout, per
// record and encoding: a byte 1 or 0 (complete or not), a 32-bit length
// and the bytes converted.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/text.h"

int main() {
  std::vector<uint8_t> input;
  for (int c; (c = std::getchar()) != EOF;) input.push_back(uint8_t(c));
  std::string out;
  for (size_t at = 0; at + 2 <= input.size();) {
    const size_t length = input[at] | size_t(input[at + 1]) << 8;
    at += 2;
    if (at + length > input.size()) break;
    for (const char* to : {"UTF-8", "UTF-32LE"}) {
      std::string converted;
      const bool complete =
          text::convert(to, "CP932", reinterpret_cast<const char*>(&input[at]), length, &converted);
      out += char(complete ? 1 : 0);
      for (int shift = 0; shift < 32; shift += 8) out += char(converted.size() >> shift & 0xFF);
      out += converted;
    }
    at += length;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
