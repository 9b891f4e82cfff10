// The operating system's calls on a POSIX host: what Linux and the
// browser's runtime share. Where they differ, kernel.h's calls stand in.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "host/os.h"
#include "host/path_names.h"
#include "host/process.h"
#include "posix/kernel.h"

namespace host {
namespace posix {

void fill_info(const struct stat& status, FileInfo* info) {
  info->kind = S_ISREG(status.st_mode)                                ? FileKind::kRegular
               : S_ISDIR(status.st_mode)                              ? FileKind::kDirectory
               : S_ISLNK(status.st_mode)                              ? FileKind::kLink
               : S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) ? FileKind::kPipe
                                                                      : FileKind::kOther;
  info->permissions = uint32_t(status.st_mode & 0777);
  info->size = int64_t(status.st_size);
  info->id = FileId{uint64_t(status.st_dev), uint64_t(status.st_ino)};
  info->owner = uint32_t(status.st_uid);
  info->group = uint32_t(status.st_gid);
  info->change_ns = int64_t(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
  info->modified_ns = int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

bool entry_is_the_file(int listing, const char* folder, size_t folder_length, uint64_t inode,
                       const char* name, const FileId& id,
                       bool (*accept)(const char* name, const void* context), const void* context,
                       char* path, size_t capacity) {
  if (inode != id.inode || !accept(name, context)) return false;
  struct stat status;
  if (::fstatat(listing, name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      uint64_t(status.st_dev) != id.device)
    return false;
  const size_t name_length = std::strlen(name);
  if (folder_length + 1 + name_length >= capacity) return false;
  std::memcpy(path, folder, folder_length);
  path[folder_length] = '/';
  std::memcpy(path + folder_length + 1, name, name_length + 1);
  return true;
}

}  // namespace posix

namespace {

int descriptor(File file) { return int(file); }

// --- files

Error open_read(const char* path, File* file, bool wait) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (wait ? 0 : O_NONBLOCK);
  int fd;
  do fd = ::open(path, flags);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  *file = fd;
  return 0;
}

Error create(const char* path, uint32_t permissions, Create how, File* file) {
  if (how == Create::kUnnamed) return posix::create_unnamed(path, permissions, file);
  const int flags = how == Create::kExclusive ? O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC
                                              : O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC;
  int fd;
  do fd = ::open(path, flags, mode_t(permissions));
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  *file = fd;
  return 0;
}

int64_t read(File file, void* bytes, size_t count) {
  const ssize_t n = ::read(descriptor(file), bytes, count);
  return n < 0 ? -errno : n;
}

int64_t write(File file, const void* bytes, size_t count) {
  const ssize_t n = ::write(descriptor(file), bytes, count);
  return n < 0 ? -errno : n;
}

int64_t write_two(File file, const void* first, size_t first_count, const void* second,
                  size_t second_count) {
  struct iovec parts[2] = {{const_cast<void*>(first), first_count},
                           {const_cast<void*>(second), second_count}};
  const ssize_t n = ::writev(descriptor(file), parts, 2);
  return n < 0 ? -errno : n;
}

bool make_reads_wait(File file) {
  const int fd = descriptor(file);
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

Error close(File file) { return ::close(descriptor(file)) == 0 ? 0 : errno; }

Error info_of(File file, FileInfo* info) {
  struct stat status;
  if (::fstat(descriptor(file), &status) != 0) return errno;
  posix::fill_info(status, info);
  return 0;
}

Error sync(File file) { return ::fsync(descriptor(file)) == 0 ? 0 : errno; }

Error take_owner_and_permissions(File file, const FileInfo& like) {
  const int fd = descriptor(file);
  // Owner and group where the process may set them (root, or a group of
  // the user's own); elsewhere the file stays the user's.
  if (::fchown(fd, uid_t(like.owner), gid_t(like.group)) != 0 &&
      ::fchown(fd, uid_t(-1), gid_t(like.group)) != 0) {
    // Neither may be set: the file stays the user's.
  }
  return ::fchmod(fd, mode_t(like.permissions & 0777)) == 0 ? 0 : errno;
}

// Open file description locks (Linux's): they belong to the open file, not
// to the process, so no other descriptor's close releases them, and they
// are seen across the machines that share a network file system that
// supports them. Without them (the browser's runtime) there is no lock,
// and the process numbers alone tell.
void lock(File file) {
#ifdef F_OFD_SETLK
  struct flock shared {};
  shared.l_type = F_RDLCK;
  shared.l_whence = SEEK_SET;
  (void)::fcntl(descriptor(file), F_OFD_SETLK, &shared);
#else
  (void)file;
#endif
}

Error open_locked(const char* path, File* file) {
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  lock(fd);
  *file = fd;
  return 0;
}

bool locked(const char* path) {
#ifdef F_OFD_GETLK
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return held;
#else
  (void)path;
  return false;
#endif
}

// --- names

Error path_info(const char* path, FileInfo* info) {
  struct stat status;
  if (::stat(path, &status) != 0) return errno;
  posix::fill_info(status, info);
  return 0;
}

Error name_info(const char* path, FileInfo* info) {
  struct stat status;
  if (::lstat(path, &status) != 0) return errno;
  posix::fill_info(status, info);
  return 0;
}

bool may_write(const char* path) { return ::access(path, W_OK) == 0; }
bool rename_replaces_open_files() { return true; }
Error may_list(const char* path) { return ::access(path, R_OK | X_OK) == 0 ? 0 : errno; }
Error remove(const char* path) { return ::unlink(path) == 0 ? 0 : errno; }
Error rename(const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : errno; }
Error link(const char* from, const char* to) { return ::link(from, to) == 0 ? 0 : errno; }

// In a sticky folder (a shared temporary folder) only the owner of the
// file or of the folder may replace a file.
bool rename_over_refused(const char* target) {
  char folder[PATH_MAX];
  const char* slash = std::strrchr(target, '/');
  if (!slash) {
    std::strcpy(folder, ".");
  } else if (slash == target) {
    std::strcpy(folder, "/");
  } else {
    const size_t length = size_t(slash - target);
    if (length >= sizeof folder) return false;
    std::memcpy(folder, target, length);
    folder[length] = '\0';
  }
  struct stat folder_status, file_status;
  if (::stat(folder, &folder_status) != 0 || (folder_status.st_mode & S_ISVTX) == 0) return false;
  if (::lstat(target, &file_status) != 0) return false;
  const uid_t user = ::geteuid();
  return user != 0 && file_status.st_uid != user && folder_status.st_uid != user;
}

bool make_directories(const char* path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return std::filesystem::is_directory(path, error);
}

Error make_directory(const char* path) { return ::mkdir(path, 0777) == 0 ? 0 : errno; }

Error absolute_path(const char* path, char* absolute, size_t capacity) {
  std::error_code error;
  const std::string made = std::filesystem::absolute(path, error).lexically_normal().string();
  if (error) return error.value();
  if (made.size() + 1 > capacity) return ENAMETOOLONG;
  std::memcpy(absolute, made.c_str(), made.size() + 1);
  return 0;
}

int compare_names(const char* a, const char* b) { return std::strcmp(a, b); }

// --- folders

}  // namespace

struct Directory {
  DIR* listing;
};

namespace {

Directory* open_directory(const char* path) {
  DIR* listing = ::opendir(path);
  if (!listing) return nullptr;
  Directory* directory = new (std::nothrow) Directory{listing};
  if (!directory) ::closedir(listing);
  return directory;
}

FileKind entry_kind(unsigned char type) {
  switch (type) {
    case DT_REG: return FileKind::kRegular;
    case DT_DIR: return FileKind::kDirectory;
    case DT_LNK: return FileKind::kLink;
    case DT_FIFO:
    case DT_SOCK: return FileKind::kPipe;
    case DT_UNKNOWN: return FileKind::kUnknown;
    default: return FileKind::kOther;
  }
}

bool next_entry(Directory* directory, DirectoryEntry* entry) {
  const struct dirent* found = ::readdir(directory->listing);
  if (!found) return false;
  entry->name = found->d_name;
  entry->kind = entry_kind(found->d_type);
  return true;
}

Error entry_info(Directory* directory, const char* name, FileInfo* info) {
  struct stat status;
  if (::fstatat(::dirfd(directory->listing), name, &status, 0) != 0) return errno;
  posix::fill_info(status, info);
  return 0;
}

void close_directory(Directory* directory) {
  ::closedir(directory->listing);
  delete directory;
}

// --- open folders

}  // namespace

struct Folder {
  int fd;
};

namespace {

int folder_descriptor(Folder* folder) { return folder ? folder->fd : AT_FDCWD; }

Error folder_of(int fd, Folder** folder) {
  *folder = new (std::nothrow) Folder{fd};
  if (*folder) return 0;
  ::close(fd);
  return ENOMEM;
}

Error open_folder(const char* path, Folder** folder) {
  const int fd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? errno : folder_of(fd, folder);
}

Error enter_folder(Folder* folder, const char* name, bool make, Folder** inner) {
  const int at = folder_descriptor(folder);
  if (make && ::mkdirat(at, name, 0777) != 0 && errno != EEXIST) return errno;
  const int fd = ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd < 0 ? errno : folder_of(fd, inner);
}

void close_folder(Folder* folder) {
  if (!folder) return;
  ::close(folder->fd);
  delete folder;
}

Error name_info_in(Folder* folder, const char* name, FileInfo* info) {
  struct stat status;
  if (::fstatat(folder_descriptor(folder), name, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  posix::fill_info(status, info);
  return 0;
}

bool may_write_in(Folder* folder, const char* name) {
  return ::faccessat(folder_descriptor(folder), name, W_OK, 0) == 0;
}

Error create_in(Folder* folder, const char* name, uint32_t permissions, File* file) {
  int fd;
  do
    fd = ::openat(folder_descriptor(folder), name,
                  O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, mode_t(permissions));
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  *file = fd;
  return 0;
}

Error rename_in(Folder* folder, const char* from, const char* to) {
  const int at = folder_descriptor(folder);
  return ::renameat(at, from, at, to) == 0 ? 0 : errno;
}

Error remove_in(Folder* folder, const char* name) {
  return ::unlinkat(folder_descriptor(folder), name, 0) == 0 ? 0 : errno;
}

// --- the terminal

bool is_terminal(File file) { return ::isatty(descriptor(file)) == 1; }

int wait_readable(File file, int timeout_ms) {
  struct pollfd poller = {descriptor(file), POLLIN, 0};
  const int ready = ::poll(&poller, 1, timeout_ms);
  return ready < 0 ? -errno : ready > 0 ? 1 : 0;
}

int wait_writable(File file, int timeout_ms) {
  struct pollfd poller = {descriptor(file), POLLOUT, 0};
  return ::poll(&poller, 1, timeout_ms) > 0 && (poller.revents & POLLOUT) ? 1 : 0;
}

// The key terminal's own settings, taken when it first becomes the key
// input; raw mode stays on until the process ends or another input takes
// its place.
int key_terminal = -1;
struct termios saved_termios;
volatile sig_atomic_t termios_saved = 0;
struct termios raw_termios;

// Async-signal-safe.
void put_back_key_terminal() {
  if (termios_saved) ::tcsetattr(key_terminal, TCSANOW, &saved_termios);
}

bool enter_key_terminal(File file, bool interrupts) {
  const int fd = descriptor(file);
  if (termios_saved && fd != key_terminal) return false;
  if (!termios_saved) {
    if (::tcgetattr(fd, &saved_termios) != 0) return false;
    raw_termios = saved_termios;
    raw_termios.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    raw_termios.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHONL | IEXTEN);
    raw_termios.c_cc[VMIN] = 1;
    raw_termios.c_cc[VTIME] = 0;
    key_terminal = fd;
    termios_saved = 1;
    add_restore_step({nullptr, put_back_key_terminal});
  }
  struct termios settings = raw_termios;
  if (!interrupts) settings.c_lflag &= ~tcflag_t(ISIG);
  return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

void restore_key_terminal() {
  put_back_key_terminal();
  termios_saved = 0;
}

bool terminal_size(File file, TerminalSize* size) {
  struct winsize window;
  std::memset(&window, 0, sizeof window);
  const bool known = ::ioctl(descriptor(file), TIOCGWINSZ, &window) == 0;
  size->columns = window.ws_col;
  size->rows = window.ws_row;
  size->width_pixels = window.ws_xpixel;
  size->height_pixels = window.ws_ypixel;
  return known;
}

// --- time, random bits, the process

int64_t monotonic_ns() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void sleep_ms(int ms) {
  if (ms <= 0) return;
  const struct timespec wait = {ms / 1000, long(ms % 1000) * 1000000};
  ::nanosleep(&wait, nullptr);
}

// The clock and a counter stand in should the kernel's source be unavailable.
uint64_t random_bits() {
  uint64_t value = 0;
  if (posix::kernel_random(&value)) return value;
  static uint64_t counter = 0;
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return (uint64_t(now.tv_sec) << 32 ^ uint64_t(now.tv_nsec) ^ uint64_t(::getpid()) << 16) +
         ++counter * 0x9E3779B97F4A7C15u;
}

// Asked for once; a forked child asks again.
long cached_process_id = 0;

void forget_process_id() { cached_process_id = 0; }

long process_number() {
  if (cached_process_id == 0) {
    static bool reset_on_fork = ::pthread_atfork(nullptr, nullptr, forget_process_id) == 0;
    (void)reset_on_fork;
    cached_process_id = long(::getpid());
  }
  return cached_process_id;
}

// A process of another user's exists too (EPERM).
bool process_may_run(long number) { return ::kill(pid_t(number), 0) == 0 || errno != ESRCH; }

}  // namespace

extern constexpr Os default_os = {
    .open_read = open_read,
    .create = create,
    .read = read,
    .write = write,
    .write_name_text = write,
    .write_two = write_two,
    .make_reads_wait = make_reads_wait,
    .close = close,
    .info_of = info_of,
    .status_of = info_of,
    .is_ordinary = posix::is_ordinary,
    .copy_range = posix::copy_range,
    .sync = sync,
    .take_owner_and_permissions = take_owner_and_permissions,
    .link_unnamed = posix::link_unnamed,
    .unnamed_files_possible = posix::unnamed_files_possible,
    .lock = lock,
    .open_locked = open_locked,
    .locked = locked,
    .path_info = path_info,
    .name_info = name_info,
    .may_write = may_write,
    .may_list = may_list,
    .remove = remove,
    .rename = rename,
    .rename_no_replace = posix::rename_no_replace,
    .link = link,
    .rename_replaces_open_files = rename_replaces_open_files,
    .rename_over_refused = rename_over_refused,
    .make_directories = make_directories,
    .make_directory = make_directory,
    .absolute_path = absolute_path,
    .compare_names = compare_names,
    .open_directory = open_directory,
    .next_entry = next_entry,
    .entry_info = entry_info,
    .close_directory = close_directory,
    .find_entry_of = posix::find_entry_of,
    .open_folder = open_folder,
    .enter_folder = enter_folder,
    .close_folder = close_folder,
    .name_info_in = name_info_in,
    .may_write_in = may_write_in,
    .create_in = create_in,
    .rename_in = rename_in,
    .remove_in = remove_in,
    .is_terminal = is_terminal,
    .wait_readable = wait_readable,
    .wait_writable = wait_writable,
    .enter_key_terminal = enter_key_terminal,
    .restore_key_terminal = restore_key_terminal,
    .terminal_size = terminal_size,
    .monotonic_ns = monotonic_ns,
    .sleep_ms = sleep_ms,
    .random_bits = random_bits,
    .process_number = process_number,
    .process_may_run = process_may_run,
    .program_path = posix::program_path,
    .load_module = posix::load_module,
    .loaded_module = posix::loaded_module,
    .module_symbol = posix::module_symbol,
    .unload_module = posix::unload_module,
};

constinit Os os = default_os;

size_t last_name_start(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

std::string separators_as_one(const std::string& path) {
  std::string one;
  for (const char c : path)
    if (c != '/' || one.empty() || one.back() != '/') one += c;
  return one;
}

}  // namespace host
