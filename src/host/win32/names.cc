// Names between the program's bytes and Windows' UTF-16 through the code
// page 932 tables, the same that the console and the text screen use, and
// the long form of paths.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "cp932_table.h"
#include "win32/win32.h"

namespace host::win32 {

bool wide_from_bytes(const char* bytes, size_t length, wchar_t* wide, size_t capacity) {
  const uint8_t* in = reinterpret_cast<const uint8_t*>(bytes);
  size_t n = 0;
  for (size_t i = 0; i < length;) {
    uint16_t code = 0xFFFF;
    if (in[i] >= 0x80 && i + 1 < length &&
        text::cp932_pair_code(in[i], in[i + 1]) != text::kCp932None) {
      code = text::cp932_pair_code(in[i], in[i + 1]);
      i += 2;
    } else {
      code = text::kCp932Single[in[i]];
      i += 1;
    }
    if (code == 0xFFFF || n + 1 >= capacity) return false;
    wide[n++] = wchar_t(code);
  }
  if (n >= capacity) return false;
  wide[n] = L'\0';
  return true;
}

bool bytes_from_wide(const wchar_t* wide, size_t length, char* bytes, size_t capacity) {
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint16_t unit = uint16_t(wide[i]);
    if (unit >= 0xD800 && unit <= 0xDFFF) return false;  // beyond the tables' plane
    const uint16_t sjis = text::cp932_bytes_of(unit);
    if (sjis == 0xFFFF) return false;
    if (sjis > 0xFF) {
      if (n + 2 >= capacity) return false;
      bytes[n++] = char(sjis >> 8);
    } else if (n + 1 >= capacity) {
      return false;
    }
    bytes[n++] = char(sjis & 0xFF);
  }
  if (n >= capacity) return false;
  bytes[n] = '\0';
  return true;
}

bool wide_path(const char* path, wchar_t* wide, Error* error) {
  *error = ENOENT;
  const size_t length = std::strlen(path);
  if (length == 0) return false;
  // One conversion at a time on each thread (pitool's pool converts on
  // several at once).
  thread_local wchar_t given[kWidePathCapacity];
  if (!wide_from_bytes(path, length, given, kWidePathCapacity)) return false;
  for (wchar_t* at = given; *at; ++at)
    if (*at == L'/') *at = L'\\';
  if (std::wcsncmp(given, L"\\\\?\\", 4) == 0) {
    std::wcscpy(wide, given);
    *error = 0;
    return true;
  }
  // The full path as Windows makes it (the current folder and drive, "."
  // and ".." taken), then the prefix that lifts the 260-unit limit.
  thread_local wchar_t full[kWidePathCapacity];
  const DWORD full_length = ::GetFullPathNameW(given, kWidePathCapacity, full, nullptr);
  if (full_length == 0 || full_length >= kWidePathCapacity - 8) {
    *error = full_length == 0 ? error_from(::GetLastError()) : ENAMETOOLONG;
    return false;
  }
  if (std::wcsncmp(full, L"\\\\.\\", 4) == 0 || std::wcsncmp(full, L"\\\\?\\", 4) == 0) {
    std::wcscpy(wide, full);  // a device (NUL, CON, COM1) stays one
  } else if (std::wcsncmp(full, L"\\\\", 2) == 0) {
    std::wcscpy(wide, L"\\\\?\\UNC\\");
    std::wcscat(wide, full + 2);
  } else {
    std::wcscpy(wide, L"\\\\?\\");
    std::wcscat(wide, full);
  }
  *error = 0;
  return true;
}

Error error_from(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CANNOT_MAKE: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return EINVAL;
    default: return EIO;
  }
}

}  // namespace host::win32
