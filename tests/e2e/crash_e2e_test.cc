// The real program stopped where nothing cleans up after it: a run traced
// system call by system call is killed with SIGKILL at each step of /K,
// and the next run into the folder must put the original back and say what
// it did; and an input cut while the kernel copies it is a failed write,
// never a converted file. The tracer stops the child at each call, so
// every kill and every cut falls at one exact place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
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
using test_support::read_file;
using test_support::write_file;

const std::vector<std::string> kEnvironment = {"MEKTO_CONSOLE=sjis", "MEKTO_SCREEN=none", "TMP",
                                               "TEMP", "MEKTO_HEAP_LIMIT"};

// The calls that the steps of a conversion are made of.
enum class Call { kCreate, kCopy, kLink, kRename, kUnlink, kKey, kOther };

Call call_of(const __ptrace_syscall_info& info) {
  const uint64_t* a = info.entry.args;
  switch (info.entry.nr) {
#ifdef SYS_open
    case SYS_open: return a[1] & O_CREAT ? Call::kCreate : Call::kOther;
#endif
    case SYS_openat: return a[2] & O_CREAT ? Call::kCreate : Call::kOther;
    case SYS_copy_file_range: return Call::kCopy;
#ifdef SYS_link
    case SYS_link:
#endif
    case SYS_linkat: return Call::kLink;
#ifdef SYS_rename
    case SYS_rename:
#endif
#ifdef SYS_renameat
    case SYS_renameat:
#endif
    case SYS_renameat2: return Call::kRename;
#ifdef SYS_unlink
    case SYS_unlink:
#endif
    case SYS_unlinkat: return Call::kUnlink;
    case SYS_read: return a[0] == 0 ? Call::kKey : Call::kOther;
    default: return Call::kOther;
  }
}

// What becomes of the child at a call's entry (`exit` false) or exit (with
// its result): it goes on, it is killed there and then, or it runs on
// untraced (as it must to end by itself under the leak checker, which
// traces the program itself).
enum class Then { kGoOn, kKill, kLetGo };
using Stop = std::function<Then(Call call, bool exit, int64_t result)>;

struct TracedResult {
  bool untraceable = false;  // the system refused to trace the child
  bool killed = false;
  int exit_code = -1;
  std::string out;
};

// mekto in `cwd` with `keys` on standard input, traced: `stop` sees every
// system call, and may act (cut a file) or end the run.
TracedResult traced_mekto(const fs::path& cwd, const std::vector<std::string>& args,
                          const std::string& keys, const Stop& stop) {
  TracedResult result;
  std::vector<std::string> environment = e2e::child_environment(kEnvironment);
  std::vector<char*> envp = e2e::c_strings(environment);
  std::vector<std::string> arguments = e2e::program_arguments(MEKTO_BIN, args);
  std::vector<char*> argv = e2e::c_strings(arguments);
  const std::string out_path = cwd.string() + ".out";
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return result;
  if (::write(input[1], keys.data(), keys.size()) != ssize_t(keys.size())) return result;
  ::close(input[1]);
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open("/dev/null", O_WRONLY);
    if (out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(input[0], 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
    ::raise(SIGSTOP);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(input[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
    result.untraceable = WIFEXITED(status) && WEXITSTATUS(status) == 125;
    return result;
  }
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  Call current = Call::kOther;
  int deliver = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, child, nullptr, deliver) != 0) break;
    deliver = 0;
    if (::waitpid(child, &status, 0) != child) break;
    if (WIFEXITED(status)) {
      result.exit_code = WEXITSTATUS(status);
      break;
    }
    if (WIFSIGNALED(status)) {
      result.exit_code = 128 + WTERMSIG(status);
      break;
    }
    const int signal_number = WSTOPSIG(status);
    if (signal_number == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      ::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info);
      const bool exit = info.op == PTRACE_SYSCALL_INFO_EXIT;
      if (!exit) current = call_of(info);
      const Then then = stop(current, exit, exit ? info.exit.rval : 0);
      if (then == Then::kKill) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        result.killed = true;
        break;
      }
      if (then == Then::kLetGo) {
        ::ptrace(PTRACE_DETACH, child, nullptr, 0);
        ::waitpid(child, &status, 0);
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
    } else if (signal_number != SIGTRAP) {
      deliver = signal_number;  // the program's own signals go on to it
    }
  }
  result.out = e2e::read_whole_file(out_path);
  ::unlink(out_path.c_str());
  return result;
}

// Kills at the `nth` call of a kind, at its entry (nothing of it done) or
// its exit (all of it done).
struct Step {
  Call call;
  int nth;
  bool after;
};

