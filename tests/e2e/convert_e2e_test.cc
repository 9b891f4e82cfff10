// The mekto program as a user runs it: command lines, exact console bytes
// (MEKTO_CONSOLE=sjis), the files it writes, its exit codes, and what it does
// when the disk is full or a file or directory may not be read or written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/corpus.h"
#include "support/gra_files.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/test_sjis.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

using test_support::gra;
using test_support::kConvertedLead;
using test_support::lead_then;
using test_support::pi_for;

// The progress line of a plain conversion with a 2048-byte CopyBuffer.
std::string progress(const std::string& in, const std::string& out, size_t body) {
  // Room for the short names used here; snprintf would cut a longer line off at 127 characters
  // rather than overrun.
  char head[128];
  std::snprintf(head, sizeof head, " %-12s -> %-11s : o", in.c_str(), out.c_str());
  // One `o` stands in the head already, and one more follows for each 2048 bytes of body begun:
  // 2872 bytes give (2872 + 2047) / 2048 = 2 more, 2048 give 1, 5000 give 3.
  return head + std::string((body + 2047) / 2048, 'o') + " Over!\n";
}

// The name filled up with spaces to 12 characters, as the messages show it: `A.PI` gets 8. The
// size is unsigned, so without the test a longer name would wrap round to a huge count; such a
// name comes back unchanged.
std::string padded(const std::string& name) {
  return name + std::string(name.size() < 12 ? 12 - name.size() : 0, ' ');
}
// The closing line of a conversion run. It begins with a line feed of its own, so it follows a
// finished line as it is and leaves a blank one between.
std::string count_line(int count) {
  return sjis("\n " + std::to_string(count) + " 個のファイルを変換しました\n");
}
std::string not_found() { return sjis("ファイルが見つかりません\n"); }
std::string cannot_create(const std::string& name) {
  return sjis("ファイル " + padded(name) + " が作成出来ません\n");
}
// Stands on a line of its own. After a progress line broken off by the failure, the tests expect a
// line feed before it.
std::string write_failed(const std::string& name) {
  return sjis("ファイル " + padded(name) + " の書き込みに失敗しました\n");
}
std::string skipped(const std::string& name) {
  return sjis(padded(name) + " : をスキップしました\n");
}
std::string created(const std::string& name) {
  return sjis(" " + padded(name) + " : を作成しました\n");
}

// Clears the screen, then hides the cursor and the function key line; the closing string below
// shows those two again.
const std::string kShowSetUp = "\x1b[2J\x1b[>5h\x1b[>1h";
const std::string kShowClosing = "\x1b[>5l\x1b[>1l";

// The effective user counts, since it decides whether permission bits hold a process back; for
// root they mostly do not.
bool running_as_root() { return ::geteuid() == 0; }

// Gives each test a scratch directory of its own as mekto's current directory, so names in the
// command lines and in the helpers below mean the same files.
class MektoTest : public testing::Test {
 protected:
  // The tests fill this by position, as in {{"/K", "*.GRA"}, "ynY"}, so the order of the fields
  // matters: a new one belongs at the end, with a default.
  struct Run {
    std::vector<std::string> args = {};
    std::string keys = {};                  // standard input
    std::vector<std::string> env = {};      // on top of the defaults
    std::vector<std::string> wrapper = {};  // a command that runs mekto
  };
  e2e::ProgramResult mekto(const Run& run) {
    e2e::ProgramOptions options;
    options.cwd = dir_.string();
    options.stdin_data = run.keys;
    // The names without a value are meant to be absent from the child's environment, so that the
    // caller's own TMP or heap limit does not change a result. A test's settings come after these,
    // as it may set one of the same names.
    options.env = {"MEKTO_CONSOLE=sjis", "MEKTO_SCREEN=none", "TMP", "TEMP", "MEKTO_HEAP_LIMIT"};
    options.env.insert(options.env.end(), run.env.begin(), run.env.end());
    if (run.wrapper.empty()) {
      options.args = run.args;
      return e2e::run_program(MEKTO_BIN, options);
    }
    // The wrapper's first element is the program started; its other elements come first among the
    // arguments, then mekto's path, then mekto's own arguments. The wrapper has to end by running
    // what follows it, as setpriv does after `--` and the shell does with `exec "$@"`.
    options.args.assign(run.wrapper.begin() + 1, run.wrapper.end());
    options.args.push_back(MEKTO_BIN);
    options.args.insert(options.args.end(), run.args.begin(), run.args.end());
    return e2e::run_program(run.wrapper.front(), options);
  }

