// The operating system's calls on Windows: wide-character file calls on
// long paths, the folder listing by FindFirstFileExW (long names only),
// the console through WriteConsoleW and ReadConsoleInputW, and the rest
// of the table in the host's own terms.
#include <windows.h>

#include <bcrypt.h>
#include <winternl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <new>

#include "cp932_table.h"
#include "host/os.h"
#include "host/process.h"
#include "host/text.h"
#include "win32/win32.h"

namespace host {
namespace win32 {

HANDLE handle_of(File file) {
  if (file >= kStandardInput && file <= kStandardError)
    return ::GetStdHandle(DWORD(STD_INPUT_HANDLE) - DWORD(file));
  return reinterpret_cast<HANDLE>(file);
}

}  // namespace win32

namespace {

using win32::error_from;
using win32::handle_of;
using win32::kWidePathCapacity;

Error last_error() { return error_from(::GetLastError()); }

// Two paths at most are in use at once (a rename's), on each thread: the
// threads of pitool's pool open and name files at the same time, and the
// interrupt handler runs on a thread of its own.
thread_local wchar_t first_path[kWidePathCapacity];
thread_local wchar_t second_path[kWidePathCapacity];

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_console(HANDLE handle) {
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && handle && ::GetConsoleMode(handle, &mode) != 0;
}

// --- file status

void fill_info(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& data, FileInfo* info) {
  const bool directory = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  info->kind = directory ? FileKind::kDirectory : FileKind::kRegular;
  info->permissions = directory                                           ? 0777
                      : (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444
                                                                          : 0666;
  info->size = int64_t(uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
  const uint64_t written =
      uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
  info->change_ns = int64_t(written * 100);  // 100 ns units
  // 100 ns units from 1601 on, 11,644,473,600 s before 1970.
  info->modified_ns = (int64_t(written) - 116444736000000000) * 100;
  info->id =
      FileId{data.dwVolumeSerialNumber, uint64_t(data.nFileIndexHigh) << 32 | data.nFileIndexLow};
  info->owner = 0;
  info->group = 0;
  (void)handle;
}

// The record of GetFileInformationByHandle from its parts: attributes and
// times, size and links, and the file's place (volume and index).
void record_of_parts(const FILE_BASIC_INFO& basic, const FILE_STANDARD_INFO& standard,
                     DWORD serial, uint64_t index, BY_HANDLE_FILE_INFORMATION* data) {
  *data = BY_HANDLE_FILE_INFORMATION{};
  data->dwFileAttributes =
      basic.FileAttributes | (standard.Directory ? DWORD(FILE_ATTRIBUTE_DIRECTORY) : 0);
  data->ftLastWriteTime.dwLowDateTime = DWORD(uint64_t(basic.LastWriteTime.QuadPart));
  data->ftLastWriteTime.dwHighDateTime = DWORD(uint64_t(basic.LastWriteTime.QuadPart) >> 32);
  data->nFileSizeLow = DWORD(uint64_t(standard.EndOfFile.QuadPart));
  data->nFileSizeHigh = DWORD(uint64_t(standard.EndOfFile.QuadPart) >> 32);
  data->nNumberOfLinks = standard.NumberOfLinks;
  data->dwVolumeSerialNumber = serial;
  data->nFileIndexLow = DWORD(index);
  data->nFileIndexHigh = DWORD(index >> 32);
}

// The record from the parts that GetFileInformationByHandleEx gives: Wine
// refuses the whole record (an invalid handle) for a file that it hands the
// program as a redirected standard stream, and gives these. The file's
// index is the low half of its 128-bit identifier, as the whole record
// gives it where both answer (NTFS).
bool information_in_parts(HANDLE handle, BY_HANDLE_FILE_INFORMATION* data) {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  FILE_ID_INFO id;
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
      !::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id))
    return false;
  uint64_t index;
  std::memcpy(&index, id.FileId.Identifier, sizeof index);
  record_of_parts(basic, standard, DWORD(id.VolumeSerialNumber), index, data);
  return true;
}

// The record for a file whose volume's serial number is known: its index
// is FileInternalInformation, the index that the whole record gives. Wine
// answers the serial number (the whole record, FileIdInfo) through its
// mount manager, another process: about 0.6 ms, where these parts take
// microseconds, so a status asks for the serial only where it is not
// known yet or not needed.
bool information_on_volume(HANDLE handle, DWORD serial, BY_HANDLE_FILE_INFORMATION* data) {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  FILE_INTERNAL_INFORMATION internal;
  IO_STATUS_BLOCK status;
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
      !NT_SUCCESS(::NtQueryInformationFile(handle, &status, &internal, sizeof internal,
                                           FILE_INFORMATION_CLASS(6))))  // FileInternalInformation
    return false;
  record_of_parts(basic, standard, serial, uint64_t(internal.IndexNumber.QuadPart), data);
  return true;
}

Error info_of_handle(HANDLE handle, FileInfo* info) {
  const DWORD type = ::GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return last_error();
    // A console, a pipe or a device such as NUL: no file of a disk.
    *info = FileInfo{};
    info->kind = type == FILE_TYPE_PIPE ? FileKind::kPipe : FileKind::kOther;
    info->permissions = 0666;
    info->id = FileId{0, uint64_t(type) << 32 | uint64_t(uintptr_t(handle) & 0xFFFFFFFF)};
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION data;
  if (!::GetFileInformationByHandle(handle, &data)) {
    const DWORD code = ::GetLastError();
    if (!information_in_parts(handle, &data)) return error_from(code);
  }
  fill_info(handle, data, info);
  return 0;
}

// The file at the wide path; with `name_itself`, a link (a reparse point)
// as one.
Error info_at_wide(const wchar_t* path, FileInfo* info, bool name_itself) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (name_itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE handle =
      ::CreateFileW(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  BY_HANDLE_FILE_INFORMATION data;
  Error result = 0;
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    result = info_of_handle(handle, info);
  } else if (!::GetFileInformationByHandle(handle, &data)) {
    result = last_error();
  } else {
    fill_info(handle, data, info);
    if (name_itself && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      info->kind = FileKind::kLink;
  }
  ::CloseHandle(handle);
  return result;
}

Error info_at(const char* path, FileInfo* info, bool name_itself) {
  Error error;
  if (!win32::wide_path(path, first_path, &error, win32::Names::kDevicesAsNames)) return error;
  return info_at_wide(first_path, info, name_itself);
}

// --- files

Error open_read(const char* path, File* file, bool wait) {
  (void)wait;  // Windows' opens and reads of files never return "try again"
  Error error;
  if (!win32::wide_path(path, first_path, &error)) return error;
  // Folders open too (their status tells them), as they do elsewhere.
  HANDLE handle = ::CreateFileW(first_path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  *file = reinterpret_cast<File>(handle);
  return 0;
}

Error create_wide(const wchar_t* path, uint32_t permissions, Create how, File* file) {
  const DWORD disposition = how == Create::kExclusive ? CREATE_NEW : CREATE_ALWAYS;
  // An exclusive create is readable too, for a lock on it.
  const DWORD access =
      GENERIC_WRITE | FILE_READ_ATTRIBUTES | (how == Create::kExclusive ? GENERIC_READ : 0);
  const DWORD attributes =
      (permissions & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  // Others may read it and take its name away (an interrupt's clean-up
  // removes a file still open); no one else writes it meanwhile.
  HANDLE handle = ::CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                disposition, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  *file = reinterpret_cast<File>(handle);
  return 0;
}

Error create(const char* path, uint32_t permissions, Create how, File* file) {
  if (how == Create::kUnnamed) return EOPNOTSUPP;
  Error error;
  if (!win32::wide_path(path, first_path, &error)) return error;
  return create_wide(first_path, permissions, how, file);
}

// --- the console's keys: key presses read as the bytes a terminal sends

HANDLE key_console = nullptr;  // the console input in key mode, or nullptr
DWORD saved_key_mode = 0;
volatile LONG key_mode_saved = 0;
char key_bytes[64];
size_t key_bytes_length = 0;
size_t key_bytes_at = 0;

// Takes the console's waiting events until a key press has given bytes;
// false when none waits (with `wait`, only when reading failed).
bool take_key_events(HANDLE console, bool wait) {
  while (key_bytes_at >= key_bytes_length) {
    key_bytes_at = key_bytes_length = 0;
    DWORD waiting = 0;
    if (!wait && (!::GetNumberOfConsoleInputEvents(console, &waiting) || waiting == 0))
      return false;
    INPUT_RECORD record;
    DWORD got = 0;
    if (!::ReadConsoleInputW(console, &record, 1, &got) || got == 0) return false;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)
      key_bytes_length = win32::key_press_bytes(record.Event.KeyEvent, key_bytes, sizeof key_bytes);
  }
  return true;
}

// --- the console's text: UTF-8 or code page 932 bytes written as UTF-16,
// a character cut between two writes held until its end comes.

struct ConsoleOut {
  HANDLE handle = nullptr;
  DWORD saved_mode = 0;
  bool mode_saved = false;
  char held[4];
  size_t held_length = 0;
  bool held_name_text = false;  // the held bytes' encoding
};
ConsoleOut console_outs[2];  // standard output, standard error

void put_back_console_modes() {
  for (ConsoleOut& out : console_outs)
    if (out.mode_saved) ::SetConsoleMode(out.handle, out.saved_mode);
  if (key_mode_saved) ::SetConsoleMode(key_console, saved_key_mode);
}

ConsoleOut& console_out_for(HANDLE handle) {
  ConsoleOut& out =
      handle == ::GetStdHandle(STD_ERROR_HANDLE) && handle != ::GetStdHandle(STD_OUTPUT_HANDLE)
          ? console_outs[1]
          : console_outs[0];
  if (out.handle != handle) {
    out = ConsoleOut{};
    out.handle = handle;
    // The terminal's sequences (colours, the cursor) as a terminal takes them.
    if (::GetConsoleMode(handle, &out.saved_mode)) {
      out.mode_saved = true;
      add_restore_step({nullptr, put_back_console_modes});
      ::SetConsoleMode(
          handle, out.saved_mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
  }
  return out;
}

BOOL write_console_w(HANDLE console, const wchar_t* units, DWORD count, DWORD* written) {
  return ::WriteConsoleW(console, units, count, written, nullptr);
}

}  // namespace

namespace win32 {

BOOL (*write_console_units)(HANDLE, const wchar_t*, DWORD, DWORD*) = write_console_w;

int64_t write_console(HANDLE handle, const void* bytes, size_t count, bool name_text) {
  ConsoleOut& out = console_out_for(handle);
  constexpr size_t kChunk = 4096;
  static uint8_t joined[sizeof out.held + kChunk];
  static wchar_t wide[sizeof out.held + kChunk];
  // What the last write left of a character in the other encoding is no
  // character of this one: one U+FFFD for it.
  if (out.held_length && out.held_name_text != name_text) {
    out.held_length = 0;
    static const wchar_t replacement = 0xFFFD;
    DWORD written = 0;
    if (!write_console_units(handle, &replacement, 1, &written)) return -last_error();
  }
  out.held_name_text = name_text;
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  for (size_t at = 0; at < count;) {
    // What the last write left of a character, then this write's bytes.
    size_t length = out.held_length;
    std::memcpy(joined, out.held, length);
    const size_t take = std::min(count - at, kChunk);
    std::memcpy(joined + length, in + at, take);
    length += take;
    at += take;
    const size_t tail = name_text ? win32::incomplete_cp932_tail(joined, length)
                                  : win32::incomplete_utf8_tail(joined, length);
    out.held_length = tail;
    std::memcpy(out.held, joined + length - tail, tail);
    const size_t units = name_text ? win32::utf16_from_cp932(joined, length - tail, wide)
                                   : win32::utf16_from_utf8(joined, length - tail, wide);
    for (size_t done = 0; done < units;) {
      DWORD written = 0;
      if (!write_console_units(handle, wide + done, DWORD(units - done), &written) || written == 0)
        return -last_error();
      done += written;
    }
  }
  return int64_t(count);
}

}  // namespace win32

namespace {

int64_t read(File file, void* bytes, size_t count) {
  HANDLE handle = handle_of(file);
  if (key_console && handle == key_console) {
    if (!take_key_events(handle, true)) return -last_error();
    const size_t take = std::min(count, key_bytes_length - key_bytes_at);
    std::memcpy(bytes, key_bytes + key_bytes_at, take);
    key_bytes_at += take;
    return int64_t(take);
  }
  DWORD got = 0;
  const DWORD asked = count > (DWORD(1) << 30) ? DWORD(1) << 30 : DWORD(count);
  if (!::ReadFile(handle, bytes, asked, &got, nullptr)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF)
      return 0;  // the writer is gone: the end
    if (code == ERROR_INVALID_FUNCTION && ::GetFileType(handle) == FILE_TYPE_DISK) return -EISDIR;
    return -error_from(code);
  }
  return int64_t(got);
}

// A standard stream's text to a console as UTF-16 from the encoding that
// `name_text` says; else the bytes as they are.
int64_t write_text(File file, const void* bytes, size_t count, bool name_text) {
  HANDLE handle = handle_of(file);
  if (count == 0) return 0;
  if ((file == kStandardOutput || file == kStandardError) && is_console(handle))
    return win32::write_console(handle, bytes, count, name_text);
  DWORD written = 0;
  const DWORD asked = count > (DWORD(1) << 30) ? DWORD(1) << 30 : DWORD(count);
  if (!::WriteFile(handle, bytes, asked, &written, nullptr)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE) win32::end_for_broken_pipe();
    return -error_from(code);
  }
  return int64_t(written);
}

int64_t write(File file, const void* bytes, size_t count) {
  return write_text(file, bytes, count, false);
}

int64_t write_name_text(File file, const void* bytes, size_t count) {
  return write_text(file, bytes, count, true);
}

int64_t write_two(File file, const void* first, size_t first_count, const void* second,
                  size_t second_count) {
  const int64_t n = write(file, first, first_count);
  if (n < 0 || size_t(n) < first_count || second_count == 0) return n;
  const int64_t m = write(file, second, second_count);
  return m < 0 ? n : n + m;
}

bool make_reads_wait(File) { return false; }

Error close(File file) { return ::CloseHandle(handle_of(file)) ? 0 : last_error(); }

Error info_of(File file, FileInfo* info) { return info_of_handle(handle_of(file), info); }

// A disk's file without its volume's serial number, the costly part.
Error status_of(File file, FileInfo* info) {
  HANDLE handle = handle_of(file);
  BY_HANDLE_FILE_INFORMATION data;
  if (::GetFileType(handle) != FILE_TYPE_DISK || !information_on_volume(handle, 0, &data)) {
    const Error error = info_of_handle(handle, info);
    info->id = FileId{};
    return error;
  }
  fill_info(handle, data, info);
  info->id = FileId{};
  return 0;
}

bool is_ordinary(File file, const FileInfo& info) {
  return info.kind == FileKind::kRegular && ::GetFileType(handle_of(file)) == FILE_TYPE_DISK;
}

int64_t copy_range(File, File, size_t) { return -ENOSYS; }  // the caller's buffer copies

Error sync(File file) {
  if (::FlushFileBuffers(handle_of(file))) return 0;
  const DWORD code = ::GetLastError();
  return code == ERROR_INVALID_HANDLE || code == ERROR_INVALID_FUNCTION ? EINVAL : error_from(code);
}

// A new file takes the folder's rights as Windows gives them; the only
// bit there is to take, read-only, is never set on a file that replaces
// another (a read-only file is not replaced).
Error take_owner_and_permissions(File, const FileInfo&) { return 0; }

Error link_unnamed(File, const char*) { return EOPNOTSUPP; }
bool unnamed_files_possible() { return false; }

// A lock of the handle's own: its close, or the end of the process,
// releases it.
void lock(File file) {
  OVERLAPPED from_the_start = {};
  (void)::LockFileEx(handle_of(file), LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                     &from_the_start);
}

// The name itself: a link (a reparse point) is refused.
HANDLE open_name_for_lock(const char* path, Error* error) {
  if (!win32::wide_path(path, first_path, error)) return INVALID_HANDLE_VALUE;
  HANDLE handle = ::CreateFileW(first_path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = last_error();
    return handle;
  }
  BY_HANDLE_FILE_INFORMATION data;
  if (::GetFileInformationByHandle(handle, &data) &&
      (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    ::CloseHandle(handle);
    *error = ELOOP;
    return INVALID_HANDLE_VALUE;
  }
  *error = 0;
  return handle;
}

Error open_locked(const char* path, File* file) {
  Error error;
  HANDLE handle = open_name_for_lock(path, &error);
  if (handle == INVALID_HANDLE_VALUE) return error;
  *file = reinterpret_cast<File>(handle);
  lock(*file);
  return 0;
}

// A lock that another handle holds makes an exclusive one fail at once.
bool locked(const char* path) {
  Error error;
  HANDLE handle = open_name_for_lock(path, &error);
  if (handle == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED from_the_start = {};
  const bool locked = ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                                   MAXDWORD, MAXDWORD, &from_the_start) != 0;
  const bool held = !locked && ::GetLastError() == ERROR_LOCK_VIOLATION;
  if (locked) {
    OVERLAPPED again = {};
    ::UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &again);
  }
  ::CloseHandle(handle);
  return held;
}

// --- names

Error path_info(const char* path, FileInfo* info) { return info_at(path, info, false); }
Error name_info(const char* path, FileInfo* info) { return info_at(path, info, true); }

bool may_write_wide(const wchar_t* path);

bool may_write(const char* path) {
  Error error;
  return win32::wide_path(path, first_path, &error, win32::Names::kDevicesAsNames) &&
         may_write_wide(first_path);
}

bool may_write_wide(const wchar_t* path) {
  const DWORD attributes = ::GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) || !(attributes & FILE_ATTRIBUTE_READONLY);
}

// The folder at `path` may be listed: its listing opens.
Error may_list(const char* path) {
  Error error;
  if (!win32::wide_path(path, first_path, &error, win32::Names::kDevicesAsNames)) return error;
  const size_t length = std::wcslen(first_path);
  if (length + 3 > kWidePathCapacity) return ENAMETOOLONG;
  std::wcscat(first_path, first_path[length - 1] == L'\\' ? L"*" : L"\\*");
  WIN32_FIND_DATAW found;
  HANDLE search =
      ::FindFirstFileExW(first_path, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search != INVALID_HANDLE_VALUE) {
    ::FindClose(search);
    return 0;
  }
  return ::GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : last_error();  // an empty drive's root
}

// As on POSIX, a name goes whatever the file's own read-only bit says.
Error remove_wide(const wchar_t* path) {
  if (::DeleteFileW(path)) return 0;
  const DWORD code = ::GetLastError();
  if (code == ERROR_ACCESS_DENIED) {
    const DWORD attributes = ::GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return EISDIR;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        ::SetFileAttributesW(path, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY))) {
      if (::DeleteFileW(path)) return 0;
      ::SetFileAttributesW(path, attributes);
    }
  }
  return error_from(code);
}

