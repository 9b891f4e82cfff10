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

#include "support/scratch_dir.h"

namespace {

// A fresh directory for each test, removed afterwards.
class TempDir : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void make_file(const std::string& name, const std::string& content = "x") const {
    std::ofstream(path(name), std::ios::binary) << content;
  }
  std::string contents(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool exists(const std::string& name) const {
    struct stat info;
    return ::lstat(path(name).c_str(), &info) == 0;
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    dos::FindData area;
    dos::set_transfer_address(&area);
    std::string command = "ls -A '" + dir_ + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[512];
    while (pipe && std::fgets(line, sizeof line, pipe)) {
      std::string name = line;
      if (!name.empty() && name.back() == '\n') name.pop_back();
      names.push_back(name);
    }
    if (pipe) ::pclose(pipe);
    return names;
  }
  std::vector<std::string> find_all(const std::string& pattern) const {
    std::vector<std::string> names;
    dos::FindData area;
    dos::set_transfer_address(&area);
    for (int16_t found = dos::find_first(pattern.c_str(), 0); found == 0; found = dos::find_next())
      names.push_back(area.name);
    return names;
  }
  test_support::ScratchDir scratch_{"mekto-dos"};
  const std::string dir_ = scratch_.string();
};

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

struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(WildcardMatch, FollowsDosRules) {
  const MatchCase cases[] = {
      {"*.GRA", "FOO.GRA", true},      {"*.gra", "Foo.Gra", true},
      {"*.GRA", "FOO.PI", false},      {"*.GRA", "FOO", false},
      {"*.*", "README", true},         {"*.*", "A.B", true},
      {"*", "README", true},           {"*", "A.GRA", false},
      {"FOO", "foo", true},            {"FOO.", "FOO", true},
      {"A?.GRA", "A.GRA", true},       {"A?.GRA", "AB.GRA", true},
      {"A?.GRA", "ABC.GRA", false},    {"?A.GRA", "A.GRA", false},
      {"*.GR?", "X.GR", true},         {"*.G?A", "X.GA", false},
      {"RURA*.GRA", "RURA01.GRA", true}, {"RURA*.GRA", "RUR.GRA", false},
      {"*.PI", "X.PI.BAK", false},     {"*.GRA", "X.TAR.GRA", true},
      {"*A.GRA", "BANANA.GRA", true},  {"*A.GRA", "BANANB.GRA", false},
      {"", "X", false},                {"*.*", "", false},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(dos::wildcard_match(c.pattern, c.name), c.matches)
        << c.pattern << " against " << c.name;
}

using FindTest = TempDir;

TEST_F(FindTest, ListsMatchingRegularFilesInByteOrder) {
  for (const char* name : {"b.gra", "A.GRA", "c.GRA", ".hidden.gra", "x.pi"}) make_file(name);
  ASSERT_EQ(::mkdir(path("d.gra").c_str(), 0755), 0);
  const std::vector<std::string> expected = {"A.GRA", "b.gra", "c.GRA"};
  EXPECT_EQ(find_all(dir_ + "/*.GRA"), expected);
  EXPECT_EQ(find_all(dir_ + "\\*.gra"), expected);
  EXPECT_EQ(find_all(dir_ + "/*.*").size(), 4u);
}

// 0x5C is the second byte of Shift-JIS characters such as 表 (0x95 0x5C):
// in such names it is no separator. In UTF-8 paths it always is one.
TEST_F(FindTest, ShiftJisNamesKeepTheirByte5C) {
  const std::string sjis_name = "\x95\x5C.GRA";
  make_file(sjis_name, "abc");
  EXPECT_EQ(find_all(dir_ + "\\*.GRA"), std::vector<std::string>{sjis_name});
  int16_t handle;
  ASSERT_EQ(dos::open_read((dir_ + "\\" + sjis_name).c_str(), &handle), dos::kOk);
  dos::close(handle);
  ASSERT_EQ(dos::create((dir_ + "\\\x95\x5C.PI").c_str(), &handle), dos::kOk);
  dos::close(handle);
  EXPECT_EQ(::access(path("\x95\x5C.PI").c_str(), F_OK), 0);

  ASSERT_EQ(::mkdir(path("\xE3\x81\x82").c_str(), 0755), 0);  // あ
  make_file("\xE3\x81\x82/a.gra");
  ASSERT_EQ(dos::open_read((dir_ + "\\\xE3\x81\x82\\a.gra").c_str(), &handle), dos::kOk);
  dos::close(handle);
  // A UTF-8 directory (出力), then a Shift-JIS name (あ, 0x82 0xA0).
  ASSERT_EQ(::mkdir(path("\xE5\x87\xBA\xE5\x8A\x9B").c_str(), 0755), 0);
  ASSERT_EQ(dos::create((dir_ + "\\\xE5\x87\xBA\xE5\x8A\x9B\\\x82\xA0.PI").c_str(), &handle), dos::kOk);
  dos::close(handle);
  EXPECT_EQ(::access(path("\xE5\x87\xBA\xE5\x8A\x9B/\x82\xA0.PI").c_str(), F_OK), 0);
}

TEST_F(FindTest, ReportsSizeAndTakesSnapshotAtFindFirst) {
  make_file("a.gra", "12345");
  make_file("c.gra");
  dos::FindData area;
  dos::set_transfer_address(&area);
  ASSERT_EQ(dos::find_first((dir_ + "/*.GRA").c_str(), 0), dos::kOk);
  EXPECT_STREQ(area.name, "a.gra");
  EXPECT_EQ(area.size, 5u);
  make_file("b.gra");  // made during the walk: not found by it
  ASSERT_EQ(dos::find_next(), dos::kOk);
  EXPECT_STREQ(area.name, "c.gra");
  EXPECT_EQ(dos::find_next(), dos::kErrNoMoreFiles);
  EXPECT_EQ(dos::find_next(), dos::kErrNoMoreFiles);
}

TEST_F(FindTest, NothingFoundGivesErrorCodes) {
  make_file("a.gra");
  EXPECT_EQ(dos::find_first((dir_ + "/*.PI").c_str(), 0), dos::kErrFileNotFound);
  EXPECT_EQ(dos::find_first((dir_ + "/missing/*.GRA").c_str(), 0), dos::kErrPathNotFound);
  EXPECT_EQ(dos::find_first((dir_ + "/").c_str(), 0), dos::kErrFileNotFound);
  EXPECT_NE(dos::find_first(std::string(dos::kPathCapacity, 'a').c_str(), 0), dos::kOk);
  EXPECT_EQ(dos::find_next(), dos::kErrNoMoreFiles);
}

using HandleTest = TempDir;

TEST_F(HandleTest, WritesThenReadsBackBinaryBytes) {
  const std::string data("A\x1a\0B\r\n", 6);
  int16_t handle;
  ASSERT_EQ(dos::create(path("out.pi").c_str(), &handle), dos::kOk);
  uint16_t written;
  ASSERT_EQ(dos::write(handle, data.data(), uint16_t(data.size()), &written), dos::kOk);
  EXPECT_EQ(written, data.size());
  ASSERT_EQ(dos::close(handle), dos::kOk);

  ASSERT_EQ(dos::open_read((dir_ + "\\out.pi").c_str(), &handle), dos::kOk);
  int32_t length;
  ASSERT_EQ(dos::file_length(handle, &length), dos::kOk);
  EXPECT_EQ(length, 6);
  EXPECT_EQ(dos::at_end(handle), 0);
  char buffer[16];
  uint16_t got;
  ASSERT_EQ(dos::read(handle, buffer, 4, &got), dos::kOk);
  EXPECT_EQ(got, 4);
  ASSERT_EQ(dos::read(handle, buffer + 4, 10, &got), dos::kOk);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(std::string(buffer, 6), data);
  EXPECT_EQ(dos::at_end(handle), 1);
  EXPECT_EQ(dos::close(handle), dos::kOk);
  EXPECT_EQ(dos::close(handle), dos::kErrInvalidHandle);
}

TEST_F(HandleTest, CreateEmptiesAnExistingFile) {
  make_file("old.pi", "a long old content");
  int16_t handle;
  ASSERT_EQ(dos::create(path("old.pi").c_str(), &handle), dos::kOk);
  uint16_t written;
  dos::write(handle, "new", 3, &written);
  dos::close(handle);
  EXPECT_EQ(contents("old.pi"), "new");
}

TEST_F(HandleTest, ErrorsAreDosCodes) {
  int16_t handle;
  make_file("ro.pi");
  ASSERT_EQ(::chmod(path("ro.pi").c_str(), 0444), 0);
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
  EXPECT_EQ(dos::open_read(path("none.pi").c_str(), &handle), dos::kErrFileNotFound);
  EXPECT_EQ(dos::open_read(path("nodir/a.pi").c_str(), &handle), dos::kErrPathNotFound);
  EXPECT_EQ(dos::open_read(path("sub").c_str(), &handle), dos::kErrAccessDenied);
  EXPECT_EQ(dos::create(path("nodir/a.pi").c_str(), &handle), dos::kErrPathNotFound);
  EXPECT_EQ(dos::create(path("ro.pi").c_str(), &handle), dos::kErrAccessDenied);
  EXPECT_EQ(dos::create(path("sub").c_str(), &handle), dos::kErrAccessDenied);
  EXPECT_EQ(dos::remove(path("none.pi").c_str()), dos::kErrFileNotFound);
  EXPECT_EQ(dos::remove(path("nodir/none.pi").c_str()), dos::kErrPathNotFound);
  EXPECT_EQ(dos::open_read(std::string(dos::kPathCapacity, 'a').c_str(), &handle),
            dos::kErrPathNotFound);

  char buffer[4];
  uint16_t count;
  EXPECT_EQ(dos::read(99, buffer, 4, &count), dos::kErrInvalidHandle);
  EXPECT_EQ(dos::write(-1, buffer, 4, &count), dos::kErrInvalidHandle);
  int32_t length;
  EXPECT_EQ(dos::file_length(0, &length), dos::kErrInvalidHandle);
}

TEST_F(HandleTest, HandlesRunOut) {
  make_file("a.gra");
  std::vector<int16_t> open;
  int16_t handle, result;
  while ((result = dos::open_read(path("a.gra").c_str(), &handle)) == dos::kOk) {
    open.push_back(handle);
    ASSERT_LT(open.size(), 100u);
  }
  EXPECT_EQ(result, dos::kErrNoHandle);
  EXPECT_GE(open.size(), 15u);
  for (int16_t h : open) dos::close(h);
  EXPECT_EQ(dos::open_read(path("a.gra").c_str(), &handle), dos::kOk);
  dos::close(handle);
}

// The found name of a marked path is one component, "\\" and all, while
// the typed directory part keeps its separators; a tail that is no single
// component is refused.
TEST_F(HandleTest, FoundNameOfAMarkedPathIsOneComponent) {
  ASSERT_EQ(::mkdir(path("a").c_str(), 0777), 0);
  make_file("a\\b", "found");
  make_file("a/b", "decoy");
  const std::string typed = dir_ + "\\";
  const std::string found = typed + "a\\b";
  dos::mark_found_name(found.c_str(), typed.size());
  int16_t handle;
  char buffer[8] = {};
  uint16_t got;
  ASSERT_EQ(dos::open_read(found.c_str(), &handle), dos::kOk);
  dos::read(handle, buffer, sizeof buffer - 1, &got);
  dos::close(handle);
  EXPECT_STREQ(buffer, "found");
  const std::string unmarked = dir_ + "/a\\b";  // a typed path: "\\" separates
  ASSERT_EQ(dos::open_read(unmarked.c_str(), &handle), dos::kOk);
  dos::read(handle, buffer, sizeof buffer - 1, &got);
  dos::close(handle);
  EXPECT_STREQ(buffer, "decoy");
  for (const char* tail : {"a/b", "..", "."}) {
    SCOPED_TRACE(tail);
    const std::string refused = typed + tail;
    dos::mark_found_name(refused.c_str(), typed.size());
    EXPECT_EQ(dos::open_read(refused.c_str(), &handle), dos::kErrPathNotFound);
    EXPECT_EQ(dos::remove(refused.c_str()), dos::kErrPathNotFound);
  }
  EXPECT_EQ(contents("a/b"), "decoy");
}

// The separator that the program put between a typed directory and a name
// separates even after a byte that Shift-JIS reads as a lead byte; without
// the mark, that "\\" is the character's second byte, as typed.
TEST_F(HandleTest, AddedSeparatorAlwaysSeparates) {
  const std::string directory = "caf\xE9";  // Latin-1 café
  ASSERT_EQ(::mkdir(path(directory).c_str(), 0777), 0);
  const std::string typed = dir_ + "/" + directory + "\\";
  const std::string joined = typed + "A.PI";
  int16_t handle;
  dos::mark_found_name(joined.c_str(), typed.size(), true);
  ASSERT_EQ(dos::create(joined.c_str(), &handle), dos::kOk);
  dos::close(handle);
  EXPECT_EQ(listing(), std::vector<std::string>{directory});
  EXPECT_TRUE(exists(directory + "/A.PI"));
  dos::mark_found_name(joined.c_str(), typed.size(), false);
  ASSERT_EQ(dos::create(joined.c_str(), &handle), dos::kOk);
  dos::close(handle);
  EXPECT_EQ(listing(), (std::vector<std::string>{directory, directory + "\\A.PI"}));
}

// Bytes in memory read as a file of those bytes, by handle or by name,
// with no file on disk.
TEST(MemoryHandle, ReadsLikeAFileOfItsBytes) {
  const uint8_t bytes[] = {'P', 'i', 1, 2, 3, 4, 5};
  char name[dos::kMemoryNameCapacity];
  ASSERT_TRUE(dos::add_memory_file(bytes, sizeof bytes, name));
  for (bool by_name : {false, true}) {
    SCOPED_TRACE(by_name ? "by name" : "by handle");
    int16_t handle;
    ASSERT_EQ(by_name ? dos::open_read(name, &handle) : dos::open_memory(bytes, sizeof bytes, &handle),
              dos::kOk);
    int32_t length = 0;
    EXPECT_EQ(dos::file_length(handle, &length), dos::kOk);
    EXPECT_EQ(length, 7);
    uint8_t got_bytes[8] = {};
    uint16_t got = 0;
    EXPECT_EQ(dos::read(handle, got_bytes, 4, &got), dos::kOk);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(dos::at_end(handle), 0);
    EXPECT_EQ(dos::read(handle, got_bytes + 4, 4, &got), dos::kOk);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::memcmp(got_bytes, bytes, sizeof bytes), 0);
    EXPECT_EQ(dos::at_end(handle), 1);
    EXPECT_EQ(dos::read(handle, got_bytes, 4, &got), dos::kOk);
    EXPECT_EQ(got, 0u);
    uint16_t written = 0;
    EXPECT_EQ(dos::write(handle, "x", 1, &written), dos::kErrAccessDenied);
    EXPECT_EQ(dos::close(handle), dos::kOk);
    EXPECT_EQ(dos::close(handle), dos::kErrInvalidHandle);
  }
  dos::remove_memory_file(name);
  int16_t handle;
  EXPECT_NE(dos::open_read(name, &handle), dos::kOk);
}

// A memory file with a hard end: the read that meets the end is short as
// on any file, and every read after it fails with the code given, whether
// the end came inside a read or on a read's boundary; a new handle starts
// afresh, and a plain memory file reads on with nothing.
TEST(MemoryHandle, AHardEndFailsTheReadsAfterTheShortOne) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
  constexpr int16_t kFault = 0x7D00;
  struct Case {
    uint16_t count;     // bytes asked for by every read
    int16_t end_fault;  // 0: a plain memory file
    int reads_served;   // reads that succeed
  };
  const Case cases[] = {{3, kFault, 3}, {4, kFault, 3}, {8, kFault, 2}, {16, kFault, 1}, {4, 0, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "reads of " << c.count << ", fault " << c.end_fault);
    char name[dos::kMemoryNameCapacity];
    ASSERT_TRUE(dos::add_memory_file(bytes, sizeof bytes, name, c.end_fault));
    for (int open = 0; open < 2; ++open) {
      int16_t handle;
      ASSERT_EQ(dos::open_read(name, &handle), dos::kOk);
      uint8_t buffer[16];
      uint16_t got = 0;
      size_t total = 0;
      for (int read = 1; read <= 6; ++read) {
        const int16_t result = dos::read(handle, buffer, c.count, &got);
        EXPECT_EQ(result, read <= c.reads_served ? dos::kOk : c.end_fault) << "read " << read;
        total += got;
      }
      EXPECT_EQ(total, sizeof bytes);
      dos::close(handle);
    }
    dos::remove_memory_file(name);
  }
}

