/*
 * Checks the strict UTF-8 reader, the Shift-JIS byte classes and the conversion between encodings,
 * each from a table of cases run through one loop. The UTF-8 table feeds both the one-character
 * reader and the whole-buffer check, which must agree. The conversion table also fixes what output
 * remains when a conversion fails.
 */
#include "host/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  uint32_t first_code;  // when valid
};

TEST(Utf8, ReadsOnlyWellFormedCharacters) {
  const Utf8Case cases[] = {
      {"ascii", "A", true, 0x41},
      {"two bytes", "\xC3\xA9", true, 0xE9},
      {"three bytes", "\xE8\xA1\xA8", true, 0x8868},  // 表
      {"four bytes", "\xF0\x9F\x98\x80", true, 0x1F600},
      {"last code point", "\xF4\x8F\xBF\xBF", true, 0x10FFFF},
      {"overlong two", "\xC0\xAF", false, 0},
      {"overlong C1", "\xC1\xBF", false, 0},
      {"overlong three", "\xE0\x80\xAF", false, 0},
      {"overlong four", "\xF0\x80\x80\xAF", false, 0},
      {"surrogate", "\xED\xA0\x80", false, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, 0},
      {"lead F5", "\xF5\x80\x80\x80", false, 0},
      {"stray continuation", "\x80", false, 0},
      {"cut short", "\xE8\xA1", false, 0},
      {"bad continuation", "\xE8\x41\xA8", false, 0},
      {"shift-jis 表", "\x95\x5C", false, 0},
  };
  // Each row holds one character or one malformed sequence, so success must consume the whole
  // string and failure must leave `at` at 0. A row with several characters would break both checks
  // below.
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
    size_t at = 0;
    uint32_t code = 0;
    EXPECT_EQ(text::next_utf8_character(bytes, c.bytes.size(), &at, &code), c.valid);
    EXPECT_EQ(at, c.valid ? c.bytes.size() : 0u);
    if (c.valid) {
      // For E8 A1 A8 the lead byte gives 8, the second makes it 0x221, and the third 0x8868.
      EXPECT_EQ(code, c.first_code);
    }
    EXPECT_EQ(text::valid_utf8(bytes, c.bytes.size()), c.valid);
  }
}

// The bytes at the edges of each class, and those that tell a double-byte
// character from half-width katakana and ASCII.
TEST(ShiftJis, ByteClasses) {
  const struct {
    uint8_t byte;
    bool lead, trail;
  } cases[] = {
      {0x41, false, true},  {0x5C, false, true}, {0x3F, false, false}, {0x40, false, true},
      {0x7F, false, false}, {0x80, false, true}, {0x81, true, true},   {0x95, true, true},
      {0x9F, true, true},   {0xA0, false, true}, {0xC3, false, true},  {0xDF, false, true},
      {0xE0, true, true},   {0xFC, true, true},  {0xFD, false, false}, {0xFF, false, false},
  };
  for (const auto& c : cases) {
    // The cast makes the trace print a number, where a uint8_t would print as a raw character.
    SCOPED_TRACE(int(c.byte));
    EXPECT_EQ(text::sjis_lead_byte(c.byte), c.lead);
    EXPECT_EQ(text::sjis_trail_byte(c.byte), c.trail);
  }
}

// `out` is compared even when `complete` is false, since a conversion that fails keeps what it had
// converted.
struct ConvertCase {
  const char* name;
  const char* to;
  const char* from;
  std::string in;
  bool complete;
  std::string out;
};

TEST(Convert, BetweenShiftJisAndUtf8) {
  // A bad byte on the way to UTF-8 is replaced and the rest still converted, so B survives; on the
  // way to CP932 the output ends at the A before the failure. The inputs are split before B
  // because B is a hex digit and would be read as part of the escape.
  const ConvertCase cases[] = {
      {"to utf8", "UTF-8", "CP932", "\x95\x5C\x83\x5C", true, "\xE8\xA1\xA8\xE3\x82\xBD"},
      {"to sjis", "CP932", "UTF-8", "\xE8\xA1\xA8\xE3\x82\xBD", true, "\x95\x5C\x83\x5C"},
      {"bad byte to utf8 is U+FFFD", "UTF-8", "CP932",
       "A\x80"
       "B",
       false,
       "A\xEF\xBF\xBD"
       "B"},
      {"no such character stops", "CP932", "UTF-8",
       "A\xF0\x9F\x98\x80"
       "B",
       false, "A"},
      {"unknown encoding", "UTF-8", "NO-SUCH-ENCODING", "A", false, ""},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, because convert appends to what the string already holds.
    std::string out;
    EXPECT_EQ(text::convert(c.to, c.from, c.in.data(), c.in.size(), &out), c.complete);
    EXPECT_EQ(out, c.out);
  }
  // A failed conversion leaves no state behind for the next.
  std::string out;
  EXPECT_TRUE(text::convert("UTF-8", "CP932", "\x95\x5C", 2, &out));
  EXPECT_EQ(out, "\xE8\xA1\xA8");
}

}  // namespace