Error remove(const char* path) {
  Error error;
  if (!win32::wide_path(path, first_path, &error)) return error;
  return remove_wide(first_path);
}

// A file that another program has just closed may still be held a moment
// (an anti-virus or an indexer reads it after each close), and a rename or
// a link over it is refused meanwhile: such a call is tried again after
// these pauses, about 1 s in all, before its failure counts.
constexpr int kHeldFilePauses_ms[] = {10, 20, 40, 80, 150, 250, 450};

// True when the refusal `code` of a call on `target` (which may be null)
// may be a hold that ends soon: a sharing or lock violation, or a denied
// access, but not that of a read-only file or a folder, which stays.
bool may_be_held(DWORD code, const wchar_t* target) {
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return true;
  if (code != ERROR_ACCESS_DENIED) return false;
  if (!target) return true;
  const DWORD attributes = ::GetFileAttributesW(target);
  return attributes == INVALID_FILE_ATTRIBUTES ||
         !(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
}

// `call()` (true when done), tried again while `target` may be held; 0 or
// the last refusal.
template <typename Call>
Error with_held_file_retries(const wchar_t* target, Call call) {
  for (size_t pause = 0;; ++pause) {
    if (call()) return 0;
    const DWORD code = ::GetLastError();
    if (pause == std::size(kHeldFilePauses_ms) || !may_be_held(code, target))
      return error_from(code);
    host::os.sleep_ms(kHeldFilePauses_ms[pause]);
  }
}

// A file that replaces another takes the name as the folder holds it:
// Windows' names are one in any case ("a.PI" is "A.PI"), and the user's
// "A.PI" stays "A.PI" when a conversion of "a.gra" replaces it, and again
// when the file kept aside comes back. A rename of a file to its own name
// in another case is the change of case it asks for.
void take_existing_case(const wchar_t* from, wchar_t* to) {
  WIN32_FIND_DATAW found;
  HANDLE search =
      ::FindFirstFileExW(to, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  ::FindClose(search);
  wchar_t* name = std::wcsrchr(to, L'\\');
  name = name ? name + 1 : to;
  if (std::wcscmp(name, found.cFileName) == 0 ||
      std::wcslen(name) != std::wcslen(found.cFileName) ||
      ::CompareStringOrdinal(name, -1, found.cFileName, -1, TRUE) != CSTR_EQUAL)
    return;
  FileInfo from_info, to_info;
  if (info_at_wide(from, &from_info, true) == 0 && info_at_wide(to, &to_info, true) == 0 &&
      from_info.id == to_info.id)
    return;
  std::wcscpy(name, found.cFileName);
}

// The move reaches the disk before the call returns: a commit that
// replaces a file leaves the old one or the new one. As on POSIX, a file
// is replaced whatever its own read-only bit says (Windows refuses to
// replace a read-only file): the bit is taken off for the move and put
// back should it fail. The program itself refuses a read-only target
// before it makes the new file; this is one that became read-only since.
Error move_wide(const wchar_t* from, wchar_t* to, DWORD flags) {
  if (flags & MOVEFILE_REPLACE_EXISTING) take_existing_case(from, to);
  auto move = [&] { return ::MoveFileExW(from, to, flags | MOVEFILE_WRITE_THROUGH) != 0; };
  const Error error = with_held_file_retries(to, move);
  if (error != EACCES || !(flags & MOVEFILE_REPLACE_EXISTING)) return error;
  const DWORD attributes = ::GetFileAttributesW(to);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !(attributes & FILE_ATTRIBUTE_READONLY) ||
      !::SetFileAttributesW(to, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY)))
    return error;
  const Error again = with_held_file_retries(to, move);
  if (again != 0) ::SetFileAttributesW(to, attributes);
  return again;
}

