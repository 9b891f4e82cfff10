// What a test does to the system around the code under test where the
// hosts differ, and what a host's file system lacks that some cases need.
// One implementation per host, chosen by tests/support/CMakeLists.txt:
// test_system_posix.cc, test_system_win32.cc.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace test_support {

// `utf8` in code page 932 by the system's own converter, not the
// program's tables; ends the program for text that has no such bytes.
std::string cp932_from_utf8(std::string_view utf8);

// Sets `name` to `value` in the process's environment, or removes it
// (`value` null). On Windows an empty value removes it too: its C runtime
// keeps no empty variables.
void set_environment(const char* name, const char* value);

// Makes a FIFO at `path` (0644 within the umask); false where it cannot
// (see Feature::kFifos).
bool make_fifo(const char* path);

// An anonymous pipe, its two ends as the host's files (host::File: a
// descriptor, a Windows handle); false when none could be made.
bool make_pipe(intptr_t* read_end, intptr_t* write_end);

// A file that a fuzz target fills anew for each input and the code under
// test opens by its path: in memory where the host can (Linux's memfd),
// else a temporary file. `set_input_file` gives it `size` bytes; both
// false on a failure, with errno set.
bool make_input_file(const char* name, std::string* path);
bool set_input_file(const uint8_t* bytes, size_t size);

// What some cases need of the host's file system.
enum class Feature {
  // Names of any bytes but '/' and NUL, kept as they are: a '\\' in a name,
  // bytes that are no character of any encoding, names that differ in case
  // alone.
  kByteNames,
  // Symbolic links that anyone may make.
  kSymbolicLinks,
  // Named pipes in the file system (mkfifo).
  kFifos,
  // Read, write and execute bits for owner, group and others, the process's
  // umask, owners and groups of files.
  kPermissionBits,
};

// Why this host lacks `feature` (for GTEST_SKIP), or null when it has it.
const char* lacking(Feature feature);

}  // namespace test_support
