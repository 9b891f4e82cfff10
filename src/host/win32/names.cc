// Names between the program's bytes and Windows' UTF-16 through the code
// page 932 tables, the same that the console and the text screen use, and
// the long form of paths.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "cp932_table.h"
#include "host/path_names.h"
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

bool reserved_device_name(const wchar_t* segment, size_t length) {
  // As Windows reads a name for a device: the trailing dots and spaces go,
  // then all from the first dot (or colon), then the spaces before it.
  while (length > 0 && (segment[length - 1] == L'.' || segment[length - 1] == L' ')) --length;
  for (size_t i = 0; i < length; ++i) {
    if (segment[i] == L'.' || segment[i] == L':') {
      length = i;
      break;
    }
  }
  while (length > 0 && segment[length - 1] == L' ') --length;
  auto upper = [](wchar_t c) { return c >= L'a' && c <= L'z' ? wchar_t(c - L'a' + L'A') : c; };
  auto is = [&](const wchar_t* name) {
    const size_t name_length = std::wcslen(name);
    if (name_length != length) return false;
    for (size_t i = 0; i < length; ++i)
      if (upper(segment[i]) != name[i]) return false;
    return true;
  };
  if (is(L"CON") || is(L"PRN") || is(L"AUX") || is(L"NUL") || is(L"CONIN$") || is(L"CONOUT$"))
    return true;
  // COM and LPT with one digit, the superscript ones (¹ ² ³) too.
  if (length != 4) return false;
  const wchar_t digit = segment[3];
  const bool numbered = (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' ||
                        digit == L'\u00B2' || digit == L'\u00B3';
  return numbered &&
         ((upper(segment[0]) == L'C' && upper(segment[1]) == L'O' && upper(segment[2]) == L'M') ||
          (upper(segment[0]) == L'L' && upper(segment[1]) == L'P' && upper(segment[2]) == L'T'));
}

namespace {

// The length of the long form's root: "\\?\C:\", "\\?\UNC\server\share\"
// or "\\?\" and a volume's name; what follows it is the path's own names.
size_t long_form_root_length(const wchar_t* wide) {
  if (std::wcsncmp(wide, L"\\\\?\\UNC\\", 8) == 0) {
    size_t at = 8;
    for (int parts = 0; parts < 2 && wide[at]; ++at)
      if (wide[at] == L'\\') ++parts;
    return at;
  }
  const wchar_t* rest = wide + 4;
  if (rest[0] && rest[1] == L':') return rest[2] == L'\\' ? 7 : 6;
  const wchar_t* separator = std::wcschr(rest, L'\\');
  return separator ? size_t(separator - wide) + 1 : std::wcslen(wide);
}

// `rest`'s names after the long-form path in `wide` (whose root is
// `root_length` units long): "." is no name, ".." goes back one, never
// past the root, and every other name stays as it is written, its trailing
// dots and spaces too. False when it does not fit.
bool append_names(wchar_t* wide, size_t root_length, const wchar_t* rest) {
  size_t length = std::wcslen(wide);
  for (const wchar_t* at = rest; *at;) {
    const wchar_t* end = at;
    while (*end && *end != L'\\') ++end;
    const size_t name_length = size_t(end - at);
    if (name_length == 1 && at[0] == L'.') {
      // the folder itself
    } else if (name_length == 2 && at[0] == L'.' && at[1] == L'.') {
      while (length > root_length && wide[length - 1] == L'\\') --length;
      while (length > root_length && wide[length - 1] != L'\\') --length;
      wide[length] = L'\0';
    } else if (name_length > 0) {
      if (length + name_length + 2 >= kWidePathCapacity) return false;
      if (length > 0 && wide[length - 1] != L'\\') wide[length++] = L'\\';
      std::wmemcpy(wide + length, at, name_length);
      length += name_length;
      wide[length] = L'\0';
    }
    at = *end ? end + 1 : end;
  }
  // A folder named with a separator at its end keeps it.
  const size_t rest_length = std::wcslen(rest);
  if (rest_length > 0 && rest[rest_length - 1] == L'\\' && length > 0 &&
      wide[length - 1] != L'\\') {
    if (length + 2 >= kWidePathCapacity) return false;
    wide[length++] = L'\\';
    wide[length] = L'\0';
  }
  return true;
}

// `base`, an absolute path as Windows gives it ("C:\dir", "\\server\share\dir",
// or one in the long form already), in the long form into `wide`, with the
// length of its root.
bool long_form_of(const wchar_t* base, wchar_t* wide, size_t* root_length) {
  const size_t length = std::wcslen(base);
  if (length + 8 >= kWidePathCapacity) return false;
  if (std::wcsncmp(base, L"\\\\?\\", 4) == 0) {
    std::wcscpy(wide, base);
  } else if (std::wcsncmp(base, L"\\\\", 2) == 0) {
    std::wcscpy(wide, L"\\\\?\\UNC\\");
    std::wcscat(wide, base + 2);
  } else if (length >= 2 && base[1] == L':') {
    std::wcscpy(wide, L"\\\\?\\");
    std::wcscat(wide, base);
  } else {
    return false;
  }
  *root_length = long_form_root_length(wide);
  return true;
}

// The current folder of the drive `letter` ("X:" alone), or of the process
// when `letter` is 0.
bool current_folder(wchar_t letter, wchar_t* folder) {
  DWORD length;
  if (letter) {
    const wchar_t drive[] = {letter, L':', L'\0'};
    length = ::GetFullPathNameW(drive, kWidePathCapacity, folder, nullptr);
  } else {
    length = ::GetCurrentDirectoryW(kWidePathCapacity, folder);
  }
  return length > 0 && length < kWidePathCapacity;
}

}  // namespace

Error check_names(const wchar_t* names, Names allowed) {
  for (const wchar_t* at = names; *at;) {
    const wchar_t* end = at;
    while (*end && *end != L'\\') ++end;
    for (const wchar_t* c = at; c < end; ++c)
      if (*c == L':') return EINVAL;
    if (allowed == Names::kFileNames && reserved_device_name(at, size_t(end - at))) return EINVAL;
    at = *end ? end + 1 : end;
  }
  return 0;
}

bool wide_path(const char* path, wchar_t* wide, Error* error, Names names) {
  *error = ENOENT;
  const size_t length = std::strlen(path);
  if (length == 0) return false;
  // One conversion at a time on each thread (pitool's pool converts on
  // several at once; the interrupt handler runs on a thread of its own).
  thread_local wchar_t given[kWidePathCapacity];
  if (!wide_from_bytes(path, length, given, kWidePathCapacity)) return false;
  for (wchar_t* at = given; *at; ++at)
    if (*at == L'/') *at = L'\\';
  size_t root_length = 0;
  if (std::wcsncmp(given, L"\\\\?\\", 4) == 0) {
    std::wcscpy(wide, given);
    root_length = long_form_root_length(wide);
  } else {
    // The absolute path made here, not by GetFullPathNameW: that one takes
    // the trailing dots and spaces off a name ("A.GRA." would be "A.GRA")
    // and makes a device of a name such as CON.PI, where the name found in
    // a folder is the file itself. A path that names a device outright
    // ("\\.\COM1") is no file either.
    thread_local wchar_t base[kWidePathCapacity];
    const wchar_t* rest = given;
    if (std::wcsncmp(given, L"\\\\.\\", 4) == 0) {
      *error = EINVAL;
      return false;
    } else if (std::wcsncmp(given, L"\\\\", 2) == 0) {
      // \\server\share: the root, then the names.
      size_t at = 2;
      for (int parts = 0; parts < 2 && given[at]; ++at)
        if (given[at] == L'\\') ++parts;
      std::wmemcpy(base, given, at);
      base[at] = L'\0';
      rest = given + at;
    } else if (given[0] && given[1] == L':' && given[2] == L'\\') {
      std::wmemcpy(base, given, 3);
      base[3] = L'\0';
      rest = given + 3;
    } else if (given[0] && given[1] == L':') {
      if (!current_folder(given[0], base)) return false;
      rest = given + 2;
    } else if (given[0] == L'\\') {
      // The current drive's root, or its share's.
      if (!current_folder(0, base)) return false;
      thread_local wchar_t current[kWidePathCapacity];
      size_t current_root;
      if (!long_form_of(base, current, &current_root)) return false;
      current[current_root] = L'\0';
      std::wcscpy(base, current);
      rest = given + 1;
    } else if (!current_folder(0, base)) {
      return false;
    }
    if (!long_form_of(base, wide, &root_length) || !append_names(wide, root_length, rest)) {
      *error = ENAMETOOLONG;
      return false;
    }
  }
  *error = check_names(wide + root_length, names);
  return *error == 0;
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

namespace host {

size_t last_name_start(const std::string& path) {
  size_t start = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  for (size_t at = 0; at < path.size(); ++at) {
    const uint8_t byte = uint8_t(path[at]);
    if (byte == '/' || byte == '\\') start = at + 1;
    // A lead byte of code page 932: its second byte is no separator.
    else if ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC)) ++at;
  }
  return start;
}

// The second byte of a code page 932 character is never "/".
std::string separators_as_one(const std::string& path) {
  std::string one = path.substr(0, path.compare(0, 2, "//") == 0 ? 2 : 0);
  for (size_t at = one.size(); at < path.size(); ++at)
    if (path[at] != '/' || one.empty() || one.back() != '/') one += path[at];
  return one;
}

}  // namespace host