Error move(const char* from, const char* to, DWORD flags) {
  Error error;
  if (!win32::wide_path(from, first_path, &error) || !win32::wide_path(to, second_path, &error))
    return error;
  return move_wide(first_path, second_path, flags);
}

Error rename(const char* from, const char* to) { return move(from, to, MOVEFILE_REPLACE_EXISTING); }
Error rename_no_replace(const char* from, const char* to) { return move(from, to, 0); }

Error link(const char* from, const char* to) {
  Error error;
  if (!win32::wide_path(from, first_path, &error) || !win32::wide_path(to, second_path, &error))
    return error;
  return with_held_file_retries(
      first_path, [] { return ::CreateHardLinkW(second_path, first_path, nullptr) != 0; });
}

bool rename_replaces_open_files() { return false; }

bool rename_over_refused(const char*) { return false; }

bool is_folder(const wchar_t* path) {
  const DWORD attributes = ::GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool make_directories(const char* path) {
  Error error;
  if (!win32::wide_path(path, first_path, &error)) return false;
  if (is_folder(first_path)) return true;
  // Each missing folder from the first that is missing on; the prefix and
  // the drive or share are never made.
  const size_t length = std::wcslen(first_path);
  size_t start = 4;  // past "\\?\"
  if (std::wcsncmp(first_path, L"\\\\?\\UNC\\", 8) == 0) {
    start = 8;
    for (int parts = 0; parts < 2 && start < length; ++start)
      if (first_path[start] == L'\\') ++parts;
  } else if (length >= 7 && first_path[5] == L':') {
    start = 7;
  }
  for (size_t at = start; at <= length; ++at) {
    if (at < length && first_path[at] != L'\\') continue;
    const wchar_t kept = first_path[at];
    first_path[at] = L'\0';
    if (!is_folder(first_path)) ::CreateDirectoryW(first_path, nullptr);
    first_path[at] = kept;
  }
  return is_folder(first_path);
}

Error make_directory(const char* path) {
  Error error;
  if (!win32::wide_path(path, first_path, &error)) return error;
  return ::CreateDirectoryW(first_path, nullptr) ? 0 : last_error();
}

// The long form that the file calls take, shown as Windows writes a path:
// "C:\dir\name", "\\server\share\name".
Error absolute_path(const char* path, char* absolute, size_t capacity) {
  Error error;
  if (!win32::wide_path(path, first_path, &error, win32::Names::kDevicesAsNames)) return error;
  const wchar_t* shown = first_path;
  if (std::wcsncmp(first_path, L"\\\\?\\UNC\\", 8) == 0) {
    shown = first_path + 6;
    first_path[6] = L'\\';
  } else if (std::wcsncmp(first_path, L"\\\\?\\", 4) == 0 && first_path[4] &&
             first_path[5] == L':') {
    shown = first_path + 4;
  }
  return win32::bytes_from_wide(shown, std::wcslen(shown), absolute, capacity) ? 0 : ENAMETOOLONG;
}

// Windows' own rule for names in any case: ordinal, each unit in its upper
// case. A path that code page 932 does not give as UTF-16 is ordered by its
// bytes, after every one that it gives.
int compare_names(const char* a, const char* b) {
  const bool a_wide = win32::wide_from_bytes(a, std::strlen(a), first_path, kWidePathCapacity);
  const bool b_wide = win32::wide_from_bytes(b, std::strlen(b), second_path, kWidePathCapacity);
  if (!a_wide || !b_wide) return a_wide != b_wide ? (a_wide ? -1 : 1) : std::strcmp(a, b);
  return ::CompareStringOrdinal(first_path, -1, second_path, -1, TRUE) - CSTR_EQUAL;
}

}  // namespace

