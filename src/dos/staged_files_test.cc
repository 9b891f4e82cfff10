#include "dos/dos.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/dos_temp_dir.h"

namespace {

using test_support::run_child;
using test_support::TempDir;

using StagedTest = TempDir;

TEST_F(StagedTest, CommitRenamesIntoPlaceAndLeavesNothingElse) {
  make_file("cat.pi", "old content, longer");
  int16_t handle;
  ASSERT_EQ(dos::create_staged(path("cat.pi").c_str(), &handle), dos::kOk);
  uint16_t written;
  dos::write(handle, "new", 3, &written);
  EXPECT_EQ(contents("cat.pi"), "old content, longer");  // untouched until commit
  EXPECT_EQ(listing().size(), 2u);
  EXPECT_TRUE(find_all(dir_ + "/*.*").size() == 1u);  // the staged file is hidden
  ASSERT_EQ(dos::commit_staged(handle), dos::kOk);
  EXPECT_EQ(contents("cat.pi"), "new");
  EXPECT_EQ(listing(), std::vector<std::string>{"cat.pi"});
}

TEST_F(StagedTest, DiscardAndCloseLeaveNoFile) {
  int16_t handle;
  ASSERT_EQ(dos::create_staged(path("a.pi").c_str(), &handle), dos::kOk);
  dos::discard_staged(handle);
  EXPECT_TRUE(listing().empty());
  ASSERT_EQ(dos::create_staged(path("a.pi").c_str(), &handle), dos::kOk);
  EXPECT_EQ(dos::close(handle), dos::kOk);
  EXPECT_TRUE(listing().empty());
  EXPECT_EQ(dos::commit_staged(handle), dos::kErrInvalidHandle);
}

TEST_F(StagedTest, ReplacesALinkNotItsTarget) {
  make_file("victim", "precious");
  ASSERT_EQ(::symlink(path("victim").c_str(), path("cat.pi").c_str()), 0);
  int16_t handle;
  ASSERT_EQ(dos::create_staged(path("cat.pi").c_str(), &handle), dos::kOk);
  uint16_t written;
  dos::write(handle, "new", 3, &written);
  ASSERT_EQ(dos::commit_staged(handle), dos::kOk);
  struct stat info;
  ASSERT_EQ(::lstat(path("cat.pi").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(contents("cat.pi"), "new");
  EXPECT_EQ(contents("victim"), "precious");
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
    ASSERT_EQ(keeping ? dos::commit_staged_keeping_replaced(handle) : dos::commit_staged(handle), dos::kOk);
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

// A file that takes the name after the staged file was made is still
// replaced, not kept, and the new file takes its permissions, as for a file
// that was there from the start.
TEST_F(StagedTest, CommitReplacesAFileThatAppearedMeanwhile) {
  int16_t handle;
  ASSERT_EQ(dos::create_staged(path("cat.pi").c_str(), &handle), dos::kOk);
  uint16_t written;
  dos::write(handle, "new", 3, &written);
  make_file("cat.pi", "appeared");
  ASSERT_EQ(::chmod(path("cat.pi").c_str(), 0640), 0);
  ASSERT_EQ(dos::commit_staged(handle), dos::kOk);
  EXPECT_EQ(contents("cat.pi"), "new");
  EXPECT_EQ(listing(), std::vector<std::string>{"cat.pi"});
  struct stat info;
  ASSERT_EQ(::lstat(path("cat.pi").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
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

TEST_F(StagedTest, ConvertsAFileOntoItself) {
  make_file("a.pi", "0123456789");
  int16_t input, output;
  ASSERT_EQ(dos::open_read(path("a.pi").c_str(), &input), dos::kOk);
  ASSERT_EQ(dos::create_staged(path("a.pi").c_str(), &output), dos::kOk);
  char buffer[4];
  uint16_t got, written;
  while (!dos::at_end(input)) {
    ASSERT_EQ(dos::read(input, buffer, 4, &got), dos::kOk);
    dos::write(output, buffer, got, &written);
  }
  ASSERT_EQ(dos::commit_staged(output), dos::kOk);
  dos::close(input);
  EXPECT_EQ(contents("a.pi"), "0123456789");
}

// The old file of a keeping commit comes back on restore, goes on drop, and
// is never left behind under its hidden name.
TEST_F(StagedTest, KeepingCommitRestoresOrDropsTheReplacedFile) {
  struct Case {
    const char* old_content;  // nullptr: no file there before
    bool restore;
    const char* left;  // cat.pi afterwards, nullptr: none
  };
  const Case cases[] = {
      {"old", true, "old"}, {"old", false, "new"}, {nullptr, true, nullptr}, {nullptr, false, "new"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.old_content ? "old file, " : "no file, ") + (c.restore ? "restore" : "drop"));
    ::unlink(path("cat.pi").c_str());
    if (c.old_content) make_file("cat.pi", c.old_content);
    int16_t handle;
    ASSERT_EQ(dos::create_staged(path("cat.pi").c_str(), &handle), dos::kOk);
    uint16_t written;
    dos::write(handle, "new", 3, &written);
    ASSERT_EQ(dos::commit_staged_keeping_replaced(handle), dos::kOk);
    EXPECT_EQ(contents("cat.pi"), "new");
    if (c.restore) {
      EXPECT_TRUE(dos::restore_replaced());  // the new file goes, and the old one comes back
    } else {
      dos::drop_replaced();
    }
    EXPECT_FALSE(dos::restore_replaced()) << "only once";
    if (c.left) {
      EXPECT_EQ(contents("cat.pi"), c.left);
      EXPECT_EQ(listing(), std::vector<std::string>{"cat.pi"});
    } else {
      EXPECT_TRUE(listing().empty());
    }
  }
}

// A keeping commit that goes wrong leaves the old file as the only file:
// when no copy can be kept aside (its name is taken), nothing is replaced;
// when the new file cannot take its place, the second link made to keep the
// old one goes.
TEST_F(StagedTest, KeepingCommitThatFailsLeavesTheOldFileAlone) {
  for (bool aside_name_taken : {true, false}) {
    SCOPED_TRACE(aside_name_taken ? "aside name taken" : "staged file gone");
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'/* '" + dir_ + "'/.[!.]*").c_str()), 0);
    make_file("cat.pi", "old");
    int16_t handle;
    ASSERT_EQ(dos::create_staged(path("cat.pi").c_str(), &handle), dos::kOk);
    std::string staged;
    for (const std::string& name : listing())
      if (name[0] == '.') staged = name;
    ASSERT_FALSE(staged.empty());
    if (aside_name_taken)
      make_file(staged + ".old", "someone else's");
    else
      ::unlink(path(staged).c_str());
    EXPECT_NE(dos::commit_staged_keeping_replaced(handle), dos::kOk);
    EXPECT_FALSE(dos::restore_replaced());
    EXPECT_EQ(contents("cat.pi"), "old");
    std::vector<std::string> expected = {"cat.pi"};
    if (aside_name_taken) expected.insert(expected.begin(), staged + ".old");
    EXPECT_EQ(listing(), expected);
  }
}

TEST_F(StagedTest, FailsInMissingDirectory) {
  int16_t handle;
  EXPECT_EQ(dos::create_staged(path("nodir/a.pi").c_str(), &handle), dos::kErrPathNotFound);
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

// The create refuses a name that may not be replaced, and leaves nothing.
TEST_F(StagedTest, CreateRefusesWhatMayNotBeReplaced) {
  make_file("ro.pi", "old");
  ASSERT_EQ(::chmod(path("ro.pi").c_str(), 0444), 0);
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
  for (const char* name : {"ro.pi", "sub"}) {
    SCOPED_TRACE(name);
    int16_t handle;
    EXPECT_EQ(dos::create_staged(path(name).c_str(), &handle), dos::kErrAccessDenied);
  }
  EXPECT_EQ(listing(), (std::vector<std::string>{"ro.pi", "sub"}));
  EXPECT_EQ(contents("ro.pi"), "old");
}

// A free name, a writable file and a link (even to a read-only file) may be
// replaced; a read-only file and a directory may not.
TEST_F(StagedTest, CreateReplacesOnlyWritableFilesAndLinks) {
  make_file("rw.pi");
  make_file("ro.pi");
  ASSERT_EQ(::chmod(path("ro.pi").c_str(), 0444), 0);
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(path("ro.pi").c_str(), path("link.pi").c_str()), 0);
  const struct {
    std::string path;
    int16_t result;
  } cases[] = {
      {path("new.pi"), dos::kOk},
      {path("rw.pi"), dos::kOk},
      {dir_ + "\\link.pi", dos::kOk},
      {path("ro.pi"), dos::kErrAccessDenied},
      {path("sub"), dos::kErrAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int16_t handle;
    const int16_t result = dos::create_staged(c.path.c_str(), &handle);
    EXPECT_EQ(result, c.result);
    if (result == dos::kOk) dos::discard_staged(handle);
  }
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
      {"signal", [](const std::string& dir) { commit_keeping_aside(dir); ::raise(SIGTERM); }, 130},
      {"exit", [](const std::string& dir) { commit_keeping_aside(dir); dos::exit_process(2); }, 2},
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
