#include "pc98/font.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/os.h"

namespace font {
namespace {

// The Basic Multilingual Plane, which holds every character that Shift-JIS
// can name: 32 bytes a glyph, 0 in `widths` where the font has none.
constexpr uint32_t kCodes = 0x10000;
uint8_t glyphs[kCodes][32];
uint8_t widths[kCodes];
bool have_font = false;
// The real font is 3.7 MB; a larger file is no font of this kind.
constexpr size_t kLargestFont = size_t(16) << 20;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One line "XXXX:digits"; false for a line that is not a glyph of the plane.
bool parse_line(const char* line, size_t length) {
  const char* colon = static_cast<const char*>(std::memchr(line, ':', length));
  if (!colon || colon == line || colon - line > 6) return false;
  uint32_t code = 0;
  for (const char* p = line; p < colon; ++p) {
    const int digit = hex_digit(*p);
    if (digit < 0) return false;
    code = code << 4 | uint32_t(digit);
  }
  const char* digits = colon + 1;
  size_t count = size_t(line + length - digits);
  while (count > 0 && (digits[count - 1] == '\r' || digits[count - 1] == ' ')) --count;
  if (code >= kCodes || (count != 32 && count != 64)) return false;
  const int width = count == 32 ? 8 : 16;
  uint8_t rows[32] = {};
  for (size_t i = 0; i < count; i += 2) {
    const int high = hex_digit(digits[i]), low = hex_digit(digits[i + 1]);
    if (high < 0 || low < 0) return false;
    const size_t byte = i / 2;
    // Half-width rows are one byte each; they go into the first byte of
    // each two-byte row.
    rows[width == 8 ? byte * 2 : byte] = uint8_t(high << 4 | low);
  }
  std::memcpy(glyphs[code], rows, sizeof rows);
  widths[code] = uint8_t(width);
  return true;
}

}  // namespace

bool load(const char* path, std::string* error) {
  have_font = false;
  std::memset(widths, 0, sizeof widths);
  // Only a regular file is read, and only up to kLargestFont: a FIFO would
  // block the first frame, and a device such as /dev/zero never ends. The
  // open itself does not wait.
  host::File file;
  if (const host::Error error_number = host::os.open_read(path, &file, false); error_number != 0) {
    *error = std::strerror(error_number);
    return false;
  }
  host::FileInfo info;
  if (host::os.info_of(file, &info) != 0 || info.kind != host::FileKind::kRegular) {
    host::os.close(file);
    *error = "not a regular file";
    return false;
  }
  // One byte more than the file had at the open tells a file that grew.
  std::vector<char> text;
  size_t filled = 0;
  bool read_failed = false;
  if (info.size <= int64_t(kLargestFont)) text.resize(size_t(info.size) + 1);
  while (!text.empty()) {
    if (filled == text.size()) {
      if (filled > kLargestFont) break;
      text.resize(std::min(filled * 2, kLargestFont + 1));
    }
    const int64_t got = host::os.read(file, text.data() + filled, text.size() - filled);
    // A pseudo file that would make us wait ("try again") is no font.
    if (got == -EINTR) continue;
    read_failed = got < 0;
    if (got <= 0) break;
    filled += size_t(got);
  }
  host::os.close(file);
  if (text.empty() || filled > kLargestFont) {
    *error = "larger than 16 MB, not a font";
    return false;
  }
  text.resize(filled);
  if (read_failed) {
    *error = "cannot be read";
    return false;
  }
  size_t glyph_count = 0;
  for (size_t at = 0; at < text.size();) {
    const char* line = text.data() + at;
    const char* end = static_cast<const char*>(std::memchr(line, '\n', text.size() - at));
    const size_t length = end ? size_t(end - line) : text.size() - at;
    if (parse_line(line, length)) ++glyph_count;
    at += length + 1;
  }
  if (glyph_count == 0) {
    *error = "holds no glyphs";
    return false;
  }
  have_font = true;
  return true;
}

bool loaded() { return have_font; }

const uint8_t* glyph(uint32_t code, int* width) {
  if (!have_font || code >= kCodes || widths[code] == 0) return nullptr;
  *width = widths[code];
  return glyphs[code];
}

}  // namespace font
