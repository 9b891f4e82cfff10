// Windows' own hazards for a program that takes the names it finds in a
// folder and makes new ones from them: names that Windows reads as devices
// (CON, NUL.GRA), names with trailing dots or spaces, alternate data
// streams, names that are one file in any case, and files that another
// program holds open. The files under such names are made here through the
// long form (\\?\), as another program can make them.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "host/os.h"
#include "support/scratch_dir.h"
#include "win32.h"

namespace {

// The folder's files by their own names, through the long form, which
// takes every name as it is written. Removes what the tests made there, as
// std::filesystem cannot reach names such as "A.GRA." or "CON.GRA".
class Folder {
 public:
  explicit Folder(const char* tag) : scratch_(tag) {
    std::wstring path = std::filesystem::absolute(scratch_.path()).wstring();
    for (wchar_t& c : path)
      if (c == L'/') c = L'\\';
    long_form_ = L"\\\\?\\" + path;
  }
  ~Folder() {
    for (const std::wstring& name : names()) {
      const std::wstring path = at(name);
      ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      ::DeleteFileW(path.c_str());
    }
  }

  // The program's path of `name` (code page 932 bytes; ASCII here).
  std::string path(const std::string& name) const { return scratch_.string() + "/" + name; }
  std::wstring at(const std::wstring& name) const { return long_form_ + L"\\" + name; }

