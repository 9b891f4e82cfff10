/*
 * Runs convert_file on real files in a scratch directory and checks what a caller can observe: the
 * result code, the console bytes, the output's content and which files remain. The converter takes
 * its output names, copy buffer and settings from global state, so the fixture sets that state
 * before a test and resets the hooks afterwards. Console output, the question, the viewer and the
 * key press go to doubles that record into console_bytes and viewer. A test adjusts settings after
 * SetUp, writes its input, converts it and compares.
 */
#include "convert/convert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "dos/console.h"
#include "dos/dos.h"
#include "run/run_state.h"
#include "screen/screen.h"
#include "support/gra_files.h"
#include "support/scratch_dir.h"
#include "support/test_name.h"
#include "support/test_sjis.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// host_out hands bytes straight to the sink instead of to its own buffer, so no flush is needed
// before a comparison.
std::string console_bytes;
void capture(const char* bytes, unsigned length) { console_bytes.append(bytes, length); }

// Backing store for copy_buffer. Tests hand out either the first 2048 bytes or all 30720, and that
// size decides into how many chunks a body is split.
uint8_t copy_storage[30720];

// What the doubles of the viewer saw and answer.
struct ViewerLog {
  std::vector<std::string> confirmed_names;
  std::vector<std::string> shown_paths;
  std::vector<int16_t> shown_tones;
  std::vector<bool> shown_file_existed;
  int clears = 0;
  // Tests that set neither value rely on these defaults: a yes to the question, and 27 as the key
  // that mode G returns.
  int16_t answer = ConfirmYes;
  int16_t key = 27;
} viewer;

int16_t confirm_double(const char* name) {
  viewer.confirmed_names.push_back(name);
  return viewer.answer;
}
void show_double(const char* path, int16_t tone) {
  viewer.shown_paths.push_back(path);
  viewer.shown_tones.push_back(tone);
  // Looked up during the call, because mode G has deleted the view file by the time convert_file
  // returns.
  viewer.shown_file_existed.push_back(fs::exists(path));
}
int16_t key_double() { return viewer.key; }
void clear_double() { ++viewer.clears; }

using test_support::gra;
using test_support::lead_then;
using test_support::pi_for;

// convert_file receives only the input's path. Where the output goes and which names are printed
// come from the globals that set_names fills, so a test that wants another target calls set_names
// again before converting.
class ConvertFileTest : public testing::Test {
 protected:
  void SetUp() override {
    reset_run_records();
    // With 2048 bytes a body of a few thousand bytes already takes several chunks, which lets the
    // tests count progress marks.
    copy_buffer = {copy_storage, 2048};
    // In Sjis mode the console passes program bytes on unaltered, so output can be compared byte
    // for byte with sjis() text. The call also drops a half-finished character or escape sequence
    // left by an earlier test.
    console::set_mode(console::Mode::Sjis);
    console_bytes.clear();
    console::console_hooks.output_sink = capture;
    viewer = ViewerLog{};
    screen_hooks.confirm_conversion = confirm_double;
    screen_hooks.show_pi_file = show_double;
    screen_hooks.clear_graphic_vram = clear_double;
    dos::dos_hooks.read_key = key_double;
    set_names(dir_.string() + "/", "CAT");
  }
  void TearDown() override {
    console::console_hooks = console::ConsoleHooks{};
    // A fresh hook object also clears a read fault that is still counting down, which could
    // otherwise strike in the next test.
    dos::dos_hooks = dos::DosHooks{};
    screen_hooks = ScreenHooks{};
  }

