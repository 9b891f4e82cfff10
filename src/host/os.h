// The operating system as the tiers above see it: files and folders, the
// directory listing, the terminal and its keys, time, random bits and the
// loading of modules, in types of the host's own. Every call goes through
// one table of function pointers, `host::os`, which each host's
// implementation fills (host/posix/, with host/emscripten/ for the browser's
// runtime): a test swaps an entry to make a call fail or to watch it, and
// puts the table back with `host::os = host::default_os`.
//
// Failures are told by the error codes of <cerrno> (ENOENT, EEXIST, ...),
// which every host maps its own to: calls that return an Error give 0 or
// such a code; calls that return a count give it negated.
#pragma once
#include <cstddef>
#include <cstdint>

namespace host {

using Error = int;

// The longest path, in bytes with its terminating zero, that every host
// takes: Linux's PATH_MAX; Windows takes it through its long-path form.
constexpr size_t kPathCapacity = 4096;

// An open file. The standard streams are these numbers on every host.
using File = intptr_t;
constexpr File kNoFile = -1;
constexpr File kStandardInput = 0;
constexpr File kStandardOutput = 1;
constexpr File kStandardError = 2;

// kPipe: a FIFO or a socket; kOther: a device or anything else;
// kUnknown: a folder's listing that does not tell (see DirectoryEntry).
enum class FileKind : uint8_t { kRegular, kDirectory, kLink, kPipe, kOther, kUnknown };

// Which file a name or an open file is: two are one file when both agree.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

struct FileInfo {
  FileKind kind = FileKind::kOther;
  // Read, write and execute for owner, group and others (0777). A host
  // without such bits gives 0444 for a read-only file, 0666 for others.
  uint32_t permissions = 0;
  int64_t size = 0;
  FileId id;
  uint32_t owner = 0;
  uint32_t group = 0;
  // When the file last changed, its bytes or its record (permissions,
  // names), in nanoseconds of the host's calendar clock: with the size,
  // what tells that an open file was changed meanwhile. 0 where the host
  // cannot tell.
  int64_t change_ns = 0;
  // When its bytes last changed (the time a listing sorts by), in
  // nanoseconds since 1970 (UTC); 0 where the host cannot tell.
  int64_t modified_ns = 0;
};

// How a file is created: `kTruncate` opens or makes it and empties it (for
// writing); `kExclusive` makes a new one, never through a link (read and
// write); `kUnnamed` makes one without a name in the folder given as the
// path, which `link_unnamed` names later (read and write).
enum class Create : uint8_t { kTruncate, kExclusive, kUnnamed };

// One entry of a folder as the listing gives it. `kind` is what the folder
// tells without a further question: behind kLink and kUnknown there may
// still be a regular file.
struct DirectoryEntry {
  const char* name;
  FileKind kind;
};
struct Directory;  // an open folder's listing
// An open folder, in which names are taken relative to it: wherever it has
// moved, and whatever a name above it comes to stand for, a name in it
// stays in it.
struct Folder;

struct TerminalSize {
  int columns = 0;
  int rows = 0;
  int width_pixels = 0;  // 0 when not known
  int height_pixels = 0;
};

struct Module;  // a loaded module of code

struct Os {
  // --- files
  // Opens a file for reading, not inherited by programs started later.
  // The open itself never waits (a FIFO, a device), unless `wait`: then it
  // waits for a FIFO's writer, and reads wait for their bytes.
  Error (*open_read)(const char* path, File* file, bool wait);
  // Opens or makes a file as `how` says (EEXIST: kExclusive found the name
  // taken), not inherited either; a file made takes `permissions` within
  // the process's mask (its umask).
  Error (*create)(const char* path, uint32_t permissions, Create how, File* file);
  // Bytes read (0 at the end) or a negated error; EINTR and EAGAIN are the
  // caller's to act on. read, write and close are async-signal-safe.
  int64_t (*read)(File file, void* bytes, size_t count);
  // Bytes written (maybe fewer than `count`) or a negated error. Text for
  // a terminal is UTF-8 here: a console that takes characters rather than
  // bytes (Windows') is given it as such.
  int64_t (*write)(File file, const void* bytes, size_t count);
  // As write, but text for a terminal is in the names' bytes (code page
  // 932 where names are, text::names_are_cp932), as such a console is
  // given it: what a program writes that holds names as they are. Where a
  // terminal takes bytes, and to any file that is no console, the same as
  // write.
  int64_t (*write_name_text)(File file, const void* bytes, size_t count);
  // `first` then `second`, in one call where the host allows.
  int64_t (*write_two)(File file, const void* first, size_t first_count, const void* second,
                       size_t second_count);
  // Reads of `file` from now on wait for their bytes; true when it did not
  // before (a read that said "try again" may then be repeated).
  bool (*make_reads_wait)(File file);
  // EINTR: closed all the same.
  Error (*close)(File file);
  Error (*info_of)(File file, FileInfo* info);
  // As info_of, all but the id (left 0): for the checks that need only the
  // kind, permissions, size and times, where the id costs the host more
  // (Windows' volume serial number, which Wine asks of another process).
  Error (*status_of)(File file, FileInfo* info);
  // True when the open regular file is one whose bytes a file system keeps,
  // not a pseudo file of the kernel (whose reads may wait for ever or never end).
  bool (*is_ordinary)(File file, const FileInfo& info);
  // Up to `count` bytes from `in`'s position to `out`'s, copied by the
  // kernel; the count, 0 at the end, or a negated error (ENOSYS, EXDEV,
  // EINVAL where this host or these file systems cannot).
  int64_t (*copy_range)(File in, File out, size_t count);
  // To the disk before the call returns.
  Error (*sync)(File file);
  // The owner, group and permissions of the file `like` given to `file`, as
  // far as the process may set them: an owner or group that it may not give
  // stays as it is. The error of setting the permissions (EPERM: not the
  // process's to set), or 0.
  Error (*take_owner_and_permissions)(File file, const FileInfo& like);
  // Names the file made with Create::kUnnamed; EEXIST when the name is taken.
  Error (*link_unnamed)(File file, const char* path);
  // Whether Create::kUnnamed can work here at all.
  bool (*unnamed_files_possible)();
  // A shared lock on the open file, held while `file` stays open (the
  // close of another handle on the same file, even in this process, does
  // not release it): the sign of a live process that `locked` asks for,
  // on this machine or any other that shares the file system. `file` must
  // be open for reading. Nothing where the host or the file system has no
  // such locks.
  void (*lock)(File file);
  // Opens the file at `path` itself (a link is not followed and refused;
  // the open never waits) only to hold `lock` on it until it is closed.
  Error (*open_locked)(const char* path, File* file);
  // True when some process holds a lock (`lock`) on the file at `path`,
  // the name itself (a link is not followed); false when none does or
  // when it cannot be told.
  bool (*locked)(const char* path);

