#include "host/safe_file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host/os.h"
#include "host/process.h"

namespace safe_file {
namespace {

// The temporary file being written, for the way out: an interrupt removes
// it, so that no half-written frame is left behind.
// Its name is relative to the directory `in_progress_directory`.
char in_progress[PATH_MAX];
volatile int in_progress_directory = AT_FDCWD;
volatile sig_atomic_t in_progress_active = 0;

void remove_in_progress() {
  if (in_progress_active) ::unlinkat(in_progress_directory, in_progress, 0);
  in_progress_active = 0;
}

void track(int directory, const std::string& temporary) {
  host::add_restore_step({nullptr, remove_in_progress});  // once: a step is not added twice
  in_progress_active = 0;
  if (temporary.size() >= sizeof in_progress) return;
  std::memcpy(in_progress, temporary.c_str(), temporary.size() + 1);
  in_progress_directory = directory;
  in_progress_active = 1;
}

void untrack() { in_progress_active = 0; }

}  // namespace

uint64_t unpredictable_number() { return host::os.random_bits(); }

host::File create_temporary(const std::string& path, std::string* temporary) {
  const int fd = create_temporary_in(AT_FDCWD, path, temporary);
  return fd < 0 ? host::kNoFile : host::File(fd);
}

int create_temporary_in(int directory_fd, const std::string& path, std::string* temporary) {
  struct stat info;
  if (::fstatat(directory_fd, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
    errno = EEXIST;
    return -1;
  }
  const size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  int fd = -1;
  const int error = make_under_unpredictable_name(
      [&](uint64_t number) {
        char tag[32];
        std::snprintf(tag, sizeof tag, ".%016llx.tmp", static_cast<unsigned long long>(number));
        // The name cut short, so that the temporary name fits wherever the
        // final one does.
        *temporary = directory + "." + base.substr(0, 64) + tag;
        return true;
      },
      [&] {
        track(directory_fd, *temporary);  // before the create, for an interrupt right after it
        fd = ::openat(directory_fd, temporary->c_str(),
                      O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) return 0;
        const int failure = errno;
        untrack();
        return failure;
      });
  if (error == 0) return fd;
  errno = error;
  return -1;
}

bool put_in_place(const std::string& temporary, const std::string& path) {
  return put_in_place_in(AT_FDCWD, temporary, path);
}

bool put_in_place_in(int directory_fd, const std::string& temporary, const std::string& path) {
  if (::renameat(directory_fd, temporary.c_str(), directory_fd, path.c_str()) == 0) {
    untrack();
    return true;
  }
  const int failure = errno;
  discard_in(directory_fd, temporary);
  errno = failure;
  return false;
}

void discard(const std::string& temporary) { discard_in(AT_FDCWD, temporary); }

void discard_in(int directory_fd, const std::string& temporary) {
  ::unlinkat(directory_fd, temporary.c_str(), 0);
  untrack();
}

bool write(const std::string& path, const void* bytes, size_t length) {
  std::string temporary;
  const int fd = create_temporary_in(AT_FDCWD, path, &temporary);
  if (fd < 0) return false;
  const char* at = static_cast<const char*>(bytes);
  bool ok = true;
  while (ok && length > 0) {
    const ssize_t n = ::write(fd, at, length);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      at += n;
      length -= size_t(n);
    }
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    discard(temporary);
    return false;
  }
  return put_in_place(temporary, path);
}

}  // namespace safe_file
