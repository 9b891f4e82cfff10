/*
 * Checks the command driver step by step, from single options up to whole runs, mostly through
 * tables of cases. The fixture resets the shared run records before each test and collects the
 * console output, so a test can call one step, or run_mekto, and then compare both the globals and
 * the exact bytes printed. Expected Japanese text is written in UTF-8 and turned into Shift-JIS by
 * sjis(). The whole runs end at the usage text, a refusal, a lack of memory or a pattern that
 * finds nothing, so none of them converts a picture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/console.h"
#include "driver/driver.h"
#include "support/test_sjis.h"
#include "support/test_system.h"

namespace {

// Global because the output sink is a plain function and cannot carry a pointer to the fixture.
std::string console_bytes;
// Appends by length, so the bytes need no terminator, and output printed in several pieces is
// joined into one string.
void capture(const char* bytes, unsigned length) { console_bytes.append(bytes, length); }

// The driver keeps its state in globals, so each test starts from reset records and puts the hooks
// back afterwards.
class DriverTest : public testing::Test {
 protected:
  void SetUp() override {
    // The default values in expect_settings hold only after this reset.
    reset_run_records();
    // Fixes the output encoding, so that the captured bytes can be compared with sjis() text.
    console::set_mode(console::Mode::Sjis);
    console_bytes.clear();
    console::console_hooks.output_sink = capture;
  }
  void TearDown() override {
    console::console_hooks = console::ConsoleHooks{};
    // Releases the buffer of a test that allocated one and did not run to the end;
    // release_copy_buffer clears data, so a finished run is not released twice.
    if (copy_buffer.data) release_copy_buffer();
    // Lifts the heap limit that a case may have set, so it does not reach the next test.
    dos::dos_hooks = dos::DosHooks{};
  }
};

// --- options ----------------------------------------------------------------

struct OptionCase {
  // Becomes part of the test's name, so it must be unique in its table and hold only letters and
  // digits.
  const char* name;
  std::vector<const char*> args;
  // Equals the number of arguments when all of them are options.
  int first_positional;  // -1: the usage text is due
  // Not compared when the usage text is due, so those cases leave it empty.
  RunSettings settings;
};

// The defaults are the settings of a run without options, so a case spells out only what its
// options change.
RunSettings expect_settings(int16_t tone = 100, int16_t skip = 0, int16_t confirm = 0,
                            int16_t clear = 0, int16_t mode = ModeConvert, int32_t min_size = 0) {
  // The values go in by position and must follow the order of the fields in RunSettings.
  return RunSettings{tone, skip, confirm, clear, mode, min_size};
}

class OptionsTest : public DriverTest, public testing::WithParamInterface<OptionCase> {};

TEST_P(OptionsTest, ReadsSettings) {
  const OptionCase& c = GetParam();
  int first = parse_options(static_cast<int>(c.args.size()), c.args.data());
  EXPECT_EQ(first, c.first_positional);
  // Options before the bad one may already have changed the settings, so they are not compared
  // here.
  if (first < 0) return;
  EXPECT_EQ(run_settings.tone_percent, c.settings.tone_percent);
  EXPECT_EQ(run_settings.skip_small_files, c.settings.skip_small_files);
  EXPECT_EQ(run_settings.confirm_each, c.settings.confirm_each);
  EXPECT_EQ(run_settings.clear_before_show, c.settings.clear_before_show);
  EXPECT_EQ(run_settings.mode, c.settings.mode);
  EXPECT_EQ(run_settings.min_file_size, c.settings.min_file_size);
}

// The wrapping cases follow from the field widths: 70000 - 65536 = 4464 and 32768 - 65536 = -32768
// for the 16-bit tone, and 4294967297 - 4294967296 = 1 for the 32-bit size. In
// ToneAsSeparateArgument the tone is 0 because the number must share the argument with its letter;
// "50" is then the first positional, and "/D" behind it is not read.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsTest,
    testing::Values(
        OptionCase{"NoOptions", {"*.GRA"}, 0, expect_settings()},
        OptionCase{"LowerC", {"/c", "X"}, 1, expect_settings(100, 0, 0, 1)},
        OptionCase{"UpperC", {"-C", "X"}, 1, expect_settings(100, 0, 0, 1)},
        OptionCase{"RestOfArgumentIgnored", {"/CK"}, 1, expect_settings(100, 0, 0, 1)},
        OptionCase{"K", {"/k"}, 1, expect_settings(100, 0, 1)},
        OptionCase{"BangIsNoPrefix", {"!K", "FOO"}, 0, expect_settings()},
        OptionCase{"ToneMissingNumber", {"/T"}, 1, expect_settings(0)},
        OptionCase{"ToneNegative", {"/T-20"}, 1, expect_settings(-20)},
        OptionCase{"ToneLow16Bits", {"/T70000"}, 1, expect_settings(4464)},
        OptionCase{"ToneTo32768Wraps", {"/t32768"}, 1, expect_settings(-32768)},
        OptionCase{"ToneStopsAtNonDigit", {"/T50x"}, 1, expect_settings(50)},
        OptionCase{"ToneLeadingBlankAndPlus", {"/T +7"}, 1, expect_settings(7)},
        OptionCase{"ToneAsSeparateArgument", {"/T", "50", "*.PI", "/D"}, 1, expect_settings(0)},
        OptionCase{
            "SizeSetsFilter", {"/S1000"}, 1, expect_settings(100, 1, 0, 0, ModeConvert, 1000)},
        OptionCase{"SizeAloneIsZero", {"-s"}, 1, expect_settings(100, 1, 0, 0, ModeConvert, 0)},
        OptionCase{"SizeWrapsIn32Bits",
                   {"/S4294967297"},
                   1,
                   expect_settings(100, 1, 0, 0, ModeConvert, 1)},
        OptionCase{"SizeNegative", {"/S-5"}, 1, expect_settings(100, 1, 0, 0, ModeConvert, -5)},
        OptionCase{"DThenG", {"/D", "/G"}, 2, expect_settings(100, 0, 0, 0, ModeShowGra)},
        OptionCase{"GThenD", {"/g", "/d"}, 2, expect_settings(100, 0, 0, 0, ModeShowPi)},
        OptionCase{"LastToneWins", {"/T10", "/T20"}, 2, expect_settings(20)},
        OptionCase{"OptionAfterPatternIsPositional", {"A", "/D"}, 0, expect_settings()},
        OptionCase{"UnknownLetter", {"/x"}, -1, {}}, OptionCase{"QuestionMark", {"-?"}, -1, {}},
        OptionCase{"LoneSlash", {"/"}, -1, {}}, OptionCase{"LoneDash", {"-"}, -1, {}},
        OptionCase{"UnknownAfterGoodOne", {"/K", "/Z", "A"}, -1, {}}),
    [](const testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

// --- usage text -------------------------------------------------------------

const char* const kUsageLines[] = {
    "MEKTO Ver3.00",
    "Usage : MEKTO.EXE ([/!-]opution) input_file (output_directry)",
    "  OPTION:  K   (変換確認のための表示を行う)",
    "        :  Sxx (ファイルサイズが xx バイト以下のデータは変換しない)",
    "        :  G   (GRAファイルの表示)",
    "        :  D   (Piファイルの表示)",
    "        :  Txx (トーンの設定)",
    "        :  C   (画面をクリアしてから、グラフィックの表示を行う)",
    "",
    "  EX. MEKTO.EXE C:\\RURA*.GRA D:\\CG",
    "      ＣドライブのディレクトリDAREにあるすべてのＧＲＡファイルを、",
    "      Ｐｉ形式に変換して、ＤドライブのディレクトリＣＧに作成します",
    "",
    "ワイルドカードが使用できます",
    "拡張子が <GRA> の場合は、省略してもかまいません",
    "詳しくは README.TXT をお読みください",
};

// Adds the "\n" to each line, the last one included.
std::string expected_usage() {
  std::string text;
  for (const char* line : kUsageLines) text += sjis(line) + "\n";
  return text;
}

TEST(UsageText, SixteenLinesByteForByte) {
  // Stops the build when a line is added to or taken from the table.
  static_assert(std::size(kUsageLines) == 16);
  // Comparing as std::string checks the characters; comparing the two pointers would not.
  EXPECT_EQ(std::string(kUsageText), expected_usage());
}

class UsageTest : public DriverTest,
                  public testing::WithParamInterface<std::vector<const char*>> {};

// Also shows that the usage text comes before any other effect: no mode set-up is printed and no
// buffer is allocated.
TEST_P(UsageTest, PrintsUsageAndNothingElse) {
  const std::vector<const char*>& args = GetParam();
  EXPECT_EQ(run_mekto(static_cast<int>(args.size()), args.data()), 1);
  EXPECT_EQ(console_bytes, expected_usage());
  EXPECT_EQ(copy_buffer.data, nullptr);
}

// The last case has a good option first: "/D" alone would start mode D, but "/q" still brings the
// usage text.
INSTANTIATE_TEST_SUITE_P(Arguments, UsageTest,
                         testing::Values(std::vector<const char*>{}, std::vector<const char*>{"/x"},
                                         std::vector<const char*>{"-?"},
                                         std::vector<const char*>{"/"},
                                         std::vector<const char*>{"/D", "/q", "*.PI"}));

// --- pattern ----------------------------------------------------------------

struct PatternCase {
  int16_t mode;
  const char* argument;
  // The expected content of the global of the same name after set_pattern.
  const char* pattern;
};

class PatternTest : public DriverTest, public testing::WithParamInterface<PatternCase> {};

TEST_P(PatternTest, AppendsDefaultExtensionWithoutDot) {
  // Must be set before the call, since set_pattern picks the extension by mode.
  run_settings.mode = GetParam().mode;
  ASSERT_TRUE(set_pattern(GetParam().argument));
  EXPECT_STREQ(pattern, GetParam().pattern);
  // A pattern that fits is accepted without a message.
  EXPECT_EQ(console_bytes, "");
}

// "..\PICS\FOO" gets no extension because the dots of its directory part count too. The empty
// argument stands for a run without a pattern and leaves the bare extension.
INSTANTIATE_TEST_SUITE_P(Cases, PatternTest,
                         testing::Values(PatternCase{ModeConvert, "FOO", "FOO.GRA"},
                                         PatternCase{ModeShowGra, "FOO", "FOO.GRA"},
                                         PatternCase{ModeShowPi, "FOO", "FOO.PI"},
                                         PatternCase{ModeConvert, "..\\PICS\\FOO", "..\\PICS\\FOO"},
                                         PatternCase{ModeConvert, "*.*", "*.*"},
                                         PatternCase{ModeConvert, "", ".GRA"},
                                         PatternCase{ModeShowPi, "", ".PI"}));

TEST_F(DriverTest, PatternThatDoesNotFitIsRefused) {
  // The 1 is for the terminator and the 4 for the extension, so one more byte must be refused.
  std::string longest(kPathBufferSize - 1 - 4, 'p');  // room for ".GRA" exactly
  EXPECT_TRUE(set_pattern(longest.c_str()));
  EXPECT_EQ(std::string(pattern), longest + ".GRA");
  std::string too_long = longest + "p";
  EXPECT_FALSE(set_pattern(too_long.c_str()));
  // The directory part is 801 bytes, and a found name of up to 255 may follow it, which makes 1056
  // before the terminator.
  std::string long_directory = std::string(800, 'd') + "/*.GRA";
  EXPECT_FALSE(set_pattern(long_directory.c_str()));
  // Two messages for three calls: the pattern that just fits prints nothing.
  EXPECT_EQ(console_bytes,
            sjis("入力ファイルのパスが長すぎます\n入力ファイルのパスが長すぎます\n"));
}

// --- output directory -------------------------------------------------------

struct DirectoryCase {
  int16_t mode;
  const char* argument;
  // nullptr and "" are separate cases, as an empty variable must count like an unset one.
  const char* tmp;   // nullptr: unset
  const char* temp;  // nullptr: unset
  const char* output_dir;
};

class OutputDirectoryTest : public DriverTest, public testing::WithParamInterface<DirectoryCase> {
 protected:
  void TearDown() override {
    // The environment belongs to the whole process, so a value left here would change the
    // directory chosen in later tests.
    test_support::set_environment("TMP", nullptr);
    test_support::set_environment("TEMP", nullptr);
    DriverTest::TearDown();
  }
};

TEST_P(OutputDirectoryTest, ChosenByMode) {
  const DirectoryCase& c = GetParam();
  run_settings.mode = c.mode;
  test_support::set_environment("TMP", c.tmp);
  test_support::set_environment("TEMP", c.temp);
  ASSERT_TRUE(choose_output_directory(c.argument));
  EXPECT_STREQ(output_dir, c.output_dir);
}

// Mode C takes the argument and ignores the variables, mode G does the reverse, and mode D leaves
// the directory empty even with both given. A separator is added only where none ends the text:
// "D:\CG" gains one, while "out/" keeps its slash.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputDirectoryTest,
    testing::Values(DirectoryCase{ModeConvert, "D:\\CG", "X", "Y", "D:\\CG\\"},
                    DirectoryCase{ModeConvert, "D:\\CG\\", nullptr, nullptr, "D:\\CG\\"},
                    DirectoryCase{ModeConvert, "D:", nullptr, nullptr, "D:\\"},
                    DirectoryCase{ModeConvert, "out/", nullptr, nullptr, "out/"},
                    DirectoryCase{ModeConvert, nullptr, "X", nullptr, ".\\"},
                    DirectoryCase{ModeConvert, "", nullptr, nullptr, ".\\"},  // not the root
                    DirectoryCase{ModeShowGra, "IGNORED", "A:\\", "B:\\W", "A:\\"},
                    DirectoryCase{ModeShowGra, nullptr, "C:\\TEMP", nullptr, "C:\\TEMP\\"},
                    DirectoryCase{ModeShowGra, nullptr, nullptr, "B:\\W", "B:\\W\\"},
                    DirectoryCase{ModeShowGra, nullptr, "", "B:\\W", "B:\\W\\"},
                    DirectoryCase{ModeShowGra, nullptr, "", "", ".\\"},
                    DirectoryCase{ModeShowGra, nullptr, nullptr, nullptr, ".\\"},
                    DirectoryCase{ModeShowPi, "IGNORED", "A:\\", nullptr, ""}));

TEST_F(DriverTest, OutputDirectoryThatLeavesNoRoomIsRefused) {
  std::string too_long(800, 'o');
  // The reset leaves the mode at conversion, so this call takes the directory from the argument;
  // the later one takes it from TMP.
  EXPECT_FALSE(choose_output_directory(too_long.c_str()));
  test_support::set_environment("TMP", too_long.c_str());
  run_settings.mode = ModeShowGra;
  EXPECT_FALSE(choose_output_directory(nullptr));
  // This test uses the plain fixture, which does not clear the environment. The checks above are
  // EXPECTs, so this line is reached even when they fail.
  test_support::set_environment("TMP", nullptr);
  EXPECT_EQ(console_bytes,
            sjis("出力ディレクトリのパスが長すぎます\n出力ディレクトリのパスが長すぎます\n"));
}

// --- CopyBuffer ---------------------------------------------------------------

struct BufferCase {
  const char* name;
  int16_t mode;
  int16_t confirm;
  // Text that parse_decimal turns into bytes.
  const char* heap_limit;  // nullptr: no limit
  uint16_t size;           // 0: no block
};

class CopyBufferTest : public DriverTest, public testing::WithParamInterface<BufferCase> {};

TEST_P(CopyBufferTest, SizeByMode) {
  const BufferCase& c = GetParam();
  run_settings.mode = c.mode;
  run_settings.confirm_each = c.confirm;
  if (c.heap_limit) dos::dos_hooks.heap_limit = dos::parse_decimal(c.heap_limit);
  // A size of 0 in the table stands for a failed allocation, which must leave both fields of the
  // record empty.
  EXPECT_EQ(allocate_copy_buffer(), c.size != 0);
  EXPECT_EQ(copy_buffer.size, c.size);
  EXPECT_EQ(copy_buffer.data != nullptr, c.size != 0);
}

// The limits sit one byte below a size: 2047 refuses 2048 with no second try, 30719 refuses 30720
// but leaves room for 20480, and 20479 refuses both.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyBufferTest,
    testing::Values(BufferCase{"PlainConvert", ModeConvert, 0, nullptr, 2048},
                    BufferCase{"PlainConvertNoSecondTry", ModeConvert, 0, "2047", 0},
                    BufferCase{"ConvertWithK", ModeConvert, 1, nullptr, 30720},
                    BufferCase{"ModeG", ModeShowGra, 0, nullptr, 30720},
                    BufferCase{"ModeD", ModeShowPi, 0, nullptr, 30720},
                    BufferCase{"ModeDFallback", ModeShowPi, 0, "30719", 20480},
                    BufferCase{"ModeDNone", ModeShowPi, 0, "20479", 0}),
    [](const testing::TestParamInfo<BufferCase>& info) { return info.param.name; });

// --- the run as a whole -------------------------------------------------------

struct RunCase {
  const char* name;
  std::vector<const char*> args;
  const char* heap_limit;
  int exit_code;
  const char* console;  // UTF-8, escapes as the program prints them
};

class RunTest : public DriverTest, public testing::WithParamInterface<RunCase> {};

// Compares the whole output, so a message that is extra, missing or out of order fails the case.
TEST_P(RunTest, ConsoleAndExitCode) {
  const RunCase& c = GetParam();
  if (c.heap_limit) dos::dos_hooks.heap_limit = dos::parse_decimal(c.heap_limit);
  EXPECT_EQ(run_mekto(static_cast<int>(c.args.size()), c.args.data()), c.exit_code);
  EXPECT_EQ(console_bytes, sjis(c.console));
}

// Finding nothing still gives exit code 0 and the closing output: a count of 0 in mode C, the
// closing escapes in modes D and G. The out-of-memory cases show no escapes, because the buffer is
// allocated before the set-up is printed; 20000 is below the 20480 fallback, and 2000 below the
// 2048 of a plain conversion.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunTest,
    testing::Values(
        RunCase{"ConvertNothingFound",
                {"no-such-directory-for-mekto/*.GRA"},
                nullptr,
                0,
                "ファイルが見つかりません\n\n 0 個のファイルを変換しました\n"},
        RunCase{"ModeDNothingFound",
                {"/D", "no-such-directory-for-mekto/X"},
                nullptr,
                0,
                "\x1b[2J\x1b[>5h\x1b[>1hファイルが見つかりません\n\x1b[>5l\x1b[>1l"},
        RunCase{"ModeGNothingFound",
                {"-g", "no-such-directory-for-mekto/X"},
                nullptr,
                0,
                "\x1b[2J\x1b[>5h\x1b[>1hファイルが見つかりません\n\x1b[>5l\x1b[>1l"},
        RunCase{"OutOfMemoryInModeD", {"/D", "X"}, "20000", 200, "メモリが足りません。\n"},
        RunCase{"OutOfMemoryInPlainConvert", {"X"}, "2000", 200, "メモリが足りません。\n"}),
    [](const testing::TestParamInfo<RunCase>& info) { return info.param.name; });

TEST_F(DriverTest, TooLongOutputDirectoryEndsTheRunBeforeTheSetUp) {
  std::string directory(900, 'o');
  // A third argument is needed to reach the directory: "/K" is an option, "X" is the pattern, and
  // the next one is the output directory.
  const char* args[] = {"/K", "X", directory.c_str()};
  EXPECT_EQ(run_mekto(3, args), 1);
  EXPECT_EQ(console_bytes, sjis("出力ディレクトリのパスが長すぎます\n"));
  // The buffer was allocated before the directory was refused, so a null pointer here shows that
  // run_mekto released it.
  EXPECT_EQ(copy_buffer.data, nullptr);
}

}  // namespace