  fs::path path(const std::string& name) const { return dir_ / name; }
  // Makes the folders on the way too, so writing `out/A.PI` also creates `out`. A file that exists
  // is replaced.
  void write(const std::string& name, const Bytes& bytes) const {
    fs::create_directories(path(name).parent_path());
    std::ofstream(path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }
  // A file that is missing or cannot be opened reads as no bytes, which still fails a comparison
  // with expected content.
  Bytes read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Every entry of a directory, hidden and staged files included.
  std::vector<std::string> entries(const std::string& name = ".") const {
    // A directory iterator promises no order, so the names are sorted before they are compared
    // with a literal list.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path(name)))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // A command that runs mekto as the unprivileged user, when there is one:
  // root may write read-only files and directories.
  std::vector<std::string> as_nobody() {
    // Three answers: an empty wrapper when the tests already run unprivileged, {"skip"} when no
    // unprivileged run is possible, else the command. The caller must look for "skip" before
    // passing the result to mekto(), which would take it for a program's name.
    if (!running_as_root()) return {};
    std::vector<std::string> wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                        "--clear-groups", "--"};
    if (!fs::exists(wrapper[0])) return {"skip"};
    // The scratch directory changes hands before the probe, so that the unprivileged process can
    // work in it. Files that a test writes later still belong to root and need a chown of their
    // own.
    EXPECT_EQ(::chown(dir_.c_str(), 65534, 65534), 0);
    // Without arguments mekto prints its usage and exits with 1, so another code means that it did
    // not start under this user.
    Run probe{{}, "", {}, wrapper};
    if (mekto(probe).exit_code != 1) return {"skip"};  // the binary must run as nobody
    return wrapper;
  }

  test_support::ScratchDir scratch_{"mekto_e2e"};
  // Must stay below `scratch_`: members are initialised in the order of their declaration, and
  // this one reads the other.
  const fs::path dir_ = scratch_.path();
};

// --- the command line -------------------------------------------------------

class UsageTest : public MektoTest, public testing::WithParamInterface<std::vector<std::string>> {};

// A refused command line must leave the directory empty, besides printing the usage on standard
// output and nothing on standard error.
TEST_P(UsageTest, PrintsUsageAndExitsWithOne) {
  e2e::ProgramResult result = mekto({GetParam()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, kUsageText);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Arguments, UsageTest,
                         testing::Values(std::vector<std::string>{}, std::vector<std::string>{"/x"},
                                         std::vector<std::string>{"-?"},
                                         std::vector<std::string>{"/"},
                                         std::vector<std::string>{"/K", "-", "A"}));

// `name` becomes part of the test's name, so it must be unique among the cases and made of letters
// and digits.
struct NoMatchCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;
};

// Found by GoogleTest through the argument's namespace; without it a failing case would be shown
// as the raw bytes of the struct.
void PrintTo(const NoMatchCase& c, std::ostream* os) { *os << c.name; }

class NoMatchTest : public MektoTest, public testing::WithParamInterface<NoMatchCase> {};

TEST_P(NoMatchTest, NotFoundThenClosingOutput) {
  // A file is there, but of another extension: `*` must not match it in modes D and G either.
  write("A.TXT", {1});
  e2e::ProgramResult result = mekto({GetParam().args});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, GetParam().out);
  EXPECT_EQ(entries(), std::vector<std::string>{"A.TXT"});
}

// Finding nothing is no error to the exit code. A conversion still reports its count of 0, and the
// two showing modes still set the screen up and restore it around the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoMatchTest,
    testing::Values(NoMatchCase{"Convert", {"*.GRA"}, not_found() + count_line(0)},
                    NoMatchCase{
                        "MissingDirectory", {"missing/*.GRA", "out"}, not_found() + count_line(0)},
                    NoMatchCase{"BadPattern", {"a\\\\"}, not_found() + count_line(0)},
                    NoMatchCase{"ModeD", {"/D", "*"}, kShowSetUp + not_found() + kShowClosing},
                    NoMatchCase{"ModeG", {"/G", "*"}, kShowSetUp + not_found() + kShowClosing}),
    [](const testing::TestParamInfo<NoMatchCase>& info) { return info.param.name; });

