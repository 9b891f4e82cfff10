// MS-DOS services on the host: directory search, file handles, key input,
// environment, heap and process exit. Results are DOS error codes
// (0 success) so callers can treat them as the DOS calls they stand for.
#pragma once
#include <cstddef>
#include <cstdint>

namespace dos {

constexpr int16_t kOk = 0;
constexpr int16_t kErrFileNotFound = 2;
constexpr int16_t kErrPathNotFound = 3;
constexpr int16_t kErrNoHandle = 4;
constexpr int16_t kErrAccessDenied = 5;
constexpr int16_t kErrInvalidHandle = 6;
constexpr int16_t kErrNoMoreFiles = 18;  // find_next past the last entry
constexpr int16_t kErrWriteFault = 29;   // write failed (disk full, I/O error)
constexpr int16_t kErrReadFault = 30;    // read failed (I/O error)

// Host paths are longer than DOS ones; every buffer that holds a path or a
// found name is sized with these, what every host takes (host::kPathCapacity),
// and a path that does not fit is refused.
constexpr size_t kPathCapacity = 4096;  // bytes, terminating zero included
constexpr size_t kNameCapacity = 256;   // one directory entry's name

// The disk transfer area of a search. The driver reads only `name`.
struct FindData {
  uint8_t attribute;
  uint32_t size;
  char name[kNameCapacity];  // zero-terminated entry name as found
};

// 1Ah: later finds fill this area.
void set_transfer_address(FindData* area);
// 4Eh: the pattern's last component is matched the DOS way (case-insensitive,
// '*' and '?' in name and extension, "*.*" matches names with or without a
// dot) against the regular, non-hidden files of its directory, in byte order
// of their names. "\\" and "/" both separate directories. Returns 0 when a
// file was found (its entry is in the transfer area), else a DOS error code.
int16_t find_first(const char* pattern, uint8_t attribute_mask);
// 4Fh: the next entry of the search begun by find_first.
int16_t find_next();
// The DOS wildcard match of one name against one pattern component.
bool wildcard_match(const char* pattern, const char* name);
// Tells the file services that the bytes of `path` from `directory_length`
// on are a name the search found (or one made from it): whenever exactly
// this path is opened, created, replaced or removed, that tail is one
// component, byte for byte, "\\" included; the directory part keeps the
// rules of typed paths. A tail that cannot be one component ("/", "." or
// "..") makes the path refused. With `separator_added`, the byte just before
// the tail is a separator that the program put there: it separates, even
// where the bytes before it would make it a Shift-JIS character's second
// byte. The last few paths marked are remembered.
void mark_found_name(const char* path, size_t directory_length, bool separator_added = false);

// File handles. Paths use "\\" or "/" as separators. Every call returns 0 or
// a DOS error code.
//
// use_literal_paths: from now on paths are host paths as they stand, "\\"
// included (for tools whose paths come from a Unix command line).
void use_literal_paths();
int16_t open_read(const char* path, int16_t* handle);  // 3Dh
// The base name of the file that open_read opened last (a view file by the
// picture it stands for), or nullptr before the first.
const char* last_opened_name();
int16_t create(const char* path, int16_t* handle);                                   // 3Ch
int16_t read(int16_t handle, void* data, uint16_t count, uint16_t* got);             // 3Fh
int16_t write(int16_t handle, const void* data, uint16_t count, uint16_t* written);  // 40h
// Up to `count` bytes of `input` written on to `output`, as reads of
// `buffer_size` bytes into `buffer`, each written, would do it: all of them
// unless the input ends first; *got tells how many the output took. Between
// two files the kernel copies where the file systems allow (a reflink or a
// copy in the kernel), else, and after any failure of that, the bytes go
// through `buffer`, whose read or write then tells what failed. A copy that
// reaches the end of a file input fails as a read (kErrReadFault) unless the
// file still has the length and change time it had at its open and all of
// it was read: a file cut, grown or written over meanwhile is never taken
// for the file that was opened.
int16_t copy(int16_t input, int16_t output, void* buffer, uint16_t buffer_size, uint32_t count,
             uint32_t* got);
// Closing a staged handle discards its file (see create_staged).
int16_t close(int16_t handle);     // 3Eh
int16_t remove(const char* path);  // 41h
// A read handle on `length` bytes in memory, which the caller keeps alive
// until the close: reads, the file length and the end-of-file test work as
// on a file of those bytes; writes are refused.
int16_t open_memory(const uint8_t* bytes, uint32_t length, int16_t* handle);
int16_t file_length(int16_t handle, int32_t* length);
// 1 when the read position is at the end of the file, else 0.
int16_t at_end(int16_t handle);

// Safe replacement of a file. create_staged makes a new file beside
// `final_path`: where that name is free, a file without a name, else one
// under a unique hidden name (exclusive create, no links followed). A name
// taken by anything but a symbolic link or a regular file that we may write
// is refused (access denied); a file without any write permission bit counts
// as read-only, as the DOS attribute would. commit flushes the
// file, closes it and puts it in place: linked or renamed under a free
// name, else flushed to the disk first and renamed over `final_path`.
// discard closes it and removes it. A staged file is also removed if the
// process is interrupted. A new file made from the file open at `made_from`
// takes that file's read and write bits (ordinary_file::new_file_mode), so
// that a copy is never readable by more users than its original. The first
// create_staged into a folder first puts right what runs killed without
// their clean-up left there (their staged and kept-aside files, whose
// process is gone and which no process locks), with a console line for
// each; the staged and kept-aside files of a live run are locked.
int16_t create_staged(const char* final_path, int16_t* handle, int16_t made_from = -1);
int16_t commit_staged(int16_t handle);
void discard_staged(int16_t handle);
// A commit that keeps the file it replaces aside, for a new file that the
// user may still refuse: restore_replaced then removes the new file and puts
// the old one back (false when no such commit awaits it); drop_replaced removes
// the old one. An interrupt or an exit before either puts the old one back
// and leaves a new file that replaced none. Both act on the target only
// while it is still the new file (device and inode): when another run has
// kept that file aside in turn, the old one takes its place there; when it
// was replaced for good, the target is left alone and the old file stays
// under its hidden name, named by a line on standard error. One such file
// at a time.
int16_t commit_staged_keeping_replaced(int16_t handle);
bool restore_replaced();
void drop_replaced();
// A finished file that lives only for a while (mode G's temporary Pi file):
// removed if the process is interrupted before unmark_transient.
void mark_transient(const char* path);
void unmark_transient();
// A new transient file in `directory` (a path as typed) under a name that no
// one can foresee (`prefix`, random letters, `suffix`), created exclusively:
// no link is followed and no file replaced. The name alone goes into `name`;
// the handle writes. It is removed on an interrupt, and by remove_transient,
// and only while it is still the file made here. Opened for reading, it
// counts as the file `shown_name` (the picture a window title names).
int16_t create_transient(const char* directory, const char* prefix, const char* suffix,
                         const char* shown_name, char* name, size_t capacity, int16_t* handle);
// Removes the transient file (if it is still the one marked) and unmarks it.
void remove_transient();

// 07h: one key, 0-255, without echo. Ctrl-C gives 3. At the end of input
// every read gives Esc (27).
// An escape sequence from a terminal (arrow or function key) is one key
// and gives 0, like the first byte of a DOS extended key; a lone Esc gives 27.
int16_t read_key_no_echo();

// The codes of the keys that the key inputs (the terminal, the window, the
// page) give and the key waits look for. Printable characters are their
// own codes, Ctrl with a letter 1-26.
constexpr int16_t kKeyExtended = 0;  // an arrow, editing or function key
constexpr int16_t kKeyControlC = 3;
constexpr int16_t kKeyBackspace = 8;
constexpr int16_t kKeyTab = 9;
constexpr int16_t kKeyEnter = 13;
constexpr int16_t kKeyEscape = 27;
constexpr int16_t kKeySpace = 0x20;
// Not keys of the run: Ctrl-\ ends it as an interrupt at a key wait (where
// Ctrl-C is a key), and a terminal's Delete byte is its Backspace key.
constexpr int16_t kKeyControlBackslash = 0x1C;
constexpr int16_t kKeyDelete = 0x7F;

// Test seams, in the one form of every subsystem: a hooks record whose
// fields a test sets and puts back with `dos_hooks = dos::DosHooks{}`.
struct DosHooks {
  // Keys come from here instead of the window and the key input.
  int16_t (*read_key)() = nullptr;
  // The key input: standard input. A new descriptor starts afresh (its
  // terminal settings taken anew, no key read ahead).
  int key_fd = 0;
  // The nth following read (1 = the next one) fails with read_fault_code;
  // then reads work again. 0: no fault.
  int read_fault_countdown = 0;
  int16_t read_fault_code = 0;
  // A heap of this many bytes: heap_allocate refuses any larger block.
  int64_t heap_limit = INT64_MAX;
};
extern DosHooks dos_hooks;

// Environment lookup: the value, or nullptr when unset.
const char* get_environment(const char* name);

// Heap block; nullptr when the heap cannot supply it (or when it is larger
// than dos_hooks.heap_limit).
void* heap_allocate(uint16_t size);
void heap_release(void* block);

// Signed decimal number as the C library's atol reads it, wrapping in 32 bits.
int32_t parse_decimal(const char* text);

// Once, at the start of the program: signal handlers for SIGINT, SIGTERM,
// SIGHUP, SIGQUIT and SIGPIPE (terminal restored, staged and transient files removed,
// exit code 130) and the same clean-up on a normal return from main.
void init_host();

// From now on a failed allocation anywhere ends the process with the
// clean-up of an interrupt and exit code 200, after `report` has said so.
void exit_when_memory_runs_out(void (*report)());

// Process exit: restores the terminal, removes staged and transient files,
// flushes the console and ends the process with `code`.
[[noreturn]] void exit_process(int code);

}  // namespace dos
