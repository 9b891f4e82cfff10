// Code page 932 by table, both ways, for builds whose C library's iconv
// lacks it (the WebAssembly one) or that have no iconv (MinGW's): the
// tables are generated on the build host from its iconv, so the characters
// are the native build's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace text {

constexpr uint16_t kCp932None = 0xFFFF;
// A byte's code point; kCp932None where the byte is no character.
extern const uint16_t kCp932Single[256];
// The code point of a lead byte with its trail byte ([lead - 0x80][trail]),
// and a code point's bytes (one byte below 0x100, or lead << 8 | trail):
// 0 where there is none (no pair is U+0000, and only U+0000 is the byte 0),
// so that the tables are mostly zeros, which the WebAssembly file leaves
// out. Read them through cp932_pair_code and cp932_bytes_of.
extern const uint16_t kCp932Double[128][256];
extern const uint16_t kCp932FromUnicode[65536];

// The code point of the pair, lead >= 0x80; kCp932None where it is none.
inline uint16_t cp932_pair_code(uint8_t lead, uint8_t trail) {
  const uint16_t code = kCp932Double[lead - 0x80][trail];
  return code ? code : kCp932None;
}
// The bytes of a code point of the Basic Multilingual Plane; kCp932None
// where code page 932 has no character for it.
inline uint16_t cp932_bytes_of(uint16_t code) {
  const uint16_t bytes = kCp932FromUnicode[code];
  return bytes || code == 0 ? bytes : kCp932None;
}

// convert() from "CP932" into "UTF-8" or "UTF-32LE", with its rules.
bool convert_cp932_by_table(const char* to, const char* bytes, size_t length, std::string* out);
// convert() from "UTF-8" into "CP932", with its rules: the conversion
// stops at a byte that is no character or a character that has no bytes.
bool convert_to_cp932_by_table(const char* from, const char* bytes, size_t length,
                               std::string* out);

}  // namespace text
