// Build-time tool, run on the build host: writes the code page 932 tables,
// both ways, that the builds use in place of iconv (the WebAssembly one's
// C library has no CP932 and MinGW's has no iconv at all; natively the
// table spares every run the loading of iconv's modules), and for the web page the part of the
// Unifont JP font that the table's characters need, so that the page loads a small font.
//   cp932_table OUT.cc [OUT.hex UNIFONT_JP.hex]
#include <errno.h>
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

namespace {

constexpr uint32_t kNone = 0xFFFF;

iconv_t to_utf32;
iconv_t from_utf32;

// The one code point of `bytes`, or kNone when iconv takes them for no
// character or for more than one.
uint32_t decode(const uint8_t* bytes, size_t length) {
  ::iconv(to_utf32, nullptr, nullptr, nullptr, nullptr);
  char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes));
  size_t in_left = length;
  uint8_t out[16];
  char* put = reinterpret_cast<char*>(out);
  size_t room = sizeof out;
  if (::iconv(to_utf32, &in, &in_left, &put, &room) == size_t(-1) || in_left != 0) return kNone;
  if (sizeof out - room != 4) return kNone;
  const uint32_t code =
      uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 | uint32_t(out[3]) << 24;
  if (code >= kNone) {
    std::fprintf(stderr, "cp932_table: code point U+%X does not fit the table\n", code);
    std::exit(1);
  }
  return code;
}

// The code page 932 bytes of code point `code` as one number (a byte, or
// lead << 8 | trail), or kNone when iconv has no character for it.
uint32_t encode(uint32_t code) {
  ::iconv(from_utf32, nullptr, nullptr, nullptr, nullptr);
  uint8_t in_bytes[4] = {uint8_t(code), uint8_t(code >> 8), uint8_t(code >> 16),
                         uint8_t(code >> 24)};
  char* in = reinterpret_cast<char*>(in_bytes);
  size_t in_left = sizeof in_bytes;
  uint8_t out[8];
  char* put = reinterpret_cast<char*>(out);
  size_t room = sizeof out;
  if (::iconv(from_utf32, &in, &in_left, &put, &room) == size_t(-1) || in_left != 0) return kNone;
  const size_t length = sizeof out - room;
  if (length == 1) return out[0];
  if (length == 2) return uint32_t(out[0]) << 8 | out[1];
  return kNone;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: cp932_table OUT.cc [OUT.hex UNIFONT_JP.hex]\n");
    return 2;
  }
  to_utf32 = ::iconv_open("UTF-32LE", "CP932");
  from_utf32 = ::iconv_open("CP932", "UTF-32LE");
  if (to_utf32 == iconv_t(-1) || from_utf32 == iconv_t(-1)) {
    std::fprintf(stderr, "cp932_table: this host's iconv has no CP932: %s\n", std::strerror(errno));
    return 1;
  }
  std::set<uint32_t> used = {0xFFFD};
  std::string source =
      "// Generated at build time from the build host's iconv CP932: do not edit.\n"
      "#include \"cp932_table.h\"\n\nnamespace text {\n\n"
      "const uint16_t kCp932Single[256] = {";
  for (int byte = 0; byte < 256; ++byte) {
    const uint8_t one = uint8_t(byte);
    const uint32_t code = decode(&one, 1);
    if (code != kNone) used.insert(code);
    source += (byte % 16 ? " " : "\n    ") + std::to_string(code) + ",";
  }
  source += "\n};\n\nconst uint16_t kCp932Double[128][256] = {";
  for (int lead = 0x80; lead < 0x100; ++lead) {
    source += "\n  {";
    for (int trail = 0; trail < 256; ++trail) {
      const uint8_t pair[2] = {uint8_t(lead), uint8_t(trail)};
      const uint32_t code = decode(pair, 2);
      if (code != kNone) used.insert(code);
      // 0 marks the pairs that are no character (cp932_table.h).
      source += (trail % 16 ? " " : "\n    ") + std::to_string(code == kNone ? 0 : code) + ",";
    }
    source += "\n  },";
  }
  // Every code point of the Basic Multilingual Plane back into code page
  // 932 (no character of it lies beyond); surrogates are none.
  source += "\n};\n\nconst uint16_t kCp932FromUnicode[65536] = {";
  for (uint32_t code = 0; code < 0x10000; ++code) {
    const uint32_t bytes = code >= 0xD800 && code <= 0xDFFF ? kNone : encode(code);
    source += (code % 16 ? " " : "\n    ") + std::to_string(bytes == kNone ? 0 : bytes) + ",";
  }
  source += "\n};\n\n}  // namespace text\n";
  std::ofstream(argv[1], std::ios::binary) << source;
  if (argc == 2) return 0;

  std::ifstream font(argv[3], std::ios::binary);
  if (!font) {
    std::fprintf(stderr, "cp932_table: cannot read %s\n", argv[3]);
    return 1;
  }
  std::ofstream subset(argv[2], std::ios::binary);
  std::string line;
  size_t kept = 0;
  while (std::getline(font, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 6) continue;
    const uint32_t code = uint32_t(std::strtoul(line.substr(0, colon).c_str(), nullptr, 16));
    if (!used.count(code)) continue;
    subset << line << '\n';
    ++kept;
  }
  if (!subset || kept == 0) {
    std::fprintf(stderr, "cp932_table: no glyphs written to %s\n", argv[2]);
    return 1;
  }
  return 0;
}