TEST_F(MektoTest, PatternTooLongIsRefused) {
  e2e::ProgramResult result = mekto({{std::string(2000, 'p')}});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, sjis("入力ファイルのパスが長すぎます\n"));
}

TEST_F(MektoTest, OutputDirectoryTooLongIsRefused) {
  // There is a file to convert, so the refusal comes from the directory's length and not from an
  // empty search.
  write("A.GRA", gra(3000, 5));
  e2e::ProgramResult result = mekto({{"*.GRA", std::string(900, 'o')}});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, sjis("出力ディレクトリのパスが長すぎます\n"));
  EXPECT_EQ(entries(), std::vector<std::string>{"A.GRA"});
}

TEST_F(MektoTest, OutOfMemory) {
  write("A.PI", {1});
  e2e::ProgramResult result = mekto({{"/D", "*"}, "", {"MEKTO_HEAP_LIMIT=20000"}});
  EXPECT_EQ(result.exit_code, 200);
  // The whole output is compared, so the message must come without the screen set-up that mode D
  // prints when it gets further.
  EXPECT_EQ(result.out, sjis("メモリが足りません。\n"));
}

// --- conversions ------------------------------------------------------------

TEST_F(MektoTest, ConvertsEveryMatchIntoTheOutputDirectory) {
  // The second argument places the mark. Marks at 5 and 63 lie in the first 64 bytes, so the body
  // counted for the progress line starts at 64; the mark at 100 lies in the second 64, so it
  // starts at 128.
  Bytes a = gra(3000, 100), b = gra(64 + 2048, 5), c = gra(64 + 5000, 63);
  write("A.GRA", a);
  write("B.gra", b);
  write("C.GRA", c);
  write("NOTE.TXT", {1, 2});
  fs::create_directory(path("out"));
  e2e::ProgramResult result = mekto({{"*.GRA", "out"}});
  EXPECT_EQ(result.exit_code, 0);
  // `B.gra` is matched by `*.GRA` in spite of its case and shown in capitals. The three bodies of
  // 2872, 2048 and 5000 bytes add 2, 1 and 3 marks to the line.
  EXPECT_EQ(result.out, progress("A.GRA", "A.PI", 3000 - 128) + progress("B.GRA", "B.PI", 2048) +
                            progress("C.GRA", "C.PI", 5000) + count_line(3));
  EXPECT_EQ(read("out/A.PI"), pi_for(a, 100));
  EXPECT_EQ(read("out/B.PI"), pi_for(b, 5));
  EXPECT_EQ(read("out/C.PI"), lead_then(c, 63));  // a mark at 63 leaves the fields to the body
  EXPECT_EQ(entries("out"), (std::vector<std::string>{"A.PI", "B.PI", "C.PI"}));
  // The input must come through the conversion unchanged.
  EXPECT_EQ(read("A.GRA"), a);
}

TEST_F(MektoTest, DefaultExtensionAndCurrentDirectory) {
  Bytes a = gra(500, 10);
  write("A.GRA", a);
  // The same content under another extension: a count of 1 shows that `A` stood for `A.GRA` alone.
  write("A.TXT", gra(500, 10));
  e2e::ProgramResult result = mekto({{"A"}});
  EXPECT_EQ(result.out, progress("A.GRA", "A.PI", 500 - 64) + count_line(1));
  EXPECT_EQ(read("A.PI"), pi_for(a, 10));
}

TEST_F(MektoTest, DirectoriesWrittenTheDosWay) {
  Bytes a = gra(500, 10);
  write("in/A.GRA", a);
  fs::create_directory(path("out"));
  // Backslashes separate directories here although the host uses slashes, the one at the end of
  // `out\` is accepted, and `*` without an extension finds the GRA file.
  e2e::ProgramResult result = mekto({{"in\\*", "out\\"}});
  EXPECT_EQ(result.out, progress("A.GRA", "A.PI", 500 - 64) + count_line(1));
  EXPECT_EQ(read("out/A.PI"), pi_for(a, 10));
}