  // --- names. Async-signal-safe, all but make_directories.
  // The file at `path`, links followed.
  Error (*path_info)(const char* path, FileInfo* info);
  // The name itself: a link is told as one.
  Error (*name_info)(const char* path, FileInfo* info);
  bool (*may_write)(const char* path);
  // 0 when the folder at `path` may be listed and its entries reached, else
  // the reason (EACCES).
  Error (*may_list)(const char* path);
  Error (*remove)(const char* path);
  Error (*rename)(const char* from, const char* to);
  // A rename that never replaces a file at `to`: EEXIST when there is one,
  // EINVAL where the file system cannot tell.
  Error (*rename_no_replace)(const char* from, const char* to);
  // A second name for the file at `from`.
  Error (*link)(const char* from, const char* to);
  // Whether a rename may replace a file that is open (POSIX's may; Windows
  // refuses to replace a file that any handle holds open).
  bool (*rename_replaces_open_files)();
  // True when a rename over the existing `target` will be refused for want
  // of rights over it (a shared folder where only a file's owner may replace it).
  bool (*rename_over_refused)(const char* target);
  // Makes `path` and any missing parents; true when it is a folder then.
  bool (*make_directories)(const char* path);
  // Makes the one folder `path` (0777 within the process's mask); EEXIST
  // when the name is taken, whatever by.
  Error (*make_directory)(const char* path);
  // `path` made absolute from the current folder, its "." and ".." taken
  // away by their names alone (no link is followed), into `absolute`.
  Error (*absolute_path)(const char* path, char* absolute, size_t capacity);
  // Orders two paths as the file system tells names apart: below 0, 0 (one
  // name for the file system) or above 0. By their bytes on POSIX; in any
  // case on Windows, whose names are one in any case ("a.png" is "A.PNG").
  int (*compare_names)(const char* a, const char* b);