TEST_F(HandleTest, RemoveDeletesTheFile) {
  make_file("a.pi");
  EXPECT_EQ(dos::remove((dir_ + "\\a.pi").c_str()), dos::kOk);
  EXPECT_FALSE(exists("a.pi"));
}

TEST_F(HandleTest, InjectedReadFaultHitsTheNthReadOnly) {
  make_file("a.gra", "abcdef");
  int16_t handle;
  ASSERT_EQ(dos::open_read(path("a.gra").c_str(), &handle), dos::kOk);
  dos::dos_hooks.read_fault_countdown = 2;
  dos::dos_hooks.read_fault_code = dos::kErrReadFault;
  char buffer[2];
  uint16_t got;
  EXPECT_EQ(dos::read(handle, buffer, 2, &got), dos::kOk);
  EXPECT_EQ(dos::read(handle, buffer, 2, &got), dos::kErrReadFault);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(dos::read(handle, buffer, 2, &got), dos::kOk);
  EXPECT_EQ(std::string(buffer, 2), "cd");
  dos::dos_hooks.read_fault_countdown = 1;  // armed, then turned off again
  dos::dos_hooks.read_fault_code = 5;
  dos::dos_hooks.read_fault_countdown = 0;
  EXPECT_EQ(dos::read(handle, buffer, 2, &got), dos::kOk);
  dos::close(handle);
}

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
    std::system(("rm -rf '" + dir_ + "'/* '" + dir_ + "'/.[!.]*").c_str());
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

