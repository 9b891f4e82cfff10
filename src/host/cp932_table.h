// Code page 932 by table, for builds whose C library's iconv lacks it (the
// WebAssembly one): the tables are generated on the build host from its
// iconv, so the characters are the native build's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace text {

// 0xFFFF where the byte is no character; 0 where the lead byte with its
// trail byte is none.
extern const uint16_t kCp932Single[256];
extern const uint16_t kCp932Double[128][256];  // [lead - 0x80][trail]

// convert() from "CP932" into "UTF-8" or "UTF-32LE", with its rules.
bool convert_cp932_by_table(const char* to, const char* bytes, size_t length, std::string* out);

}  // namespace text
