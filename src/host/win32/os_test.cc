// What the Windows host adds to the calls' promises: names in the
// program's bytes (code page 932) are Windows' UTF-16 names, paths past
// Windows' old 260-unit limit work, the listing gives long names only and
// passes over names that code page 932 cannot write, files go the POSIX
// way (a read-only file's name can still go, a rename replaces), and the
// console's text and keys are a terminal's.
#include "host/os.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "host/path_names.h"
#include "support/scratch_dir.h"
#include "win32.h"

namespace {

namespace fs = std::filesystem;

// A name in the folder, by bytes: std::filesystem would take them through
// the ANSI code page, not the program's.
std::string in(const test_support::ScratchDir& directory, const std::string& name) {
  return directory.string() + "/" + name;
}

std::set<std::string> listing(const std::string& folder) {
  std::set<std::string> names;
  host::Directory* directory = host::os.open_directory(folder.c_str());
  EXPECT_NE(directory, nullptr);
  if (!directory) return names;
  host::DirectoryEntry entry;
  while (host::os.next_entry(directory, &entry)) names.insert(entry.name);
  host::os.close_directory(directory);
  return names;
}

bool make(const std::string& path, const std::string& bytes, uint32_t permissions = 0666) {
  host::File file = host::kNoFile;
  if (host::os.create(path.c_str(), permissions, host::Create::kTruncate, &file) != 0) return false;
  const bool written = host::os.write(file, bytes.data(), bytes.size()) == int64_t(bytes.size());
  return host::os.close(file) == 0 && written;
}

// A path's last name begins after "/" or "\" or a drive, never after a
// second byte of code page 932 that is "\" (表 is 0x95 0x5C): the safe
// files' temporary names are made beside it.
TEST(Win32Os, LastNameBeginsAfterEitherSeparatorOrADrive) {
  const struct {
    const char* path;
    size_t start;
  } cases[] = {
      {"name.png", 0}, {"out/name.png", 4}, {"out\\name.png", 4}, {"a/b\\c", 4},      {"C:name", 2},
      {"C:\\name", 3}, {"\x95\x5C.png", 0}, {"d\\\x95\x5C", 2},   {"\x95\x5C\\x", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(host::last_name_start(c.path), c.start) << c.path;
}

TEST(Win32Os, NamesAreCodePage932AsUtf16) {
  test_support::ScratchDir directory("win32_names");
  // 表 (0x95 0x5C): its second byte is "\", which is no separator here.
  const std::string sjis_name = "\x95\x5C.PI";
  ASSERT_TRUE(make(in(directory, sjis_name), "table"));
  EXPECT_TRUE(fs::exists(directory.path() / L"\u8868.PI"));
  // A name that code page 932 has no bytes for is passed over; the others stay.
  std::ofstream(directory.path() / L"caf\u00e9.PI") << "x";
  std::ofstream(directory.path() / L"PLAIN.PI") << "y";
  EXPECT_EQ(listing(directory.string()), (std::set<std::string>{".", "..", sjis_name, "PLAIN.PI"}));
  host::FileInfo info;
  ASSERT_EQ(host::os.path_info(in(directory, sjis_name).c_str(), &info), 0);
  EXPECT_EQ(info.size, 5);
  // Bytes that are no character of code page 932 name no file.
  EXPECT_EQ(host::os.path_info(in(directory, "\x80.PI").c_str(), &info), ENOENT);
}

// One folder made by its name's bytes (EEXIST the second time), its
// absolute path as Windows writes it, in the same bytes; runs of "/" as
// one, but for a share's leading pair.
TEST(Win32Os, FoldersAndAbsolutePathsKeepTheNamesBytes) {
  test_support::ScratchDir directory("win32_folders");
  const std::string folder = in(directory, "\x95\x5C");  // 表
  EXPECT_EQ(host::os.make_directory(folder.c_str()), 0);
  EXPECT_EQ(host::os.make_directory(folder.c_str()), EEXIST);
  EXPECT_TRUE(fs::is_directory(directory.path() / L"\u8868"));
  char absolute[host::kPathCapacity];
  ASSERT_EQ(
      host::os.absolute_path((folder + "/./x/../\x83\x5C.PI").c_str(), absolute, sizeof absolute),
      0);
  const std::string made = absolute;
  EXPECT_EQ(made.substr(made.size() - 9), "\\\x95\x5C\\\x83\x5C.PI") << made;  // 表\ソ.PI
  EXPECT_EQ(made[1], ':') << made;
  EXPECT_EQ(host::separators_as_one("//server//share/a"), "//server/share/a");
  EXPECT_EQ(host::separators_as_one("a//\x95\x5C//b"), "a/\x95\x5C/b");
}

TEST(Win32Os, PathsPastTheOldLimitWork) {
  test_support::ScratchDir directory("win32_long");
  std::string folder = directory.string();
  for (int i = 0; i < 8; ++i) folder += "/a_folder_name_of_forty_bytes_or_so_" + std::to_string(i);
  ASSERT_GT(folder.size(), 300u);
  ASSERT_TRUE(host::os.make_directories(folder.c_str()));
  const std::string file = folder + "/PICTURE.PI";
  ASSERT_TRUE(make(file, "12345"));
  host::FileInfo info;
  ASSERT_EQ(host::os.path_info(file.c_str(), &info), 0);
  EXPECT_EQ(info.kind, host::FileKind::kRegular);
  EXPECT_EQ(info.size, 5);
  EXPECT_EQ(host::os.rename(file.c_str(), (folder + "/MOVED.PI").c_str()), 0);
  EXPECT_EQ(listing(folder), (std::set<std::string>{".", "..", "MOVED.PI"}));
  EXPECT_EQ(host::os.remove((folder + "/MOVED.PI").c_str()), 0);
}

// Windows may give every long name an 8.3 alias (LONGFI~1.GRA): the
// listing never shows one.
TEST(Win32Os, TheListingGivesLongNamesOnly) {
  test_support::ScratchDir directory("win32_short");
  for (const char* name : {"LONGFILENAME.GRA", "LONGFILENAMES.GRA", "a.long.name.with.dots.gra"})
    ASSERT_TRUE(make(directory.file(name), "x"));
  EXPECT_EQ(listing(directory.string()),
            (std::set<std::string>{".", "..", "LONGFILENAME.GRA", "LONGFILENAMES.GRA",
                                   "a.long.name.with.dots.gra"}));
}

TEST(Win32Os, FilesGoThePosixWay) {
  test_support::ScratchDir directory("win32_files");
  const std::string old_file = directory.file("OLD.PI"), new_file = directory.file("NEW.PI");
  ASSERT_TRUE(make(old_file, "old"));
  ASSERT_TRUE(make(new_file, "new"));
  EXPECT_EQ(host::os.rename_no_replace(new_file.c_str(), old_file.c_str()), EEXIST);
  EXPECT_EQ(host::os.rename(new_file.c_str(), old_file.c_str()), 0);
  host::FileInfo info;
  ASSERT_EQ(host::os.path_info(old_file.c_str(), &info), 0);
  EXPECT_EQ(info.size, 3);
  EXPECT_EQ(host::os.path_info(new_file.c_str(), &info), ENOENT);
  // A second name is the same file.
  const std::string second = directory.file("SECOND.PI");
  ASSERT_EQ(host::os.link(old_file.c_str(), second.c_str()), 0);
  host::FileInfo first_info, second_info;
  ASSERT_EQ(host::os.name_info(old_file.c_str(), &first_info), 0);
  ASSERT_EQ(host::os.name_info(second.c_str(), &second_info), 0);
  EXPECT_EQ(first_info.id, second_info.id);
  // A read-only file says so, and its name can still be removed.
  const std::string read_only = directory.file("READONLY.PI");
  ASSERT_TRUE(make(read_only, "r", 0444));
  ASSERT_EQ(host::os.path_info(read_only.c_str(), &info), 0);
  EXPECT_EQ(info.permissions, 0444u);
  EXPECT_FALSE(host::os.may_write(read_only.c_str()));
  EXPECT_TRUE(host::os.may_write(old_file.c_str()));
  EXPECT_EQ(host::os.remove(read_only.c_str()), 0);
  EXPECT_FALSE(fs::exists(read_only));
  // A folder opens and says it is one; reads of it fail.
  host::File folder = host::kNoFile;
  ASSERT_EQ(host::os.open_read(directory.string().c_str(), &folder, false), 0);
  ASSERT_EQ(host::os.info_of(folder, &info), 0);
  EXPECT_EQ(info.kind, host::FileKind::kDirectory);
  EXPECT_FALSE(host::os.is_ordinary(folder, info));
  char byte;
  EXPECT_LT(host::os.read(folder, &byte, 1), 0);
  host::os.close(folder);
}

// Names are one in any case, by Windows' rule: full-width letters and
// Greek too, code page 932's names through their UTF-16; never a name that
// differs otherwise.
TEST(Win32Os, NamesCompareInAnyCase) {
  const struct {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"out/a.png", "out/A.PNG", 0},
      {"OUT/Dir/x.png", "out/dir/X.png", 0},
      {"\x82\x81.png", "\x82\x60.png", 0},  // full-width a, A
      {"\x83\xBF", "\x83\x9F", 0},          // Greek alpha, Alpha
      {"\x95\x5C.png", "\x95\x5C.PNG", 0},  // 表: its second byte is no letter
      {"a.png", "b.png", -1},
      {"B.png", "a.png", 1},
      {"a.png", "a.png ", -1},
      {"\xB6.png", "\x83\x4A.png", 1},  // half-width and full-width ka: two names
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    const int result = host::os.compare_names(c.a, c.b);
    EXPECT_EQ(result < 0 ? -1 : result > 0 ? 1 : 0, c.sign);
    const int reverse = host::os.compare_names(c.b, c.a);
    EXPECT_EQ(reverse < 0 ? -1 : reverse > 0 ? 1 : 0, -c.sign);
  }
}

TEST(Win32Console, ACharacterCutByAWriteWaitsForItsEnd) {
  const struct {
    std::string bytes;
    size_t tail;
  } cases[] = {
      {"abc", 0},          {"a\xE8", 1}, {"a\xE8\xA1", 2}, {"\xE8\xA1\xA8", 0},
      {"\xF0\x9F\x98", 3}, {"\x80", 0},  {"a\xC0", 0},     {"\xA8\xA8\xA8", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(host::win32::incomplete_utf8_tail(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                                c.bytes.size()),
              c.tail);
  }
}

TEST(Win32Console, Utf8BecomesUtf16) {
  const struct {
    std::string utf8;
    std::wstring utf16;
  } cases[] = {
      {"A\xE8\xA1\xA8", L"A\u8868"},            // 表
      {"\xF0\x9F\x98\x80!", L"\xD83D\xDE00!"},  // past the first plane: a pair
      {"A\x80"
       "B\xC0\xAF",
       L"A\xFFFD"
       "B\xFFFD\xFFFD"},        // no characters: one U+FFFD a byte
      {"\x1b[2J", L"\x1b[2J"},  // the terminal's sequences as they are
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    wchar_t wide[32];
    const size_t units = host::win32::utf16_from_utf8(
        reinterpret_cast<const uint8_t*>(c.utf8.data()), c.utf8.size(), wide);
    EXPECT_EQ(std::wstring(wide, units), c.utf16);
  }
}

// Code page 932 text, as pitool's names are, read as such: pairs whose
// second byte is "\\" stay one character, a byte that is none is U+FFFD.
TEST(Win32Console, Cp932BecomesUtf16) {
  const struct {
    std::string bytes;
    std::wstring utf16;
  } cases[] = {
      {"\x95\x5C.PI: not a picture", L"\u8868.PI: not a picture"},  // 表
      {"\xB6\xC0\xB6\xC5", L"\uFF76\uFF80\uFF76\uFF85"},            // ｶﾀｶﾅ
      {"\x8E\xCA\x90\x5E/\x83\x5C", L"\u5199\u771F/\u30BD"},        // 写真/ソ
      {"\xA0\x81\x20x", L"\xFFFD\xFFFD x"},  // no character; a lead byte before none
      {"\x1b[K", L"\x1b[K"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    wchar_t wide[64];
    const size_t units = host::win32::utf16_from_cp932(
        reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), wide);
    EXPECT_EQ(std::wstring(wide, units), c.utf16);
    EXPECT_EQ(host::win32::incomplete_cp932_tail(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                                 c.bytes.size()),
              0u);
  }
  // A lead byte at the end waits; a second byte that looks like a lead
  // byte (ソ is 83 5C, 表 95 5C; ア 83 41) ends its character.
  const struct {
    std::string bytes;
    size_t tail;
  } tails[] = {{"a\x95", 1}, {"\x83\x83", 0}, {"\x83\x83\x83", 1}, {"\x95\x5C", 0}};
  for (const auto& c : tails) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(host::win32::incomplete_cp932_tail(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                                 c.bytes.size()),
              c.tail);
  }
}

std::wstring* console_seen = nullptr;
BOOL see_console_units(HANDLE, const wchar_t* units, DWORD count, DWORD* written) {
  console_seen->append(units, count);
  *written = count;
  return TRUE;
}

// What a console is given: os.write's text as UTF-8, write_name_text's as
// the names' code page 932, a character cut between two writes whole;
// neither is converted for a file that is no console.
TEST(Win32Console, NameTextIsCodePage932AndTextUtf8) {
  std::wstring seen;
  console_seen = &seen;
  auto* const console_write = host::win32::write_console_units;
  host::win32::write_console_units = see_console_units;
  // Not the run's own console: a handle that GetConsoleMode refuses, as
  // only the console's write is looked at here.
  HANDLE console = reinterpret_cast<HANDLE>(intptr_t(0x4321));
  const std::string name = "\x8E\xCA\x90\x5E/\x95\x5C.PI";  // 写真/表.PI
  host::win32::write_console(console, "pitool: ", 8, true);
  host::win32::write_console(console, name.data(), name.size() - 4, true);  // cut in 表
  host::win32::write_console(console, name.data() + name.size() - 4, 4, true);
  host::win32::write_console(console, ": \xE8\xA1", 4, false);  // UTF-8 cut in 表
  host::win32::write_console(console, "\xA8\n", 2, false);
  host::win32::write_console_units = console_write;
  EXPECT_EQ(seen, L"pitool: \u5199\u771F/\u8868.PI: \u8868\n");

  test_support::ScratchDir directory("win32_console");
  const std::string path = in(directory, "out.txt");
  host::File file = host::kNoFile;
  ASSERT_EQ(host::os.create(path.c_str(), 0666, host::Create::kTruncate, &file), 0);
  EXPECT_EQ(host::os.write_name_text(file, name.data(), name.size()), int64_t(name.size()));
  host::os.close(file);
  host::File back = host::kNoFile;
  ASSERT_EQ(host::os.open_read(path.c_str(), &back, false), 0);
  char bytes[64];
  const int64_t got = host::os.read(back, bytes, sizeof bytes);
  host::os.close(back);
  EXPECT_EQ(std::string(bytes, size_t(got > 0 ? got : 0)), name);
}

KEY_EVENT_RECORD key(WORD virtual_key, wchar_t unit, DWORD modifiers = 0, WORD repeat = 1) {
  KEY_EVENT_RECORD record = {};
  record.bKeyDown = TRUE;
  record.wRepeatCount = repeat;
  record.wVirtualKeyCode = virtual_key;
  record.uChar.UnicodeChar = unit;
  record.dwControlKeyState = modifiers;
  return record;
}

// As the keys layer reads a terminal: named keys as their sequences,
// Backspace as DEL, Enter as CR, characters in code page 932.
TEST(Win32Console, KeyPressesAreTheBytesOfATerminal) {
  const struct {
    const char* name;
    KEY_EVENT_RECORD key;
    std::string bytes;
  } cases[] = {
      {"up", key(VK_UP, 0), "\x1b[A"},
      {"page down", key(VK_NEXT, 0), "\x1b[6~"},
      {"F1", key(VK_F1, 0), "\x1bOP"},
      {"backspace", key(VK_BACK, 8), "\x7f"},
      {"enter", key(VK_RETURN, 13), "\r"},
      {"escape", key(VK_ESCAPE, 27), "\x1b"},
      {"n", key('N', L'n'), "n"},
      {"ctrl-c, a key here", key('C', 3, LEFT_CTRL_PRESSED), "\x03"},
      {"alt-x", key('X', L'x', LEFT_ALT_PRESSED), "\x1bx"},
      {"a repeated", key('A', L'a', 0, 3), "aaa"},
      {"hiragana a", key(0, L'\u3042'), "\x82\xA0"},
      {"shift alone", key(VK_SHIFT, 0), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char bytes[64];
    const size_t length = host::win32::key_press_bytes(c.key, bytes, sizeof bytes);
    EXPECT_EQ(std::string(bytes, length), c.bytes);
  }
}

}  // namespace
