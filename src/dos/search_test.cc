// The directory search over tables of names: the order of the bytes, the
// kinds of entry found, and what each found entry reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "host/os.h"
#include "support/dos_temp_dir.h"
#include "support/test_system.h"

namespace {

namespace fs = std::filesystem;
using test_support::Feature;
using test_support::TempDir;
using SearchTest = TempDir;

// Every name and its size, as the transfer area reports them in turn.
struct Entry {
  std::string name;
  uint32_t size;
  uint8_t attribute;
  bool operator==(const Entry&) const = default;
};

std::vector<Entry> find_entries(const std::string& pattern) {
  std::vector<Entry> entries;
  dos::FindData area;
  dos::set_transfer_address(&area);
  for (int16_t found = dos::find_first(pattern.c_str(), 0); found == dos::kOk;
       found = dos::find_next())
    entries.push_back({area.name, area.size, area.attribute});
  dos::set_transfer_address(nullptr);
  return entries;
}

// Bytes compare unsigned, a shorter name before the longer one it begins,
// and names that share their first eight bytes or more are still told apart.
TEST_F(SearchTest, OrdersNamesByTheirBytes) {
  std::vector<std::string> names = {
      "b",
      "a",
      "ab",
      "abcdefg",
      "abcdefgh",
      "abcdefgh0",
      "abcdefgh.GRA",
      "abcdefghi",
      "abcdefgg",
      "P0010.GRA",
      "P0002.GRA",
      "P0001.GRA",
      "P00010.GRA",
      "~tilde",
      "\x7F"
      "del",
      "zz.ZZ",
      "Z",
  };
  // Names of bytes that are no character in UTF-8 or Windows' code page,
  // or that differ from another in case alone: where names are bytes.
  if (!test_support::lacking(Feature::kByteNames)) {
    for (const char* name :
         {"B", "\x80x", "\x81\x40", "\x95\x5C.GRA", "\xE3\x81\x82.GRA", "\xFF", "\xFF\xFF",
          "\xFF"
          "a"})
      names.push_back(name);
  }
  std::vector<Entry> expected;
  for (size_t i = 0; i < names.size(); ++i) {
    make_file(names[i], std::string(i + 1, 'x'));
    expected.push_back({names[i], uint32_t(i + 1), 0x20});
  }
  std::sort(expected.begin(), expected.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  EXPECT_EQ(find_entries(dir_ + "/*.*"), expected);

  // "*" alone: the names without a dot, in the same order.
  std::vector<Entry> without_dot;
  for (const Entry& entry : expected)
    if (entry.name.find('.') == std::string::npos) without_dot.push_back(entry);
  EXPECT_EQ(find_entries(dir_ + "/*"), without_dot);
}

// Regular files and links to them are found, under the link's name with
// the file's size; directories, FIFOs, dangling links, links to directories
// and hidden names are not. A file without any write bit is read-only.
// Where the host has no FIFOs or links, the rest is checked.
TEST_F(SearchTest, FindsRegularFilesAndLinksToThem) {
  make_file("plain.gra", "12345");
  make_file("target.dat", "1234567");
  make_file(".hidden.gra");
  make_file("ro.gra", "123");
  make_read_only("ro.gra");
  ASSERT_TRUE(fs::create_directory(path("dir.gra")));
  if (!test_support::lacking(Feature::kFifos)) {
    ASSERT_TRUE(test_support::make_fifo(path("fifo.gra").c_str()));
  }
  const bool links = !test_support::lacking(Feature::kSymbolicLinks);
  if (links) {
    fs::create_symlink("target.dat", path("link.gra"));
    fs::create_symlink("missing.dat", path("dangling.gra"));
    fs::create_symlink("dir.gra", path("dirlink.gra"));
    fs::create_symlink("plain.gra", path(".hiddenlink.gra"));
  }

  std::vector<Entry> expected = {{"plain.gra", 5, 0x20}, {"ro.gra", 3, 0x21}};
  if (links) expected.insert(expected.begin(), {"link.gra", 7, 0x20});
  EXPECT_EQ(find_entries(dir_ + "/*.GRA"), expected);
  EXPECT_EQ(find_entries(dir_ + "/*.PI"), std::vector<Entry>{});
  EXPECT_EQ(dos::find_first((dir_ + "/dir.gra").c_str(), 0), dos::kErrFileNotFound);
}

// A name of 255 bytes, the longest an entry has, is found whole; a pattern
// component that long and one byte more is refused. Thousands of names come
// in order, and a later, smaller search reports only its own.
TEST_F(SearchTest, LongNamesAndManyNames) {
  const std::string longest = std::string(251, 'L') + ".GRA";
  make_file(longest, "1234");
  EXPECT_EQ(find_entries(dir_ + "/L*.GRA"), (std::vector<Entry>{{longest, 4, 0x20}}));
  EXPECT_EQ(find_entries(dir_ + "/" + longest), (std::vector<Entry>{{longest, 4, 0x20}}));
  EXPECT_EQ(dos::find_first((dir_ + "/" + std::string(dos::kNameCapacity, '?')).c_str(), 0),
            dos::kErrFileNotFound);

  ASSERT_TRUE(fs::create_directory(path("many")));
  std::vector<std::string> expected;
  for (int i = 2999; i >= 0; --i) {
    // Several lengths, and names that differ only after their eighth byte.
    const std::string name = "Picture" + std::to_string(i) + std::string(i % 7, '_') + ".gra";
    make_file("many/" + name);
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(find_all(dir_ + "/many/*.GRA"), expected);
  EXPECT_EQ(find_all(dir_ + "/*.GRA"), std::vector<std::string>{longest});
  EXPECT_EQ(dos::find_next(), dos::kErrNoMoreFiles);
}

}  // namespace

namespace {

// The listing through the host's calls: an entry whose status cannot be
// had is passed over, and a folder that cannot be listed is a path not found.
TEST_F(SearchTest, EntriesAndFoldersTheHostCannotReadAreNotFound) {
  make_file("A.GRA", "aa");
  make_file("B.GRA", "bbb");
  host::os.entry_info = [](host::Directory* directory, const char* name, host::FileInfo* info) {
    if (std::string(name) == "A.GRA") return host::Error(EACCES);
    return host::default_os.entry_info(directory, name, info);
  };
  EXPECT_EQ(find_entries(dir_ + "/*.GRA"), (std::vector<Entry>{{"B.GRA", 3, 0x20}}));
  host::os = host::default_os;
  host::os.open_directory = [](const char*) -> host::Directory* { return nullptr; };
  dos::FindData area;
  dos::set_transfer_address(&area);
  EXPECT_EQ(dos::find_first((dir_ + "/*.GRA").c_str(), 0), dos::kErrPathNotFound);
  dos::set_transfer_address(nullptr);
  host::os = host::default_os;
}

}  // namespace
