// Runs of plain text go through the console and the text screen at once;
// everything else one byte at a time. Random programs of output, printed
// both ways, must leave the same bytes on standard output (or in a capture)
// and the same text screen.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dos/console.h"
#include "pc98/machine.h"

namespace {

std::string sunk;
void sink(const char* bytes, unsigned length) { sunk.append(bytes, length); }

// One call of the console's interface.
enum class Call { Literal, Name, PaddedName, Character, Number, PutChars, Hide, Show };

struct Step {
  Call call;
  std::string text;  // the literal, the name, or the bytes of PutChars
  int width;         // PaddedName: "%-12s" or "%12s"; Number: the number
  bool left;
};

const char* const kSequences[] = {
    "\x1b[31m",
    "\x1b[0m",
    "\x1b[m",
    "\x1b[2J",
    "\x1b*",
    "\x1b[>5h",
    "\x1b[>5l",
    "\x1b[>1h",
    "\x1b[>1l",
    "\x1b[3;5H",
    "\x1b[H",
    "\x1b=\x22\x24",
    "\x1b[K",
    "\x1b[1K",
    "\x1b[4D",
    "\x1b[2C",
    "\x1b[s",
    "\x1b[u",
    "\x1bM",
    "\x1b"
    "D",
    "\x1b"
    "E",
    "\x1b)3",
    "\x1b(0",
    "\x1b[6n",
    "\x1b[?25l",
    "\x1b[7;33m",
    // cut short, so that the plain text after them belongs to the sequence
    "\x1b",
    "\x1b[",
    "\x1b[12",
    "\x1b=",
    "\x1b=\x21",
    "\x1b(",
    "\x1b[>",
};

const char* const kNames[] = {
    "CAT.GRA",
    "P0001.PI",
    "\xE8\xA1\xA8\xE7\xA4\xBA.GRA",  // 表示.GRA in UTF-8: two wide characters
    "\xEF\xBD\xB1.PI",               // half-width ｱ
    "\x95\x5C.GRA",                  // Shift-JIS bytes, not UTF-8
    "\x83",                          // a lone Shift-JIS lead byte
    "A\x1b[2JB",                     // controls show as '?'
    "tab\there\x7f",
    "",
    "A_NAME_LONGER_THAN_ITS_FIELD_AND_LONG_ENOUGH_TO_WRAP_THE_ROW_OF_EIGHTY_COLUMNS_OF_TEXT.GRA",
};

// Program text of pieces: plain runs (long ones wrap), sequences whole and
// cut, Shift-JIS pairs, lone lead bytes, katakana, controls, stray bytes.
// No NUL (the end of a format) and no '%'.
std::string random_text(std::mt19937& random, int pieces, int longest_run) {
  std::string text;
  auto below = [&](int n) { return int(random() % uint32_t(n)); };
  for (int i = 0; i < pieces; ++i) {
    switch (below(9)) {
      case 0:
      case 1:
      case 2: {
        const int length = 1 + below(longest_run);
        for (int k = 0; k < length; ++k) {
          char c = char(0x20 + below(0x5F));
          text += c == '%' ? '#' : c;
        }
        break;
      }
      case 3: text += kSequences[below(int(std::size(kSequences)))]; break;
      case 4: text += below(2) ? "\x82\xA0" : "\x88\x9F"; break;  // あ, 亜
      case 5: text += char(below(2) ? 0x83 : 0xE0); break;        // a lead byte alone
      case 6: text += char(0xA1 + below(0x3F)); break;            // half-width katakana
      case 7: text += "\r\n\b\t\x07\x7F\x01"[below(7)]; break;
      default: {
        char c = char(1 + below(255));
        text += c == '%' ? '\n' : c;
        break;
      }
    }
  }
  return text;
}

std::vector<Step> random_program(uint32_t seed, int steps, int longest_run, bool blanks) {
  std::mt19937 random(seed);
  auto below = [&](int n) { return int(random() % uint32_t(n)); };
  std::vector<Step> program;
  for (int i = 0; i < steps; ++i) {
    Step step{Call::Literal, random_text(random, 1 + below(6), longest_run), 0, false};
    switch (below(blanks ? 10 : 8)) {
      case 0:
        step.call = Call::Name;
        step.text = kNames[below(int(std::size(kNames)))];
        break;
      case 1:
        step.call = Call::PaddedName;
        step.text = kNames[below(int(std::size(kNames)))];
        step.width = below(2) ? 12 : 11;
        step.left = below(2);
        break;
      case 2:
        step.call = Call::Character;
        step.text = std::string(1, "o\x83\x1b\n"[below(4)]);
        break;
      case 3:
        step.call = Call::Number;
        step.width = below(2000) - 1000;
        break;
      case 4: step.call = Call::PutChars; break;
      case 8: step.call = Call::Hide; break;
      case 9: step.call = Call::Show; break;
      default: break;  // a literal
    }
    program.push_back(step);
  }
  return program;
}

// `one_byte_at_a_time`: the bytes of PutChars go by put_char, else all at
// once by put_text.
void run(const std::vector<Step>& program, bool one_byte_at_a_time) {
  for (const Step& step : program) {
    switch (step.call) {
      case Call::Literal: console::print(step.text.c_str()); break;
      case Call::Name: console::print("[%s]", step.text.c_str()); break;
      case Call::PaddedName:
        console::print(step.left ? " %-12s -> %-11s : o" : "%12s|%11s|", step.text.c_str(),
                       step.text.c_str());
        break;
      case Call::Character: console::print("%c", step.text[0]); break;
      case Call::Number: console::print("\x82\xA0%5d%-4d", step.width, step.width); break;
      case Call::PutChars:
        if (!one_byte_at_a_time) {
          console::put_text(step.text.data(), step.text.size());
          break;
        }
        for (char c : step.text) console::put_char(uint8_t(c));
        break;
      case Call::Hide: console::set_text_display(0x0C); break;
      case Call::Show: console::set_text_display(0x0D); break;
    }
  }
  console::set_text_display(0x0D);  // held text comes out
  console::flush();
}

// What a run leaves: the output and the machine's whole text screen.
struct Outcome {
  std::string output;
  pc98::TextScreen text;  // cells in screen order, top 0
  bool cursor_hidden, function_keys_hidden, text_shown;
  uint32_t changes;
};

Outcome outcome(const std::string& output) {
  Outcome o{output,
            pc98::machine.text,
            pc98::machine.cursor_hidden,
            pc98::machine.function_keys_hidden,
            pc98::machine.text_shown,
            pc98::machine.changes};
  for (int row = 0; row < pc98::kTextRows; ++row)
    std::memcpy(o.text.cells[row], pc98::text_row_cells(row), sizeof o.text.cells[row]);
  o.text.top = 0;
  return o;
}

struct RunsCase {
  const char* name;
  console::Mode mode;
  uint32_t seed;
  int steps;
  int longest_run;
  bool blanks;   // the text layer is blanked and shown again in between
  bool capture;  // output kept by begin_capture, not handed to the sink
};

void PrintTo(const RunsCase& c, std::ostream* out) { *out << c.name; }

Outcome print_program(const RunsCase& c, bool one_byte_at_a_time) {
  pc98::reset();
  console::set_mode(c.mode);
  console::restore_terminal();  // forget a cursor that an earlier run hid
  console::console_hooks.output_sink = sink;
  console::console_hooks.one_byte_at_a_time = one_byte_at_a_time;
  pc98::machine_hooks.text_one_byte_at_a_time = one_byte_at_a_time;
  sunk.clear();
  if (c.capture) console::begin_capture();
  run(random_program(c.seed, c.steps, c.longest_run, c.blanks), one_byte_at_a_time);
  const std::string output = c.capture ? std::string(console::captured()) : sunk;
  if (c.capture) console::end_capture();
  console::restore_terminal();
  Outcome o = outcome(output);
  console::console_hooks = console::ConsoleHooks{};
  pc98::machine_hooks = pc98::MachineHooks{};
  return o;
}

void expect_same_screen(const pc98::TextScreen& runs, const pc98::TextScreen& bytes) {
  for (int row = 0; row < pc98::kTextRows; ++row)
    for (int column = 0; column < pc98::kTextColumns; ++column) {
      const pc98::TextCell& a = runs.cells[row][column];
      const pc98::TextCell& b = bytes.cells[row][column];
      EXPECT_TRUE(a.code == b.code && a.attribute == b.attribute && a.part == b.part)
          << "row " << row << " column " << column << ": " << a.code << "/" << int(a.attribute)
          << "/" << int(a.part) << " against " << b.code << "/" << int(b.attribute) << "/"
          << int(b.part);
    }
  EXPECT_EQ(runs.cursor_row, bytes.cursor_row);
  EXPECT_EQ(runs.cursor_column, bytes.cursor_column);
  EXPECT_EQ(runs.attribute, bytes.attribute);
  EXPECT_EQ(runs.saved_row, bytes.saved_row);
  EXPECT_EQ(runs.saved_column, bytes.saved_column);
  EXPECT_EQ(runs.pending_lead, bytes.pending_lead);
  EXPECT_EQ(runs.sequence_length, bytes.sequence_length);
}

class ConsoleRunsTest : public ::testing::TestWithParam<RunsCase> {};

TEST_P(ConsoleRunsTest, SameOutputAndScreenAsOneByteAtATime) {
  const RunsCase& c = GetParam();
  const Outcome runs = print_program(c, false);
  const Outcome bytes = print_program(c, true);
  EXPECT_EQ(runs.output, bytes.output);
  EXPECT_GT(runs.output.size(), 0u);
  expect_same_screen(runs.text, bytes.text);
  EXPECT_EQ(runs.cursor_hidden, bytes.cursor_hidden);
  EXPECT_EQ(runs.function_keys_hidden, bytes.function_keys_hidden);
  EXPECT_EQ(runs.text_shown, bytes.text_shown);
  EXPECT_EQ(runs.changes, bytes.changes);
}

const RunsCase kRunsCases[] = {
    // name, mode, seed, steps, longest plain run, blanks, capture
    {"SjisShortRuns", console::Mode::Sjis, 1, 400, 8, false, false},
    {"SjisLongLinesWrapAndScroll", console::Mode::Sjis, 2, 300, 200, false, false},
    {"SjisBlankedAndCaptured", console::Mode::Sjis, 3, 300, 60, true, true},
    {"Utf8ShortRuns", console::Mode::Utf8, 4, 400, 8, false, false},
    {"Utf8LongLinesWrapAndScroll", console::Mode::Utf8, 5, 300, 200, false, false},
    {"Utf8HeldWhileBlanked", console::Mode::Utf8, 6, 400, 60, true, false},
    // held text past its 16 KB overflows and is lost until a clear
    {"Utf8HeldTextOverflows", console::Mode::Utf8, 7, 600, 2000, true, false},
    {"Utf8Captured", console::Mode::Utf8, 8, 300, 100, true, true},
    {"Utf8ManySeeds9", console::Mode::Utf8, 9, 200, 30, true, false},
    {"SjisManySeeds10", console::Mode::Sjis, 10, 200, 30, true, false},
};

INSTANTIATE_TEST_SUITE_P(Programs, ConsoleRunsTest, ::testing::ValuesIn(kRunsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The text screen alone: text_feed_run against text_feed of each byte, from
// states that a run must respect (an open sequence, a waiting lead byte, the
// last column, halves of wide characters under the run).
TEST(TextFeedRun, SameCellsAsTextFeedOfEachByte) {
  struct Case {
    const char* name;
    std::string before;  // fed one byte at a time
    std::string run;
  } const cases[] = {
      {"EmptyScreen", "", "plain text"},
      {"OpenSequenceTakesTheFirstBytes", "\x1b[3", "1mred"},
      {"CutSequenceThenText", "\x1b=", "abcdef"},
      {"LeadByteTakesATrail", "\x88", "\x40rest"},  // 0x40 '@' is a trail byte
      {"LeadByteWithoutATrail", "\x88", " rest"},
      {"LastColumn", std::string(79, 'x'), "wrapped"},
      {"WideCharactersUnderTheRun", "\x88\x9f\x88\x9f\x88\x9f\r\x1b[1C", "ab"},
      {"OrphanRightHalf", "\x88\x9f\x88\x9f\r\x1b[K\x1b[3C", "xyz"},
      {"FullRowsScroll", std::string(24, '\n'), std::string(400, 'y')},
      {"ScrolledThenCleared", std::string(30, '\n') + "\x1b[2J", "again"},
      {"ReverseScrollAtTheTop", "top\x1bM", "above"},
  };
  for (const Case& c : cases) {
    pc98::TextScreen want;
    uint32_t want_changes = 0;
    for (int way = 0; way < 2; ++way) {
      pc98::reset();
      for (char b : c.before) pc98::text_feed(uint8_t(b));
      if (way == 0) {
        for (char b : c.run) pc98::text_feed(uint8_t(b));
      } else {
        pc98::text_feed_run(c.run.data(), c.run.size());
      }
      const Outcome o = outcome("");
      if (way == 0) {
        want = o.text;
        want_changes = o.changes;
        continue;
      }
      SCOPED_TRACE(c.name);
      expect_same_screen(o.text, want);
      EXPECT_EQ(o.changes, want_changes);
    }
  }
}

}  // namespace
