/*
 * Asks the host's table what is ordinary; works out modes by itself.
 */
#include "host/ordinary_file.h"

#include "host/os.h"

namespace ordinary_file {

bool is_ordinary(host::File file, const host::FileInfo& info) {
  return host::os.is_ordinary(file, info);
}

// 0555 masks to 0444, then becomes 0644.
uint32_t new_file_mode(const host::FileInfo& info) { return (info.permissions & 0666) | 0200; }

}  // namespace ordinary_file
