// Internal to the DOS services: what the file services offer the directory
// search and the host's way out. The core reaches files through dos.h.
#pragma once
#include <cstdint>

#include "host/os.h"

namespace dos {

// Copies `path` (as the core gives it) into `out` as a host path: "\\"
// separates directories except where it belongs to a name (a Shift-JIS
// character's second byte, a found name). False when it does not fit or is
// refused.
bool host_path(const char* path, char* out);
// The directory part of a host path ("." when there is none).
void directory_of(const char* path, char* out);
// A regular file with no write bit at all: read-only the DOS way.
bool read_only_file(const host::FileInfo& info);
// The DOS error code for a host errno met at `host`: a missing file (2) is
// told from a missing directory on the way (3).
int16_t error_code(int error, const char* host);

}  // namespace dos
