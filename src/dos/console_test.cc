#include "dos/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "host/os.h"
#include "host/text.h"
#include "pc98/machine.h"

namespace {

std::string captured;
void capture(const char* bytes, unsigned length) { captured.append(bytes, length); }

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc98::reset();
    console::console_hooks.output_sink = capture;
    console::set_mode(console::Mode::Sjis);
    console::restore_terminal();  // forget a cursor that an earlier test hid
    captured.clear();
  }
  void TearDown() override { console::console_hooks = console::ConsoleHooks{}; }
  void use(console::Mode mode) {
    console::set_mode(mode);
    captured.clear();
  }
};

struct FormatCase {
  const char* expected;
  std::string (*print)();
};

TEST_F(ConsoleTest, FormatsStringsNumbersAndCharacters) {
  const FormatCase cases[] = {
      {" CAT.GRA      -> CAT.PI      : o",
       [] {
         console::print(" %-12s -> %-11s : o", "CAT.GRA", "CAT.PI");
         return captured;
       }},
      {"[   42][7  ][-5]",
       [] {
         console::print("[%5d][%-3d][%d]", 42, 7, -5);
         return captured;
       }},
      {"o%|  x|",
       [] {
         console::print("%c%%|%3c|", 'o', 'x');
         return captured;
       }},
      {"[LONGFILENAME.GRA]",
       [] {
         console::print("[%-5s]", "LONGFILENAME.GRA");
         return captured;
       }},
      {"",
       [] {
         console::print("%s", "");
         return captured;
       }},
  };
  for (const FormatCase& c : cases) {
    captured.clear();
    EXPECT_EQ(c.print(), c.expected);
  }
}

TEST_F(ConsoleTest, SjisModePassesEveryByte) {
  // "\n %d 個のファイルを変換しました\n"
  const char count_line[] =
      "\n %d \x8c\xc2\x82\xcc\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x95\xcf\x8a\xb7\x82\xb5"
      "\x82\xdc\x82\xb5\x82\xbd\n";
  console::print(count_line, 3);
  EXPECT_EQ(captured,
            "\n 3 \x8c\xc2\x82\xcc\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x95\xcf\x8a\xb7\x82"
            "\xb5\x82\xdc\x82\xb5\x82\xbd\n");
  captured.clear();
  console::print("\x1b[2J\x1b[>5h\x1b[>1h");
  EXPECT_EQ(captured, "\x1b[2J\x1b[>5h\x1b[>1h");
  EXPECT_TRUE(pc98::machine.cursor_hidden);
  EXPECT_TRUE(pc98::machine.function_keys_hidden);
  console::print("\x1b[>5l\x1b[>1l");
  EXPECT_FALSE(pc98::machine.cursor_hidden);
  EXPECT_FALSE(pc98::machine.function_keys_hidden);
  captured.clear();
  console::restore_terminal();
  EXPECT_EQ(captured, "");
}

TEST_F(ConsoleTest, SjisModeHoldsNothingWhileBlanked) {
  std::vector<pc98::PortEvent> log;
  pc98::machine_hooks.port_log = &log;
  console::set_text_display(0x0C);
  EXPECT_FALSE(pc98::machine.text_shown);
  for (uint8_t c : std::vector<uint8_t>{'P', 'i', 0x83, 0x74}) console::put_char(uint8_t(c));
  console::print("\x1b[2J");
  EXPECT_EQ(captured, "Pi\x83\x74\x1b[2J");
  console::set_text_display(0x0D);
  EXPECT_TRUE(pc98::machine.text_shown);
  pc98::machine_hooks.port_log = nullptr;
  const std::vector<pc98::PortEvent> expected = {{pc98::EventKind::Port, 0x62, 0x0C},
                                                 {pc98::EventKind::Port, 0x62, 0x0D}};
  EXPECT_EQ(log, expected);
}

// A name as the host gives names: UTF-8 bytes by custom, code page 932
// where the host's names are that (Windows).
const char* host_name(const char* utf8, const char* cp932) {
  return text::names_are_cp932() ? cp932 : utf8;
}

