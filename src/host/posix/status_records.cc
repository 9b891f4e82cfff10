// ordinary_file's calls for a POSIX status record, for the callers that
// still make the system calls themselves.
#include <sys/stat.h>

#include "host/ordinary_file.h"
#include "posix/kernel.h"

namespace ordinary_file {

bool is_ordinary(int fd, const struct stat& status) {
  host::FileInfo info;
  host::posix::fill_info(status, &info);
  return is_ordinary(host::File(fd), info);
}

uint32_t new_file_mode(const struct stat& status) {
  host::FileInfo info;
  host::posix::fill_info(status, &info);
  return new_file_mode(info);
}

}  // namespace ordinary_file