Stop stop_at(const Step& step) {
  auto seen = std::make_shared<int>(0);
  return [step, seen](Call call, bool exit, int64_t) {
    if (call != step.call) return Then::kGoOn;
    if (!exit) ++*seen;
    return *seen == step.nth && exit == step.after ? Then::kKill : Then::kGoOn;
  };
}

class CrashTest : public testing::Test {
 protected:
  e2e::ProgramResult mekto(const fs::path& cwd, const std::vector<std::string>& args) {
    e2e::ProgramOptions options;
    options.cwd = cwd.string();
    options.env = kEnvironment;
    options.args = args;
    return e2e::run_program(MEKTO_BIN, options);
  }
  test_support::ScratchDir scratch_{"mekto_crash"};
  const fs::path dir_ = scratch_.path();
};

// What the next run says about a leftover, as the case names it: the
// original back ("restored"), left beside a newer file ("left"), or one of
// the hidden names removed ("removed old", "removed A" for the staged name,
// "removed B" for the second staged name made at the commit).
struct CrashCase {
  const char* name;
  bool original;  // out/X.PI before the run
  char answer;
  Step step;
  bool new_file_stays;  // out/X.PI afterwards: the new file, else the original (or none)
  std::vector<std::string> lines;
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class KilledRunTest : public CrashTest, public testing::WithParamInterface<CrashCase> {};

TEST_P(KilledRunTest, TheNextRunPutsItRight) {
  const CrashCase& c = GetParam();
  // Large enough that the kernel copies its body.
  const Bytes x = test_support::gra(300000, 5), y = test_support::gra(3000, 5);
  const Bytes original = {'m', 'i', 'n', 'e'};
  fs::create_directories(dir_ / "in");
  fs::create_directories(dir_ / "out");
  write_file(dir_ / "in" / "X.GRA", x);
  write_file(dir_ / "in" / "Y.GRA", y);
  if (c.original) write_file(dir_ / "out" / "X.PI", original);

  const TracedResult killed =
      traced_mekto(dir_ / "in", {"/K", "X", "../out"}, std::string(1, c.answer), stop_at(c.step));
  if (killed.untraceable)
    GTEST_SKIP() << "this system does not let a test trace its child (ptrace)";
  ASSERT_TRUE(killed.killed) << "the step never came; exit " << killed.exit_code;

  // The hidden names the dead run left: its kept-aside file, the staged
  // name that file came from (A), and any other staged name (B).
  std::string old_name, a, b;
  for (const std::string& name : entries(dir_ / "out"))
    if (name.ends_with(".tmp.old")) old_name = name;
  if (!old_name.empty()) a = old_name.substr(0, old_name.size() - 4);
  for (const std::string& name : entries(dir_ / "out")) {
    if (!name.ends_with(".tmp") || name == a) continue;
    (a.empty() ? a : b) = name;
  }
  std::string expected;
  for (const std::string& line : c.lines) {
    if (line == "restored") expected += "ファイル " + padded("X.PI") + " を元に戻しました\n";
    if (line == "left")
      expected += "ファイル " + padded("X.PI") + " の元のファイルは " + old_name + " にあります\n";
    if (line == "removed old") expected += "一時ファイル " + old_name + " を削除しました\n";
    if (line == "removed A") expected += "一時ファイル " + a + " を削除しました\n";
    if (line == "removed B") expected += "一時ファイル " + b + " を削除しました\n";
  }

  // The reference: Y converted into a folder of its own.
  fs::create_directories(dir_ / "clean");
  const e2e::ProgramResult reference = mekto(dir_ / "in", {"Y", "../clean"});
  const e2e::ProgramResult next = mekto(dir_ / "in", {"Y", "../out"});
  EXPECT_EQ(next.exit_code, 0);
  EXPECT_EQ(next.out, sjis(expected) + reference.out);

  std::vector<std::string> left = {"X.PI", "Y.PI"};
  if (!c.original && !c.new_file_stays) left = {"Y.PI"};
  if (std::find(c.lines.begin(), c.lines.end(), "left") != c.lines.end())
    left.insert(left.begin(), old_name);
  EXPECT_EQ(entries(dir_ / "out"), left);
  if (c.new_file_stays) {
    EXPECT_EQ(read_file(dir_ / "out" / "X.PI"), test_support::pi_for(x, 5));
  } else if (c.original) {
    EXPECT_EQ(read_file(dir_ / "out" / "X.PI"), original);
  }
  if (!old_name.empty() && std::find(c.lines.begin(), c.lines.end(), "left") != c.lines.end()) {
    EXPECT_EQ(read_file(dir_ / "out" / old_name), original);
  }
  EXPECT_EQ(read_file(dir_ / "out" / "Y.PI"), test_support::pi_for(y, 5));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KilledRunTest,
    testing::Values(
        CrashCase{"BeforeTheStagedFile", true, 'n', {Call::kCreate, 1, false}, false, {}},
        CrashCase{"StagedFileMade", true, 'n', {Call::kCopy, 1, false}, false, {"removed A"}},
        CrashCase{"StagedFileWritten", true, 'n', {Call::kLink, 1, false}, false, {"removed A"}},
        CrashCase{"OriginalLinkedAside",
                  true,
                  'n',
                  {Call::kLink, 1, true},
                  false,
                  {"removed old", "removed A"}},
        CrashCase{"SecondStagedNameMade",
                  true,
                  'n',
                  {Call::kLink, 2, true},
                  false,
                  {"removed old", "removed A", "removed B"}},
        CrashCase{"NewFileInPlace",
                  true,
                  'n',
                  {Call::kRename, 1, true},
                  false,
                  {"restored", "removed A"}},
        CrashCase{
            "QuestionWaits", true, 'n', {Call::kKey, 1, false}, false, {"restored", "removed A"}},
        CrashCase{"AnswerNOriginalBack", true, 'n', {Call::kRename, 2, true}, false, {"removed A"}},
        // The answer Y takes the staged name away first: from then on the
        // new file is the user's, and the original is only named.
        CrashCase{"AnswerYMarkGone", true, 'y', {Call::kUnlink, 1, true}, true, {"left"}},
        CrashCase{"AnswerYDone", true, 'y', {Call::kUnlink, 2, true}, true, {}},
        // No file to keep aside: the new file has no staged name and stays,
        // as Esc would leave it.
        CrashCase{"NoOriginalQuestionWaits", false, 'n', {Call::kKey, 1, false}, true, {}}),
    [](const testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

// A GRA file cut while the kernel copies it, after more than half of it
// was read: to a tenth of its length, at what had been read, or above it
// (the kernel then copies up to the new end). The run reports a failed
// write, leaves nothing of the new file, and the old Pi file stays as it
// was.
struct CutCase {
  const char* name;
  int copy;  // the kernel copy at whose start the file is cut
  bool to_a_tenth;
  int64_t delta;  // else: the new length less the bytes read so far
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutInputTest : public CrashTest, public testing::WithParamInterface<CutCase> {};

constexpr size_t kCutFileSize = 4 << 20;

TEST_P(CutInputTest, IsAFailedWrite) {
  const CutCase& c = GetParam();
  constexpr size_t kSize = kCutFileSize;
  const Bytes x = test_support::gra(kSize, 5);
  const Bytes old = {'o', 'l', 'd'};
  fs::create_directories(dir_ / "in");
  fs::create_directories(dir_ / "out");
  write_file(dir_ / "in" / "X.GRA", x);
  write_file(dir_ / "out" / "X.PI", old);
  const std::string input = (dir_ / "in" / "X.GRA").string();
  int copies = 0;
  int64_t read_so_far = 65536;  // the first read takes in the header with the start of the body
  bool cut = false;
  const TracedResult run =
      traced_mekto(dir_ / "in", {"X", "../out"}, "", [&](Call call, bool exit, int64_t result) {
        if (cut) return Then::kLetGo;
        if (call != Call::kCopy) return Then::kGoOn;
        if (exit) {
          if (result > 0) read_so_far += result;
          return Then::kGoOn;
        }
        if (++copies == c.copy) {
          EXPECT_GT(read_so_far, int64_t(kSize / 2));
          const int64_t length = c.to_a_tenth ? int64_t(kSize / 10) : read_so_far + c.delta;
          EXPECT_EQ(::truncate(input.c_str(), off_t(length)), 0);
          cut = true;
        }
        return Then::kGoOn;
      });
  if (run.untraceable) GTEST_SKIP() << "this system does not let a test trace its child (ptrace)";
  if (!cut && read_so_far == 65536)
    GTEST_SKIP()
        << "the kernel copies nothing on this file system (file_copy_test covers the buffer)";
  ASSERT_TRUE(cut) << "the kernel made fewer copies";
  EXPECT_FALSE(run.killed);
  EXPECT_EQ(run.exit_code, 0);
  const std::string failed = sjis("\nファイル " + padded("X.PI") + " の書き込みに失敗しました\n");
  EXPECT_NE(run.out.find(failed), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with(count_line(0))) << run.out;
  EXPECT_EQ(entries(dir_ / "out"), std::vector<std::string>{"X.PI"});
  EXPECT_EQ(read_file(dir_ / "out" / "X.PI"), old);
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutInputTest,
                         testing::Values(CutCase{"ToATenth", 10, true, 0},
                                         CutCase{"AtTheBytesRead", 10, false, 0},
                                         CutCase{"AboveTheBytesRead", 10, false, 100000}),
                         [](const testing::TestParamInfo<CutCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
