// The staged files' cases that need POSIX: processes forked to stand for
// another run (dead or alive) and to end by a signal, owners, the umask,
// file locks and inodes seen from outside. The rest is staged_files_test.cc.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dos/console.h"
#include "dos/dos.h"
#include "support/dos_temp_dir.h"
#include "support/test_sjis.h"

namespace {

using test_support::TempDir;

using StagedTest = TempDir;

// Runs `body` in a child process; its exit code, or -1 when a signal ended it.
int run_child(void (*body)(const std::string& dir), const std::string& dir) {
  pid_t child = ::fork();
  if (child == 0) {
    body(dir);
    ::_exit(99);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A replaced file's owner and group stay where the process may set them;
// where it may not, the commit goes on regardless.
TEST_F(StagedTest, ReplacedFileKeepsOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root may give the new file another owner";
  for (bool keeping : {false, true}) {
    SCOPED_TRACE(keeping ? "keeping commit" : "commit");
    make_file("cat.pi", "old");
    ASSERT_EQ(::chown(path("cat.pi").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path("cat.pi").c_str(), 0640), 0);
    int16_t handle;
    ASSERT_EQ(dos::create_staged(path("cat.pi").c_str(), &handle), dos::kOk);
    uint16_t written;
    dos::write(handle, "new", 3, &written);
    ASSERT_EQ(keeping ? dos::commit_staged_keeping_replaced(handle) : dos::commit_staged(handle),
              dos::kOk);
    dos::drop_replaced();
    struct stat info;
    ASSERT_EQ(::stat(path("cat.pi").c_str(), &info), 0);
    EXPECT_EQ(contents("cat.pi"), "new");
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(listing(), std::vector<std::string>{"cat.pi"});
  }
  // An unprivileged process replacing root's file keeps its own owner.
  make_file("cat.pi", "old");
  ASSERT_EQ(::chmod(path("cat.pi").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  int code = run_child(
      [](const std::string& dir) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(96);
        int16_t handle;
        if (dos::create_staged((dir + "/cat.pi").c_str(), &handle) != dos::kOk) ::_exit(98);
        ::_exit(dos::commit_staged(handle) == dos::kOk ? 0 : 97);
      },
      dir_);
  EXPECT_EQ(code, 0);
  struct stat info;
  ASSERT_EQ(::stat(path("cat.pi").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
}

// Staged names carry the number of the process that made them, in a forked
// child too, so parent and child never contend for a name. (Files that
// replace others are staged under a name.)
TEST_F(StagedTest, StagedNameCarriesTheProcessNumberAfterAFork) {
  make_file("parent.pi");
  make_file("child.pi");
  int16_t handle;
  ASSERT_EQ(dos::create_staged(path("parent.pi").c_str(), &handle), dos::kOk);
  dos::discard_staged(handle);
  pid_t child = ::fork();
  if (child == 0) {
    int16_t child_handle;
    ::_exit(dos::create_staged(path("child.pi").c_str(), &child_handle) == dos::kOk ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> staged;
  for (const std::string& name : listing())
    if (name[0] == '.') staged.push_back(name);
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_EQ(staged[0].rfind(".child.pi." + std::to_string(child) + "-", 0), 0u) << staged[0];
}

// A new file gets the permissions that a plain create would give it,
// whichever way it was staged.
TEST_F(StagedTest, NewFileFollowsTheUmask) {
  const mode_t saved = ::umask(027);
  int16_t handle;
  const bool created = dos::create_staged(path("cat.pi").c_str(), &handle) == dos::kOk;
  const bool committed = created && dos::commit_staged(handle) == dos::kOk;
  ::umask(saved);
  ASSERT_TRUE(committed);
  struct stat info;
  ASSERT_EQ(::lstat(path("cat.pi").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// ----------------------------------------------------- a dead run's leftovers

std::string console_bytes;
void capture_console(const char* bytes, unsigned length) { console_bytes.append(bytes, length); }

// The number of a process that has ended: a child reaped at once.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// A child that runs until the test ends it, holding a lock on `locked`
// (when given) as a live run holds one on its hidden files.
class LiveProcess {
 public:
  explicit LiveProcess(const std::string& locked = "") {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (!locked.empty()) {
        const int fd = ::open(locked.c_str(), O_RDONLY);
        struct flock lock {};
        lock.l_type = F_RDLCK;
        if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0) ::_exit(1);
      }
      ::close(ready[0]);
      if (::write(ready[1], "r", 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte;
    ok_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~LiveProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

class LeftoverTest : public TempDir {
 protected:
  void SetUp() override {
    console::set_mode(console::Mode::Sjis);
    console::console_hooks.output_sink = capture_console;
    console_bytes.clear();
  }
  void TearDown() override { console::console_hooks = console::ConsoleHooks{}; }
  // A run that writes Y.PI into the folder: it looks for leftovers first.
  void write_into(const std::string& folder) {
    int16_t handle;
    ASSERT_EQ(dos::create_staged(path(folder + "/Y.PI").c_str(), &handle), dos::kOk);
    ASSERT_EQ(dos::commit_staged(handle), dos::kOk);
    ASSERT_EQ(::unlink(path(folder + "/Y.PI").c_str()), 0);
  }
  void link_file(const std::string& from, const std::string& to) {
    ASSERT_EQ(::link(path(from).c_str(), path(to).c_str()), 0);
  }
};

// Every way a /K run can leave its files when it dies, and what the next
// run that writes into the folder makes of them: the original back where
// the target is still the dead run's new file or free, the staged names
// gone, an original that a newer file has replaced left under its name,
// each with one line.
TEST_F(LeftoverTest, ADeadRunsFilesArePutRight) {
  const std::string dead = std::to_string(ended_process());
  const std::string staged = ".X.PI." + dead + "-0123abcd.tmp";
  const std::string kept = staged + ".old";
  struct Case {
    const char* what;
    // Builds the folder's files; X.PI "original" is the file before the
    // dead run, "new" its new file, "newer" a file of another run.
    std::function<void(const std::string& folder)> make;
    const char* x_pi;               // X.PI afterwards, nullptr: none
    std::vector<std::string> left;  // hidden names afterwards
    std::string lines;              // UTF-8
  };
  auto file = [&](const std::string& name, const std::string& content) {
    make_file(name, content);
  };
  const std::vector<Case> cases = {
      {"killed while writing its staged file",
       [&](const std::string& f) {
         file(f + "/X.PI", "original");
         file(f + "/" + staged, "half");
       },
       "original",
       {},
       "一時ファイル " + staged + " を削除しました\n"},
      {"killed after keeping the original aside",
       [&](const std::string& f) {
         file(f + "/X.PI", "original");
         link_file(f + "/X.PI", f + "/" + kept);
         file(f + "/" + staged, "new");
       },
       "original",
       {},
       "一時ファイル " + kept + " を削除しました\n一時ファイル " + staged + " を削除しました\n"},
      {"killed while the question waited",
       [&](const std::string& f) {
         file(f + "/" + kept, "original");
         file(f + "/X.PI", "new");
         link_file(f + "/X.PI", f + "/" + staged);
       },
       "original",
       {},
       "ファイル X.PI         を元に戻しました\n一時ファイル " + staged + " を削除しました\n"},
      {"the target's name free (kept aside by a rename)",
       [&](const std::string& f) {
         file(f + "/" + kept, "original");
         file(f + "/" + staged, "new");
       },
       "original",
       {},
       "ファイル X.PI         を元に戻しました\n一時ファイル " + staged + " を削除しました\n"},
      {"a newer file in the target's place",
       [&](const std::string& f) {
         file(f + "/" + kept, "original");
         file(f + "/X.PI", "newer");
         file(f + "/" + staged, "new");
       },
       "newer",
       {kept},
       "ファイル X.PI         の元のファイルは " + kept + " にあります\n一時ファイル " + staged +
           " を削除しました\n"},
      {"a newer file, no staged name (the answer Y begun)",
       [&](const std::string& f) {
         file(f + "/" + kept, "original");
         file(f + "/X.PI", "new");
       },
       "new",
       {kept},
       "ファイル X.PI         の元のファイルは " + kept + " にあります\n"},
      {"names that are not a run's",
       [&](const std::string& f) {
         file(f + "/X.PI", "original");
         for (const std::string& name : std::vector<std::string>{
                  ".X.PI.12a-0123abcd.tmp", ".X.PI." + dead + "-0123ABCD.tmp",
                  ".X.PI." + dead + "-0123abc.tmp", ".X.PI." + dead + "-0123abcd.tmp.older",
                  "." + dead + "-0123abcd.tmp", ".X.PI.0-0123abcd.tmp"})
           file(f + "/" + name, "theirs");
         ASSERT_EQ(::mkdir(path(f + "/.Z.PI." + dead + "-0123abcd.tmp").c_str(), 0755), 0);
       },
       "original",
       {"." + dead + "-0123abcd.tmp", ".X.PI." + dead + "-0123ABCD.tmp",
        ".X.PI." + dead + "-0123abc.tmp", ".X.PI." + dead + "-0123abcd.tmp.older",
        ".X.PI.0-0123abcd.tmp", ".X.PI.12a-0123abcd.tmp", ".Z.PI." + dead + "-0123abcd.tmp"},
       ""},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = "case" + std::to_string(index++);
    ASSERT_EQ(::mkdir(path(folder).c_str(), 0755), 0);
    c.make(folder);
    console_bytes.clear();
    write_into(folder);
    EXPECT_EQ(console_bytes, sjis(c.lines));
    std::vector<std::string> hidden;
    bool has_x_pi = false;
    for (const auto& entry : std::filesystem::directory_iterator(path(folder))) {
      const std::string name = entry.path().filename().string();
      if (name == "X.PI") {
        has_x_pi = true;
      } else {
        hidden.push_back(name);
      }
    }
    std::vector<std::string> expected = c.left;
    std::sort(hidden.begin(), hidden.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(hidden, expected);
    ASSERT_EQ(has_x_pi, c.x_pi != nullptr);
    if (c.x_pi) {
      EXPECT_EQ(contents(folder + "/X.PI"), c.x_pi);
    }
  }
}

// A run that may still be alive is never touched: its process runs, or a
// process holds a lock on its files (a run of another host or container,
// whose number means nothing here).
TEST_F(LeftoverTest, ALiveRunsFilesStay) {
  ASSERT_EQ(::mkdir(path("running").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(path("locked").c_str(), 0755), 0);
  LiveProcess running;
  ASSERT_TRUE(running.ok());
  const std::string dead = std::to_string(ended_process());
  for (const auto& [folder, pid] :
       {std::pair<std::string, std::string>{"running", std::to_string(running.pid())},
        {"locked", dead}}) {
    const std::string staged = ".X.PI." + pid + "-0123abcd.tmp";
    make_file(folder + "/" + staged + ".old", "original");
    make_file(folder + "/X.PI", "new");
    link_file(folder + "/X.PI", folder + "/" + staged);
    make_file(folder + "/.W.PI." + pid + "-4567cdef.tmp", "writing");
  }
  // The locks: on the kept-aside file, and on the file being written.
  LiveProcess holding_kept(path("locked/.X.PI." + dead + "-0123abcd.tmp.old"));
  LiveProcess holding_staged(path("locked/.W.PI." + dead + "-4567cdef.tmp"));
  ASSERT_TRUE(holding_kept.ok() && holding_staged.ok());
  for (const std::string folder : {"running", "locked"}) {
    SCOPED_TRACE(folder);
    const std::vector<std::string> before = [&] {
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(path(folder)))
        names.push_back(entry.path().filename().string());
      std::sort(names.begin(), names.end());
      return names;
    }();
    console_bytes.clear();
    write_into(folder);
    EXPECT_EQ(console_bytes, "");
    std::vector<std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(path(folder)))
      after.push_back(entry.path().filename().string());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    EXPECT_EQ(contents(folder + "/X.PI"), "new");
  }
}

// The lines in the utf8 console, and a target whose name is longer than
// the 64 bytes that a staged name keeps of it: found by its inode.
TEST_F(LeftoverTest, LongNamesAndTheUtf8Console) {
  console::set_mode(console::Mode::Utf8);
  const std::string dead = std::to_string(ended_process());
  const std::string target = std::string(70, 'L') + ".PI";
  const std::string staged = "." + target.substr(0, 64) + "." + dead + "-0123abcd.tmp";
  ASSERT_EQ(::mkdir(path("long").c_str(), 0755), 0);
  make_file("long/" + staged + ".old", "original");
  make_file("long/" + target, "new");
  link_file("long/" + target, "long/" + staged);
  make_file("long/" + target.substr(0, 64) + "other", "another file");
  write_into("long");
  EXPECT_EQ(console_bytes, "ファイル " + target + " を元に戻しました\n一時ファイル " + staged +
                               " を削除しました\n");
  EXPECT_EQ(contents("long/" + target), "original");
  EXPECT_EQ(contents("long/" + target.substr(0, 64) + "other"), "another file");
}

// What a live /K run leaves at each moment is what the next run can put
// right: the staged name stays as a second name of the new file while the
// question waits, and locks mark the kept-aside file and the staged one.
TEST_F(LeftoverTest, AKeepingCommitLeavesItsNewFileMarkedAndLocked) {
  make_file("X.PI", "original");
  int16_t handle;
  ASSERT_EQ(dos::create_staged(path("X.PI").c_str(), &handle), dos::kOk);
  uint16_t written;
  dos::write(handle, "new", 3, &written);
  std::string staged;
  for (const std::string& name : listing())
    if (name[0] == '.') staged = name;
  ASSERT_FALSE(staged.empty());
  auto locked = [&](const std::string& name) {
    const int fd = ::open(path(name).c_str(), O_RDONLY);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    const bool held = fd >= 0 && ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
  };
  EXPECT_TRUE(locked(staged));
  ASSERT_EQ(dos::commit_staged_keeping_replaced(handle), dos::kOk);
  EXPECT_EQ(listing(), (std::vector<std::string>{staged, staged + ".old", "X.PI"}));
  EXPECT_EQ(contents(staged), "new");
  EXPECT_EQ(contents(staged + ".old"), "original");
  EXPECT_TRUE(locked(staged + ".old"));
  struct stat marker, target;
  ASSERT_EQ(::stat(path(staged).c_str(), &marker), 0);
  ASSERT_EQ(::stat(path("X.PI").c_str(), &target), 0);
  EXPECT_EQ(marker.st_ino, target.st_ino);
  dos::drop_replaced();
  EXPECT_EQ(listing(), std::vector<std::string>{"X.PI"});
  EXPECT_EQ(contents("X.PI"), "new");
}

// Interrupts and exits run in a child process; the parent checks its exit
// code and what it left on disk.
using ExitTest = TempDir;

void stage_and_mark(const std::string& dir) {
  dos::init_host();
  int16_t handle;
  if (dos::create_staged((dir + "/new.pi").c_str(), &handle) != dos::kOk) ::_exit(98);
  std::ofstream(dir + "/temp.pi") << "x";
  dos::mark_transient((dir + "/temp.pi").c_str());
}

TEST_F(ExitTest, SignalRemovesStagedAndTransientFilesWithCode130) {
  int code = run_child(
      [](const std::string& dir) {
        stage_and_mark(dir);
        ::raise(SIGTERM);
      },
      dir_);
  EXPECT_EQ(code, 130);
  EXPECT_TRUE(listing().empty());
}

TEST_F(ExitTest, ExitProcessCleansUpAndKeepsTheCode) {
  int code = run_child(
      [](const std::string& dir) {
        stage_and_mark(dir);
        dos::exit_process(7);
      },
      dir_);
  EXPECT_EQ(code, 7);
  EXPECT_TRUE(listing().empty());
}

// A run that ends while the file a commit replaced is kept aside puts it
// back, by a signal or by an exit alike.
void commit_keeping_aside(const std::string& dir) {
  dos::init_host();
  int16_t handle;
  if (dos::create_staged((dir + "/cat.pi").c_str(), &handle) != dos::kOk) ::_exit(98);
  if (dos::commit_staged_keeping_replaced(handle) != dos::kOk) ::_exit(97);
}

TEST_F(ExitTest, FileKeptAsideComesBackOnEveryWayOut) {
  struct Case {
    const char* name;
    void (*body)(const std::string& dir);
    int code;
  } const cases[] = {
      {"signal",
       [](const std::string& dir) {
         commit_keeping_aside(dir);
         ::raise(SIGTERM);
       },
       130},
      {"exit",
       [](const std::string& dir) {
         commit_keeping_aside(dir);
         dos::exit_process(2);
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_file("cat.pi", "old");
    EXPECT_EQ(run_child(c.body, dir_), c.code);
    EXPECT_EQ(contents("cat.pi"), "old");
    EXPECT_EQ(listing(), std::vector<std::string>{"cat.pi"});
  }
}

TEST_F(ExitTest, UnmarkedTransientFileStays) {
  int code = run_child(
      [](const std::string& dir) {
        stage_and_mark(dir);
        dos::unmark_transient();
        ::raise(SIGINT);
      },
      dir_);
  EXPECT_EQ(code, 130);
  EXPECT_EQ(listing(), std::vector<std::string>{"temp.pi"});
}

}  // namespace
