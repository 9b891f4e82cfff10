// The real program and its output folder: the separator it puts between a
// directory and a name always separates, two /K runs that write the same
// name into one folder (or a /K run and a plain one) never lose the user's
// file and leave no hidden file behind, and a sticky shared folder leaves
// no kept-aside link. The two runs are real processes whose answers are
// given in a fixed order through their key pipes; every wait is for text
// that the child prints before it waits for its key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/file_bytes.h"
#include "support/gra_files.h"
#include "support/mekto_console.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/test_sjis.h"

extern char** environ;

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

using test_support::count_line;
using test_support::entries;
using test_support::padded;
using test_support::question;
using test_support::read_file;
using test_support::write_file;

const std::vector<std::string> kEnvironment = {"MEKTO_CONSOLE=sjis", "MEKTO_SCREEN=none", "TMP",
                                               "TEMP", "MEKTO_HEAP_LIMIT"};

// mekto in `cwd` with its keys on a pipe that the test writes, standard
// output and standard error in files beside `cwd`.
class KeyedRun {
 public:
  KeyedRun(const fs::path& cwd, const std::vector<std::string>& args)
      : out_(cwd.string() + ".out"), err_(cwd.string() + ".err") {
    std::vector<std::string> environment = e2e::child_environment(kEnvironment);
    std::vector<char*> envp = e2e::c_strings(environment);
    std::vector<std::string> arguments = e2e::program_arguments(MEKTO_BIN, args);
    std::vector<char*> argv = e2e::c_strings(arguments);
    int keys[2];
    if (::pipe2(keys, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::dup2(keys[0], 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(keys[0]);
    keys_ = keys[1];
  }
  KeyedRun(const KeyedRun&) = delete;
  KeyedRun& operator=(const KeyedRun&) = delete;
  ~KeyedRun() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (keys_ >= 0) ::close(keys_);
    ::unlink(out_.c_str());
    ::unlink(err_.c_str());
  }

  std::string out() const { return e2e::read_whole_file(out_); }
  std::string err() const { return e2e::read_whole_file(err_); }

  // True once standard output holds `text`; false when the child ended or
  // 30 s went by first.
  bool wait_for(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (out().find(text) != std::string::npos) return true;
      if (ended()) return out().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  void keys(const std::string& keys) {
    ASSERT_EQ(::write(keys_, keys.data(), keys.size()), ssize_t(keys.size()));
  }
  void signal(int number) { ::kill(pid_, number); }
  // The exit code (128 + signal); -1 after 30 s.
  int finish() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ended()) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

 private:
  bool ended() {
    if (!done_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) done_ = true;
    return done_;
  }
  std::string out_, err_;
  pid_t pid_ = -1;
  int keys_ = -1;
  int status_ = 0;
  bool done_ = false;
};

class OutputFolderTest : public testing::Test {
 protected:
  e2e::ProgramResult mekto(const std::vector<std::string>& args,
                           const std::vector<std::string>& env = {},
                           const std::vector<std::string>& wrapper = {}) {
    e2e::ProgramOptions options;
    options.cwd = dir_.string();
    options.env = kEnvironment;
    options.env.insert(options.env.end(), env.begin(), env.end());
    if (wrapper.empty()) {
      options.args = args;
      return e2e::run_program(MEKTO_BIN, options);
    }
    options.args.assign(wrapper.begin() + 1, wrapper.end());
    options.args.push_back(MEKTO_BIN);
    options.args.insert(options.args.end(), args.begin(), args.end());
    return e2e::run_program(wrapper.front(), options);
  }

  test_support::ScratchDir scratch_{"mekto_output_folder"};
  const fs::path dir_ = scratch_.path();
};

// ------------------------------------------------- the separator it appends

struct SeparatorCase {
  const char* name;
  std::string directory;  // as typed: the output directory, or TMP in mode G
  bool mode_g;
  // Where the new file lands, relative to the test folder; empty: inside
  // `directory` as SUNSET.PI.
  std::string lands_at;
};

void PrintTo(const SeparatorCase& c, std::ostream* os) { *os << c.name; }

class SeparatorTest : public OutputFolderTest, public testing::WithParamInterface<SeparatorCase> {};

// A directory whose name ends in a byte that Shift-JIS reads as a lead byte
// still gets its file: the "\\" that mekto adds is no second byte. A name
// whose own last byte is a Shift-JIS second byte 0x5C (表) is read as it
// always was: that byte is no separator, so the file lands beside it.
TEST_P(SeparatorTest, FileLandsInTheDirectory) {
  const SeparatorCase& c = GetParam();
  const Bytes input = test_support::gra(5000, 5);
  write_file(dir_ / "SUNSET.GRA", input);
  fs::create_directory(dir_ / c.directory);
  const e2e::ProgramResult result =
      c.mode_g ? mekto({"/G", "SUNSET"}, {"TMP=" + c.directory}) : mekto({"SUNSET", c.directory});
  EXPECT_EQ(result.exit_code, 0);
  if (c.mode_g) {
    EXPECT_EQ(result.out.find(sjis("作成出来ません")), std::string::npos) << result.out;
    EXPECT_TRUE(entries(dir_ / c.directory).empty()) << "the view file is removed";
    EXPECT_EQ(entries(dir_), (std::vector<std::string>{"SUNSET.GRA", c.directory}));
    return;
  }
  EXPECT_TRUE(result.out.ends_with(count_line(1))) << result.out;
  const fs::path landed = c.lands_at.empty() ? dir_ / c.directory / "SUNSET.PI" : dir_ / c.lands_at;
  EXPECT_EQ(read_file(landed), test_support::pi_for(input, 5));
  std::vector<std::string> expected = {"SUNSET.GRA", c.directory};
  if (!c.lands_at.empty()) expected.push_back(c.lands_at);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(dir_), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SeparatorTest,
    testing::Values(SeparatorCase{"EucJp", "\xB2\xE8\xC1\xFC", false, ""},    // 画像 in EUC-JP
                    SeparatorCase{"Latin1", "caf\xE9", false, ""},            // café in Latin-1
                    SeparatorCase{"EucJpTmp", "\xB2\xE8\xC1\xFC", true, ""},  // TMP in mode G
                    SeparatorCase{"ShiftJisTrail5C", "\x95\x5C", false,
                                  "\x95\x5CSUNSET.PI"}),  // 表
    [](const testing::TestParamInfo<SeparatorCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------ two runs, one folder

// Answers: 'y', 'n', or 'T' for SIGTERM at the question.
struct TwoRunsCase {
  const char* name;
  bool original;       // out/X.PI exists before the runs
  char first_answer;   // of run A, which converts first
  char second_answer;  // of run B, which converts over A's new file
  bool a_answers_first;
  char left;  // out/X.PI afterwards: 'o' the original, 'a' or 'b' a run's file, 0 none
  bool original_kept_aside;  // the original left under A's hidden name, with A's line naming it
};

void PrintTo(const TwoRunsCase& c, std::ostream* os) { *os << c.name; }

class TwoRunsTest : public OutputFolderTest, public testing::WithParamInterface<TwoRunsCase> {};

TEST_P(TwoRunsTest, KeepTheOriginalOrAConfirmedFile) {
  const TwoRunsCase& c = GetParam();
  const Bytes original = {'m', 'i', 'n', 'e'};
  const Bytes gra_a = test_support::gra(3000, 5), gra_b = test_support::gra(4000, 5);
  for (const char* folder : {"a", "b", "out"}) fs::create_directory(dir_ / folder);
  write_file(dir_ / "a" / "X.GRA", gra_a);
  write_file(dir_ / "b" / "X.GRA", gra_b);
  if (c.original) write_file(dir_ / "out" / "X.PI", original);

  KeyedRun a(dir_ / "a", {"/K", "X", "../out"});
  ASSERT_TRUE(a.wait_for(question("X.PI")));
  KeyedRun b(dir_ / "b", {"/K", "X", "../out"});
  ASSERT_TRUE(b.wait_for(question("X.PI")));
  auto answer = [](KeyedRun& run, char key) {
    if (key == 'T') {
      run.signal(SIGTERM);
      EXPECT_EQ(run.finish(), 130);
    } else {
      run.keys(std::string(1, key));
      EXPECT_EQ(run.finish(), 0);
    }
  };
  if (c.a_answers_first) {
    answer(a, c.first_answer);
    answer(b, c.second_answer);
  } else {
    answer(b, c.second_answer);
    answer(a, c.first_answer);
  }

  std::vector<std::string> names = entries(dir_ / "out");
  std::string kept_aside;
  for (const std::string& name : names)
    if (name[0] == '.') kept_aside = name;
  if (c.original_kept_aside) {
    ASSERT_FALSE(kept_aside.empty());
    EXPECT_EQ(read_file(dir_ / "out" / kept_aside), original);
    EXPECT_NE(a.err().find(kept_aside), std::string::npos) << a.err();
    names.erase(std::find(names.begin(), names.end(), kept_aside));
  } else {
    EXPECT_EQ(a.err() + b.err(), "");
  }
  if (c.left == 0) {
    EXPECT_TRUE(names.empty()) << names.front();
    return;
  }
  EXPECT_EQ(names, std::vector<std::string>{"X.PI"});
  const Bytes expected =
      c.left == 'o' ? original : test_support::pi_for(c.left == 'a' ? gra_a : gra_b, 5);
  EXPECT_EQ(read_file(dir_ / "out" / "X.PI"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, TwoRunsTest,
    testing::Values(TwoRunsCase{"NoNoAFirst", true, 'n', 'n', true, 'o', false},
                    TwoRunsCase{"NoNoBFirst", true, 'n', 'n', false, 'o', false},
                    TwoRunsCase{"NoYesAFirst", true, 'n', 'y', true, 'b', false},
                    // B confirmed its file over A's; A refused its own, which
                    // is gone: the original stays aside, named.
                    TwoRunsCase{"NoYesBFirst", true, 'n', 'y', false, 'b', true},
                    TwoRunsCase{"YesNoAFirst", true, 'y', 'n', true, 'a', false},
                    TwoRunsCase{"YesNoBFirst", true, 'y', 'n', false, 'a', false},
                    TwoRunsCase{"InterruptNoAFirst", true, 'T', 'n', true, 'o', false},
                    TwoRunsCase{"NoInterruptBFirst", true, 'n', 'T', false, 'o', false},
                    TwoRunsCase{"NoNoAFirstNoOriginal", false, 'n', 'n', true, 0, false},
                    TwoRunsCase{"NoNoBFirstNoOriginal", false, 'n', 'n', false, 0, false},
                    TwoRunsCase{"NoYesAFirstNoOriginal", false, 'n', 'y', true, 'b', false},
                    TwoRunsCase{"NoYesBFirstNoOriginal", false, 'n', 'y', false, 'b', false},
                    TwoRunsCase{"YesNoAFirstNoOriginal", false, 'y', 'n', true, 'a', false}),
    [](const testing::TestParamInfo<TwoRunsCase>& info) { return std::string(info.param.name); });

// A plain conversion of the same name while a /K run asks: the answer N
// leaves the plain run's file in place, and an original under the /K run's
// hidden name, with a line that names it.
TEST_F(OutputFolderTest, AnswerNLeavesAPlainRunsFileInPlace) {
  const Bytes original = {'m', 'i', 'n', 'e'};
  const Bytes gra_a = test_support::gra(3000, 5), gra_p = test_support::gra(4000, 5);
  for (const char* folder : {"a", "p"}) fs::create_directory(dir_ / folder);
  write_file(dir_ / "a" / "X.GRA", gra_a);
  write_file(dir_ / "p" / "X.GRA", gra_p);
  for (bool with_original : {false, true}) {
    SCOPED_TRACE(with_original ? "an original" : "no original");
    fs::remove_all(dir_ / "out");
    fs::create_directory(dir_ / "out");
    if (with_original) write_file(dir_ / "out" / "X.PI", original);
    KeyedRun a(dir_ / "a", {"/K", "X", "../out"});
    ASSERT_TRUE(a.wait_for(question("X.PI")));
    e2e::ProgramOptions plain;
    plain.cwd = (dir_ / "p").string();
    plain.env = kEnvironment;
    plain.args = {"X", "../out"};
    ASSERT_EQ(e2e::run_program(MEKTO_BIN, plain).exit_code, 0);
    a.keys("n");
    EXPECT_EQ(a.finish(), 0);
    EXPECT_EQ(read_file(dir_ / "out" / "X.PI"), test_support::pi_for(gra_p, 5));
    const std::vector<std::string> names = entries(dir_ / "out");
    if (!with_original) {
      EXPECT_EQ(names, std::vector<std::string>{"X.PI"});
      EXPECT_EQ(a.err(), "");
      continue;
    }
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(read_file(dir_ / "out" / names[0]), original);
    EXPECT_EQ(a.err(),
              "mekto: ../out/X.PI is no longer the file this run made; the file it held "
              "before is kept as ../out/" +
                  names[0] + "\n");
  }
}

// ------------------------------------------------------- sticky shared folder

// A /K run in a sticky shared folder (a shared temporary folder) over another user's writable
// X.PI: the rename is refused, "write failed" is reported, and neither the
// new file nor a second link to X.PI stays behind (the run's user could not
// remove such a link).
TEST_F(OutputFolderTest, StickyFolderKeepsNoLinkAside) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  const std::vector<std::string> wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups", "--"};
  if (!fs::exists(wrapper[0])) GTEST_SKIP() << "no setpriv to run as nobody";
  fs::permissions(dir_, fs::perms::all);
  write_file(dir_ / "X.GRA", test_support::gra(3000, 5));
  fs::create_directory(dir_ / "shared");
  fs::permissions(dir_ / "shared", fs::perms::all | fs::perms::sticky_bit);
  const Bytes theirs = {'t', 'h', 'e', 'i', 'r', 's'};
  write_file(dir_ / "shared" / "X.PI", theirs);
  fs::permissions(dir_ / "shared" / "X.PI", fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::group_write |
                                                fs::perms::others_read | fs::perms::others_write);
  if (mekto({}, {}, wrapper).exit_code != 1)
    GTEST_SKIP() << "the program cannot run as nobody here";
  const e2e::ProgramResult result = mekto({"/K", "X", "shared"}, {}, wrapper);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out,
            sjis("ファイル " + padded("X.PI") + " の書き込みに失敗しました\n") + count_line(0));
  EXPECT_EQ(entries(dir_ / "shared"), std::vector<std::string>{"X.PI"});
  EXPECT_EQ(read_file(dir_ / "shared" / "X.PI"), theirs);
}

}  // namespace