// "%-12s" pads a name to 12 columns: bytes in sjis mode (one column each on
// the PC-98), screen columns of a UTF-8 name in utf8 mode; a code page 932
// name takes a column a byte, and utf8 mode shows it in UTF-8.
TEST_F(ConsoleTest, NamePaddingCountsColumns) {
  struct Case {
    console::Mode mode;
    const char* name;
    const char* out;
  };
  const Case utf8_names[] = {
      {console::Mode::Utf8, "\xE8\xA1\xA8\xE7\xA4\xBA.GRA",
       "\xE8\xA1\xA8\xE7\xA4\xBA.GRA    |"},                                 // 表示
      {console::Mode::Utf8, "\xEF\xBD\xB1.PI", "\xEF\xBD\xB1.PI        |"},  // half-width ｱ
      {console::Mode::Utf8, "\x95\x5C.GRA", "\x95\x5C.GRA      |"},          // Shift-JIS bytes
      {console::Mode::Sjis, "\xE8\xA1\xA8\xE7\xA4\xBA.GRA", "\xE8\xA1\xA8\xE7\xA4\xBA.GRA  |"},
  };
  const Case cp932_names[] = {
      {console::Mode::Utf8, "\x95\x5C\x8E\xA6.GRA", "\xE8\xA1\xA8\xE7\xA4\xBA.GRA    |"},  // 表示
      {console::Mode::Utf8, "\xB1.PI", "\xEF\xBD\xB1.PI        |"},  // half-width ｱ
      {console::Mode::Sjis, "\x95\x5C\x8E\xA6.GRA", "\x95\x5C\x8E\xA6.GRA    |"},
  };
  const bool cp932 = text::names_are_cp932();
  const Case* cases = cp932 ? cp932_names : utf8_names;
  const size_t count = cp932 ? std::size(cp932_names) : std::size(utf8_names);
  for (size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    use(c.mode);
    captured.clear();
    console::print("%-12s|", c.name);
    EXPECT_EQ(captured, c.out) << c.name;
  }
}

TEST_F(ConsoleTest, Utf8ModeConvertsProgramTextButNotFileNames) {
  use(console::Mode::Utf8);
  // "ファイル %-12s が作成出来ません\n" with a name whose bytes are not Shift-JIS text
  console::print("\x83\x74\x83\x40\x83\x43\x83\x8b %-12s \x82\xaa\n",
                 host_name("\xe7\x8c\xab.PI", "\x94\x4c.PI"));
  EXPECT_EQ(captured,
            "ファイル \xe7\x8c\xab.PI"
            "        が\n");  // padded to 12 columns
  captured.clear();
  // The controls that a name may bring are those of UTF-8 names.
  if (text::names_are_cp932()) return;
  // A name cannot drive the terminal: C0 controls, DEL and the C1 ones
  // (here CSI and OSC as a UTF-8 terminal reads them) become '?', one a
  // column, so that the padding still counts right.
  struct Case {
    const char* name;
    const char* out;
  } names[] = {
      {"A\x1b[2JB", "A?[2JB      |"},
      {"A\x7f\x07.PI", "A??.PI      |"},
      {"\xc2\x9b"
       "2J\xc2\x9d"
       "0;x.PI",
       "?2J?0;x.PI  |"},  // UTF-8: one character each
      {"\x82\xc2\x9b"
       "2J.PI",
       "\x82??2J.PI    |"},  // not UTF-8: one column a byte
      {"\xc2\xa0\xe7\x8c\xab.PI", "\xc2\xa0\xe7\x8c\xab.PI      |"},  // not a control: as it is
  };
  for (const Case& c : names) {
    captured.clear();
    console::print("%-12s|", c.name);
    EXPECT_EQ(captured, c.out) << c.name;
  }
  captured.clear();
  console::print("\x83%s", "x");  // a lead byte that the name cuts off
  EXPECT_EQ(captured, "\xEF\xBF\xBDx");
}

TEST_F(ConsoleTest, Utf8ModeMapsPc98Sequences) {
  use(console::Mode::Utf8);
  struct Case {
    const char* in;
    const char* out;
  } const cases[] = {
      {"\x1b[2J", "\x1b[2J\x1b[H"},
      {"\x1b[>5h", "\x1b[?25l"},
      {"\x1b[>5l", "\x1b[?25h"},
      {"\x1b[>1h", ""},
      {"\x1b[>1l", ""},
      {"\x1b[31mA\x1b[m", "\x1b[31mA\x1b[m"},
      {"\x1b[6n", ""},
      {"\x1b[>3h", ""},
      {"a\x1b"
       "=bcd",
       "ad"},
      {"\x1b*", "\x1b[2J\x1b[H"},
      {"\x1b)3Z", "Z"},
      {"\x1b(0Z", "Z"},  // character sets: kanji or graphics
  };
  for (const Case& c : cases) {
    captured.clear();
    console::print("%s", "");
    console::print(c.in);
    EXPECT_EQ(captured, c.out) << c.in + 1;
  }
  console::print("\x1b[>5h\x1b[>1h");
  EXPECT_TRUE(pc98::machine.cursor_hidden);
  EXPECT_TRUE(pc98::machine.function_keys_hidden);
  captured.clear();
  console::restore_terminal();
  EXPECT_EQ(captured, "\x1b[?25h");
  captured.clear();
  console::restore_terminal();
  EXPECT_EQ(captured, "");
}