TEST_F(MektoTest, ConvertsTheRealPictureBehindAGraBlock) {
  SKIP_WITHOUT_CORPUS();
  // The real coded picture, behind a leading block of 40 bytes that are
  // dropped; its empty dummy comment makes the fixed fields follow at once.
  Bytes real;
  {
    std::ifstream in(std::string(MEKTO_CORPUS_DIR) + "/E004.PI", std::ios::binary);
    real.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The sizes below subtract up to 8 from an unsigned value, so an unreadable or tiny file has to
  // stop the test here.
  ASSERT_GT(real.size(), 100u);
  // The first 2 bytes of the real file give way to 40 filler bytes. A file of 1000 bytes would
  // make an input of 40 + 998 = 1038, with its third byte at offset 40.
  Bytes input(40 + real.size() - 2, 'G');
  std::copy(real.begin() + 2, real.end(), input.begin() + 40);
  write("E004.GRA", input);
  e2e::ProgramResult result = mekto({{"E004"}});
  EXPECT_EQ(result.exit_code, 0);
  const uint8_t header[] = {0x1A, 0x00, 0x00, 0x00, 0x00, 0x04};
  // 20 bytes of new lead, the 6 of the header, then the real file from its byte 8. For 1000 bytes
  // that is 20 + 6 + 992 = 1018: the input's 1038 less the 40 dropped, plus the 20.
  Bytes expected(20 + sizeof header + real.size() - 8);
  std::copy(kConvertedLead, kConvertedLead + 20, expected.begin());
  std::copy(header, header + sizeof header, expected.begin() + 20);
  std::copy(real.begin() + 8, real.end(), expected.begin() + 26);
  EXPECT_EQ(read("E004.PI"), expected);
  // The mark at 40 lies in the first 64 bytes, so the body is the rest of the input.
  EXPECT_EQ(result.out, progress("E004.GRA", "E004.PI", input.size() - 64) + count_line(1));
}

TEST_F(MektoTest, ConvertingPiFilesOntoThemselves) {
  Bytes a = gra(3000, 100);
  write("A.PI", a);
  e2e::ProgramResult result = mekto({{"*.PI"}});
  // Input and output are one file here, so the result is right only if the old content outlives
  // the reading. The progress line names the input `A.GRA` although it was found as `A.PI`.
  EXPECT_EQ(result.out, progress("A.GRA", "A.PI", 3000 - 128) + count_line(1));
  EXPECT_EQ(read("A.PI"), pi_for(a, 100));
  EXPECT_EQ(entries(), std::vector<std::string>{"A.PI"});
}

// --- the walk's reactions -----------------------------------------------------

TEST_F(MektoTest, SkippedFirstFileEndsTheRun) {
  // One byte under the limit of /S1000. `B.GRA` is large enough, but a skip of the first file ends
  // the run before it is reached.
  write("A.GRA", gra(999, 5));
  write("B.GRA", gra(2000, 5));
  e2e::ProgramResult result = mekto({{"/S1000", "*.GRA"}});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, skipped("A.GRA") + count_line(0));
  EXPECT_EQ(entries(), (std::vector<std::string>{"A.GRA", "B.GRA"}));
}

TEST_F(MektoTest, SkippedLaterFileIsPassedOver) {
  // Exactly 1000 bytes are enough: the limit itself is not skipped. Once a first file has been
  // converted, a later skip costs that file alone.
  Bytes a = gra(1000, 5), c = gra(2000, 5);
  write("A.GRA", a);
  write("B.GRA", gra(999, 5));
  write("C.GRA", c);
  e2e::ProgramResult result = mekto({{"/s1000", "*.GRA"}});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, progress("A.GRA", "A.PI", 1000 - 64) + skipped("B.GRA") +
                            progress("C.GRA", "C.PI", 2000 - 64) + count_line(2));
  EXPECT_EQ(entries(), (std::vector<std::string>{"A.GRA", "A.PI", "B.GRA", "C.GRA", "C.PI"}));
}

TEST_F(MektoTest, NotSupportedFirstFileEndsTheRun) {
  // The whole file is its first 64 bytes, with no body after them. As with a skipped first file,
  // the run ends and `B.GRA` stays unconverted.
  write("A.GRA", gra(64, 10));
  write("B.GRA", gra(2000, 5));
  e2e::ProgramResult result = mekto({{"*.GRA"}});
  EXPECT_EQ(result.out, sjis("A.GRA        : には対応していません\n") + count_line(0));
  EXPECT_EQ(entries(), (std::vector<std::string>{"A.GRA", "B.GRA"}));
}

