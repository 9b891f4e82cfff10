// Internal to the Windows host: names between the program's bytes (code
// page 932) and Windows' UTF-16, errors in <cerrno>'s terms, and what
// os.cc and process.cc ask of each other.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "host/os.h"

namespace host::win32 {

// UTF-16 units of the longest path Windows takes in its long form, the
// terminating zero included.
constexpr size_t kWidePathCapacity = 32768;

// `bytes` (code page 932) as UTF-16 into `wide`; false when a byte is no
// character or it does not fit.
bool wide_from_bytes(const char* bytes, size_t length, wchar_t* wide, size_t capacity);
// `wide` as code page 932 bytes into `bytes`, zero-terminated; false when a
// character has no bytes there or it does not fit.
bool bytes_from_wide(const wchar_t* wide, size_t length, char* bytes, size_t capacity);
// Which names a path may hold besides a file's: a device's name such as
// CON or NUL.GRA is refused as a file to open, make, rename or remove
// (kFileNames), and taken as the name it is where only the name's status
// is asked (kDevicesAsNames): a file that someone made under such a name
// through the long form shows in a listing, and is never its device.
enum class Names : uint8_t { kFileNames, kDevicesAsNames };

// A path of the program's as the wide form the file calls take: "/" turned
// into "\", made absolute and given the long-path prefix ("\\?\C:\...",
// "\\?\UNC\server\..."), so that no path is cut at 260 units and every
// name in it is the file of that name, its trailing dots and spaces kept
// ("A.GRA." is not "A.GRA"). False with ENOENT in `*error` when the name
// cannot be written in UTF-16 or does not fit; with EINVAL when a name in
// it holds a colon (an alternate data stream: "A.GRA:x", "A.GRA::$DATA"),
// or is a device's (see Names), or the path names a device ("\\.\COM1").
bool wide_path(const char* path, wchar_t* wide, Error* error, Names names = Names::kFileNames);
// True when a name (`length` units, no separator) is one that Windows takes
// for a device: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-COM9, LPT0-LPT9
// and COM and LPT with a superscript digit, in any case, with any extension
// and with trailing spaces before it or dots and spaces after it
// ("lpt1 .pi", "NUL.GRA", "COM¹").
bool reserved_device_name(const wchar_t* name, size_t length);
// 0 when the names (separated by "\\") are ones that `allowed` takes, as
// wide_path has it, else EINVAL.
Error check_names(const wchar_t* names, Names allowed);

// How many bytes at the end of `bytes` begin a UTF-8 character that the
// end cuts short (0 to 3): they wait for the rest.
size_t incomplete_utf8_tail(const uint8_t* bytes, size_t length);
// `bytes` of UTF-8 as UTF-16 into `wide` (room for `length` units); a byte
// that is no character becomes U+FFFD. The units written.
size_t utf16_from_utf8(const uint8_t* bytes, size_t length, wchar_t* wide);
// How many bytes at the end of `bytes` (code page 932) begin a character
// that the end cuts short (0 or 1: a lead byte alone): they wait for the
// rest.
size_t incomplete_cp932_tail(const uint8_t* bytes, size_t length);
// `bytes` of code page 932 as UTF-16 into `wide` (room for `length`
// units); a byte that is no character, or a pair that is none, becomes
// U+FFFD for its first byte, the next taken on its own. The units written.
size_t utf16_from_cp932(const uint8_t* bytes, size_t length, wchar_t* wide);
// The console's own write of UTF-16 (WriteConsoleW): a test puts another
// here to see what a console would be given.
extern BOOL (*write_console_units)(HANDLE console, const wchar_t* units, DWORD count,
                                   DWORD* written);
// `count` bytes of text written to the console `handle` as UTF-16: read as
// UTF-8, or with `name_text` as code page 932 (the names' bytes). A
// character that a write cuts waits for its end in the next one.
int64_t write_console(HANDLE handle, const void* bytes, size_t count, bool name_text);
// The bytes a terminal sends for the key press `key` (its repeats too),
// into `bytes`; 0 for a key that sends none (a modifier alone).
size_t key_press_bytes(const KEY_EVENT_RECORD& key, char* bytes, size_t capacity);

// GetLastError() in <cerrno>'s terms.
Error error_from(DWORD code);

// The handle behind a File (the standard streams by their numbers).
HANDLE handle_of(File file);

// Ends the run as a broken pipe does on Linux (an interrupt: the restore
// steps, then exit code 130); a second broken pipe meanwhile returns, and
// so does every one after keep_running_when_a_pipe_breaks (the write then
// fails with EPIPE).
void end_for_broken_pipe();

}  // namespace host::win32
