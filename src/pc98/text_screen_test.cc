#include "pc98/text_screen.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/os.h"
#include "pc98/font.h"
#include "pc98/machine.h"
#include "support/scratch_dir.h"

namespace {

void feed(const std::string& bytes) {
  for (char c : bytes) pc98::text_feed(uint8_t(c));
}

// Rows given as (row number, text); every other row is empty.
struct ScreenCase {
  const char* name;
  std::string bytes;
  std::vector<std::pair<int, std::string>> rows;
  int cursor_row;
  int cursor_column;
};

const std::string kQuestion =  // "\x1b[2J %s を変換しますか ［Ｙ／Ｎ］\n\x1b[>5h" with CAT.PI
    "\x1b[2J CAT.PI \x82\xf0\x95\xcf\x8a\xb7\x82\xb5\x82\xdc\x82\xb7\x82\xa9 "
    "\x81\x6d\x82\x78\x81\x5e\x82\x6d\x81\x6e\n\x1b[>5h";

std::string repeat(char c, int count) { return std::string(size_t(count), c); }

std::vector<ScreenCase> cases() {
  std::vector<ScreenCase> list = {
      {"PlainText", "AB\r\nC", {{0, "AB"}, {1, "C"}}, 1, 1},
      {"LineFeedAlsoReturns", "AB\nC", {{0, "AB"}, {1, "C"}}, 1, 1},
      {"BackspaceThenOverwrite", "ABC\b\bx", {{0, "AxC"}}, 0, 2},
      {"TabToTheNextEighth", "A\tB", {{0, "A       B"}}, 0, 9},
      {"ShiftJisQuestion", kQuestion, {{0, " CAT.PI を変換しますか ［Ｙ／Ｎ］"}}, 1, 0},
      {"HalfWidthKatakana", "\xb6\xc0\xb6\xc5", {{0, "ｶﾀｶﾅ"}}, 0, 4},
      {"DoubleByteAtTheLastColumnGoesToTheNextRow",
       repeat('x', 79) + "\x88\x9f",
       {{0, repeat('x', 79)}, {1, "亜"}},
       1,
       2},
      {"FullRowWrapsTheCursor", repeat('y', 80), {{0, repeat('y', 80)}}, 1, 0},
      {"ClearScreenTakesTheCursorHome", "abc\r\ndef\x1b[2Jg", {{0, "g"}}, 0, 1},
      {"ClearWithEscapeStar", "abc\x1b*", {}, 0, 0},
      {"CursorPosition", "\x1b[3;5HX\x1b[HY", {{0, "Y"}, {2, "    X"}}, 0, 1},
      {"CursorPositionByEscapeEquals", "\x1b=\x22\x24Z", {{2, "    Z"}}, 2, 5},
      {"EraseToTheEndOfTheLine", "abcdef\x1b[4D\x1b[K", {{0, "ab"}}, 0, 2},
      {"CursorAndFunctionKeySequencesLeaveNoMark",
       "\x1b[>5h\x1b[>1hA\x1b[>5l\x1b[>1l",
       {{0, "A"}},
       0,
       1},
      {"ColourSequenceLeavesNoMark", "\x1b[33mA\x1b[0mB", {{0, "AB"}}, 0, 2},
      {"UnknownSequenceIsSkipped", "A\x1b[?25lB\x1b[6nC\x1b(BD\x1b#E", {{0, "ABCDE"}}, 0, 5},
      {"EscapeInsideASequenceStartsANewOne", "A\x1b[12\x1b[2;1HB", {{0, "A"}, {1, "B"}}, 1, 1},
      {"CutShortSequenceAtTheEnd", "AB\x1b[3", {{0, "AB"}}, 0, 2},
      {"LeadByteCutShortAtTheEnd", "AB\x88", {{0, "AB"}}, 0, 2},
      {"LeadByteWithoutItsTrail", "\x88 A", {{0, "\xef\xbf\xbd A"}}, 0, 3},
  };
  // Scrolling: 26 lines on a 25-row screen move everything up by one.
  std::string lines;
  std::vector<std::pair<int, std::string>> scrolled;
  for (int i = 0; i < 26; ++i) lines += "line " + std::to_string(i) + "\n";
  for (int row = 0; row < 24; ++row) scrolled.push_back({row, "line " + std::to_string(row + 2)});
  list.push_back({"ScrollAtTheBottomRow", lines, scrolled, 24, 0});
  // Reverse scrolls at the top row after forward ones, past where the rows
  // started: 30 lines leave "line 6" to "line 29" on rows 0-23, ten ESC M
  // move them down by ten and bring in empty rows, one of them written.
  std::string back;
  for (int i = 0; i < 30; ++i) back += "line " + std::to_string(i) + "\n";
  back += "\x1b[H";
  for (int i = 0; i < 10; ++i) back += "\x1bM";
  back += "new";
  std::vector<std::pair<int, std::string>> moved = {{0, "new"}};
  for (int row = 10; row < 25; ++row) moved.push_back({row, "line " + std::to_string(row - 4)});
  list.push_back({"ReverseScrollAfterScrolling", back, moved, 0, 3});
  return list;
}

class TextScreenTest : public ::testing::TestWithParam<ScreenCase> {
 protected:
  void SetUp() override { pc98::reset(); }
};

TEST_P(TextScreenTest, CellsAndCursor) {
  const ScreenCase& c = GetParam();
  feed(c.bytes);
  for (int row = 0; row < pc98::kTextRows; ++row) {
    std::string want;
    for (const auto& [number, text] : c.rows)
      if (number == row) want = text;
    EXPECT_EQ(pc98::text_row_utf8(row), want) << "row " << row;
  }
  EXPECT_EQ(pc98::machine.text.cursor_row, c.cursor_row);
  EXPECT_EQ(pc98::machine.text.cursor_column, c.cursor_column);
}

INSTANTIATE_TEST_SUITE_P(Bytes, TextScreenTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextScreen, DoubleByteCharacterTakesTwoCellsAndOverwritingOneHalfEmptiesTheOther) {
  pc98::reset();
  feed("\x88\x9f\x88\x9f\r\x1b[1CZ");
  const pc98::TextCell* row = pc98::text_row_cells(0);
  EXPECT_EQ(row[0].code, 0u);  // the first character lost its right half
  EXPECT_EQ(row[1].code, uint32_t('Z'));
  EXPECT_EQ(row[2].code, 0x4E9Cu);
  EXPECT_EQ(row[2].part, pc98::CellLeftHalf);
  EXPECT_EQ(row[3].part, pc98::CellRightHalf);
}

TEST(TextScreen, CursorAndFunctionKeyStates) {
  pc98::reset();
  feed("\x1b[>5h\x1b[>1h");
  EXPECT_TRUE(pc98::machine.cursor_hidden);
  EXPECT_TRUE(pc98::machine.function_keys_hidden);
  feed("\x1b[>5l\x1b[>1l");
  EXPECT_FALSE(pc98::machine.cursor_hidden);
  EXPECT_FALSE(pc98::machine.function_keys_hidden);
}

TEST(TextScreen, NamesAreShownByTheirCharactersAndCannotDriveTheScreen) {
  struct NameCase {
    std::string name;
    std::string shown;
    int columns;
    std::string before = "";  // program text written just before the name
  };
  for (const NameCase& c : std::vector<NameCase>{
           {"CAT.PI", "CAT.PI", 6},
           {"\xe7\x8c\xab.PI", "猫.PI", 5},     // UTF-8: one wide character
           {"\x94\x4c.PI", "猫.PI", 5},         // Shift-JIS bytes
           {"A\x1b[2JB", "A?[2JB", 6},          // a control character
           {"2J\x94\x4c", "2J猫", 4, "\x1b["},  // after a sequence the program left open
       }) {
    pc98::reset();
    feed(c.before);
    pc98::text_feed_name(c.name.data(), c.name.size());
    EXPECT_EQ(pc98::text_row_utf8(0), c.shown) << c.name;
    EXPECT_EQ(pc98::machine.text.cursor_column, c.columns) << c.name;
  }
}

// Titles (the window's, the viewer's title line) show a name as UTF-8 text
// in which no control character survives to drive the terminal or the
// window manager: C0, DEL and C1 alike become '?'.
TEST(TextScreen, NameAsTitleTextEscapesEveryControlCharacter) {
  struct TitleCase {
    std::string name;
    std::string title;
  };
  for (const TitleCase& c : std::vector<TitleCase>{
           {"CAT.PI", "CAT.PI"},
           {"\xe7\x8c\xab.PI", "猫.PI"},        // UTF-8
           {"\x94\x4c.PI", "猫.PI"},            // Shift-JIS bytes
           {"A\x1b]0;x\x07.PI", "A?]0;x?.PI"},  // C0
           {"A\x7f.PI", "A?.PI"},               // DEL
           {"A\xc2\x80.PI", "A?.PI"},           // U+0080, the first C1
           {"A\xc2\x9b"
            "2J.PI",
            "A?2J.PI"},  // U+009B, CSI
           {"A\xc2\x9d"
            "0;x\xc2\x9c.PI",
            "A?0;x?.PI"},                                     // OSC ... ST
           {"A\xc2\x9f.PI", "A?.PI"},                         // U+009F, the last C1
           {"A\xc2\xa0\xc3\xa9.PI", "A\xc2\xa0\xc3\xa9.PI"},  // U+00A0 and U+00E9 stay
       }) {
    EXPECT_EQ(pc98::name_as_utf8(c.name.data(), c.name.size()), c.title) << c.name;
  }
}

// The composed screen as colour numbers shows the pixels of the RGB one,
// with a palette of `colours` entries.
void expect_indexed_screen_is(const uint8_t* rgb, int colours) {
  static uint8_t indices[640 * 400];
  uint8_t palette[24][3];
  EXPECT_EQ(pc98::render_screen_indices(indices, palette), colours);
  for (size_t p = 0; p < sizeof indices; ++p) {
    ASSERT_LT(indices[p], colours);
    ASSERT_EQ(std::memcmp(palette[indices[p]], rgb + 3 * p, 3), 0) << "pixel " << p;
  }
}

// Composition: graphics through the palette, text pixels white on top.
TEST(TextScreen, ComposedScreenLightsGlyphPixelsOverTheGraphics) {
  std::string error;
  if (!font::load(font::kDefaultPath, &error)) GTEST_SKIP() << "no font: " << error;
  pc98::reset();
  pc98::machine.palette[0][2] = 5;  // colour 0: dark blue
  feed("\x1b[2;3HA");
  static uint8_t rgb[640 * 400 * 3];
  pc98::render_screen_rgb(rgb);
  int width = 0;
  const uint8_t* glyph = font::glyph('A', &width);
  ASSERT_NE(glyph, nullptr);
  ASSERT_EQ(width, 8);
  long lit = 0;
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 640; ++x) {
      const uint8_t* pixel = rgb + (size_t(y) * 640 + size_t(x)) * 3;
      const bool in_cell = y >= 16 && y < 32 && x >= 16 && x < 24;
      const bool on = in_cell && (glyph[2 * (y - 16)] & (0x80 >> (x - 16)));
      // The cursor sits after the A: the cell's two bottom lines.
      const bool cursor = y >= 30 && y < 32 && x >= 24 && x < 32;
      if (on || cursor) {
        ++lit;
        ASSERT_EQ(pixel[0] + pixel[1] + pixel[2], 3 * 255) << x << "," << y;
      } else {
        ASSERT_EQ(pixel[0], 0);
        ASSERT_EQ(pixel[2], 85) << x << "," << y;
      }
    }
  }
  EXPECT_GT(lit, 16);
  expect_indexed_screen_is(rgb, 17);  // white is no palette colour here
  // A colour sequence gives the characters after it their colour; reverse
  // lights the cell's unlit pixels instead.
  feed("\x1b[5;1H\x1b[31mB\x1b[7m \x1b[0m\x1b[>5h");
  pc98::render_screen_rgb(rgb);
  const uint8_t* b_glyph = font::glyph('B', &width);
  ASSERT_NE(b_glyph, nullptr);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) {
      const uint8_t* pixel = rgb + (size_t(64 + y) * 640 + size_t(x)) * 3;
      const bool on = b_glyph[2 * y] & (0x80 >> x);
      EXPECT_EQ(pixel[0], on ? 255 : 0) << x << "," << y;
      EXPECT_EQ(pixel[1], 0);
      EXPECT_EQ(pixel[2], on ? 0 : 85);
      const uint8_t* reversed = rgb + (size_t(64 + y) * 640 + size_t(8 + x)) * 3;
      EXPECT_EQ(reversed[0] + reversed[1] + reversed[2], 255) << "a red block";
    }
  }
  expect_indexed_screen_is(rgb, 18);
  // A text colour that the palette shows takes that entry.
  pc98::machine.palette[9][0] = 15;
  pc98::render_screen_rgb(rgb);
  expect_indexed_screen_is(rgb, 17);
  // Blanked, the text layer is not drawn at all.
  pc98::port_out(0x62, 0x0C);
  pc98::render_screen_rgb(rgb);
  for (size_t i = 0; i < sizeof rgb; i += 3) ASSERT_EQ(rgb[i + 2], 85);
  expect_indexed_screen_is(rgb, 16);
}

