// Which files are files: a regular file whose bytes a file system keeps.
// The kernel's pseudo files (procfs, sysfs and their kind) call themselves
// regular files too, but a read of one may wait for ever (/proc/kmsg) or
// never end; an input behind a link to one is passed over.
#pragma once
#include <cstdint>

#include "host/os.h"

namespace ordinary_file {

// True when the open file `file`, whose status is `info`, is a regular
// file on an ordinary file system.
bool is_ordinary(host::File file, const host::FileInfo& info);

// The permission bits that a new file made from `info`'s file takes, as cp
// gives them (the umask applies at the create): its read and write bits,
// never set-UID, set-GID, sticky or execute (a picture is no program), and
// the owner may always write, so that a later run replaces it as before.
uint32_t new_file_mode(const host::FileInfo& info);

}  // namespace ordinary_file