TEST_F(StagedTest, MayReplaceOnlyWritableFilesAndLinks) {
  make_file("rw.pi");
  make_file("ro.pi");
  ASSERT_EQ(::chmod(path("ro.pi").c_str(), 0444), 0);
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(path("ro.pi").c_str(), path("link.pi").c_str()), 0);
  EXPECT_TRUE(dos::may_replace(path("new.pi").c_str()));
  EXPECT_TRUE(dos::may_replace(path("rw.pi").c_str()));
  EXPECT_TRUE(dos::may_replace((dir_ + "\\link.pi").c_str()));
  EXPECT_FALSE(dos::may_replace(path("ro.pi").c_str()));
  EXPECT_FALSE(dos::may_replace(path("sub").c_str()));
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

struct DecimalCase {
  const char* text;
  int32_t value;
};

TEST(ParseDecimal, ReadsLikeAtolWrappingIn32Bits) {
  const DecimalCase cases[] = {
      {"70", 70},         {"", 0},           {"  -20", -20},           {"+5", 5},
      {"50x", 50},        {"70000", 70000},  {"4294967296", 0},        {"4294967297", 1},
      {"2147483648", INT32_MIN},             {"-", 0},                 {"--5", 0},
      {"\t\n12", 12},     {"x12", 0},        {"007", 7},               {"-2147483648", INT32_MIN},
  };
  for (const DecimalCase& c : cases) EXPECT_EQ(dos::parse_decimal(c.text), c.value) << c.text;
}

TEST(Heap, LimitRefusesLargerRequests) {
  dos::dos_hooks.heap_limit = 20479;
  EXPECT_EQ(dos::heap_allocate(30720), nullptr);
  EXPECT_EQ(dos::heap_allocate(20480), nullptr);
  void* small = dos::heap_allocate(2048);
  EXPECT_NE(small, nullptr);
  dos::heap_release(small);
  dos::dos_hooks = dos::DosHooks{};
  void* large = dos::heap_allocate(30720);
  EXPECT_NE(large, nullptr);
  dos::heap_release(large);
}

TEST(Environment, UnsetIsNull) {
  ::unsetenv("MEKTO_TEST_UNSET");
  EXPECT_EQ(dos::get_environment("MEKTO_TEST_UNSET"), nullptr);
  ::setenv("MEKTO_TEST_SET", "A:\\", 1);
  EXPECT_STREQ(dos::get_environment("MEKTO_TEST_SET"), "A:\\");
}

}  // namespace