  // --- folders
  Directory* (*open_directory)(const char* path);
  // The next entry, "." and ".." included; false after the last. The name
  // lives until the next call.
  bool (*next_entry)(Directory* directory, DirectoryEntry* entry);
  // The file that an entry of the open folder names, links followed.
  Error (*entry_info)(Directory* directory, const char* name, FileInfo* info);
  void (*close_directory)(Directory* directory);

  // Async-signal-safe: the name of an entry of `folder` that is the file
  // `id` and that `accept` takes (the whole path into `path`); false when
  // none is.
  bool (*find_entry_of)(const char* folder, const FileId& id,
                        bool (*accept)(const char* name, const void* context), const void* context,
                        char* path, size_t capacity);

  // --- open folders. A name in a folder is one component, looked up in it
  // alone; a null folder is the process's current folder.
  // The folder at `path`, links followed (the folder as named).
  Error (*open_folder)(const char* path, Folder** folder);
  // The folder `name` in `folder`, made first when missing (with `make`;
  // 0777 within the process's mask) and entered without following a link:
  // ELOOP or ENOTDIR (or another error) when a link or something other than
  // a folder is there.
  Error (*enter_folder)(Folder* folder, const char* name, bool make, Folder** inner);
  void (*close_folder)(Folder* folder);  // nullptr: nothing to close
  // The name itself, as name_info: a link is told as one.
  Error (*name_info_in)(Folder* folder, const char* name, FileInfo* info);
  bool (*may_write_in)(Folder* folder, const char* name);
  // A new file, made as Create::kExclusive makes it.
  Error (*create_in)(Folder* folder, const char* name, uint32_t permissions, File* file);
  // Replaces a file at `to`, as rename does.
  Error (*rename_in)(Folder* folder, const char* from, const char* to);
  // Async-signal-safe.
  Error (*remove_in)(Folder* folder, const char* name);

  // --- the terminal and standard streams
  bool (*is_terminal)(File file);
  // 1 when `file` can be read (or has ended) within `timeout_ms` (-1: no
  // limit), 0 when the time ran out, or a negated error.
  int (*wait_readable)(File file, int timeout_ms);
  // 1 when `file` takes a write within `timeout_ms`, else 0 (async-signal-safe).
  int (*wait_writable)(File file, int timeout_ms);
  // The terminal `file` as the key input: no echo, no line editing, keys
  // as they come; with `interrupts`, Ctrl-C still interrupts, else it is a
  // key. Its settings from before are put back by `restore_key_terminal`
  // and on every way out. False when `file` is no terminal.
  bool (*enter_key_terminal)(File file, bool interrupts);
  void (*restore_key_terminal)();
  bool (*terminal_size)(File file, TerminalSize* size);

  // --- time, random bits, the process
  // Nanoseconds of a clock that never goes back.
  int64_t (*monotonic_ns)();
  // Waits `ms` milliseconds, or less when a signal comes.
  void (*sleep_ms)(int ms);
  // 64 bits that no one can foresee.
  uint64_t (*random_bits)();
  // The number of this process, asked anew in a child that it starts.
  long (*process_number)();
  // False only when the host knows that no process of that number runs:
  // one of another user's, or one the host cannot ask about, may run.
  bool (*process_may_run)(long number);

  // --- modules
  // The running program's own path; false when it cannot be told.
  bool (*program_path)(char* path, size_t capacity);
  // nullptr with the reason in `*problem` when it cannot be loaded.
  Module* (*load_module)(const char* path, const char** problem);
  // A module that the program has loaded already, or nullptr (none loaded).
  Module* (*loaded_module)(const char* name);
  void* (*module_symbol)(Module* module, const char* name);
  void (*unload_module)(Module* module);
};

extern Os os;
extern const Os default_os;

}  // namespace host
