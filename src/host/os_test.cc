// What the tiers above rely on of the host's calls, whatever the host:
// renames that never replace, exclusive creates that never follow a link,
// opens that never wait, the search of a folder for a file's second name.
#include "host/os.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

void put(const std::string& path, const std::string& bytes) { std::ofstream(path) << bytes; }

std::string contents(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(Os, RenameNoReplaceLeavesAnExistingFileAlone) {
  test_support::ScratchDir directory("os_rename");
  put(directory.file("new"), "new");
  put(directory.file("old"), "old");
  const host::Error refused =
      host::os.rename_no_replace(directory.file("new").c_str(), directory.file("old").c_str());
  // EINVAL: a file system that cannot tell; the caller then looks first.
  EXPECT_TRUE(refused == EEXIST || refused == EINVAL) << refused;
  EXPECT_EQ(contents(directory.file("old")), "old");
  if (refused == EEXIST) {
    EXPECT_EQ(host::os.rename_no_replace(directory.file("new").c_str(),
                                         directory.file("free").c_str()),
              0);
    EXPECT_EQ(contents(directory.file("free")), "new");
  }
}

// Whatever lies at the name, an exclusive create makes nothing there and
// writes through nothing.
TEST(Os, ExclusiveCreateRefusesEveryTakenName) {
  test_support::ScratchDir directory("os_exclusive");
  put(directory.file("victim"), "keep");
  put(directory.file("file"), "keep");
  fs::create_symlink(directory.file("victim"), directory.file("link"));
  fs::create_symlink(directory.file("nowhere"), directory.file("dangling"));
  fs::create_directory(directory.file("folder"));
  for (const char* name : {"file", "link", "dangling", "folder"}) {
    SCOPED_TRACE(name);
    host::File file = host::kNoFile;
    EXPECT_EQ(host::os.create(directory.file(name).c_str(), 0666, host::Create::kExclusive, &file),
              EEXIST);
    EXPECT_EQ(file, host::kNoFile);
  }
  EXPECT_EQ(contents(directory.file("victim")), "keep");
  EXPECT_FALSE(fs::exists(directory.file("nowhere")));
}

TEST(Os, NameInfoTellsALinkFromItsFile) {
  test_support::ScratchDir directory("os_names");
  put(directory.file("file"), "12345");
  fs::create_symlink(directory.file("file"), directory.file("link"));
  host::FileInfo by_path, by_name;
  ASSERT_EQ(host::os.path_info(directory.file("link").c_str(), &by_path), 0);
  ASSERT_EQ(host::os.name_info(directory.file("link").c_str(), &by_name), 0);
  EXPECT_EQ(by_path.kind, host::FileKind::kRegular);
  EXPECT_EQ(by_path.size, 5);
  EXPECT_EQ(by_name.kind, host::FileKind::kLink);
  EXPECT_EQ(host::os.path_info(directory.file("missing").c_str(), &by_path), ENOENT);
}

// The open of a FIFO without a writer comes back at once, and its reads
// then end at once.
TEST(Os, OpenReadNeverWaits) {
  test_support::ScratchDir directory("os_fifo");
  const std::string fifo = directory.file("fifo");
  ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
  host::File file = host::kNoFile;
  ASSERT_EQ(host::os.open_read(fifo.c_str(), &file, false), 0);
  char byte;
  EXPECT_EQ(host::os.read(file, &byte, 1), 0);
  EXPECT_FALSE(host::os.is_terminal(file));
  EXPECT_FALSE(host::os.enter_key_terminal(file, false));
  EXPECT_EQ(host::os.close(file), 0);
}

bool accept_second(const char* name, const void* context) {
  return std::strcmp(name, static_cast<const char*>(context)) == 0;
}

TEST(Os, FindEntryOfFindsTheNameThatHoldsAFile) {
  test_support::ScratchDir directory("os_find");
  put(directory.file("first"), "x");
  ASSERT_EQ(host::os.link(directory.file("first").c_str(), directory.file("second").c_str()), 0);
  put(directory.file("other"), "y");
  host::FileInfo info;
  ASSERT_EQ(host::os.name_info(directory.file("first").c_str(), &info), 0);
  char path[4096];
  ASSERT_TRUE(host::os.find_entry_of(directory.string().c_str(), info.id, accept_second, "second",
                                     path, sizeof path));
  EXPECT_EQ(std::string(path), directory.file("second"));
  // A name that is another file, or that `accept` refuses, is none.
  EXPECT_FALSE(host::os.find_entry_of(directory.string().c_str(), info.id, accept_second, "other",
                                      path, sizeof path));
  EXPECT_FALSE(host::os.find_entry_of(directory.string().c_str(), info.id, accept_second, "third",
                                      path, sizeof path));
}

}  // namespace
