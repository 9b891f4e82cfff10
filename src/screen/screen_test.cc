/*
 * Exercises the viewer, the conversion question and the graphics clear against the emulated PC-98,
 * calling the real functions and not the screen_hooks fields. The fixture routes console output
 * into console_bytes and feeds key reads from a scripted queue, noting the machine's state at each
 * read. Tests write small Pi files into a scratch directory, run one function, then compare the
 * output bytes, rendered pixels, palette registers or logged port writes. The hooks, the machine
 * and the run records are shared by the whole process, so SetUp has to put them in a known state
 * before a test body sets its own.
 */
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/console.h"
#include "pc98/machine.h"
#include "pc98/vram.h"
#include "piload/piload.h"
#include "run/run_state.h"
#include "support/pi_test_files.h"
#include "support/scratch_dir.h"
#include "support/test_name.h"

namespace {

// What the screen shows while a key is awaited.
struct KeyWaitState {
  uint8_t display_page;
  bool text_shown;
  uint8_t white_red;  // palette entry 15's red register: the tone in force
  bool operator==(const KeyWaitState&) const = default;
};

// At namespace scope because the hook functions below are free functions with no fixture to reach;
// SetUp empties all three between tests.
std::string console_bytes;
std::deque<int16_t> keys;
std::vector<KeyWaitState> key_waits;

// Appends by length, so output that arrives in several pieces is compared as one string.
void capture(const char* bytes, unsigned length) { console_bytes.append(bytes, length); }

// Stands in for the DOS key read. The state is noted before the key is handed over, so each entry
// shows what the user would have seen while deciding. An empty queue gives 27 (Escape), which ends
// confirm_conversion's loop where another value would keep it asking forever; such an extra read
// still shows as one more entry in key_waits.
int16_t next_key() {
  key_waits.push_back(
      {pc98::machine.display_page, pc98::machine.text_shown, pc98::machine.palette[15][0]});
  if (keys.empty()) return 27;
  int16_t key = keys.front();
  keys.pop_front();
  return key;
}

// A one-colour picture whose palette tells entries and components apart: red rises with the entry,
// green falls, blue stays at 10. A swapped component or a shifted entry therefore gives a wrong
// number, and entry 15's red of 15 serves as the gauge of the tone in force.
pi_test::SolidPicture picture(int width, int height, uint8_t colour) {
  pi_test::SolidPicture p;
  p.width = width;
  p.height = height;
  p.colour = colour;
  for (int i = 0; i < 16; ++i) {
    p.palette[i][0] = uint8_t(i);
    p.palette[i][1] = uint8_t(15 - i);
    p.palette[i][2] = 10;
  }
  return p;
}

constexpr const char* kClear = "\x1b[2J";
// Pi ファイルではありません
constexpr const char* kNotPi =
    "Pi \x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\n";
// サポートしていないファイルです
constexpr const char* kUnsupported =
    "\x83\x54\x83\x7c\x81\x5b\x83\x67\x82\xb5\x82\xc4\x82\xa2\x82\xc8\x82\xa2\x83\x74\x83\x40"
    "\x83\x43\x83\x8b\x82\xc5\x82\xb7\n";
// \x1b[2J E004.PI を変換しますか ［Ｙ／Ｎ］\n\x1b[>5h
constexpr const char* kQuestion =
    "\x1b[2J E004.PI \x82\xf0\x95\xcf\x8a\xb7\x82\xb5\x82\xdc\x82\xb7\x82\xa9 "
    "\x81\x6d\x82\x78\x81\x5e\x82\x6d\x81\x6e\n\x1b[>5h";

class ScreenTest : public ::testing::Test {
 protected:
  // The machine is reset first, since cases where nothing is drawn expect colour 0 at the top left
  // corner. The run records go back to their defaults, so clear_before_show is 0 unless a test
  // sets it.
  void SetUp() override {
    pc98::reset();
    pc98::machine_hooks.port_log = nullptr;
    reset_run_records();
    // The expected messages are Shift-JIS bytes and are compared byte for byte, so the console
    // must be in this mode.
    console::set_mode(console::Mode::Sjis);
    console::console_hooks.output_sink = capture;
    console_bytes.clear();
    keys.clear();
    key_waits.clear();
    dos::dos_hooks.read_key = next_key;
  }
  // Tests point port_log at a vector local to their body, which is gone by now; the pointer has to
  // be dropped before anything else touches a port. Assigning freshly built hook structs restores
  // the defaults.
  void TearDown() override {
    pc98::machine_hooks.port_log = nullptr;
    dos::dos_hooks = dos::DosHooks{};
    console::console_hooks = console::ConsoleHooks{};
  }

  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value; a failed write is reported and the test runs on.
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = directory_ + name;
    EXPECT_TRUE(pi_test::write_file(path, bytes));
    return path;
  }
  std::string write(const std::string& name, const pi_test::SolidPicture& p) {
    return write(name, pi_test::pi_bytes(p));
  }
  // Renders the whole screen again on each call, so it gives the state at that moment, and from
  // the page on display: the page-1 test relies on that. The buffer is static to keep 640 x 400
  // bytes off the stack.
  static uint8_t pixel(int x, int y) {
    static uint8_t indices[pc98::kScreenWidth * pc98::kScreenHeight];
    pc98::render_indices(indices);
    return indices[y * pc98::kScreenWidth + x];
  }