// --- folders

struct Directory {
  HANDLE search = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW found;
  bool have_found = false;
  char folder[kPathCapacity];
  // The volume's serial number of the folder's own entries (see entry_info).
  DWORD serial = 0;
  bool serial_known = false;
  // An entry's name in the program's bytes: 255 UTF-16 units at most.
  char name[2 * MAX_PATH + 2];
};

namespace {

// Long names only: FindExInfoBasic leaves the 8.3 names out, and every
// entry is matched by "*" here, never by a pattern that Windows would also
// try on a short name.
bool open_listing(const char* path, Directory* directory) {
  const size_t length = std::strlen(path);
  if (length + 1 > sizeof directory->folder) return false;
  std::memcpy(directory->folder, path, length + 1);
  directory->serial_known = false;
  Error error;
  if (!win32::wide_path(path, first_path, &error, win32::Names::kDevicesAsNames)) return false;
  const size_t wide_length = std::wcslen(first_path);
  if (wide_length + 3 > kWidePathCapacity) return false;
  if (wide_length && first_path[wide_length - 1] != L'\\') std::wcscat(first_path, L"\\");
  std::wcscat(first_path, L"*");
  directory->search = ::FindFirstFileExW(first_path, FindExInfoBasic, &directory->found,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (directory->search != INVALID_HANDLE_VALUE) {
    directory->have_found = true;
    return true;
  }
  // A drive's root may hold nothing at all; anything else is no folder.
  directory->have_found = false;
  if (::GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  first_path[wide_length] = L'\0';
  return is_folder(first_path);
}

void close_listing(Directory* directory) {
  if (directory->search != INVALID_HANDLE_VALUE) ::FindClose(directory->search);
  directory->search = INVALID_HANDLE_VALUE;
}

Directory* open_directory(const char* path) {
  Directory* directory = new (std::nothrow) Directory;
  if (!directory) return nullptr;
  if (!open_listing(path, directory)) {
    close_listing(directory);
    delete directory;
    return nullptr;
  }
  return directory;
}

FileKind entry_kind(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileKind::kLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::kDirectory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::kOther;
  return FileKind::kRegular;
}

// A name that code page 932 cannot write is passed over: the program could
// not name the file again.
bool next_entry(Directory* directory, DirectoryEntry* entry) {
  while (directory->have_found) {
    const WIN32_FIND_DATAW& found = directory->found;
    const bool named = win32::bytes_from_wide(found.cFileName, std::wcslen(found.cFileName),
                                              directory->name, sizeof directory->name);
    entry->kind = entry_kind(found.dwFileAttributes);
    directory->have_found = ::FindNextFileW(directory->search, &directory->found) != 0;
    if (!named) continue;
    entry->name = directory->name;
    return true;
  }
  return false;
}

// The entry's path, folder and name, into `path`; false when it does not fit.
bool entry_path(const char* folder, const char* name, char* path, size_t capacity) {
  const size_t folder_length = std::strlen(folder);
  const size_t name_length = std::strlen(name);
  const bool separated =
      folder_length && (folder[folder_length - 1] == '/' || folder[folder_length - 1] == '\\');
  const size_t length = folder_length + (separated ? 0 : 1) + name_length;
  if (length + 1 > capacity) return false;
  std::memcpy(path, folder, folder_length);
  size_t at = folder_length;
  if (!separated) path[at++] = '/';
  std::memcpy(path + at, name, name_length + 1);
  return true;
}

// An entry that is no link (no reparse point: a link, a junction or another
// volume's mount point) lives on its folder's volume, so the serial number
// that the first such entry's whole record gives serves the others: their
// status is asked of the entry itself, and an entry that turns out to be a
// link is followed as before.
Error entry_info(Directory* directory, const char* name, FileInfo* info) {
  thread_local char path[kPathCapacity];
  if (!entry_path(directory->folder, name, path, sizeof path)) return ENAMETOOLONG;
  Error error;
  if (!win32::wide_path(path, first_path, &error, win32::Names::kDevicesAsNames)) return error;
  if (directory->serial_known) {
    HANDLE handle = ::CreateFileW(first_path, FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      BY_HANDLE_FILE_INFORMATION data;
      const bool on_volume = ::GetFileType(handle) == FILE_TYPE_DISK &&
                             information_on_volume(handle, directory->serial, &data) &&
                             !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
      if (on_volume) fill_info(handle, data, info);
      ::CloseHandle(handle);
      if (on_volume) return 0;
    }
  } else {
    error = info_at_wide(first_path, info, true);
    if (error == 0 && info->kind != FileKind::kLink) {
      if (info->kind == FileKind::kRegular || info->kind == FileKind::kDirectory) {
        directory->serial = DWORD(info->id.device);
        directory->serial_known = true;
      }
      return 0;
    }
  }
  return info_at_wide(first_path, info, false);
}

void close_directory(Directory* directory) {
  close_listing(directory);
  delete directory;
}

bool find_entry_of(const char* folder, const FileId& id,
                   bool (*accept)(const char* name, const void* context), const void* context,
                   char* path, size_t capacity) {
  thread_local Directory listing;
  if (!open_listing(folder, &listing)) return false;
  bool found = false;
  DirectoryEntry entry;
  while (!found && next_entry(&listing, &entry)) {
    if (!accept(entry.name, context) || !entry_path(folder, entry.name, path, capacity)) continue;
    FileInfo info;
    found = name_info(path, &info) == 0 && info.id == id;
  }
  close_listing(&listing);
  return found;
}

// --- open folders: a handle on the folder, whose path is asked anew at
// each call, so that a name in it stays in it wherever it has moved

}  // namespace

struct Folder {
  HANDLE handle;
};

namespace {

// `name` in `folder` (the current folder when null) as a wide path.
bool wide_path_in(Folder* folder, const char* name, wchar_t* wide, Error* error,
                  win32::Names allowed = win32::Names::kFileNames) {
  if (!folder) return win32::wide_path(name, wide, error, allowed);
  *error = ENOENT;
  thread_local wchar_t name_wide[kWidePathCapacity];
  if (!win32::wide_from_bytes(name, std::strlen(name), name_wide, kWidePathCapacity)) return false;
  const DWORD length = ::GetFinalPathNameByHandleW(folder->handle, wide, kWidePathCapacity - 2,
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= kWidePathCapacity - 2) {
    *error = length == 0 ? last_error() : ENAMETOOLONG;
    return false;
  }
  if (length + 2 + std::wcslen(name_wide) >= kWidePathCapacity) {
    *error = ENAMETOOLONG;
    return false;
  }
  if (wide[length - 1] != L'\\') std::wcscat(wide, L"\\");
  for (wchar_t* at = name_wide; *at; ++at)
    if (*at == L'/') *at = L'\\';
  *error = win32::check_names(name_wide, allowed);
  if (*error != 0) return false;
  std::wcscat(wide, name_wide);
  return true;
}

// The folder at the wide path; with `name_itself`, a link there is refused.
Error folder_at(const wchar_t* path, bool name_itself, Folder** folder) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (name_itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE handle =
      ::CreateFileW(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  BY_HANDLE_FILE_INFORMATION data;
  Error error = 0;
  if (!::GetFileInformationByHandle(handle, &data)) error = last_error();
  else if (name_itself && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) error = ELOOP;
  else if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) error = ENOTDIR;
  if (error == 0) {
    *folder = new (std::nothrow) Folder{handle};
    if (*folder) return 0;
    error = ENOMEM;
  }
  ::CloseHandle(handle);
  return error;
}

Error open_folder(const char* path, Folder** folder) {
  Error error;
  if (!win32::wide_path(path, first_path, &error)) return error;
  return folder_at(first_path, false, folder);
}

Error enter_folder(Folder* folder, const char* name, bool make, Folder** inner) {
  Error error;
  if (!wide_path_in(folder, name, first_path, &error)) return error;
  if (make && !::CreateDirectoryW(first_path, nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return last_error();
  return folder_at(first_path, true, inner);
}

void close_folder(Folder* folder) {
  if (!folder) return;
  ::CloseHandle(folder->handle);
  delete folder;
}

Error name_info_in(Folder* folder, const char* name, FileInfo* info) {
  Error error;
  if (!wide_path_in(folder, name, first_path, &error, win32::Names::kDevicesAsNames)) return error;
  return info_at_wide(first_path, info, true);
}

bool may_write_in(Folder* folder, const char* name) {
  Error error;
  return wide_path_in(folder, name, first_path, &error, win32::Names::kDevicesAsNames) &&
         may_write_wide(first_path);
}

Error create_in(Folder* folder, const char* name, uint32_t permissions, File* file) {
  Error error;
  if (!wide_path_in(folder, name, first_path, &error)) return error;
  return create_wide(first_path, permissions, Create::kExclusive, file);
}

Error rename_in(Folder* folder, const char* from, const char* to) {
  Error error;
  if (!wide_path_in(folder, from, first_path, &error) ||
      !wide_path_in(folder, to, second_path, &error))
    return error;
  return move_wide(first_path, second_path, MOVEFILE_REPLACE_EXISTING);
}

Error remove_in(Folder* folder, const char* name) {
  Error error;
  if (!wide_path_in(folder, name, first_path, &error)) return error;
  return remove_wide(first_path);
}

// --- the terminal

bool is_terminal(File file) { return is_console(handle_of(file)); }

int wait_readable(File file, int timeout_ms) {
  HANDLE handle = handle_of(file);
  const ULONGLONG start = ::GetTickCount64();
  auto time_left = [&]() -> DWORD {
    if (timeout_ms < 0) return INFINITE;
    const ULONGLONG spent = ::GetTickCount64() - start;
    return spent >= ULONGLONG(timeout_ms) ? 0 : DWORD(ULONGLONG(timeout_ms) - spent);
  };
  if (is_console(handle)) {
    for (;;) {
      if (handle == key_console && take_key_events(handle, false)) return 1;
      if (handle != key_console) {
        DWORD waiting = 0;
        if (::GetNumberOfConsoleInputEvents(handle, &waiting) && waiting) return 1;
      }
      const DWORD left = time_left();
      if (left == 0) return 0;
      if (::WaitForSingleObject(handle, left) == WAIT_TIMEOUT) return 0;
    }
  }
  if (::GetFileType(handle) == FILE_TYPE_PIPE) {
    for (;;) {
      DWORD available = 0;
      if (!::PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) || available) return 1;
      const DWORD left = time_left();
      if (left == 0) return 0;
      ::Sleep(left < 10 ? left : 10);
    }
  }
  return 1;  // a file or a device answers at once
}

int wait_writable(File, int) { return 1; }

// The console input in key mode: no echo, no line editing; Ctrl-C a key
// unless `interrupts`. Its mode from before comes back on every way out.
bool enter_key_terminal(File file, bool interrupts) {
  HANDLE handle = handle_of(file);
  DWORD mode;
  if (!::GetConsoleMode(handle, &mode)) return false;
  if (key_mode_saved && handle != key_console) return false;
  if (!key_mode_saved) {
    saved_key_mode = mode;
    key_console = handle;
    key_mode_saved = 1;
    add_restore_step({nullptr, put_back_console_modes});
  }
  DWORD raw = saved_key_mode & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                      ENABLE_PROCESSED_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
  if (interrupts) raw |= ENABLE_PROCESSED_INPUT;
  return ::SetConsoleMode(handle, raw) != 0;
}

void restore_key_terminal() {
  if (key_mode_saved) ::SetConsoleMode(key_console, saved_key_mode);
  key_mode_saved = 0;
  key_console = nullptr;
  key_bytes_at = key_bytes_length = 0;
}

bool terminal_size(File file, TerminalSize* size) {
  *size = TerminalSize{};
  CONSOLE_SCREEN_BUFFER_INFO screen;
  HANDLE handle = handle_of(file);
  if (!::GetConsoleScreenBufferInfo(handle, &screen) &&
      !::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &screen) &&
      !::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &screen))
    return false;
  size->columns = screen.srWindow.Right - screen.srWindow.Left + 1;
  size->rows = screen.srWindow.Bottom - screen.srWindow.Top + 1;
  return true;
}

// --- time, random bits, the process

int64_t monotonic_ns() {
  static LARGE_INTEGER frequency = {};
  if (frequency.QuadPart == 0) ::QueryPerformanceFrequency(&frequency);
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  const int64_t seconds = now.QuadPart / frequency.QuadPart;
  const int64_t rest = now.QuadPart % frequency.QuadPart;
  return seconds * 1000000000 + rest * 1000000000 / frequency.QuadPart;
}

// The clock and a counter stand in should the system's source fail.
uint64_t random_bits() {
  uint64_t value = 0;
  if (BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                                       BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return value;
  static uint64_t counter = 0;
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return (uint64_t(now.QuadPart) ^ uint64_t(::GetCurrentProcessId()) << 32) +
         ++counter * 0x9E3779B97F4A7C15u;
}

void sleep_ms(int ms) {
  if (ms > 0) ::Sleep(DWORD(ms));
}

long process_number() { return long(::GetCurrentProcessId()); }

// A process that has ended may still be open somewhere: it is gone once
// its handle is signalled.
bool process_may_run(long number) {
  HANDLE process =
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(number));
  if (!process) return ::GetLastError() != ERROR_INVALID_PARAMETER;  // refused: it exists
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

// --- modules

bool program_path(char* path, size_t capacity) {
  static wchar_t wide[kWidePathCapacity];
  const DWORD length = ::GetModuleFileNameW(nullptr, wide, kWidePathCapacity);
  if (length == 0 || length >= kWidePathCapacity) return false;
  return win32::bytes_from_wide(wide, length, path, capacity);
}

char module_problem[64];

Module* load_module(const char* path, const char** problem) {
  static wchar_t wide[kWidePathCapacity];
  if (!win32::wide_from_bytes(path, std::strlen(path), wide, kWidePathCapacity)) {
    *problem = "the name cannot be written in UTF-16";
    return nullptr;
  }
  HMODULE module = ::LoadLibraryExW(wide, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) {
    std::snprintf(module_problem, sizeof module_problem, "Windows error %lu",
                  static_cast<unsigned long>(::GetLastError()));
    *problem = module_problem;
  }
  return reinterpret_cast<Module*>(module);
}

Module* loaded_module(const char* name) {
  static wchar_t wide[kWidePathCapacity];
  if (!win32::wide_from_bytes(name, std::strlen(name), wide, kWidePathCapacity)) return nullptr;
  return reinterpret_cast<Module*>(::GetModuleHandleW(wide));
}

void* module_symbol(Module* module, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(module), name));
}

void unload_module(Module* module) { ::FreeLibrary(reinterpret_cast<HMODULE>(module)); }

}  // namespace