TEST_F(MektoTest, ConfirmedFilesStayAndRefusedOnesGo) {
  write("A.GRA", gra(3000, 5));
  write("B.GRA", gra(3000, 5));
  write("C.GRA", gra(3000, 5));
  // One key answers each question: `y` and `Y` keep the file made, `n` removes it again. The
  // questions' own text is not spelt out here, so the output is searched for parts instead of
  // compared whole.
  e2e::ProgramResult result = mekto({{"/K", "*.GRA"}, "ynY"});
  EXPECT_EQ(result.exit_code, 0);
  std::string out = result.out;
  EXPECT_NE(out.find(created("A.PI")), std::string::npos);
  EXPECT_EQ(out.find(created("B.PI")), std::string::npos);
  EXPECT_NE(out.find(created("C.PI")), std::string::npos);
  EXPECT_EQ(out.find(" Over!"), std::string::npos);  // no progress line under K
  EXPECT_TRUE(out.ends_with(count_line(2))) << out;
  EXPECT_EQ(entries(), (std::vector<std::string>{"A.GRA", "A.PI", "B.GRA", "C.GRA", "C.PI"}));
}

TEST_F(MektoTest, EscapeAtALaterQuestionEndsTheProgram) {
  write("A.GRA", gra(3000, 5));
  write("B.GRA", gra(3000, 5));
  write("C.GRA", gra(3000, 5));
  // The hexadecimal escape ends before `y`, which is no hexadecimal digit; a letter from a to f
  // there would be taken into it. The last key is left over, as no third question comes.
  e2e::ProgramResult result = mekto({{"/K", "*.GRA"}, "y\x1by"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out.find(count_line(1)), std::string::npos);  // no closing output
  // `B.PI` was already made when its question was asked, and Escape, unlike `n`, leaves it in
  // place.
  EXPECT_EQ(entries(), (std::vector<std::string>{"A.GRA", "A.PI", "B.GRA", "B.PI", "C.GRA"}));
}

TEST_F(MektoTest, ModeGShowsAndDeletesTheTemporaryFile) {
  write("A.GRA", gra(3000, 5));
  fs::create_directory(path("tmp"));
  // The key ends the wait at the picture. With TMP set, the converted file is made in that
  // directory and must be gone afterwards.
  e2e::ProgramResult result = mekto({{"/G", "A"}, "x", {"TMP=" + path("tmp").string()}});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(result.out.starts_with(kShowSetUp)) << result.out;
  EXPECT_TRUE(result.out.ends_with(kShowClosing)) << result.out;
  EXPECT_TRUE(entries("tmp").empty());
  EXPECT_EQ(entries(), (std::vector<std::string>{"A.GRA", "tmp"}));
}

TEST_F(MektoTest, ModeGEndsTheProgramAfterTheSecondPicture) {
  write("A.GRA", gra(3000, 5));
  write("B.GRA", gra(3000, 5));
  write("C.GRA", gra(3000, 5));
  // TMP is absent here, so TEMP names the directory, with a slash at its end. Two keys serve two
  // pictures, and the third file is not shown.
  e2e::ProgramResult result = mekto({{"/G", "*"}, "ab", {"TEMP=" + dir_.string() + "/"}});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(result.out.ends_with(kShowClosing));  // cursor and key line stay hidden
  // Ending early must not leave a temporary file behind, though the closing output is missing.
  EXPECT_EQ(entries(), (std::vector<std::string>{"A.GRA", "B.GRA", "C.GRA"}));
}

// --- faults -------------------------------------------------------------------

// Runs mekto with a file size limit of 16 blocks (8 or 16 KB, by the shell)
// and SIGXFSZ ignored, so a write past it fails as on a full disk.
const std::vector<std::string> kSmallDisk = {"/bin/sh", "-c",
                                             "trap '' XFSZ; ulimit -f 16 && exec \"$@\"", "sh"};

// The wrapper's last `sh` becomes the script's $0, so that "$@" is mekto and its arguments. An
// ignored signal stays ignored through exec, which carries the trap over to mekto.
TEST_F(MektoTest, FullDiskLeavesNoPartialFileAndKeepsTheOldOne) {
  write("A.GRA", gra(100000, 5));
  write("out/A.PI", {'o', 'l', 'd'});
  e2e::ProgramResult result = mekto({{"*.GRA", "out"}, "", {}, kSmallDisk});
  EXPECT_EQ(result.exit_code, 0);
  std::string start = " A.GRA        -> A.PI        : o";
  // Only the start is compared, because the number of marks printed before the failure depends on
  // the shell's block size.
  EXPECT_TRUE(result.out.starts_with(start)) << result.out;
  EXPECT_TRUE(result.out.ends_with("\n" + write_failed("A.PI") + count_line(0))) << result.out;
  EXPECT_EQ(result.out.find(" Over!"), std::string::npos);
  EXPECT_EQ(entries("out"), std::vector<std::string>{"A.PI"});
  // The old content shows that the failed write did not go to the target itself.
  EXPECT_EQ(read("out/A.PI"), (Bytes{'o', 'l', 'd'}));
}

// Also with SIGXFSZ left as the caller had it: mekto ignores the signal
// itself, so the write fails as on a full disk instead of the run being
// killed with its staged file left behind.
TEST_F(MektoTest, FullDiskOnALaterFilePassesItOver) {
  // Without the trap the signal would by default kill the process at the limit.
  const std::vector<std::string> limit_only = {"/bin/sh", "-c", "ulimit -f 16 && exec \"$@\"",
                                               "sh"};
  for (const std::vector<std::string>& small_disk : {kSmallDisk, limit_only}) {
    SCOPED_TRACE(small_disk[2]);
    // The second round must not find the first round's results, which could hide a conversion that
    // failed.
    fs::remove_all(path("out"));
    Bytes a = gra(3000, 5), c = gra(2000, 5);
    write("A.GRA", a);
    // Far above the limit of 8 or 16 KB, while the other two results stay below it. The limit
    // holds for the shell and mekto, not for this write by the test.
    write("B.GRA", gra(100000, 5));
    write("C.GRA", c);
    fs::create_directory(path("out"));
    e2e::ProgramResult result = mekto({{"*.GRA", "out/"}, "", {}, small_disk});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.out.starts_with(progress("A.GRA", "A.PI", 3000 - 64))) << result.out;
    // The line feed ends B's broken progress line; the next file's line must follow the message at
    // once.
    EXPECT_NE(result.out.find("\n" + write_failed("B.PI") + progress("C.GRA", "C.PI", 2000 - 64)),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(result.out.ends_with(count_line(2)));
    EXPECT_EQ(entries("out"), (std::vector<std::string>{"A.PI", "C.PI"}));
    EXPECT_EQ(read("out/A.PI"), pi_for(a, 5));
    EXPECT_EQ(read("out/C.PI"), pi_for(c, 5));
  }
}

TEST_F(MektoTest, MissingOutputDirectory) {
  write("A.GRA", gra(3000, 5));
  // The directory is not created on the user's behalf, and the failure leaves the exit code at 0.
  e2e::ProgramResult result = mekto({{"*.GRA", "missing"}});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, cannot_create("A.PI") + count_line(0));
  EXPECT_EQ(entries(), std::vector<std::string>{"A.GRA"});
}