  // A directory of its own: test cases run in parallel processes.
  test_support::ScratchDir scratch_{"screen_test_" + test_support::running_test_name(true)};
  // Must stay declared after scratch_: members are initialised in declaration order, and this one
  // is built from it.
  const std::string directory_ = scratch_.string() + "/";
};

// --- show_pi_file -----------------------------------------------------------

struct ShowCase {
  const char* name;
  std::string file;  // empty: no file at all
  std::string output;
  bool drawn;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a dump
// of the struct.
void PrintTo(const ShowCase& c, std::ostream* os) { *os << c.name; }

class ShowPiFileTest : public ScreenTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(ShowPiFileTest, PrintsWhatTheLoadCalledFor) {
  const ShowCase& c = GetParam();
  std::string path = directory_ + "show_" + c.name + ".pi";
  // Makes sure that the case with no file really has none, should one be left under this name; for
  // the others the write below creates it anew.
  std::remove(path.c_str());
  if (!c.file.empty()) write("show_" + std::string(c.name) + ".pi", c.file);

  show_pi_file(path.c_str(), 100);

  EXPECT_EQ(console_bytes, c.output);
  // 12 is the colour of the cases' solid picture; a load that fails must leave the reset screen's
  // 0.
  EXPECT_EQ(pixel(0, 0), c.drawn ? 12 : 0);
  EXPECT_TRUE(pc98::machine.text_shown);
  EXPECT_TRUE(key_waits.empty()) << "the viewer itself waits for no key";
}

pi_test::SolidPicture with_comment(pi_test::SolidPicture p, std::string comment) {
  p.comment = std::move(comment);
  return p;
}
pi_test::SolidPicture with_planes(pi_test::SolidPicture p, uint8_t planes) {
  p.planes = planes;
  return p;
}

// Messages are expected after the clear: printed before it, they would be wiped along with the
// comment. A missing file gives the clear alone, as show_pi_file has messages only for
// LoadUnsupported and LoadNotPi.
INSTANTIATE_TEST_SUITE_P(
    Results, ShowPiFileTest,
    ::testing::Values(ShowCase{"drawn", pi_test::pi_bytes(picture(32, 8, 12)), kClear, true},
                      // The comment goes to the console before the clear that wipes it.
                      ShowCase{"comment", pi_test::pi_bytes(with_comment(picture(32, 8, 12), "AB")),
                               std::string("AB") + kClear, true},
                      ShowCase{"upper_case_signature", "PI\x1a" + std::string(80, '\0'),
                               std::string(kClear) + kNotPi, false},
                      ShowCase{"eight_planes",
                               pi_test::pi_bytes(with_planes(picture(32, 8, 12), 8)),
                               std::string(kClear) + kUnsupported, false},
                      ShowCase{"missing", "", kClear, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The blanking command must be the first port write and the unblanking one the last, which puts
// every other logged write, the palette's included, between them. This needs clear_before_show at
// 0, because the clear runs ahead of the blanking and would log its GRCG writes first.
TEST_F(ScreenTest, TextLayerBlankedFromBeforeTheLoadUntilAfterTheClear) {
  std::string path = write("blank.pi", with_comment(picture(32, 8, 12), "C"));
  std::vector<bool> shown_at_output;
  static std::vector<bool>* record = &shown_at_output;
  console::console_hooks.output_sink = [](const char* bytes, unsigned length) {
    console_bytes.append(bytes, length);
    record->push_back(pc98::machine.text_shown);
  };
  std::vector<pc98::PortEvent> log;
  pc98::machine_hooks.port_log = &log;

  show_pi_file(path.c_str(), 100);

  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), (pc98::PortEvent{pc98::EventKind::Port, 0x62, 0x0C}));
  EXPECT_EQ(log.back(), (pc98::PortEvent{pc98::EventKind::Port, 0x62, 0x0D}));
  EXPECT_EQ(console_bytes, std::string("C") + kClear);
  // Not an empty check: the sink notes the state in the same call that appends the bytes compared
  // just above.
  for (bool shown : shown_at_output) EXPECT_FALSE(shown);
}

// The palette goes out at full brightness before the picture is drawn and
// again at the caller's tone afterwards, also when the load failed.
TEST_F(ScreenTest, ToneAppliedAfterFullBrightnessLoad) {
  std::string path = write("tone.pi", picture(32, 8, 12));
  std::vector<pc98::PortEvent> log;
  pc98::machine_hooks.port_log = &log;

  show_pi_file(path.c_str(), 50);

  std::vector<uint8_t> reds;
  for (const auto& e : log)
    if (e.kind == pc98::EventKind::Port && e.port == 0xAC) reds.push_back(e.value);
  // Two full palettes of 16 entries, one sent by the load and one by show_pi_file after it.
  ASSERT_EQ(reds.size(), 32u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(reds[i], i) << "entry " << i << " at tone 100";
    // The division rounds down: entry 15's red goes from 15 to 7 at tone 50.
    EXPECT_EQ(reds[16 + i], i * 50 / 100) << "entry " << i << " at tone 50";
  }
  EXPECT_EQ(pc98::machine.palette[15][1], 0);
  EXPECT_EQ(pc98::machine.palette[0][1], 7);
  EXPECT_EQ(pc98::machine.palette[12][2], 5);

  // A file that is not there re-sends the palette the work area still holds.
  show_pi_file((directory_ + "not_there.pi").c_str(), 20);
  // 15 * 20 / 100 = 3. The tone is worked out from the palette as loaded; scaling the 7 left by
  // the previous call would give 1.
  EXPECT_EQ(pc98::machine.palette[15][0], 3);
  EXPECT_EQ(pixel(0, 0), 12);
}

struct ClearCase {
  int16_t clear_before_show;
  // Colour expected around the small picture: 9 where the large one is still there, 0 where the
  // screen was cleared first.
  uint8_t outside_small_picture;
};

void PrintTo(const ClearCase& c, std::ostream* os) { *os << "C=" << c.clear_before_show; }

class ClearBeforeShowTest : public ScreenTest, public ::testing::WithParamInterface<ClearCase> {};

// The small picture covers x 64 to 127 and y 40 to 71, so the checks take two opposite corners and
// the pixel just beside each. Its place comes from the file's own x and y.
TEST_P(ClearBeforeShowTest, SmallerPictureOverLarger) {
  run_settings.clear_before_show = GetParam().clear_before_show;
  pi_test::SolidPicture small = picture(64, 32, 3);
  small.x = 64;
  small.y = 40;
  std::string large_path = write("large.pi", picture(640, 400, 9));
  std::string small_path = write("small.pi", small);

  show_pi_file(large_path.c_str(), 100);
  EXPECT_EQ(pixel(639, 399), 9);
  show_pi_file(small_path.c_str(), 100);

  EXPECT_EQ(pixel(64, 40), 3);
  EXPECT_EQ(pixel(127, 71), 3);
  EXPECT_EQ(pixel(63, 40), GetParam().outside_small_picture);
  EXPECT_EQ(pixel(128, 71), GetParam().outside_small_picture);
  EXPECT_EQ(pixel(639, 399), GetParam().outside_small_picture);
  EXPECT_EQ(pc98::machine.grcg_mode, 0);
}

INSTANTIATE_TEST_SUITE_P(OptionC, ClearBeforeShowTest,
                         ::testing::Values(ClearCase{0, 9}, ClearCase{1, 0}));

// --- confirm_conversion -----------------------------------------------------

struct ConfirmCase {
  const char* name;
  std::vector<int16_t> keys;
  int16_t result;
  // How often the question is printed: once for each key read at the question, none for the key
  // that ends the page-1 view.
  int questions;
  std::vector<KeyWaitState> waits;
};

// Entry 15's red is 15: 6 at tone 40, 15 at tone 100.
constexpr KeyWaitState kAsked{0, true, 6};
constexpr KeyWaitState kPageOneView{1, false, 15};

void PrintTo(const ConfirmCase& c, std::ostream* os) { *os << c.name; }

class ConfirmTest : public ScreenTest, public ::testing::WithParamInterface<ConfirmCase> {};

// The file to show comes from output_path, while the argument only supplies the name in the
// question; the two differ here on purpose of the check. Output begins with the clear from
// show_pi_file, then each question brings its own.
TEST_P(ConfirmTest, AnswersAndRepeats) {
  const ConfirmCase& c = GetParam();
  run_settings.tone_percent = 70;  // the confirmation's tones are its own
  std::string path = write("confirm.pi", picture(32, 8, 12));
  std::strcpy(output_path, path.c_str());
  keys.assign(c.keys.begin(), c.keys.end());

  EXPECT_EQ(confirm_conversion("E004.PI"), c.result);

  std::string expected = kClear;
  for (int i = 0; i < c.questions; ++i) expected += kQuestion;
  EXPECT_EQ(console_bytes, expected);
  EXPECT_EQ(key_waits, c.waits);
  EXPECT_TRUE(keys.empty()) << "every key read";
  EXPECT_EQ(pc98::machine.display_page, 0);
  EXPECT_TRUE(pc98::machine.text_shown);
  // The dimmed palette outlasts the answer: confirm_conversion does not go back to full tone
  // before it returns.
  EXPECT_EQ(pc98::machine.palette[15][0], 6);
  EXPECT_EQ(pixel(0, 0), 12);
}

// Keys with no meaning, such as 3 and 10 (only 13 is Enter), make the loop ask again. After a
// space three keys are read but only two questions printed, since the middle key goes to the view.
INSTANTIATE_TEST_SUITE_P(
    Keys, ConfirmTest,
    ::testing::Values(
        ConfirmCase{"upper_y", {'Y'}, ConfirmYes, 1, {kAsked}},
        ConfirmCase{"lower_y", {'y'}, ConfirmYes, 1, {kAsked}},
        ConfirmCase{"enter", {13}, ConfirmYes, 1, {kAsked}},
        ConfirmCase{"upper_n", {'N'}, ConfirmNo, 1, {kAsked}},
        ConfirmCase{"lower_n", {'n'}, ConfirmNo, 1, {kAsked}},
        ConfirmCase{"escape", {27}, ConfirmEscape, 1, {kAsked}},
        ConfirmCase{"x_then_y", {'x', 'y'}, ConfirmYes, 2, {kAsked, kAsked}},
        ConfirmCase{"ctrl_c_then_n", {3, 'n'}, ConfirmNo, 2, {kAsked, kAsked}},
        ConfirmCase{"line_feed_then_y", {10, 'y'}, ConfirmYes, 2, {kAsked, kAsked}},
        // The N only ends the page-1 view.
        ConfirmCase{
            "space_n_escape", {' ', 'N', 27}, ConfirmEscape, 2, {kAsked, kPageOneView, kAsked}},
        ConfirmCase{"space_y_y", {' ', 'y', 'y'}, ConfirmYes, 2, {kAsked, kPageOneView, kAsked}}),
    [](const auto& info) { return std::string(info.param.name); });

// show_pi_file returns nothing, so confirm_conversion cannot tell that the load failed and asks
// all the same.
TEST_F(ScreenTest, QuestionAskedEvenWhenThePictureFailedToLoad) {
  std::strcpy(output_path, (directory_ + "gone.pi").c_str());
  std::remove(output_path);
  keys = {'n'};
  EXPECT_EQ(confirm_conversion("E004.PI"), ConfirmNo);
  EXPECT_EQ(console_bytes, std::string(kClear) + kQuestion);
}

TEST_F(ScreenTest, PageOneViewShowsTheLinesBelowPageZero) {
  // 480 lines: the last 80 land at the top of page 1.
  std::string path = write("tall.pi", picture(640, 480, 5));
  std::strcpy(output_path, path.c_str());
  static uint8_t seen_in_view;
  static int questions;
  // No 4-bit colour is 0xFF, so the check below fails if the view was never entered.
  seen_in_view = 0xFF;
  questions = 0;
  // Tells the view from the question by the page on display: the first question gets a space, the
  // view an N, the second question a y.
  dos::dos_hooks.read_key = []() -> int16_t {
    if (pc98::machine.display_page == 1) {
      seen_in_view = pixel(0, 79);
      return 'N';
    }
    return ++questions == 1 ? ' ' : 'y';
  };
  EXPECT_EQ(confirm_conversion("E004.PI"), ConfirmYes);
  EXPECT_EQ(seen_in_view, 5);
  // The view switches only the display page, so it is the load that must have put the drawing page
  // back to 0 after filling page 1.
  EXPECT_EQ(pc98::machine.drawing_page, 0);
}

// --- clear_graphic_vram -----------------------------------------------------

class ClearGraphicVramTest : public ScreenTest, public ::testing::WithParamInterface<uint8_t> {};

// Both pages start with a nonzero pattern, so a missed byte and a stray store each show. Page 1 is
// on display in both runs; with page 0 as the drawing page, a clear that followed the display page
// would fail.
TEST_P(ClearGraphicVramTest, ClearsEveryByteOfTheDrawingPageWithTheGrcg) {
  const uint8_t drawing = GetParam();
  const uint8_t other = drawing ^ 1;
  std::memset(pc98::machine.planes, 0x5A, sizeof pc98::machine.planes);
  pc98::set_drawing_page(drawing);
  pc98::set_display_page(1);
  pc98::machine.palette[3][1] = 9;
  std::vector<pc98::PortEvent> log;
  // Attached only after the setup calls, so that the log holds the clear's own writes.
  pc98::machine_hooks.port_log = &log;

  clear_graphic_vram();

  using pc98::EventKind;
  using pc98::PortEvent;
  // Tile-write mode on, one zero tile for each of the four planes, mode off. The order matters:
  // the tiles must be loaded before the stores, and the GRCG left off so that later drawing writes
  // its own data.
  const std::vector<PortEvent> expected = {
      {EventKind::Port, 0x7C, 0x80}, {EventKind::Port, 0x7E, 0}, {EventKind::Port, 0x7E, 0},
      {EventKind::Port, 0x7E, 0},    {EventKind::Port, 0x7E, 0}, {EventKind::Port, 0x7C, 0x00}};
  EXPECT_EQ(log, expected);
  for (int plane = 0; plane < pc98::kPlaneCount; ++plane) {
    for (uint32_t offset = 0; offset < pc98::kPlaneBytes; ++offset) {
      // ASSERT stops at the first wrong byte, where EXPECT could report tens of thousands.
      ASSERT_EQ(pc98::machine.planes[drawing][plane][offset], 0)
          << "plane " << plane << " offset " << offset;
      ASSERT_EQ(pc98::machine.planes[other][plane][offset], 0x5A)
          << "plane " << plane << " offset " << offset;
    }
  }
  EXPECT_EQ(pc98::machine.grcg_mode, 0);
  EXPECT_EQ(pc98::machine.display_page, 1);
  EXPECT_EQ(pc98::machine.drawing_page, drawing);
  EXPECT_EQ(pc98::machine.palette[3][1], 9);
}

INSTANTIATE_TEST_SUITE_P(DrawingPage, ClearGraphicVramTest, ::testing::Values(0, 1));

}  // namespace
