#include "dos/dos.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dos/console.h"
#include "host/os.h"
#include "support/dos_temp_dir.h"
#include "support/test_system.h"

namespace {

namespace fs = std::filesystem;
using test_support::Feature;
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

// A host call that fails on the way to the commit fails the commit and
// leaves the target as it was (the file it held, or no file), with no
// staged file left beside it: the flush of the buffer, the flush to the
// disk and the close before a replacing rename, the rename itself, and the
// link that names a new file.
TEST_F(StagedTest, AFailedHostCallFailsTheCommitAndKeepsTheTarget) {
  struct Case {
    const char* what;
    bool replaces;  // a file is at the target already
    void (*fail)();
    int16_t result;
    bool unnamed = false;  // a file without a name: not where the host has none
  };
  const Case cases[] = {
      {"a full disk at the last write", true,
       [] {
         host::os.write_two = [](host::File, const void*, size_t, const void*, size_t) -> int64_t {
           return -ENOSPC;
         };
       },
       dos::kErrWriteFault},
      {"the flush to the disk", true,
       [] { host::os.sync = [](host::File) -> host::Error { return EIO; }; }, dos::kErrWriteFault},
      {"the close", true,
       [] {
         host::os.close = [](host::File file) -> host::Error {
           host::default_os.close(file);
           return EIO;
         };
       },
       dos::kErrWriteFault},
      {"the rename over the old file", true,
       [] { host::os.rename = [](const char*, const char*) -> host::Error { return EIO; }; },
       dos::kErrAccessDenied},
      {"the link of a new file", false,
       [] { host::os.link_unnamed = [](host::File, const char*) -> host::Error { return EIO; }; },
       dos::kErrAccessDenied, true},
      {"the rename of a new file", false,
       [] {
         host::os.unnamed_files_possible = [] { return false; };
         host::os.rename_no_replace = [](const char*, const char*) -> host::Error { return EIO; };
       },
       dos::kErrAccessDenied},
  };
  for (const Case& c : cases) {
    if (c.unnamed && !host::default_os.unnamed_files_possible()) continue;
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path("cat.pi"));
    if (c.replaces) make_file("cat.pi", "old");
    c.fail();
    int16_t handle;
    ASSERT_EQ(dos::create_staged(path("cat.pi").c_str(), &handle), dos::kOk);
    uint16_t written;
    ASSERT_EQ(dos::write(handle, "new", 3, &written), dos::kOk);  // into the buffer
    EXPECT_EQ(dos::commit_staged(handle), c.result);
    host::os = host::default_os;
    if (c.replaces) {
      EXPECT_EQ(contents("cat.pi"), "old");
      EXPECT_EQ(listing(), std::vector<std::string>{"cat.pi"});
    } else {
      EXPECT_TRUE(listing().empty());
    }
  }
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
  if (const char* why = test_support::lacking(Feature::kSymbolicLinks)) GTEST_SKIP() << why;
  make_file("victim", "precious");
  fs::create_symlink(path("victim"), path("cat.pi"));
  int16_t handle;
  ASSERT_EQ(dos::create_staged(path("cat.pi").c_str(), &handle), dos::kOk);
  uint16_t written;
  dos::write(handle, "new", 3, &written);
  ASSERT_EQ(dos::commit_staged(handle), dos::kOk);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path("cat.pi"))));
  EXPECT_EQ(contents("cat.pi"), "new");
  EXPECT_EQ(contents("victim"), "precious");
}

// A file that takes the name after the staged file was made is still
// replaced, not kept, and the new file takes its permissions, as for a file
// that was there from the start (where the host has permission bits).
TEST_F(StagedTest, CommitReplacesAFileThatAppearedMeanwhile) {
  int16_t handle;
  ASSERT_EQ(dos::create_staged(path("cat.pi").c_str(), &handle), dos::kOk);
  uint16_t written;
  dos::write(handle, "new", 3, &written);
  make_file("cat.pi", "appeared");
  fs::permissions(path("cat.pi"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(dos::commit_staged(handle), dos::kOk);
  EXPECT_EQ(contents("cat.pi"), "new");
  EXPECT_EQ(listing(), std::vector<std::string>{"cat.pi"});
  if (!test_support::lacking(Feature::kPermissionBits)) {
    EXPECT_EQ(fs::symlink_status(path("cat.pi")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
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
  const Case cases[] = {{"old", true, "old"},
                        {"old", false, "new"},
                        {nullptr, true, nullptr},
                        {nullptr, false, "new"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.old_content ? "old file, " : "no file, ") +
                 (c.restore ? "restore" : "drop"));
    fs::remove(path("cat.pi"));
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
    for (const std::string& name : listing()) fs::remove_all(path(name));
    make_file("cat.pi", "old");
    int16_t handle;
    ASSERT_EQ(dos::create_staged(path("cat.pi").c_str(), &handle), dos::kOk);
    std::string staged;
    for (const std::string& name : listing())
      if (name[0] == '.') staged = name;
    ASSERT_FALSE(staged.empty());
    if (aside_name_taken) make_file(staged + ".old", "someone else's");
    else fs::remove(path(staged));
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

// The create refuses a name that may not be replaced, and leaves nothing.
TEST_F(StagedTest, CreateRefusesWhatMayNotBeReplaced) {
  make_file("ro.pi", "old");
  make_read_only("ro.pi");
  ASSERT_TRUE(fs::create_directory(path("sub")));
  for (const char* name : {"ro.pi", "sub"}) {
    SCOPED_TRACE(name);
    int16_t handle;
    EXPECT_EQ(dos::create_staged(path(name).c_str(), &handle), dos::kErrAccessDenied);
  }
  EXPECT_EQ(listing(), (std::vector<std::string>{"ro.pi", "sub"}));
  EXPECT_EQ(contents("ro.pi"), "old");
}

// A free name, a writable file and a link (even to a read-only file) may be
// replaced; a read-only file and a directory may not. (The link where the
// host has links.)
TEST_F(StagedTest, CreateReplacesOnlyWritableFilesAndLinks) {
  make_file("rw.pi");
  make_file("ro.pi");
  make_read_only("ro.pi");
  ASSERT_TRUE(fs::create_directory(path("sub")));
  const bool links = !test_support::lacking(Feature::kSymbolicLinks);
  if (links) fs::create_symlink(path("ro.pi"), path("link.pi"));
  const struct {
    std::string path;
    int16_t result;
  } cases[] = {
      {path("new.pi"), dos::kOk},           {path("rw.pi"), dos::kOk},
      {dir_ + "\\link.pi", dos::kOk},       {path("ro.pi"), dos::kErrAccessDenied},
      {path("sub"), dos::kErrAccessDenied},
  };
  for (const auto& c : cases) {
    if (!links && c.path.ends_with("link.pi")) continue;
    SCOPED_TRACE(c.path);
    int16_t handle;
    const int16_t result = dos::create_staged(c.path.c_str(), &handle);
    EXPECT_EQ(result, c.result);
    if (result == dos::kOk) dos::discard_staged(handle);
  }
}

}  // namespace
