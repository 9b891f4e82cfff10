// Code page 932 by table, both ways, for builds whose C library's iconv
// lacks it (the WebAssembly one) or that have no iconv (MinGW's): the
// tables are generated on the build host from its iconv, so the characters
// are the native build's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace text {

// 0xFFFF where the byte, or the lead byte with its trail byte, is no character.
extern const uint16_t kCp932Single[256];
extern const uint16_t kCp932Double[128][256];  // [lead - 0x80][trail]
// A code point's bytes: one byte (below 0x100) or lead << 8 | trail;
// 0xFFFF where code page 932 has no character for it.
extern const uint16_t kCp932FromUnicode[65536];

// convert() from "CP932" into "UTF-8" or "UTF-32LE", with its rules.
bool convert_cp932_by_table(const char* to, const char* bytes, size_t length, std::string* out);
// convert() from "UTF-8" into "CP932", with its rules: the conversion
// stops at a byte that is no character or a character that has no bytes.
bool convert_to_cp932_by_table(const char* from, const char* bytes, size_t length,
                               std::string* out);

}  // namespace text
