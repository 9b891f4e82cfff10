// Files that the host build creates beside the converter's own (PNG frames,
// screen dumps, text dumps, pitool's outputs): each is written under an
// unpredictable temporary name created exclusively, never through a link,
// and renamed into place when complete. A link planted at the final name is
// replaced, never followed; a failed write leaves the old file as it was.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/os.h"

namespace safe_file {

// 64 random bits for a name that no one can foresee (host::os.random_bits).
uint64_t unpredictable_number();

// The one way a file is made where no one can have prepared it: under a
// name with unpredictable bits in it, made exclusively. `name(number)`
// composes the name for a random number where `make` finds it (false: it
// does not fit); `make()` makes the file under it (an exclusive create, or
// a link) and returns 0, EEXIST when the name is taken, or another errno.
// A taken name is followed by another, up to 100. Returns 0, ENAMETOOLONG
// when a name does not fit, EEXIST when every name was taken, or make's errno.
template <typename Name, typename Make>
int make_under_unpredictable_name(Name name, Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!name(unpredictable_number())) return ENAMETOOLONG;
    int error;
    do error = make();
    while (error == EINTR);
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

// Creates the temporary file for `path` beside it (".NAME.XXXXXXXXXXXXXXXX.tmp")
// and returns it open for writing, or host::kNoFile with errno set. Refused with EEXIST when
// `path` is something other than a regular file or a link (a directory, a
// device), so that nothing but a file is ever replaced. The temporary file
// is removed on every way out, interrupts included, until put_in_place or
// discard.
host::File create_temporary(const std::string& path, std::string* temporary);
// Moves a complete temporary file into place; false (the temporary removed,
// errno that of the rename) when that fails.
bool put_in_place(const std::string& temporary, const std::string& path);
// Removes a temporary file that is not to be kept.
void discard(const std::string& temporary);
// The same with `path` and `temporary` names in the open folder `folder`
// (nullptr: the current folder), which stays open until put_in_place_in or
// discard_in; the temporary file is made with `permissions` (within the
// process's mask) and is open for reading and writing.
host::File create_temporary_in(host::Folder* folder, const std::string& path,
                               std::string* temporary, uint32_t permissions = 0666);
bool put_in_place_in(host::Folder* folder, const std::string& temporary, const std::string& path);
void discard_in(host::Folder* folder, const std::string& temporary);

// The whole file at once: create_temporary, write, close, put_in_place.
bool write(const std::string& path, const void* bytes, size_t length);

}  // namespace safe_file