// The font read through the host's calls, one of them failing or
// answering otherwise at a time.
struct FontFault {
  const char* name;
  void (*set)();
  const char* error;  // nullptr: the font loads
};

int font_reads = 0;

const FontFault kFontFaults[] = {
    {"none", [] {}, nullptr},
    {"read_interrupted_once",
     [] {
       host::os.read = [](host::File file, void* bytes, size_t count) -> int64_t {
         if (++font_reads == 1) return -EINTR;
         return host::default_os.read(file, bytes, count);
       };
     },
     nullptr},
    {"read_fails",
     [] { host::os.read = [](host::File, void*, size_t) -> int64_t { return -EIO; }; },
     "cannot be read"},
    {"not_a_regular_file",
     [] {
       host::os.info_of = [](host::File file, host::FileInfo* info) {
         const host::Error error = host::default_os.info_of(file, info);
         info->kind = host::FileKind::kOther;
         return error;
       };
     },
     "not a regular file"},
    {"open_refused",
     [] {
       host::os.open_read = [](const char*, host::File*, bool) -> host::Error { return EACCES; };
     },
     "Permission denied"},
};

TEST(TextScreen, FontReadFaultsAreReported) {
  test_support::ScratchDir directory("font_faults");
  const std::string path = directory.file("font.hex");
  {
    std::ofstream font(path);
    font << "0041:" << std::string(32, 'F') << "\n";
  }
  for (const FontFault& fault : kFontFaults) {
    SCOPED_TRACE(fault.name);
    font_reads = 0;
    fault.set();
    std::string error;
    const bool loaded = font::load(path.c_str(), &error);
    host::os = host::default_os;
    EXPECT_EQ(loaded, fault.error == nullptr) << error;
    if (fault.error) {
      EXPECT_EQ(error, fault.error);
    }
    EXPECT_EQ(font::loaded(), loaded);
  }
}

TEST(TextScreen, MissingFontFileIsReported) {
  std::string error;
  EXPECT_FALSE(font::load("/nonexistent/unifont_jp.hex", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(font::loaded());
}

}  // namespace