  // As the walk sets them for a found file with base name `base`.
  void set_names(const std::string& directory, const std::string& base) {
    // output_path must stay equal to output_dir followed by output_name, so `directory` has to end
    // in a slash. input_name gets .GRA even when a test converts a file with another name.
    std::strcpy(output_dir, directory.c_str());
    std::strcpy(output_name, (base + ".PI").c_str());
    std::strcpy(input_name, (base + ".GRA").c_str());
    std::strcpy(output_path, (directory + base + ".PI").c_str());
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const Bytes& bytes) const {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // converter opens it.
    std::ofstream(path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }
  Bytes read(const std::string& name) const {
    // A missing file reads as an empty vector, the same as an empty file; tests that care about
    // the difference check existence or entries().
    std::ifstream in(path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Every entry of the directory, staged files included.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }
  int16_t convert(const std::string& name) { return convert_file(path(name).c_str()); }

  // Must be declared before dir_, which is initialised from it.
  test_support::ScratchDir scratch_{"convert_test_" + test_support::running_test_name()};
  const fs::path dir_ = scratch_.path();
};

// Names are padded to 12 columns. The o at the end is the mark printed before the first body chunk
// is read; each finished chunk adds another.
const std::string kProgressCat = " CAT.GRA      -> CAT.PI      : o";
const std::string kNotSupportedCat = sjis("CAT.GRA      : には対応していません\n");

// --- which files are converted, and into what bytes --------------------------

struct FileCase {
  const char* name;
  Bytes input;
  int mark;   // first 0x1A, for the expected output; -1: not supported
  int marks;  // progress marks after the first
};

class ConvertBytesTest : public ConvertFileTest, public testing::WithParamInterface<FileCase> {};

TEST_P(ConvertBytesTest, OutputFollowsTheRule) {
  const FileCase& c = GetParam();
  write("CAT.GRA", c.input);
  int16_t result = convert("CAT.GRA");
  if (c.mark < 0) {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(console_bytes, kNotSupportedCat);
    // A refused input must leave neither an output nor a staged file behind.
    EXPECT_EQ(entries(), std::vector<std::string>{"CAT.GRA"});
    return;
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(read("CAT.PI"), pi_for(c.input, static_cast<size_t>(c.mark)));
  EXPECT_EQ(console_bytes,
            kProgressCat + std::string(static_cast<size_t>(c.marks), 'o') + " Over!\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"CAT.GRA", "CAT.PI"}));
}

// Works on its own copy and does not check offsets, so each one must lie inside the file.
Bytes with_bytes(Bytes bytes, std::initializer_list<std::pair<size_t, uint8_t>> sets) {
  for (auto [offset, value] : sets) bytes[offset] = value;
  return bytes;
}

// The input is searched in 64-byte blocks, and the block with the mark must be full and followed
// by at least one more byte. A 128-byte file with its mark at 70 is refused because block 64 to
// 127 ends the file, while 65 bytes with the mark at 10 leave a body of one byte. Marks follow the
// body size: 5000 bytes in chunks of 2048 take three. In PiAfterFirstBlockRewritten the signature
// stands at offset 0 but the mark is in the second block, so the signature does not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertBytesTest,
    testing::Values(FileCase{"SixtyFourBytesNotSupported", gra(64, 10), -1, 0},
                    FileCase{"SixtyFiveBytesOneByteBody", gra(65, 10), 10, 1},
                    FileCase{"MarkAtZero", gra(300, 0), 0, 1},
                    FileCase{"MarkInSecondBlock", gra(300, 100), 100, 1},
                    FileCase{"MarkInFourthBlock", gra(400, 200), 200, 1},
                    FileCase{"BodyOf2048OneChunk", gra(64 + 2048, 5), 5, 1},
                    FileCase{"BodyOf2049TwoChunks", gra(64 + 2049, 5), 5, 2},
                    FileCase{"BodyOf5000ThreeChunks", gra(64 + 5000, 5), 5, 3},
                    FileCase{"NoMarkNotSupported", gra(1000, 5000), -1, 0},
                    FileCase{"ShortFileNotSupported", gra(30, 3), -1, 0},
                    FileCase{"EmptyFileNotSupported", Bytes{}, -1, 0},
                    FileCase{"MarkInShortLastBlockNotSupported", gra(100, 70), -1, 0},
                    FileCase{"MarkInFullLastBlockNotSupported", gra(128, 70), -1, 0},
                    FileCase{"UpperCasePIRewritten", with_bytes(gra(200, 10), {{0, 'P'}, {1, 'I'}}),
                             10, 1},
                    FileCase{"PiAfterFirstBlockRewritten",
                             with_bytes(gra(200, 70), {{0, 'P'}, {1, 'i'}}), 70, 1}),
    [](const testing::TestParamInfo<FileCase>& info) { return info.param.name; });

// The mark at 10 lies in the same block as the signature, so the rewrite sees both and keeps the
// block as it is.
TEST_F(ConvertFileTest, PiFileIsCopiedUnchanged) {
  Bytes input = with_bytes(gra(3000, 10), {{0, 'P'}, {1, 'i'}});
  write("CAT.GRA", input);
  EXPECT_EQ(convert("CAT.GRA"), 1);
  EXPECT_EQ(read("CAT.PI"), input);
}

TEST_F(ConvertFileTest, MarkAtBlockEndKeepsFieldsOfTheBody) {
  // i = 63: the header is the lead and the 0x1A; the comment and fields
  // reach the output unchanged with the body.
  Bytes input = gra(200, 63);
  write("CAT.GRA", input);
  EXPECT_EQ(convert("CAT.GRA"), 1);
  EXPECT_EQ(read("CAT.PI"), lead_then(input, 63));
}

// None of the old 10000 bytes may remain behind the shorter new content, as they would if the
// target were overwritten without being truncated.
TEST_F(ConvertFileTest, ExistingLongerTargetIsReplacedWhole) {
  write("CAT.PI", Bytes(10000, 0x55));
  Bytes input = gra(300, 5);
  write("CAT.GRA", input);
  EXPECT_EQ(convert("CAT.GRA"), 1);
  EXPECT_EQ(read("CAT.PI"), pi_for(input, 5));
}

// Input and target are one file here. Truncating the target before the whole body has been read
// would destroy the input, so the old file has to survive until the new one is complete.
TEST_F(ConvertFileTest, FileConvertedOntoItself) {
  Bytes input = gra(5000, 100);
  write("CAT.PI", input);
  EXPECT_EQ(convert("CAT.PI"), 1);
  EXPECT_EQ(read("CAT.PI"), pi_for(input, 100));
  EXPECT_EQ(entries(), std::vector<std::string>{"CAT.PI"});
}

// The body of 70000 bytes needs three chunks even with the large buffer, yet the console shows
// only the closing message: marks belong to plain mode, not to option K.
TEST_F(ConvertFileTest, LargeCopyBufferMarksNothingOutsidePlainMode) {
  copy_buffer = {copy_storage, 30720};
  run_settings.confirm_each = 1;
  Bytes input = gra(64 + 70000, 5);
  write("CAT.GRA", input);
  EXPECT_EQ(convert("CAT.GRA"), 1);
  EXPECT_EQ(read("CAT.PI"), pi_for(input, 5));
  EXPECT_EQ(console_bytes, sjis(" CAT.PI       : を作成しました\n"));
}

// --- size filter -----------------------------------------------------------

struct SizeCase {
  int16_t filter_on;
  int32_t min_size;
  size_t file_size;
  int16_t result;
};

class SizeFilterTest : public ConvertFileTest, public testing::WithParamInterface<SizeCase> {};

// A result of -1 stands for a skip in these cases, which must print its message and create no
// output.
TEST_P(SizeFilterTest, SkipsOnlyShorterFiles) {
  const SizeCase& c = GetParam();
  run_settings.skip_small_files = c.filter_on;
  run_settings.min_file_size = c.min_size;
  write("CAT.GRA", gra(c.file_size, 5));
  EXPECT_EQ(convert("CAT.GRA"), c.result);
  if (c.result == -1) {
    EXPECT_EQ(console_bytes, sjis("CAT.GRA      : をスキップしました\n"));
    EXPECT_FALSE(fs::exists(path("CAT.PI")));
  } else {
    EXPECT_TRUE(fs::exists(path("CAT.PI")));
  }
}

// The limit itself passes: at 1000, a file of 999 bytes is skipped and one of 1000 is converted.
// The negative limits must let everything through; compared as unsigned numbers they would turn
// into huge ones and skip the 100-byte file.
INSTANTIATE_TEST_SUITE_P(Cases, SizeFilterTest,
                         testing::Values(SizeCase{1, 1000, 999, -1}, SizeCase{1, 1000, 1000, 1},
                                         SizeCase{1, 1000, 1001, 1}, SizeCase{1, -5, 100, 1},
                                         SizeCase{1, INT32_MIN, 100, 1}, SizeCase{1, 0, 100, 1},
                                         SizeCase{0, 5000, 100, 1}));

// --- option K and mode G ----------------------------------------------------

struct AnswerCase {
  int16_t answer;
  int16_t result;
  bool file_kept;
  const char* console;  // UTF-8
};

class ConfirmTest : public ConvertFileTest, public testing::WithParamInterface<AnswerCase> {};

// The question gets the bare output name, not a path, and graphic VRAM is cleared once whatever
// the answer is. Option K must not reach the mode G viewer.
TEST_P(ConfirmTest, ActsOnTheAnswer) {
  const AnswerCase& c = GetParam();
  run_settings.confirm_each = 1;
  copy_buffer = {copy_storage, 30720};
  viewer.answer = c.answer;
  write("CAT.GRA", gra(3000, 5));
  EXPECT_EQ(convert("CAT.GRA"), c.result);
  EXPECT_EQ(viewer.confirmed_names, std::vector<std::string>{"CAT.PI"});
  EXPECT_EQ(viewer.clears, 1);
  EXPECT_TRUE(viewer.shown_paths.empty());
  EXPECT_EQ(fs::exists(path("CAT.PI")), c.file_kept);
  EXPECT_EQ(console_bytes, sjis(c.console));  // no progress line under K
}

// No deletes the new file and returns -1. Escape returns 27 but keeps the file, and does so
// without the message that a yes prints.
INSTANTIATE_TEST_SUITE_P(Answers, ConfirmTest,
                         testing::Values(AnswerCase{ConfirmNo, -1, false, ""},
                                         AnswerCase{ConfirmYes, 1, true,
                                                    " CAT.PI       : を作成しました\n"},
                                         AnswerCase{ConfirmEscape, 27, true, ""}));

// With both settings on, option K wins. The result of 1 shows it, since mode G would have returned
// the default key 27 and deleted its file.
TEST_F(ConvertFileTest, ConfirmationComesBeforeModeG) {
  run_settings.confirm_each = 1;
  run_settings.mode = ModeShowGra;
  viewer.answer = ConfirmYes;
  write("CAT.GRA", gra(3000, 5));
  EXPECT_EQ(convert("CAT.GRA"), 1);
  EXPECT_TRUE(viewer.shown_paths.empty());
  EXPECT_TRUE(fs::exists(path("CAT.PI")));
}

class ModeGTest : public ConvertFileTest, public testing::WithParamInterface<int16_t> {};

// The key comes back unchanged as the result, so the caller can tell 27 from other keys. The file
// has to exist while it is shown and be gone afterwards, with nothing printed.
TEST_P(ModeGTest, ShowsThenDeletesAndReturnsTheKey) {
  run_settings.mode = ModeShowGra;
  run_settings.tone_percent = 70;
  copy_buffer = {copy_storage, 30720};
  viewer.key = GetParam();
  write("CAT.GRA", gra(3000, 5));
  EXPECT_EQ(convert("CAT.GRA"), GetParam());
  ASSERT_EQ(viewer.shown_paths.size(), 1u);
  EXPECT_EQ(fs::path(viewer.shown_paths[0]).parent_path(), dir_);
  // std::regex: GoogleTest's own regular expressions on Windows have no
  // classes or counts.
  const std::string view_name = fs::path(viewer.shown_paths[0]).filename().string();
  // The prefix is spelled out instead of taken from kViewFilePrefix, so a change to that constant
  // fails here.
  EXPECT_TRUE(std::regex_match(view_name, std::regex(R"(\.mekto-view-[0-9a-f]{16}\.PI)")))
      << view_name;
  EXPECT_EQ(viewer.shown_tones, std::vector<int16_t>{70});
  EXPECT_EQ(viewer.shown_file_existed, std::vector<bool>{true});
  EXPECT_EQ(entries(), std::vector<std::string>{"CAT.GRA"});
  EXPECT_EQ(console_bytes, "");
}

// Viewing uses a name of its own, so a CAT.PI that was there before is neither overwritten nor
// removed by the deletion after the view.
TEST_F(ConvertFileTest, ModeGLeavesAFileOfTheSameNameAlone) {
  run_settings.mode = ModeShowGra;
  write("CAT.PI", Bytes{7, 7});
  write("CAT.GRA", gra(3000, 5));
  EXPECT_EQ(convert("CAT.GRA"), 27);
  EXPECT_EQ(viewer.shown_file_existed, std::vector<bool>{true});
  EXPECT_EQ(read("CAT.PI"), (Bytes{7, 7}));
  EXPECT_EQ(entries(), (std::vector<std::string>{"CAT.GRA", "CAT.PI"}));
}

// The view file's name cannot be foreseen: each view gets another one.
TEST_F(ConvertFileTest, ModeGViewNamesDifferFromViewToView) {
  run_settings.mode = ModeShowGra;
  write("CAT.GRA", gra(3000, 5));
  EXPECT_EQ(convert("CAT.GRA"), 27);
  EXPECT_EQ(convert("CAT.GRA"), 27);
  ASSERT_EQ(viewer.shown_paths.size(), 2u);
  EXPECT_NE(viewer.shown_paths[0], viewer.shown_paths[1]);
  EXPECT_EQ(entries(), std::vector<std::string>{"CAT.GRA"});
}

INSTANTIATE_TEST_SUITE_P(Keys, ModeGTest, testing::Values(int16_t{65}, int16_t{27}, int16_t{13}));

// --- failures ---------------------------------------------------------------

TEST_F(ConvertFileTest, MissingOutputDirectory) {
  // The input is valid, so the failure can come only from the output side.
  write("CAT.GRA", gra(300, 5));
  set_names(path("missing") + "/", "CAT");
  EXPECT_EQ(convert("CAT.GRA"), -1);
  EXPECT_EQ(console_bytes, sjis("ファイル CAT.PI       が作成出来ません\n"));
  EXPECT_EQ(entries(), std::vector<std::string>{"CAT.GRA"});
}

// The directory must survive, so a failed conversion may not remove whatever stands at the
// target's name.
TEST_F(ConvertFileTest, DirectoryInPlaceOfTarget) {
  write("CAT.GRA", gra(300, 5));
  fs::create_directory(path("CAT.PI"));
  EXPECT_EQ(convert("CAT.GRA"), -1);
  EXPECT_EQ(console_bytes, sjis("ファイル CAT.PI       が作成出来ません\n"));
  EXPECT_TRUE(fs::is_directory(path("CAT.PI")));
}

// On POSIX systems, replacing a file by rename depends on the directory's permissions, not on
// those of the file. The target's own write permission therefore has to be tested for this refusal
// to happen.
TEST_F(ConvertFileTest, ReadOnlyTargetIsRefused) {
  write("CAT.GRA", gra(300, 5));
  write("CAT.PI", Bytes{1, 2, 3});
  fs::permissions(path("CAT.PI"), fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(convert("CAT.GRA"), -1);
  EXPECT_EQ(console_bytes, sjis("ファイル CAT.PI       が作成出来ません\n"));
  EXPECT_EQ(read("CAT.PI"), (Bytes{1, 2, 3}));
}

// No input is written. The message names the input, and no output may have been created by then.
TEST_F(ConvertFileTest, InputThatCannotBeOpened) {
  EXPECT_EQ(convert("CAT.GRA"), -1);
  EXPECT_EQ(console_bytes, sjis("ファイル CAT.GRA      が開けません\n"));
  EXPECT_TRUE(entries().empty());
}

struct ReadFaultCase {
  const char* name;
  int nth_read;
  const char* console;  // after the progress line's marks, UTF-8
};

class ReadFaultTest : public ConvertFileTest, public testing::WithParamInterface<ReadFaultCase> {};

// The conversion takes five reads: two header blocks, then the 4972 bytes behind offset 128 in
// chunks of 2048, 2048 and 876. Whichever read fails, the old target keeps its three bytes and no
// staged file remains.
TEST_P(ReadFaultTest, LeavesTargetAsItWas) {
  const ReadFaultCase& c = GetParam();
  write("CAT.PI", Bytes{9, 9, 9});
  write("CAT.GRA", gra(100 + 5000, 100));  // header in block 2, then 3 chunks
  dos::dos_hooks.read_fault_countdown = c.nth_read;
  dos::dos_hooks.read_fault_code = dos::kErrReadFault;
  EXPECT_EQ(convert("CAT.GRA"), -1);
  EXPECT_EQ(console_bytes, sjis(c.console));
  EXPECT_EQ(read("CAT.PI"), (Bytes{9, 9, 9}));
  EXPECT_EQ(entries(), (std::vector<std::string>{"CAT.GRA", "CAT.PI"}));
}

// The progress line starts only once the header has been found, so the first two cases print the
// error alone. Later the error begins on a new line after the marks so far: a fault in the third
// chunk follows the first mark and two finished chunks, hence ooo.
INSTANTIATE_TEST_SUITE_P(
    Reads, ReadFaultTest,
    testing::Values(
        ReadFaultCase{"FirstHeaderBlock", 1, "ファイル CAT.PI       の書き込みに失敗しました\n"},
        ReadFaultCase{"SecondHeaderBlock", 2, "ファイル CAT.PI       の書き込みに失敗しました\n"},
        ReadFaultCase{
            "FirstChunk", 3,
            " CAT.GRA      -> CAT.PI      : o\nファイル CAT.PI       の書き込みに失敗しました\n"},
        ReadFaultCase{
            "ThirdChunk", 5,
            " CAT.GRA      -> CAT.PI      : ooo\nファイル CAT.PI       の書き込みに失敗しました\n"}),
    [](const testing::TestParamInfo<ReadFaultCase>& info) { return info.param.name; });

// The mark is in the first block, so the second read is the body's. The incomplete view file must
// be removed without being shown.
TEST_F(ConvertFileTest, ReadFaultInModeGShowsNothing) {
  run_settings.mode = ModeShowGra;
  copy_buffer = {copy_storage, 30720};
  write("CAT.GRA", gra(3000, 5));
  dos::dos_hooks.read_fault_countdown = 2;
  dos::dos_hooks.read_fault_code = dos::kErrReadFault;
  EXPECT_EQ(convert("CAT.GRA"), -1);
  EXPECT_TRUE(viewer.shown_paths.empty());
  EXPECT_EQ(entries(), std::vector<std::string>{"CAT.GRA"});
}

// The first call finds nothing at output_path and must simply return; the second removes the file.
TEST_F(ConvertFileTest, DeleteOutputFileIgnoresAMissingFile) {
  delete_output_file();
  write("CAT.PI", Bytes{1});
  delete_output_file();
  EXPECT_TRUE(entries().empty());
}

}  // namespace
