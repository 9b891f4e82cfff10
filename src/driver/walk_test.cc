/*
 * Runs walk_files over files made in a scratch directory and checks which jobs it starts, in what
 * order, and when it stops. Doubles stand in for the conversion, the picture display and the
 * keyboard, and record their calls in namespace-level variables that the tests read afterwards.
 * SetUp empties these records and installs the doubles before each test, and TearDown takes them
 * out again. Tests with parameters feed lists of found names or job results through the same path.
 * The last test checks directory_prefix_length by itself, without files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dos/console.h"
#include "driver/driver.h"
#include "screen/screen.h"
#include "support/scratch_dir.h"
#include "support/test_name.h"
#include "support/test_sjis.h"

namespace fs = std::filesystem;

namespace {

std::string console_bytes;
// Appends, so that output arriving in several pieces reads as one string. The length is passed on
// because the bytes come without a promised terminator.
void capture(const char* bytes, unsigned length) { console_bytes.append(bytes, length); }

struct JobCall {
  std::string path, input_name, output_name, output_path;
  bool operator==(const JobCall&) const = default;
};
std::vector<JobCall> calls;
std::deque<int16_t> results;  // what the conversion job returns, in turn
std::vector<std::string> shown;
std::vector<int16_t> shown_tones;
int keys_read = 0;

// Copies the three names as they stand at the moment of the call, so the walk must have set them
// before it starts the job. Once `results` is empty the answer is 1, which the walk counts as
// converted; tests that don't care about results need not fill the queue.
int16_t convert_double(const char* path) {
  calls.push_back({path, input_name, output_name, output_path});
  int16_t result = results.empty() ? 1 : results.front();
  if (!results.empty()) results.pop_front();
  return result;
}
void show_double(const char* path, int16_t tone) {
  shown.push_back(path);
  shown_tones.push_back(tone);
}
int16_t key_double() {
  ++keys_read;
  return 27;
}

class WalkTest : public testing::Test {
 protected:
  void SetUp() override {
    reset_run_records();
    // Ends in a backslash because the expected output paths are this text followed directly by the
    // output name: "D:\CG\" and "A.PI" give "D:\CG\A.PI".
    std::strcpy(output_dir, "D:\\CG\\");
    console::set_mode(console::Mode::Sjis);
    console_bytes.clear();
    console::console_hooks.output_sink = capture;
    calls.clear();
    results.clear();
    shown.clear();
    shown_tones.clear();
    keys_read = 0;
    driver_hooks.convert_file = convert_double;
    screen_hooks.show_pi_file = show_double;
    dos::dos_hooks.read_key = key_double;
  }
  void TearDown() override {
    console::console_hooks = console::ConsoleHooks{};
    dos::dos_hooks = dos::DosHooks{};
    driver_hooks = DriverHooks{};
    screen_hooks = ScreenHooks{};
    // A test may have made the scratch directory the current one. TearDown runs before the
    // fixture's members are destroyed, so the process has left the directory by the time scratch_
    // goes.
    fs::current_path(fs::temp_directory_path());
  }
  void touch(std::initializer_list<const char*> names) {
    // The temporary stream closes at the end of the statement, so each one-byte file is on disk
    // before the walk looks for it.
    for (const char* name : names) std::ofstream(dir_ / name) << "x";
  }
  std::string dir() const { return dir_.string(); }

  // Must stay declared before dir_, which is initialized from it.
  test_support::ScratchDir scratch_{"walk_test_" + test_support::running_test_name()};
  const fs::path dir_ = scratch_.path();
};

TEST_F(WalkTest, BuildsPathsAndNamesWithDirectoryPrefix) {
  touch({"A.GRA", "B.GRA", "C.TXT"});
  std::string pattern = dir() + "/*.GRA";
  WalkOutcome outcome = walk_files(pattern.c_str());
  EXPECT_EQ(outcome.converted_count, 2);
  EXPECT_FALSE(outcome.end_process);
  // The order is part of the check: A must come before B, whatever order the host lists the
  // directory in.
  EXPECT_EQ(calls, (std::vector<JobCall>{
                       {dir() + "/A.GRA", "A.GRA", "A.PI", "D:\\CG\\A.PI"},
                       {dir() + "/B.GRA", "B.GRA", "B.PI", "D:\\CG\\B.PI"},
                   }));
  EXPECT_EQ(console_bytes, "");
}

TEST_F(WalkTest, BackslashPrefixIsKeptAsTyped) {
  touch({"A.GRA"});
  // The lower-case pattern must find the upper-case file. The expected path joins the typed
  // prefix, backslash included, to the name as it is on disk.
  std::string pattern = dir() + "\\*.gra";
  walk_files(pattern.c_str());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, dir() + "\\A.GRA");
}

TEST_F(WalkTest, BarePatternPassesFoundNames) {
  touch({"A.GRA"});
  fs::current_path(dir_);
  walk_files("*.GRA");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "A.GRA");
}

struct NameCase {
  const char* found;
  const char* input_name;
  const char* output_name;
};

class WalkNameTest : public WalkTest, public testing::WithParamInterface<NameCase> {};

// Only the last extension is replaced: "a.b.gra" keeps "a.b" and gives "a.b.GRA" and "a.b.PI". A
// name without a dot is kept whole, and "*.*" must find it too. input_name gets .GRA even where
// the file found has another extension, as with PIC.XYZ.
TEST_P(WalkNameTest, BaseNameRunsToTheLastDot) {
  touch({GetParam().found});
  std::string pattern = dir() + "/*.*";
  walk_files(pattern.c_str());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].input_name, GetParam().input_name);
  EXPECT_EQ(calls[0].output_name, GetParam().output_name);
  EXPECT_EQ(calls[0].output_path, std::string("D:\\CG\\") + GetParam().output_name);
}

INSTANTIATE_TEST_SUITE_P(Names, WalkNameTest,
                         testing::Values(NameCase{"PIC.XYZ", "PIC.GRA", "PIC.PI"},
                                         NameCase{"README", "README.GRA", "README.PI"},
                                         NameCase{"cat.gra", "cat.GRA", "cat.PI"},
                                         NameCase{"a.b.gra", "a.b.GRA", "a.b.PI"},
                                         NameCase{"long picture name.GRA", "long picture name.GRA",
                                                  "long picture name.PI"}));

TEST_F(WalkTest, LongestHostNameFits) {
  // With the extensions added, the names handed on grow to 258 and 259 characters, and none may be
  // cut short.
  std::string name(255, 'n');
  touch({name.c_str()});
  std::string pattern = dir() + "/*";
  walk_files(pattern.c_str());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].output_name, name + ".PI");
  EXPECT_EQ(calls[0].input_name, name + ".GRA");
  EXPECT_EQ(calls[0].path, dir() + "/" + name);
}

struct ReactionCase {
  const char* name;
  int16_t mode;
  std::vector<int16_t> results;  // for files A, B, C
  size_t calls;
  int converted;
  bool end_process;
};

class WalkReactionTest : public WalkTest, public testing::WithParamInterface<ReactionCase> {};

// The first file is treated differently from later ones. When converting, -1 ends the walk on the
// first file but is passed over later, while 27 goes on after the first but ends the process
// later. In ModeShowGra whatever the first file returns goes on, and a later result other than 1
// ends the process. For {1, 27, 1}, A is counted, B ends the process and C is never started: 2
// calls, 1 converted.
TEST_P(WalkReactionTest, ActsOnEachResult) {
  const ReactionCase& c = GetParam();
  run_settings.mode = c.mode;
  touch({"A.GRA", "B.GRA", "C.GRA"});
  results.assign(c.results.begin(), c.results.end());
  std::string pattern = dir() + "/*.GRA";
  WalkOutcome outcome = walk_files(pattern.c_str());
  EXPECT_EQ(calls.size(), c.calls);
  EXPECT_EQ(outcome.converted_count, c.converted);
  EXPECT_EQ(outcome.end_process, c.end_process);
}

// The lambda makes each case's name part of its test name, so the names must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Results, WalkReactionTest,
    testing::Values(ReactionCase{"AllConverted", ModeConvert, {1, 1, 1}, 3, 3, false},
                    ReactionCase{"FirstNotConvertedEndsWalk", ModeConvert, {-1, 1, 1}, 1, 0, false},
                    ReactionCase{
                        "LaterNotConvertedPassedOver", ModeConvert, {1, -1, 1}, 3, 2, false},
                    ReactionCase{"EscapeFirstGoesOn", ModeConvert, {27, 1, 1}, 3, 2, false},
                    ReactionCase{"EscapeLaterEndsProcess", ModeConvert, {1, 27, 1}, 2, 1, true},
                    ReactionCase{"KeyAfterFirstViewGoesOn", ModeShowGra, {65, 65, 65}, 2, 0, true},
                    ReactionCase{"KeyOneCountsAsConverted", ModeShowGra, {1, 1, 13}, 3, 2, true},
                    ReactionCase{"ZeroKeyLaterEndsProcess", ModeShowGra, {0, 0, 0}, 2, 0, true}),
    [](const testing::TestParamInfo<ReactionCase>& info) { return info.param.name; });

TEST_F(WalkTest, ModeDShowsEveryFileAndWaitsForAKeyEach) {
  run_settings.mode = ModeShowPi;
  run_settings.tone_percent = 50;
  touch({"A.PI", "B.PI", "C.PI"});
  std::string pattern = dir() + "/*.PI";
  WalkOutcome outcome = walk_files(pattern.c_str());
  EXPECT_EQ(shown, (std::vector<std::string>{dir() + "/A.PI", dir() + "/B.PI", dir() + "/C.PI"}));
  EXPECT_EQ(shown_tones, (std::vector<int16_t>{50, 50, 50}));
  EXPECT_EQ(keys_read, 3);  // Esc does not stop the walk
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(outcome.converted_count, 0);
  EXPECT_FALSE(outcome.end_process);
}

TEST_F(WalkTest, NothingFoundPrintsNotFound) {
  // Three ways to find nothing: no matching file, a directory that doesn't exist, and a bracket
  // that is never closed. Each must give the same message and no error of its own.
  const std::string patterns[] = {dir() + "/*.GRA", dir() + "/missing/*.GRA", dir() + "/[.GRA"};
  for (const std::string& pattern : patterns) {
    console_bytes.clear();
    WalkOutcome outcome = walk_files(pattern.c_str());
    EXPECT_EQ(outcome.converted_count, 0);
    EXPECT_FALSE(outcome.end_process);
    EXPECT_EQ(console_bytes, sjis("ファイルが見つかりません\n")) << pattern;
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(WalkTest, HiddenFilesAndDirectoriesAreNotFound) {
  // Both names fit the pattern, so it is the leading dot and the directory type that must keep
  // them out.
  touch({".H.GRA"});
  fs::create_directory(dir_ / "D.GRA");
  std::string pattern = dir() + "/*.GRA";
  walk_files(pattern.c_str());
  EXPECT_TRUE(calls.empty());
}

TEST_F(WalkTest, PrefixTooLongForTheBuffersIsRefused) {
  // This directory doesn't exist either, so getting the length message and not the "not found" one
  // shows that the length is checked first.
  std::string pattern = std::string(900, 'd') + "/*.GRA";
  walk_files(pattern.c_str());
  EXPECT_EQ(console_bytes, sjis("入力ファイルのパスが長すぎます\n"));
  EXPECT_TRUE(calls.empty());
}

// The length includes the last separator, slash or backslash, and is 0 without one. A drive colon
// doesn't count: "C:*.GRA" gives 0, while "C:\RURA\*.GRA" gives 8.
TEST(DirectoryPrefix, LastSeparatorByteByByte) {
  EXPECT_EQ(directory_prefix_length("*.GRA"), 0u);
  EXPECT_EQ(directory_prefix_length("C:*.GRA"), 0u);
  EXPECT_EQ(directory_prefix_length("C:\\RURA\\*.GRA"), 8u);
  EXPECT_EQ(directory_prefix_length("a/b\\c/*.GRA"), 6u);
  EXPECT_EQ(directory_prefix_length("dir/"), 4u);
  // The second byte of the Shift-JIS "ソ" is 0x5C and counts as a backslash.
  EXPECT_EQ(directory_prefix_length("\x83\x5c"
                                    "A.GRA"),
            2u);
}

}  // namespace
