// The file types in the current user's classes (run under Wine, in the
// build's own prefix): what register_types writes, key by key; an
// extension that opens with another type, or has another thumbnail
// handler, keeps it; and unregister_types leaves the user's classes
// exactly as they were before, whatever they held.
#include "host/file_types.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const wchar_t kClasses[] = L"Software\\Classes";
// The same path as kThumbnailHandler in file_types.cc, whose unnamed namespace hides it from here.
// The two must stay equal, or these tests look under a key that register_types does not write.
const wchar_t kHandler[] = L"ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";

// These names are written to and deleted from the real classes of the user who runs the tests, so
// they must belong to no installed program.
const file_types::FileType kTypes[] = {
    {".mektotest-a", "MektoTest.A", "Test pictures A"},
    {".mektotest-b", "MektoTest.B", "Test pictures B"},
};
constexpr const char* kClassId = "{0D4E2B7C-58A1-4C3E-9F6B-7A1D2C3E4F50}";

// Every key and value under `key`, one line each, in order.
void snapshot(HKEY parent, const std::wstring& key, std::vector<std::wstring>* lines) {
  HKEY opened;
  // A key that is missing adds no line, while one that exists but is empty still adds its
  // bracketed line. So an empty key left behind by unregister_types shows up as a difference.
  if (RegOpenKeyExW(parent, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return;
  lines->push_back(L"[" + key + L"]");
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    // Set afresh for each value, because the call replaces the capacity with the length of the
    // name it found.
    DWORD name_length = 16384, type = 0;
    BYTE data[4096];
    DWORD size = sizeof(data);
    if (RegEnumValueW(opened, i, name, &name_length, nullptr, &type, data, &size) != ERROR_SUCCESS)
      break;
    // The data is taken as UTF-16 units whatever its type, which is enough for comparing. A REG_SZ
    // of "abc" is 8 bytes and gives 4 units, its ending null among them.
    lines->push_back(key + L" " + name + L"=" + std::to_wstring(type) + L":" +
                     std::wstring(reinterpret_cast<wchar_t*>(data), size / sizeof(wchar_t)));
  }
  std::vector<std::wstring> subkeys;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD name_length = 256;
    if (RegEnumKeyExW(opened, i, name, &name_length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    subkeys.push_back(name);
  }
  // Closed before the descent, so that only one key is open at a time however deep the tree goes.
  RegCloseKey(opened);
  std::sort(subkeys.begin(), subkeys.end());
  for (const std::wstring& subkey : subkeys) snapshot(parent, key + L"\\" + subkey, lines);
}

// The user's classes; their key itself, which Windows always has, and
// register_types makes in a fresh Wine prefix, is left out.
std::vector<std::wstring> classes_now() {
  std::vector<std::wstring> lines;
  snapshot(HKEY_CURRENT_USER, kClasses, &lines);
  lines.erase(std::remove(lines.begin(), lines.end(), L"[" + std::wstring(kClasses) + L"]"),
              lines.end());
  // The registry promises no order for the values of a key, so a value deleted and written again
  // may be listed elsewhere. Sorting all lines keeps that from counting as a change.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A value under HKCU\Software\Classes; "(none)" when there is none.
std::wstring value_of(const std::wstring& key, const wchar_t* name = nullptr) {
  wchar_t value[1024];
  DWORD size = sizeof(value), type = 0;
  const std::wstring full = std::wstring(kClasses) + L"\\" + key;
  if (RegGetValueW(HKEY_CURRENT_USER, full.c_str(), name, RRF_RT_ANY, &type, value, &size) !=
      ERROR_SUCCESS)
    return L"(none)";
  // A value without data leaves the buffer unfilled, so the type is checked before the buffer is
  // read as text. "(empty)" means the value exists, "(none)" that it does not.
  if (type == REG_NONE) return L"(empty)";
  if (type == REG_DWORD) return L"(a number)";
  return value;
}

// Creates the missing keys on the way. A failed ASSERT_EQ here returns from this helper only, and
// the test that called it runs on.
void set_value(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  const std::wstring full = std::wstring(kClasses) + L"\\" + key;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, full.c_str(), name, REG_SZ, value.c_str(),
                            DWORD((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// Widens char by char, which is right for ASCII only.
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Gives each test a folder of its own and a registration that points into it. The registry itself
// is not replaced: the tests work on the user's real classes.
class FileTypesTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() / ("mekto-file-types-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(folder_);
    // Only has to exist as a file: register_types looks at its attributes and never loads it. The
    // program named below is not even looked for.
    std::ofstream(folder_ / "thumbnails.dll") << "a DLL";
    registration_.types = kTypes;
    // Must match the number of entries in kTypes.
    registration_.type_count = 2;
    registration_.program = (folder_ / "pitool.exe").string();
    registration_.open_arguments = "view \"%1\"";
    registration_.thumbnail_class_id = kClassId;
    registration_.thumbnail_name = "Test thumbnails";
    registration_.thumbnail_dll = "thumbnails.dll";
  }
  void TearDown() override {
    std::string error;
    // Clears up after a test that an ASSERT ended early. After a complete test there is nothing
    // left to remove, which counts as success.
    file_types::unregister_types(registration_, &error);
    fs::remove_all(folder_);
  }
  fs::path folder_;
  file_types::Registration registration_{};
};

TEST_F(FileTypesTest, WritesEachKeyAndTakesThemAllAway) {
  const std::vector<std::wstring> before = classes_now();
  std::string error;
  ASSERT_TRUE(file_types::register_types(registration_, &error)) << error;
  const std::wstring program = wide((folder_ / "pitool.exe").string());
  const std::wstring dll = wide((folder_ / "thumbnails.dll").string());
  const std::wstring class_id = wide(kClassId);
  for (const auto& type : kTypes) {
    const std::wstring prog_id = wide(type.prog_id), extension = wide(type.extension);
    EXPECT_EQ(value_of(prog_id), wide(type.description));
    EXPECT_EQ(value_of(prog_id + L"\\shell\\open\\command"), L"\"" + program + L"\" view \"%1\"");
    EXPECT_EQ(value_of(extension), prog_id);
    EXPECT_EQ(value_of(extension + L"\\OpenWithProgids", prog_id.c_str()), L"(empty)");
    EXPECT_EQ(value_of(extension + L"\\" + kHandler), class_id);
  }
  EXPECT_EQ(value_of(L"CLSID\\" + class_id), L"Test thumbnails");
  EXPECT_EQ(value_of(L"CLSID\\" + class_id + L"\\InprocServer32"), dll);
  EXPECT_EQ(value_of(L"CLSID\\" + class_id + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
  // Again over itself: the same keys.
  const std::vector<std::wstring> registered = classes_now();
  ASSERT_TRUE(file_types::register_types(registration_, &error)) << error;
  EXPECT_EQ(classes_now(), registered);

  ASSERT_TRUE(file_types::unregister_types(registration_, &error)) << error;
  EXPECT_EQ(classes_now(), before);
  // Once more with nothing there.
  ASSERT_TRUE(file_types::unregister_types(registration_, &error)) << error;
  EXPECT_EQ(classes_now(), before);
}

TEST_F(FileTypesTest, KeepsTheUsersOwnTypeAndHandler) {
  set_value(L".mektotest-a", nullptr, L"Other.Picture");
  set_value(L".mektotest-a\\OpenWithProgids", L"Other.Picture", L"");
  set_value(std::wstring(L".mektotest-a\\") + kHandler, nullptr,
            L"{11111111-2222-3333-4444-555555555555}");
  // With no default value the extension counts as free and gets MektoTest.B. This named value
  // later keeps the key from being empty, so unregister_types leaves the key in place.
  set_value(L".mektotest-b", L"Content Type", L"image/x-test");
  // A value that is no string is someone else's too.
  const DWORD number = 1;
  // text_of turns a number into a text that is neither empty nor the class id, so both registering
  // and unregistering pass it by.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER,
                            (std::wstring(kClasses) + L"\\.mektotest-b\\" + kHandler).c_str(),
                            nullptr, REG_DWORD, &number, sizeof(number)),
            ERROR_SUCCESS);
  const std::vector<std::wstring> before = classes_now();
  std::string error;
  ASSERT_TRUE(file_types::register_types(registration_, &error)) << error;
  EXPECT_EQ(value_of(L".mektotest-a"), L"Other.Picture");
  // The type is still added to the "Open with" list, beside the user's own entry, although the
  // default stays Other.Picture.
  EXPECT_EQ(value_of(L".mektotest-a\\OpenWithProgids", L"MektoTest.A"), L"(empty)");
  EXPECT_EQ(value_of(std::wstring(L".mektotest-a\\") + kHandler),
            L"{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(value_of(L".mektotest-b"), L"MektoTest.B");
  EXPECT_EQ(value_of(L".mektotest-b", L"Content Type"), L"image/x-test");
  EXPECT_EQ(value_of(std::wstring(L".mektotest-b\\") + kHandler), L"(a number)");
  ASSERT_TRUE(file_types::unregister_types(registration_, &error)) << error;
  EXPECT_EQ(classes_now(), before);
  // The keys this test made itself survive unregister_types and must go here. RegDeleteKeyW
  // refuses a key that has subkeys, so the tree below is deleted first.
  for (const wchar_t* key : {L".mektotest-a", L".mektotest-b"})
    RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(kClasses) + L"\\" + key).c_str()),
        RegDeleteKeyW(HKEY_CURRENT_USER, (std::wstring(kClasses) + L"\\" + key).c_str());
}

TEST_F(FileTypesTest, WritesNothingWithoutTheDll) {
  fs::remove(folder_ / "thumbnails.dll");
  const std::vector<std::wstring> before = classes_now();
  std::string error;
  EXPECT_FALSE(file_types::register_types(registration_, &error));
  EXPECT_EQ(error, "no thumbnails.dll beside the program");
  // The DLL is looked for before the classes are opened, so a failure there leaves no half-written
  // registration.
  EXPECT_EQ(classes_now(), before);
}

}  // namespace