extern constexpr Os default_os = {
    .open_read = open_read,
    .create = create,
    .read = read,
    .write = write,
    .write_name_text = write_name_text,
    .write_two = write_two,
    .make_reads_wait = make_reads_wait,
    .close = close,
    .info_of = info_of,
    .status_of = status_of,
    .is_ordinary = is_ordinary,
    .copy_range = copy_range,
    .sync = sync,
    .take_owner_and_permissions = take_owner_and_permissions,
    .link_unnamed = link_unnamed,
    .unnamed_files_possible = unnamed_files_possible,
    .lock = lock,
    .open_locked = open_locked,
    .locked = locked,
    .path_info = path_info,
    .name_info = name_info,
    .may_write = may_write,
    .may_list = may_list,
    .remove = remove,
    .rename = rename,
    .rename_no_replace = rename_no_replace,
    .link = link,
    .rename_replaces_open_files = rename_replaces_open_files,
    .rename_over_refused = rename_over_refused,
    .make_directories = make_directories,
    .make_directory = make_directory,
    .absolute_path = absolute_path,
    .compare_names = compare_names,
    .open_directory = open_directory,
    .next_entry = next_entry,
    .entry_info = entry_info,
    .close_directory = close_directory,
    .find_entry_of = find_entry_of,
    .open_folder = open_folder,
    .enter_folder = enter_folder,
    .close_folder = close_folder,
    .name_info_in = name_info_in,
    .may_write_in = may_write_in,
    .create_in = create_in,
    .rename_in = rename_in,
    .remove_in = remove_in,
    .is_terminal = is_terminal,
    .wait_readable = wait_readable,
    .wait_writable = wait_writable,
    .enter_key_terminal = enter_key_terminal,
    .restore_key_terminal = restore_key_terminal,
    .terminal_size = terminal_size,
    .monotonic_ns = monotonic_ns,
    .sleep_ms = sleep_ms,
    .random_bits = random_bits,
    .process_number = process_number,
    .process_may_run = process_may_run,
    .program_path = program_path,
    .load_module = load_module,
    .loaded_module = loaded_module,
    .module_symbol = module_symbol,
    .unload_module = unload_module,
};

constinit Os os = default_os;

}  // namespace host