TEST_F(MektoTest, ReadOnlyTargetIsKept) {
  write("A.GRA", gra(3000, 5));
  write("out/A.PI", {'o', 'l', 'd'});
  fs::permissions(path("out/A.PI"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // No wrapper and no skip: the file must be kept under root too, whom the permission bits would
  // not stop, and although the directory around it is writable.
  e2e::ProgramResult result = mekto({{"*.GRA", "out"}});
  EXPECT_EQ(result.out, cannot_create("A.PI") + count_line(0));
  EXPECT_EQ(read("out/A.PI"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(entries("out"), std::vector<std::string>{"A.PI"});
}

TEST_F(MektoTest, ReadOnlyOutputDirectory) {
  // Comes before the files are made, since it hands over the scratch directory and needs mekto to
  // run once.
  std::vector<std::string> wrapper = as_nobody();
  if (!wrapper.empty() && wrapper[0] == "skip") GTEST_SKIP() << "no unprivileged user to run as";
  write("A.GRA", gra(3000, 5));
  fs::create_directory(path("out"));
  // Made by root just now, so both are given to the user that mekto runs as; otherwise that user
  // would meet the permissions for others, not the owner's set below.
  if (running_as_root()) {
    EXPECT_EQ(::chown(path("A.GRA").c_str(), 65534, 65534), 0);
    EXPECT_EQ(::chown(path("out").c_str(), 65534, 65534), 0);
  }
  // Reading and entering stay allowed, so it is the creation of a file that fails, and the check
  // of the entries below still works.
  fs::permissions(path("out"), fs::perms::owner_read | fs::perms::owner_exec);
  e2e::ProgramResult result = mekto({{"*.GRA", "out"}, "", {}, wrapper});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, cannot_create("A.PI") + count_line(0));
  EXPECT_TRUE(entries("out").empty());
}

TEST_F(MektoTest, UnreadableInput) {
  std::vector<std::string> wrapper = as_nobody();
  if (!wrapper.empty() && wrapper[0] == "skip") GTEST_SKIP() << "no unprivileged user to run as";
  write("A.GRA", gra(3000, 5));
  if (running_as_root()) {
    EXPECT_EQ(::chown(path("A.GRA").c_str(), 65534, 65534), 0);
  }
  // The name can still be found, since that takes rights to the directory only; opening the file
  // fails even for its owner.
  fs::permissions(path("A.GRA"), fs::perms::none);
  e2e::ProgramResult result = mekto({{"*.GRA"}, "", {}, wrapper});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, sjis("ファイル A.GRA        が開けません\n") + count_line(0));
  EXPECT_EQ(entries(), std::vector<std::string>{"A.GRA"});
}

class PlantedLinkTest : public MektoTest, public testing::WithParamInterface<const char*> {};

TEST_P(PlantedLinkTest, DoesNotRedirectModeG) {
  write("A.GRA", gra(3000, 5));
  write("victim", {'k', 'e', 'e', 'p'});
  fs::create_directory(path("tmp"));
  // A view file opened under this name would write through the link into `victim`, and deleting it
  // afterwards would remove the link. The checks below cover both.
  fs::create_symlink(path("victim"), path("tmp") / GetParam());
  e2e::ProgramResult result = mekto({{"/G", "*.GRA"}, "x", {"TMP=" + path("tmp").string()}});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read("victim"), (Bytes{'k', 'e', 'e', 'p'}));
  // Neither link is the viewer's: its file has a name no one can foresee.
  EXPECT_EQ(entries("tmp"), std::vector<std::string>{GetParam()});
  EXPECT_TRUE(fs::is_symlink(path("tmp") / GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Names, PlantedLinkTest, testing::Values("A.PI", ".mekto-view-A.PI"));

// A file that another user made in a shared TMP under a name that a view
// file could have: the view neither stops nor replaces or deletes it.
TEST_F(MektoTest, ModeGLeavesAnotherUsersFileInTmpAlone) {
  write("A.GRA", gra(3000, 5));
  write("tmp/.mekto-view-A.PI", {'t', 'h', 'e', 'i', 'r', 's'});
  // Set up like a shared temporary directory: anyone may create files, but the sticky bit keeps
  // ordinary users from deleting or renaming those of others.
  fs::permissions(path("tmp"), fs::perms::all | fs::perms::sticky_bit);
  // Giving a file away takes root. In other runs it stays the user's own and is just read-only.
  if (running_as_root()) {
    EXPECT_EQ(::chown(path("tmp/.mekto-view-A.PI").c_str(), 65534, 65534), 0);
  }
  fs::permissions(path("tmp/.mekto-view-A.PI"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The inode and owner are kept for comparison: a file deleted and made again with the same bytes
  // would pass the check of its content but differ here.
  struct stat before;
  ASSERT_EQ(::stat(path("tmp/.mekto-view-A.PI").c_str(), &before), 0);
  e2e::ProgramResult result = mekto({{"/G", "A"}, "x", {"TMP=" + path("tmp").string()}});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out.find(cannot_create("A.PI")), std::string::npos) << result.out;
  EXPECT_TRUE(result.out.ends_with(kShowClosing)) << result.out;
  EXPECT_EQ(entries("tmp"), std::vector<std::string>{".mekto-view-A.PI"});
  EXPECT_EQ(read("tmp/.mekto-view-A.PI"), (Bytes{'t', 'h', 'e', 'i', 'r', 's'}));
  struct stat after;
  ASSERT_EQ(::stat(path("tmp/.mekto-view-A.PI").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, before.st_uid);
}

TEST_F(MektoTest, ModeGKeepsTheUsersFileOfTheSameName) {
  write("A.GRA", gra(3000, 5));
  write("A.PI", {'m', 'i', 'n', 'e'});
  e2e::ProgramResult result = mekto({{"/G", "A"}, "x"});  // TMP unset: the current directory
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read("A.PI"), (Bytes{'m', 'i', 'n', 'e'}));
  // The view file shared this directory with `A.PI`, so it must have had another name, and it must
  // be gone.
  EXPECT_EQ(entries(), (std::vector<std::string>{"A.GRA", "A.PI"}));
}

}  // namespace
