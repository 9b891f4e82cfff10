#include <stdlib.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "support/scratch_dir.h"
#include "support/test_system.h"

namespace test_support {

// UTF-8 to UTF-16 to code page 932, by Windows' converters; a character
// that 932 cannot write is a failure, not a '?'.
std::string cp932_from_utf8(std::string_view utf8) {
  if (utf8.empty()) return "";
  const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                          int(utf8.size()), nullptr, 0);
  if (units <= 0) std::abort();
  std::wstring wide(size_t(units), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), wide.data(),
                        units);
  BOOL lost = FALSE;
  const int bytes = ::WideCharToMultiByte(932, 0, wide.data(), units, nullptr, 0, nullptr, &lost);
  if (bytes <= 0 || lost) std::abort();
  std::string out(size_t(bytes), '\0');
  ::WideCharToMultiByte(932, 0, wide.data(), units, out.data(), bytes, nullptr, nullptr);
  return out;
}

// The C runtime's copy of the environment, which getenv reads; an empty
// value removes the variable there.
void set_environment(const char* name, const char* value) { ::_putenv_s(name, value ? value : ""); }

bool make_fifo(const char*) { return false; }

bool make_pipe(intptr_t* read_end, intptr_t* write_end) {
  HANDLE ends[2];
  if (!::CreatePipe(&ends[0], &ends[1], nullptr, 0)) return false;
  *read_end = reinterpret_cast<intptr_t>(ends[0]);
  *write_end = reinterpret_cast<intptr_t>(ends[1]);
  return true;
}

namespace {
std::string input_path;
}  // namespace

// A file in a folder of the run's own, which goes when the program ends.
bool make_input_file(const char* name, std::string* path) {
  static const ScratchDir folder("mekto-input");
  input_path = folder.file(name);
  *path = input_path;
  return set_input_file(nullptr, 0);
}

bool set_input_file(const uint8_t* bytes, size_t size) {
  std::FILE* file = std::fopen(input_path.c_str(), "wb");
  if (!file) return false;
  const bool written = size == 0 || std::fwrite(bytes, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

const char* lacking(Feature feature) {
  switch (feature) {
    case Feature::kByteNames:
      return "Windows' names are UTF-16 characters, reached through code page 932: "
             "no '\\\\' in a name, no bytes that are no character, no two names that differ in case alone";
    case Feature::kSymbolicLinks:
      return "Windows' symbolic links need a privilege that a process does not have";
    case Feature::kFifos: return "Windows has no named pipes in its file system";
    case Feature::kPermissionBits:
      return "Windows has a read-only attribute, not POSIX's permission bits, umask and owners";
  }
  return nullptr;
}

}  // namespace test_support