  bool make(const std::wstring& name, const std::string& bytes) const {
    HANDLE file = ::CreateFileW(at(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool done = ::WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                      written == bytes.size();
    ::CloseHandle(file);
    return done;
  }

  // The file's bytes, or "(none)".
  std::string bytes(const std::wstring& name) const {
    HANDLE file = ::CreateFileW(at(name).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(none)";
    char buffer[256];
    DWORD got = 0;
    ::ReadFile(file, buffer, sizeof buffer, &got, nullptr);
    ::CloseHandle(file);
    return std::string(buffer, got);
  }

  std::set<std::wstring> names() const {
    std::set<std::wstring> found;
    WIN32_FIND_DATAW data;
    HANDLE search = ::FindFirstFileW((long_form_ + L"\\*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
      if (std::wstring(data.cFileName) != L"." && std::wstring(data.cFileName) != L"..")
        found.insert(data.cFileName);
    } while (::FindNextFileW(search, &data));
    ::FindClose(search);
    return found;
  }

  // The program's listing of the folder, "." and ".." left out.
  std::set<std::string> listing() const {
    std::set<std::string> found;
    host::Directory* directory = host::os.open_directory(scratch_.string().c_str());
    EXPECT_NE(directory, nullptr);
    if (!directory) return found;
    host::DirectoryEntry entry;
    while (host::os.next_entry(directory, &entry))
      if (std::string(entry.name) != "." && std::string(entry.name) != "..")
        found.insert(entry.name);
    host::os.close_directory(directory);
    return found;
  }

 private:
  test_support::ScratchDir scratch_;
  std::wstring long_form_;
};

// Wine's ntdll says its version; Windows' has no such call.
bool running_under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string read_all(const std::string& path) {
  host::File file = host::kNoFile;
  if (host::os.open_read(path.c_str(), &file, false) != 0) return "(none)";
  char buffer[256];
  const int64_t got = host::os.read(file, buffer, sizeof buffer);
  host::os.close(file);
  return got < 0 ? "(failed)" : std::string(buffer, size_t(got));
}

TEST(Win32Names, TheNamesWindowsTakesForDevices) {
  const struct {
    const wchar_t* name;
    bool device;
  } cases[] = {
      {L"CON", true},        {L"con", true},        {L"NUL", true},       {L"PRN", true},
      {L"aux", true},        {L"COM1", true},       {L"LPT1", true},      {L"com9", true},
      {L"COM0", true},       {L"con.pi", true},     {L"NUL.GRA", true},   {L"COM1.txt", true},
      {L"lpt1 .pi", true},   {L"NUL.tar.gz", true}, {L"CON.", true},      {L"NUL  ", true},
      {L"CON. .", true},     {L"COM\u00B9", true},  {L"lpt\u00B2", true}, {L"COM\u00B3.PI", true},
      {L"CONIN$", true},     {L"conout$.x", true},  {L"CONSOLE", false},  {L"NULL.PI", false},
      {L"COM10", false},     {L"LPT", false},       {L"COM", false},      {L"xCON", false},
      {L".CON", false},      {L"CO N", false},      {L"COM1x.PI", false}, {L"A.CON", false},
      {L"COM\u2074", false},  // only the first three superscript digits
      {L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "name of " << std::wcslen(c.name) << " units: "
                                    << std::string(c.name, c.name + std::wcslen(c.name)));
    EXPECT_EQ(host::win32::reserved_device_name(c.name, std::wcslen(c.name)), c.device);
  }
}

// A file named for a device shows in the listing and tells its status as
// the file it is; it is never opened, made, replaced or removed, neither
// as the device nor as the file: the conversion says it cannot open it.
TEST(Win32Names, AFileNamedForADeviceIsNeverTheDevice) {
  Folder folder("win32_devices");
  const char* names[] = {"CON.GRA", "NUL.GRA", "COM1.txt", "lpt1 .pi", "con.pi", "AUX", "NUL"};
  ASSERT_TRUE(folder.make(L"STAGED.TMP", "new"));
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(folder.make(wide(name), "picture"));
    const std::string path = folder.path(name);
    EXPECT_TRUE(folder.listing().count(name));
    host::FileInfo info;
    ASSERT_EQ(host::os.path_info(path.c_str(), &info), 0);
    EXPECT_EQ(info.kind, host::FileKind::kRegular);
    EXPECT_EQ(info.size, 7);
    host::File file = host::kNoFile;
    EXPECT_EQ(host::os.open_read(path.c_str(), &file, false), EINVAL);
    EXPECT_EQ(host::os.create(path.c_str(), 0666, host::Create::kTruncate, &file), EINVAL);
    EXPECT_EQ(host::os.rename(folder.path("STAGED.TMP").c_str(), path.c_str()), EINVAL);
    EXPECT_EQ(host::os.link(path.c_str(), folder.path("KEPT.OLD").c_str()), EINVAL);
    EXPECT_EQ(host::os.remove(path.c_str()), EINVAL);
    EXPECT_EQ(folder.bytes(wide(name)), "picture");
  }
  // New names for devices are made nowhere, and the staged file stays.
  for (const char* name : {"PRN.PI", "COM2.PI", "LPT3", "CONOUT$"}) {
    SCOPED_TRACE(name);
    host::File file = host::kNoFile;
    EXPECT_EQ(host::os.create(folder.path(name).c_str(), 0666, host::Create::kExclusive, &file),
              EINVAL);
    EXPECT_EQ(
        host::os.rename_no_replace(folder.path("STAGED.TMP").c_str(), folder.path(name).c_str()),
        EINVAL);
  }
  EXPECT_EQ(folder.bytes(L"STAGED.TMP"), "new");
  // A device named outright is no file either.
  host::File file = host::kNoFile;
  EXPECT_EQ(host::os.create("\\\\.\\NUL", 0666, host::Create::kTruncate, &file), EINVAL);
  // A folder on the way named for a device is refused too.
  EXPECT_FALSE(host::os.make_directories(folder.path("CON/PICTURES").c_str()));
  // Code page 932 has no superscript digits: the program cannot name COM¹.
  ASSERT_TRUE(folder.make(L"COM\u00B9.GRA", "picture"));
  for (const std::string& name : folder.listing())
    EXPECT_EQ(name.find("COM\xC2"), std::string::npos);
}

// "A.GRA." and "A.GRA" are two files, and so are "B.GRA " and "B.GRA":
// every call takes the name with its dots and spaces.
TEST(Win32Names, TrailingDotsAndSpacesNameTheirOwnFile) {
  Folder folder("win32_trailing");
  ASSERT_TRUE(folder.make(L"A.GRA.", "dot"));
  ASSERT_TRUE(folder.make(L"A.GRA", "plain"));
  ASSERT_TRUE(folder.make(L"B.GRA ", "space"));
  ASSERT_TRUE(folder.make(L"B.GRA", "plain b"));
  const std::set<std::string> listed = folder.listing();
  EXPECT_TRUE(listed.count("A.GRA.") && listed.count("B.GRA ") && listed.count("A.GRA"));
  host::FileInfo info, plain;
  ASSERT_EQ(host::os.path_info(folder.path("A.GRA.").c_str(), &info), 0);
  EXPECT_EQ(info.size, 3);
  ASSERT_EQ(host::os.name_info(folder.path("A.GRA").c_str(), &plain), 0);
  EXPECT_NE(info.id, plain.id);
  EXPECT_EQ(read_all(folder.path("A.GRA.")), "dot");
  EXPECT_EQ(read_all(folder.path("B.GRA ")), "space");
  // A target made under such a name is that name.
  host::File file = host::kNoFile;
  ASSERT_EQ(host::os.create(folder.path("C.PI.").c_str(), 0666, host::Create::kExclusive, &file),
            0);
  EXPECT_EQ(host::os.write(file, "new", 3), 3);
  host::os.close(file);
  EXPECT_EQ(folder.bytes(L"C.PI."), "new");
  EXPECT_EQ(folder.bytes(L"C.PI"), "(none)");
  // The keep-aside (a second name), then the replacing rename and the put-back.
  const std::string kept = folder.path(".A.GRA..1-1.tmp.old");
  ASSERT_EQ(host::os.link(folder.path("A.GRA.").c_str(), kept.c_str()), 0);
  host::FileInfo kept_info;
  ASSERT_EQ(host::os.name_info(kept.c_str(), &kept_info), 0);
  EXPECT_EQ(kept_info.id, info.id);
  ASSERT_EQ(host::os.rename(folder.path("C.PI.").c_str(), folder.path("A.GRA.").c_str()), 0);
  EXPECT_EQ(folder.bytes(L"A.GRA."), "new");
  EXPECT_EQ(folder.bytes(L"A.GRA"), "plain");
  ASSERT_EQ(host::os.rename(kept.c_str(), folder.path("A.GRA.").c_str()), 0);
  EXPECT_EQ(folder.bytes(L"A.GRA."), "dot");
  EXPECT_EQ(host::os.remove(folder.path("B.GRA ").c_str()), 0);
  EXPECT_EQ(folder.bytes(L"B.GRA "), "(none)");
  EXPECT_EQ(folder.bytes(L"B.GRA"), "plain b");
  // In an open folder too.
  host::Folder* open = nullptr;
  ASSERT_EQ(host::os.open_folder(folder.path("").c_str(), &open), 0);
  ASSERT_EQ(host::os.name_info_in(open, "A.GRA.", &kept_info), 0);
  EXPECT_EQ(kept_info.id, info.id);
  ASSERT_EQ(host::os.create_in(open, "D. ", 0666, &file), 0);
  host::os.close(file);
  host::os.close_folder(open);
  EXPECT_EQ(folder.bytes(L"D. "), "");
  // "." and ".." are still the folder and its parent.
  const std::string own_name =
      std::filesystem::path(folder.path("")).parent_path().filename().string();
  for (const std::string& name : {std::string("x/../A.GRA."), std::string("./A.GRA."),
                                  std::string("x/.//../A.GRA."), "..\\" + own_name + "\\A.GRA."}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(host::os.path_info(folder.path(name).c_str(), &info), 0);
    EXPECT_EQ(info.size, 3);
  }
}

// A colon after the drive names a stream of a file: no call reaches one.
TEST(Win32Names, StreamsAreNoFiles) {
  Folder folder("win32_streams");
  ASSERT_TRUE(folder.make(L"A.GRA", "plain"));
  ASSERT_TRUE(folder.make(L"STAGED.TMP", "new"));
  for (const char* name : {"A.GRA:x", "A.GRA::$DATA", "A.GRA:x:$DATA", "A.GRA:/B.PI"}) {
    SCOPED_TRACE(name);
    const std::string path = folder.path(name);
    host::File file = host::kNoFile;
    host::FileInfo info;
    EXPECT_EQ(host::os.create(path.c_str(), 0666, host::Create::kTruncate, &file), EINVAL);
    EXPECT_EQ(host::os.open_read(path.c_str(), &file, false), EINVAL);
    EXPECT_EQ(host::os.path_info(path.c_str(), &info), EINVAL);
    EXPECT_EQ(host::os.rename(folder.path("STAGED.TMP").c_str(), path.c_str()), EINVAL);
  }
  EXPECT_EQ(folder.bytes(L"A.GRA"), "plain");
  EXPECT_EQ(folder.bytes(L"STAGED.TMP"), "new");
  EXPECT_EQ(folder.names(), (std::set<std::wstring>{L"A.GRA", L"STAGED.TMP"}));
}

// Converting "a.gra" when "A.PI" is there: "a.PI" is that file. The file
// kept aside is it, the new file takes its name as the folder holds it,
// and the file kept aside comes back under that name. (Wine keeps the
// folder's name on a replacing rename by itself, so there this holds
// without the host's care too; Windows names the file as the rename says.)
TEST(Win32Names, ANameInAnotherCaseIsTheSameFile) {
  Folder folder("win32_case");
  ASSERT_TRUE(folder.make(L"A.PI", "old"));
  ASSERT_TRUE(folder.make(L".a.PI.1-1.tmp", "new"));
  host::FileInfo old_info, info;
  ASSERT_EQ(host::os.name_info(folder.path("A.PI").c_str(), &old_info), 0);
  ASSERT_EQ(host::os.name_info(folder.path("a.pi").c_str(), &info), 0);
  EXPECT_EQ(info.id, old_info.id);
  const std::string kept = folder.path(".a.PI.1-1.tmp.old");
  ASSERT_EQ(host::os.link(folder.path("a.PI").c_str(), kept.c_str()), 0);
  ASSERT_EQ(host::os.rename(folder.path(".a.PI.1-1.tmp").c_str(), folder.path("a.PI").c_str()), 0);
  EXPECT_EQ(folder.names(), (std::set<std::wstring>{L"A.PI", L".a.PI.1-1.tmp.old"}));
  EXPECT_EQ(folder.bytes(L"A.PI"), "new");
  // The answer "no": the file kept aside comes back.
  ASSERT_EQ(host::os.rename(kept.c_str(), folder.path("a.PI").c_str()), 0);
  EXPECT_EQ(folder.names(), (std::set<std::wstring>{L"A.PI"}));
  EXPECT_EQ(folder.bytes(L"A.PI"), "old");
  ASSERT_EQ(host::os.name_info(folder.path("A.PI").c_str(), &info), 0);
  EXPECT_EQ(info.id, old_info.id);
  // A file renamed to its own name in another case takes that case.
  if (running_under_wine())
    GTEST_SKIP() << "Wine keeps a name's case when a file is renamed to it in another case";
  ASSERT_EQ(host::os.rename(folder.path("A.PI").c_str(), folder.path("a.pi").c_str()), 0);
  EXPECT_EQ(folder.names(), (std::set<std::wstring>{L"a.pi"}));
}

// The pauses between the tries over a held file, as the host asks for
// them; `on_pause` (when set) runs at each.
struct Pauses {
  static inline int count = 0;
  static inline int total_ms = 0;
  static inline void (*on_pause)() = nullptr;
  static void sleep(int ms) {
    ++count;
    total_ms += ms;
    if (on_pause) on_pause();
  }
  Pauses() {
    count = total_ms = 0;
    on_pause = nullptr;
    host::os.sleep_ms = sleep;
  }
  ~Pauses() { host::os = host::default_os; }
};

// Open without sharing, as another program may hold it.
HANDLE hold(const Folder& folder, const wchar_t* name) {
  return ::CreateFileW(folder.at(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// A target that another program holds open is not replaced: the rename is
// tried again for about a second, then fails as a denied access (the
// conversion's failed write), the old file and the staged one kept.
TEST(Win32HeldFiles, ATargetHeldLongerThanTheTriesIsKept) {
  Folder folder("win32_held");
  ASSERT_TRUE(folder.make(L"T.PI", "old"));
  ASSERT_TRUE(folder.make(L".T.PI.1-1.tmp", "new"));
  HANDLE holder = hold(folder, L"T.PI");
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  {
    Pauses pauses;
    EXPECT_EQ(host::os.rename(folder.path(".T.PI.1-1.tmp").c_str(), folder.path("T.PI").c_str()),
              EACCES);
    EXPECT_GT(pauses.count, 1);
    EXPECT_LE(pauses.total_ms, 1100);
  }
  ::CloseHandle(holder);
  EXPECT_EQ(folder.bytes(L"T.PI"), "old");
  EXPECT_EQ(folder.bytes(L".T.PI.1-1.tmp"), "new");
  // Let go of, it is replaced at the first try.
  Pauses pauses;
  EXPECT_EQ(host::os.rename(folder.path(".T.PI.1-1.tmp").c_str(), folder.path("T.PI").c_str()), 0);
  EXPECT_EQ(pauses.count, 0);
  EXPECT_EQ(folder.bytes(L"T.PI"), "new");
}

// Another thread holds the target until the rename's first refusal, then
// lets it go (as an anti-virus does a moment after the close): a later try
// replaces it.
TEST(Win32HeldFiles, ATargetHeldForAMomentIsReplaced) {
  Folder folder("win32_moment");
  ASSERT_TRUE(folder.make(L"T.PI", "old"));
  ASSERT_TRUE(folder.make(L".T.PI.1-1.tmp", "new"));
  static std::mutex mutex;
  static std::condition_variable changed;
  static bool held = false, refused = false;
  held = refused = false;
  std::thread holder([&folder] {
    HANDLE file = hold(folder, L"T.PI");
    std::unique_lock<std::mutex> lock(mutex);
    held = file != INVALID_HANDLE_VALUE;
    changed.notify_all();
    changed.wait(lock, [] { return refused; });
    ::CloseHandle(file);
    held = false;
    changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [] { return held; });
  }
  Pauses pauses;
  pauses.on_pause = [] {
    std::unique_lock<std::mutex> lock(mutex);
    refused = true;
    changed.notify_all();
    changed.wait(lock, [] { return !held; });
  };
  EXPECT_EQ(host::os.rename(folder.path(".T.PI.1-1.tmp").c_str(), folder.path("T.PI").c_str()), 0);
  {
    // Should the rename never have been refused, the holder still waits.
    std::unique_lock<std::mutex> lock(mutex);
    refused = true;
    changed.notify_all();
  }
  holder.join();
  EXPECT_GE(pauses.count, 1);
  EXPECT_EQ(folder.bytes(L"T.PI"), "new");
  EXPECT_EQ(folder.names(), (std::set<std::wstring>{L"T.PI"}));
}

// A read-only target is replaced as on Linux, where its own bits do not
// keep its name (the program refuses such a target before it makes the
// new file, on both; this is one that became read-only since): at the
// first try, as a read-only file stays so. (Wine replaces a read-only
// file by itself; Windows refuses with a denied access.)
TEST(Win32HeldFiles, AReadOnlyTargetIsReplacedThePosixWay) {
  Folder folder("win32_read_only");
  ASSERT_TRUE(folder.make(L"T.PI", "old"));
  ASSERT_TRUE(folder.make(L".T.PI.1-1.tmp", "new"));
  ASSERT_TRUE(::SetFileAttributesW(folder.at(L"T.PI").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(host::os.may_write(folder.path("T.PI").c_str()));
  Pauses pauses;
  EXPECT_EQ(host::os.rename(folder.path(".T.PI.1-1.tmp").c_str(), folder.path("T.PI").c_str()), 0);
  EXPECT_EQ(pauses.count, 0);
  EXPECT_EQ(folder.bytes(L"T.PI"), "new");
  EXPECT_TRUE(host::os.may_write(folder.path("T.PI").c_str()));
  // Held open as well, it is kept, read-only still.
  ASSERT_TRUE(folder.make(L".T.PI.1-2.tmp", "newer"));
  ASSERT_TRUE(::SetFileAttributesW(folder.at(L"T.PI").c_str(), FILE_ATTRIBUTE_READONLY));
  HANDLE holder = ::CreateFileW(folder.at(L"T.PI").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(host::os.rename(folder.path(".T.PI.1-2.tmp").c_str(), folder.path("T.PI").c_str()),
            EACCES);
  ::CloseHandle(holder);
  EXPECT_EQ(folder.bytes(L"T.PI"), "new");
  EXPECT_FALSE(host::os.may_write(folder.path("T.PI").c_str()));
}

}  // namespace
