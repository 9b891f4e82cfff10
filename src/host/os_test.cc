// What the tiers above rely on of the host's calls, whatever the host:
// renames that never replace, exclusive creates that never follow a link,
// opens that never wait, the search of a folder for a file's second name,
// the locks and process numbers that tell a live run's files.
#include "host/os.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/path_names.h"
#include "support/scratch_dir.h"
#include "support/test_system.h"

namespace {

namespace fs = std::filesystem;
using test_support::Feature;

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
    EXPECT_EQ(
        host::os.rename_no_replace(directory.file("new").c_str(), directory.file("free").c_str()),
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
  const bool links = !test_support::lacking(Feature::kSymbolicLinks);
  if (links) {
    fs::create_symlink(directory.file("victim"), directory.file("link"));
    fs::create_symlink(directory.file("nowhere"), directory.file("dangling"));
  }
  fs::create_directory(directory.file("folder"));
  for (const std::string name : {"file", "link", "dangling", "folder"}) {
    if (!links && (name == "link" || name == "dangling")) continue;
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
  if (const char* why = test_support::lacking(Feature::kSymbolicLinks)) GTEST_SKIP() << why;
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
  if (const char* why = test_support::lacking(Feature::kFifos)) GTEST_SKIP() << why;
  test_support::ScratchDir directory("os_fifo");
  const std::string fifo = directory.file("fifo");
  ASSERT_TRUE(test_support::make_fifo(fifo.c_str()));
  host::File file = host::kNoFile;
  ASSERT_EQ(host::os.open_read(fifo.c_str(), &file, false), 0);
  char byte;
  EXPECT_EQ(host::os.read(file, &byte, 1), 0);
  EXPECT_FALSE(host::os.is_terminal(file));
  EXPECT_FALSE(host::os.enter_key_terminal(file, false));
  EXPECT_EQ(host::os.close(file), 0);
}

// A host fills every entry of the table: one left empty would crash its
// first caller, far from the cause.
TEST(Os, EveryEntryIsFilled) {
  using Entry = void (*)();
  static_assert(sizeof(host::Os) % sizeof(Entry) == 0, "the table holds function pointers only");
  constexpr size_t kEntries = sizeof(host::Os) / sizeof(Entry);
  Entry entries[kEntries];
  std::memcpy(entries, &host::default_os, sizeof entries);
  for (size_t i = 0; i < kEntries; ++i) EXPECT_NE(entries[i], nullptr) << "entry " << i;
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
  // fs::path compares by components: Windows' separators are "/" and "\\" alike.
  EXPECT_EQ(fs::path(path), fs::path(directory.file("second")));
  // A name that is another file, or that `accept` refuses, is none.
  EXPECT_FALSE(host::os.find_entry_of(directory.string().c_str(), info.id, accept_second, "other",
                                      path, sizeof path));
  EXPECT_FALSE(host::os.find_entry_of(directory.string().c_str(), info.id, accept_second, "third",
                                      path, sizeof path));
}

// A lock is seen by a look from anywhere, lasts while its file is open
// (another open and close of the file does not end it), and is on the
// name itself: a link to a locked file is not taken for it (where the
// host has links).
TEST(Os, ALockLastsWhileItsFileIsOpen) {
  test_support::ScratchDir directory("os_lock");
  const std::string path = directory.file("kept");
  put(path, "x");
  const bool links = !test_support::lacking(Feature::kSymbolicLinks);
  if (links) fs::create_symlink(path, directory.file("link"));
  EXPECT_FALSE(host::os.locked(path.c_str()));
  host::File holder = host::kNoFile;
  ASSERT_EQ(host::os.open_locked(path.c_str(), &holder), 0);
  EXPECT_TRUE(host::os.locked(path.c_str()));
  if (links) {
    EXPECT_FALSE(host::os.locked(directory.file("link").c_str()));
    host::File through_link = host::kNoFile;
    EXPECT_NE(host::os.open_locked(directory.file("link").c_str(), &through_link), 0);
  }
  host::File other = host::kNoFile;
  ASSERT_EQ(host::os.open_read(path.c_str(), &other, false), 0);
  host::os.close(other);
  EXPECT_TRUE(host::os.locked(path.c_str()));
  host::os.close(holder);
  EXPECT_FALSE(host::os.locked(path.c_str()));

  // A file made by an exclusive create is read and write: it takes a lock.
  host::File made = host::kNoFile;
  ASSERT_EQ(host::os.create(directory.file("new").c_str(), 0666, host::Create::kExclusive, &made),
            0);
  host::os.lock(made);
  EXPECT_TRUE(host::os.locked(directory.file("new").c_str()));
  host::os.close(made);
  EXPECT_FALSE(host::os.locked(directory.file("new").c_str()));
}

void expect_same_status(const host::FileInfo& a, const host::FileInfo& b, const std::string& what) {
  EXPECT_EQ(a.kind, b.kind) << what;
  EXPECT_EQ(a.permissions, b.permissions) << what;
  EXPECT_EQ(a.size, b.size) << what;
  EXPECT_EQ(a.change_ns, b.change_ns) << what;
  EXPECT_EQ(a.modified_ns, b.modified_ns) << what;
  EXPECT_EQ(a.owner, b.owner) << what;
  EXPECT_EQ(a.group, b.group) << what;
}

// The shorter ways to a status (a listing's entries, an open file's status
// without its id) give what the whole record gives: every entry of a
// folder (files of several sizes, a read-only one, a folder, a link where
// the host has them) the same record and id as its path, an open file
// the same record as info_of.
TEST(Os, ShorterStatusesAgreeWithTheWholeRecord) {
  test_support::ScratchDir directory("os_status");
  put(directory.file("A.GRA"), "one");
  put(directory.file("B.GRA"), std::string(5000, 'b'));
  put(directory.file("C.GRA"), "");
  put(directory.file("READONLY.GRA"), "r");
  fs::permissions(directory.file("READONLY.GRA"), fs::perms::owner_write | fs::perms::group_write |
                                                      fs::perms::others_write,
                  fs::perm_options::remove);
  fs::create_directory(directory.file("FOLDER"));
  if (!test_support::lacking(Feature::kSymbolicLinks))
    fs::create_symlink(directory.file("B.GRA"), directory.file("LINK.GRA"));
  host::Directory* listing = host::os.open_directory(directory.string().c_str());
  ASSERT_NE(listing, nullptr);
  host::DirectoryEntry entry;
  int entries = 0;
  while (host::os.next_entry(listing, &entry)) {
    const std::string name = entry.name;
    if (name == "." || name == "..") continue;
    ++entries;
    host::FileInfo listed, named;
    ASSERT_EQ(host::os.entry_info(listing, name.c_str(), &listed), 0) << name;
    ASSERT_EQ(host::os.path_info(directory.file(name).c_str(), &named), 0) << name;
    expect_same_status(listed, named, name);
    EXPECT_EQ(listed.id, named.id) << name;
  }
  host::os.close_directory(listing);
  EXPECT_GE(entries, 5);

  for (const char* name : {"A.GRA", "B.GRA", "READONLY.GRA"}) {
    host::File file = host::kNoFile;
    ASSERT_EQ(host::os.open_read(directory.file(name).c_str(), &file, false), 0) << name;
    host::FileInfo whole, status;
    ASSERT_EQ(host::os.info_of(file, &whole), 0) << name;
    ASSERT_EQ(host::os.status_of(file, &status), 0) << name;
    expect_same_status(status, whole, name);
    host::os.close(file);
  }
  fs::permissions(directory.file("READONLY.GRA"), fs::perms::owner_write, fs::perm_options::add);
}

// The change time moves with a change of the file's bytes at the same
// length, where the clock is fine enough to show it.
TEST(Os, ChangeTimeTellsAWriteOver) {
  test_support::ScratchDir directory("os_change");
  const std::string path = directory.file("file");
  put(path, "before");
  host::FileInfo before;
  ASSERT_EQ(host::os.path_info(path.c_str(), &before), 0);
  EXPECT_NE(before.change_ns, 0);
  host::FileInfo after = before;
  for (int attempt = 0; attempt < 100 && after.change_ns == before.change_ns; ++attempt) {
    put(path, "after!");
    ASSERT_EQ(host::os.path_info(path.c_str(), &after), 0);
  }
  EXPECT_EQ(after.size, before.size);
  EXPECT_NE(after.change_ns, before.change_ns);
}

// One folder made, EEXIST for a name taken by anything; a path made
// absolute by its names alone (a link in it stays); runs of "/" as one.
TEST(Os, FoldersAndAbsolutePaths) {
  test_support::ScratchDir directory("os_folders");
  const std::string folder = directory.file("made");
  EXPECT_EQ(host::os.make_directory(folder.c_str()), 0);
  EXPECT_EQ(host::os.make_directory(folder.c_str()), EEXIST);
  std::error_code linked;  // a link where the host has them
  fs::create_symlink("nowhere", directory.file("dead"), linked);
  if (!linked) EXPECT_EQ(host::os.make_directory(directory.file("dead").c_str()), EEXIST);
  EXPECT_EQ(host::os.make_directory(directory.file("no/such").c_str()), ENOENT);
  char absolute[host::kPathCapacity];
  ASSERT_EQ(host::os.absolute_path("a/./b/../c", absolute, sizeof absolute), 0);
  EXPECT_EQ(fs::path(absolute), fs::current_path() / "a" / "c") << absolute;
  ASSERT_EQ(host::os.absolute_path("/x//dead/../y", absolute, sizeof absolute), 0);
  EXPECT_EQ(fs::path(absolute), fs::absolute("/x/y")) << absolute;
  EXPECT_EQ(host::separators_as_one("a//b///c/"), "a/b/c/");
}

}  // namespace
