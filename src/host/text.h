// Text bytes as the platform reads them: the Shift-JIS byte classes, one
// strict UTF-8 reader, and conversion between encodings (code page 932
// into UTF-8 or UTF-32LE and UTF-8 into code page 932 by tables made from
// iconv when the program is built; others through the host's iconv, where
// it has one: Windows has none).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace text {

// The first byte of a Shift-JIS double-byte character.
bool sjis_lead_byte(uint8_t c);
// A byte that can follow a lead byte as its second.
bool sjis_trail_byte(uint8_t c);

// Decodes the UTF-8 character at `*at` of `bytes` into `*code` and moves
// `*at` past it. False, with nothing moved, when the bytes there are no
// well-formed character: overlong forms, surrogates, values past U+10FFFF,
// stray or missing continuation bytes.
bool next_utf8_character(const uint8_t* bytes, size_t length, size_t* at, uint32_t* code);
// True when all `length` bytes are well-formed UTF-8.
bool valid_utf8(const uint8_t* bytes, size_t length);

// True where the host gives file names (and the program's arguments) in
// code page 932, as Windows does here; elsewhere names are bytes as they
// stand, UTF-8 by custom.
bool names_are_cp932();

constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Converts `length` bytes from the encoding `from` into `to` (iconv names,
// such as "CP932" and "UTF-8"), appending to `*out`. A byte that is no
// character of `from` becomes U+FFFD when `to` is UTF-8; otherwise the
// conversion stops there. False when a byte was no character or the
// encodings are not known.
bool convert(const char* to, const char* from, const char* bytes, size_t length, std::string* out);
// convert() by the C library's iconv alone, the tables for code page 932
// left aside (what the tables are checked against); false on a host
// without iconv.
bool convert_by_iconv(const char* to, const char* from, const char* bytes, size_t length,
                      std::string* out);

}  // namespace text