TEST_F(ConsoleTest, Utf8ModeDecodesSplitAndInvalidCharacters) {
  use(console::Mode::Utf8);
  struct Case {
    std::vector<uint8_t> bytes;
    const char* text;
  } const cases[] = {
      {{0x83, 0x74}, "フ"},
      {{0x83, 0x5C}, "ソ"},  // second byte 0x5C is no backslash
      {{0xB1}, "ｱ"},
      {{0x82, 0xA0, 'x'}, "あx"},
      {{0x83, '\n'}, "\xEF\xBF\xBD\n"},
      {{0x80, 0xA0, 0xFD}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {{0x85, 0x40}, "\xEF\xBF\xBD"},  // an unassigned code
  };
  for (const Case& c : cases) {
    captured.clear();
    for (uint8_t b : c.bytes) console::put_char(b);
    EXPECT_EQ(captured, c.text);
  }
}

TEST_F(ConsoleTest, Utf8ModeHoldsTextWhileBlanked) {
  use(console::Mode::Utf8);
  console::set_text_display(0x0C);
  for (uint8_t c : std::vector<uint8_t>{'h', 'i', 0x83}) console::put_char(uint8_t(c));
  EXPECT_EQ(captured, "");
  console::put_char(0x74);
  console::print("\n");
  console::flush();
  EXPECT_EQ(captured, "");
  console::set_text_display(0x0D);
  EXPECT_EQ(captured, "hiフ\n");
}

TEST_F(ConsoleTest, Utf8ModeHeldTextThatOverflowsIsCutBetweenCharacters) {
  use(console::Mode::Utf8);
  console::set_text_display(0x0C);
  // 5462 times "フ" (3 bytes in UTF-8) fill 16386 bytes: the last one is
  // dropped whole, and so is everything after it until a clear.
  for (int i = 0; i < 5462; ++i) console::print("\x83\x74");  // フ
  console::print("tail");
  console::set_text_display(0x0D);
  std::string expected;
  for (int i = 0; i < 5461; ++i) expected += "フ";
  EXPECT_EQ(captured, expected);
  captured.clear();
  console::set_text_display(0x0C);
  console::print("\x1b[2Jnext");
  console::set_text_display(0x0D);
  EXPECT_EQ(captured, "\x1b[2J\x1b[Hnext");
  // A colour sequence that does not fit is dropped whole.
  captured.clear();
  console::set_text_display(0x0C);
  console::print("\x1b[2J%s\x1b[31m", std::string(16380, 'a').c_str());
  console::set_text_display(0x0D);
  EXPECT_EQ(captured, "\x1b[2J\x1b[H" + std::string(16380, 'a'));
}

TEST_F(ConsoleTest, Utf8ModeClearWhileBlankedDiscardsHeldText) {
  use(console::Mode::Utf8);
  console::set_text_display(0x0C);
  for (char c : std::string("a comment")) console::put_char(uint8_t(c));
  console::print("\x1b[2J");
  console::print("after");
  EXPECT_EQ(captured, "");
  console::set_text_display(0x0D);
  EXPECT_EQ(captured, "\x1b[2J\x1b[Hafter");
}

// A comment that ends inside an escape sequence: the next ESC starts a new
// sequence, so the viewer's clear still wipes the comment.
TEST_F(ConsoleTest, Utf8ModeEscapeAbandonsAnUnfinishedSequence) {
  for (const char* tail : {"\x1b", "\x1b[", "\x1b[1;3", "\x1b="}) {
    SCOPED_TRACE(testing::PrintToString(std::string(tail)));
    captured.clear();
    use(console::Mode::Utf8);
    console::set_text_display(0x0C);
    for (char c : "a comment" + std::string(tail)) console::put_char(uint8_t(c));
    console::print("\x1b[2J");
    console::print("after");
    console::set_text_display(0x0D);
    EXPECT_EQ(captured, "\x1b[2J\x1b[Hafter");
  }
}

TEST_F(ConsoleTest, Utf8ModeShowsHeldTextAfterAPortWriteElsewhere) {
  use(console::Mode::Utf8);
  pc98::port_out(0x62, 0x0C);
  console::print("x");
  EXPECT_EQ(captured, "");
  pc98::port_out(0x62, 0x0D);
  console::flush();
  EXPECT_EQ(captured, "x");
}

// A capture keeps what would reach standard output, in the mode's form:
// what was printed before it still goes out, held-back text is caught once
// released, nested captures share the outermost one's text, and after the
// outermost end output goes out again.
// Both console modes write the same text screen; only standard output differs.
TEST_F(ConsoleTest, BothModesFeedTheTextScreenTheSameWay) {
  std::string screens[2];
  for (int i = 0; i < 2; ++i) {
    use(i == 0 ? console::Mode::Sjis : console::Mode::Utf8);
    pc98::reset();
    console::set_text_display(0x0C);
    console::print("hidden\n");
    console::set_text_display(0x0D);
    console::print("\x1b[2J %-12s \x82\xf0\x95\xcf\x8a\xb7\n",
                   host_name("\xe7\x8c\xab.PI", "\x94\x4c.PI"));
    console::put_char('!');
    screens[i] = pc98::text_screen_utf8();
  }
  EXPECT_EQ(screens[0], screens[1]);
  EXPECT_EQ(screens[0].substr(0, screens[0].find('\n')), " 猫.PI        を変換");
}

TEST_F(ConsoleTest, CaptureKeepsOutputInsteadOfWritingIt) {
  use(console::Mode::Utf8);
  console::print("before ");
  console::begin_capture();
  EXPECT_EQ(captured, "before ");
  console::print("\x83\x74");
  console::begin_capture();
  console::set_text_display(0x0C);
  console::print("held");
  EXPECT_EQ(console::captured(), "フ");
  console::end_capture();
  console::set_text_display(0x0D);
  console::print("!");
  EXPECT_EQ(console::captured(), "フheld!");
  console::end_capture();
  console::print(" after");
  console::flush();
  EXPECT_EQ(captured, "before  after");
  EXPECT_EQ(console::captured(), "フheld!");
  console::end_capture();  // one too many changes nothing
  console::begin_capture();
  EXPECT_EQ(console::captured(), "");
  console::end_capture();
}

TEST(ConsoleMode, SjisOnlyWhenAskedFor) {
  EXPECT_EQ(console::parse_mode("sjis"), console::Mode::Sjis);
  EXPECT_EQ(console::parse_mode("utf8"), console::Mode::Utf8);
  EXPECT_EQ(console::parse_mode(nullptr), console::Mode::Utf8);
  EXPECT_EQ(console::parse_mode("SJIS-ish"), console::Mode::Utf8);
  EXPECT_EQ(console::parse_mode("SJIS"), console::Mode::Sjis);
  for (const char* known : {"sjis", "SJIS", "utf8", "UTF-8", ""})
    EXPECT_TRUE(console::known_mode(known)) << known;
  EXPECT_TRUE(console::known_mode(nullptr));
  for (const char* unknown : {"SJIS-ish", "shift_jis", "none"})
    EXPECT_FALSE(console::known_mode(unknown)) << unknown;
}

}  // namespace

namespace {

// Standard output as the host's write calls see it: the first write is
// interrupted, and each later one takes at most five bytes.
std::string written;
int writes = 0;

int64_t short_write(host::File file, const void* bytes, size_t count) {
  if (file != host::kStandardOutput) return host::default_os.write(file, bytes, count);
  if (++writes == 1) return -EINTR;
  const size_t taken = std::min<size_t>(count, 5);
  written.append(static_cast<const char*>(bytes), taken);
  return int64_t(taken);
}

TEST(ConsoleOutput, InterruptedAndShortWritesLoseNoByte) {
  console::set_mode(console::Mode::Sjis);
  written.clear();
  writes = 0;
  host::os.write = short_write;
  std::string expected;
  for (int i = 0; i < 3000; ++i) expected += "line " + std::to_string(i) + "\r\n";
  console::put_text(expected.data(), expected.size());
  console::flush();
  host::os = host::default_os;
  EXPECT_GT(writes, 1);
  EXPECT_EQ(written, expected);
}

}  // namespace
