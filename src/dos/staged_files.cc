// The DOS file services' staged and transient files: a new file that
// replaces its target only when complete, the file it replaces kept aside
// until an answer, the view file that a run removes on every way out, and
// what a killed run left of the first two.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dos/console.h"
#include "dos/dos.h"
#include "file_slots.h"
#include "files.h"
#include "host/process.h"
#include "host/safe_file.h"

namespace dos {
namespace {

// Staged and transient names live in fixed storage that the signal handler
// reads: a slot is filled before its flag is set and the flag cleared first.
struct StagedFile {
  volatile sig_atomic_t active;
  char path[kPathCapacity];
};
StagedFile staged_files[kHandleCount];
// The transient file is removed only while it is still the file that was
// marked (same device and inode), so that a name someone else reused is
// never touched.
struct TransientFile {
  volatile sig_atomic_t active;
  volatile sig_atomic_t identified;
  dev_t device;
  ino_t inode;
  char path[kPathCapacity];
  char shown_name[kPathCapacity];  // the name the user knows it by
};
TransientFile transient_file;

StagedFile replaced_file;  // the file that the last keeping commit replaced, under a hidden name
char replaced_target[kPathCapacity];
// The new file that the last keeping commit put at replaced_target. The
// answer N and the put-back on the way out act on the target only while it
// is still this file: another run (or a plain conversion) may have put its
// own file there meanwhile.
struct CommittedFile {
  volatile sig_atomic_t active;
  dev_t device;
  ino_t inode;
};
CommittedFile committed_file;
// The staged name of that new file, kept as a second name of it until the
// answer: should the run die without its clean-up, the next run in the
// folder knows by it that the target is still this run's new file, and puts
// the kept-aside file back (recover_leftovers).
StagedFile committed_marker;
// A descriptor of the kept-aside file that holds a lock on it, the sign of
// a live run to any other that looks at the folder; -1 when there is none.
volatile sig_atomic_t kept_aside_lock = -1;
// The line that names a kept-aside file left where it is, made when it is
// kept aside so that the signal handler only writes it.
char kept_aside_notice[2 * kPathCapacity + 128];
size_t kept_aside_notice_length = 0;

void undo_keeping_commit(bool remove_new);
void recover_leftovers_beside(const char* host);

// Removes a staged or kept-aside file if it is still there. The flag is
// cleared first, for the signal handler. Async-signal-safe.
void remove_staged_file(StagedFile& file) {
  if (!file.active) return;
  file.active = 0;
  ::unlink(file.path);
}

// The files that a run leaves only while it runs: removed, and a file
// kept aside put back, on every way out. Async-signal-safe.
void remove_leftovers() {
  for (StagedFile& staged : staged_files) remove_staged_file(staged);
  remove_transient();
  // A file kept aside for a question that was never answered goes back in
  // place: the new file can be made again from its input, the old one maybe
  // not.
  undo_keeping_commit(false);
}

// Called before a staged, transient or kept-aside file first exists.
void register_leftovers() { host::add_restore_step({nullptr, remove_leftovers}); }

}  // namespace

const char* transient_shown_name(const char* host) {
  return transient_file.active && std::strcmp(host, transient_file.path) == 0
             ? transient_file.shown_name
             : nullptr;
}

namespace {

// The process number for staged names, asked for once; a forked child asks
// again, so that its names do not meet its parent's.
long cached_process_id = 0;

void forget_process_id() { cached_process_id = 0; }

long own_process_id() {
  if (cached_process_id == 0) {
    static bool reset_on_fork = ::pthread_atfork(nullptr, nullptr, forget_process_id) == 0;
    (void)reset_on_fork;
    cached_process_id = long(::getpid());
  }
  return cached_process_id;
}

// A shared lock on the open file `fd` that lasts while the descriptor is
// open (an open file description's lock, which no other descriptor's close
// releases): while it is held, a run that looks for leftovers of dead runs
// leaves the file alone, whatever the process number in its name says
// (another host's or container's run). A file system without such locks
// leaves the process number to tell.
void hold_lock(int fd) {
#ifdef F_OFD_SETLK
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  (void)::fcntl(fd, F_OFD_SETLK, &lock);
#else
  (void)fd;
#endif
}

// Gives staged file `index` a new name beside `host`,
// ".<name>.<pid>-<n>.tmp": hidden from the directory search, and short
// enough for any file system however long the name. `make(path)` makes the
// file under that name and returns 0, EEXIST when the name is taken (then
// another is tried), or another errno.
template <typename Make>
int16_t stage_under_new_name(int index, const char* host, Make make) {
  const char* slash = std::strrchr(host, '/');
  const char* base = slash ? slash + 1 : host;
  const long pid = own_process_id();
  char directory[kPathCapacity];
  directory_of(host, directory);
  StagedFile& staged = staged_files[index];
  const int error = safe_file::make_under_unpredictable_name(
      [&](uint64_t number) {
        int written = std::snprintf(staged.path, sizeof staged.path, "%s/.%.64s.%ld-%08x.tmp",
                                    directory, base, pid, unsigned(number));
        return written >= 0 && size_t(written) < sizeof staged.path;
      },
      [&] {
        // Registered before the file exists, so that an interrupt right
        // after it still removes the file; a name of this process that
        // already exists can only be a leftover of an earlier process with
        // the same number.
        register_leftovers();
        staged.active = 1;
        const int made = make(staged.path);
        if (made != 0) staged.active = 0;
        return made;
      });
  // A name that does not fit is a path not found, every name taken a denied
  // access, as error_code has them.
  return error == 0 ? kOk : error_code(error, host);
}

// Whether a file of the name `host` may be replaced: a symbolic link (the
// link itself goes), or a regular file that we may write.
bool replaceable(const char* host, const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return true;
  if (!S_ISREG(info.st_mode) || read_only_file(info)) return false;
  return ::access(host, W_OK) == 0;
}

// Unnamed files are linked into place through /proc; without it every new
// file is staged under a name.
bool unnamed_files_linkable() {
  static int linkable = -1;
  if (linkable < 0) linkable = ::access("/proc/self/fd", X_OK) == 0 ? 1 : 0;
  return linkable == 1;
}

// Links the unnamed file `fd` under `name`; 0 or an errno. The link from
// the handle itself saves the walk through /proc, where the kernel allows
// it (newer kernels, or a process that may read any directory); once
// refused it is not tried again.
int link_unnamed(int fd, const char* name) {
  static bool handle_links_refused = false;
  if (!handle_links_refused) {
    if (::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return errno;
    handle_links_refused = true;
  }
  char fd_path[32];
  std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, fd_path, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

}  // namespace

int16_t create_staged(const char* final_path, int16_t* handle, int16_t made_from) {
  const HandleSlot* source = slot_of(made_from);
  const mode_t mode = source ? source->new_file_mode : 0666;
  char host[kPathCapacity];
  if (!host_path(final_path, host)) return kErrPathNotFound;
  const char* slash = std::strrchr(host, '/');
  const char* base = slash ? slash + 1 : host;
  if (!*base) return kErrPathNotFound;
  recover_leftovers_beside(host);
  int index = free_slot();
  if (index < 0) return kErrNoHandle;
  struct stat info;
  const bool name_free = ::lstat(host, &info) != 0;
  if (name_free && errno != ENOENT) return error_code(errno, host);
  if (!name_free && !replaceable(host, info)) return kErrAccessDenied;

  // Under a free name the new file starts without a name of its own: no
  // directory entry to make and remove again, which keeps batch runs fast,
  // and nothing left behind whatever ends the process. Where the file
  // system cannot make such files, and for a file that replaces another,
  // it is staged under a hidden name.
  int fd = -1;
  bool unnamed = false;
  if (name_free && unnamed_files_linkable()) {
    char directory[kPathCapacity];
    directory_of(host, directory);
    do fd = ::open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    unnamed = fd >= 0;
  }
  if (!unnamed) {
    // Readable too, for the lock that marks it as a live run's.
    int16_t result = stage_under_new_name(index, host, [&fd, mode](const char* name) {
      fd = ::open(name, O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, mode);
      return fd >= 0 ? 0 : errno;
    });
    if (result != kOk) return result;
    hold_lock(fd);
  }
  take_slot(fd, handle);
  handles[index].staged = index;
  handles[index].writing = true;
  handles[index].unnamed = unnamed;
  handles[index].replacing = !name_free;
  std::strcpy(handles[index].final_path, host);
  return kOk;
}

static void drop_staged(HandleSlot* slot) {
  remove_staged_file(staged_files[slot->staged]);
  slot->staged = -1;
  slot->fd = kFreeSlot;
  slot->unnamed = false;
}

namespace {

// rename that never replaces a file at `to`; 0 or an errno. Where the file
// system cannot tell (EINVAL), the name is looked at first.
int rename_no_replace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE  // not in WebAssembly
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  struct stat info;
  if (::lstat(to, &info) == 0) return EEXIST;
  return ::rename(from, to) == 0 ? 0 : errno;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
bool same_file(const struct stat& a, const CommittedFile& b) {
  return a.st_dev == b.device && a.st_ino == b.inode;
}

// Another run's kept-aside name beside `target` (".<name>.<pid>-<tag>.tmp.old",
// as keep_aside makes them) that holds the file `device`/`inode`: its path
// goes into `out`. Async-signal-safe: the directory is read with getdents64
// into fixed storage.
bool find_kept_aside_holder(const char* target, dev_t device, ino_t inode, char* out) {
  alignas(8) static char entries[8192];
  const char* slash = std::strrchr(target, '/');
  const char* base = slash ? slash + 1 : target;
  const size_t directory_length = slash ? size_t(slash - target) : 0;
  if (directory_length + 2 + kNameCapacity >= kPathCapacity) return false;
  char directory[kPathCapacity];
  if (slash) {
    std::memcpy(directory, target, directory_length);
    directory[directory_length] = '\0';
  } else {
    std::strcpy(directory, ".");
  }
  // The staged name keeps at most 64 bytes of the target's name.
  char prefix[72];
  size_t prefix_length = 0;
  prefix[prefix_length++] = '.';
  for (size_t i = 0; base[i] && i < 64; ++i) prefix[prefix_length++] = base[i];
  prefix[prefix_length++] = '.';
  constexpr char kSuffix[] = ".tmp.old";
  constexpr size_t kSuffixLength = sizeof kSuffix - 1;
  const int folder = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  bool found = false;
  for (;;) {
#ifndef __EMSCRIPTEN__
    const long got = ::syscall(SYS_getdents64, folder, entries, sizeof entries);
#else  // WebAssembly: no syscall(), and its getdents fills the same records
    const long got = ::getdents(folder, reinterpret_cast<struct dirent*>(entries), sizeof entries);
#endif
    if (got <= 0) break;
    for (long at = 0; at < got && !found;) {
      struct Entry {
        uint64_t inode;
        int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      const Entry* entry = reinterpret_cast<const Entry*>(entries + at);
      at += entry->length;
      const size_t name_length = std::strlen(entry->name);
      if (ino_t(entry->inode) != inode || name_length < prefix_length + kSuffixLength ||
          std::memcmp(entry->name, prefix, prefix_length) != 0 ||
          std::memcmp(entry->name + name_length - kSuffixLength, kSuffix, kSuffixLength) != 0)
        continue;
      struct stat info;
      if (::fstatat(folder, entry->name, &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_dev != device)
        continue;
      size_t length = std::strlen(directory);
      std::memcpy(out, directory, length);
      out[length++] = '/';
      std::memcpy(out + length, entry->name, name_length + 1);
      found = true;
    }
    if (found) break;
  }
  ::close(folder);
  return found;
}

// The answer N (`remove_new`) and the put-back on every other way out, for
// the last keeping commit: the new file goes (on N) and the old one comes
// back, but only while the target is still the new file of this run. When
// another run has since kept that file aside in turn, the old file takes
// its place there, so that the other run's own put-back brings it home; when
// the new file was replaced for good, the target is left alone and the old
// file stays where it was kept, named by a line on standard error.
// Async-signal-safe.
void put_back_kept_aside(bool remove_new) {
  const bool pending = committed_file.active;
  const bool was_kept = replaced_file.active;
  if (!pending && !was_kept) return;
  committed_file.active = 0;
  replaced_file.active = 0;
  struct stat target, old{};
  const bool target_there = ::lstat(replaced_target, &target) == 0;
  // A kept-aside file that someone took away leaves only the new file.
  const bool had_old = was_kept && ::lstat(replaced_file.path, &old) == 0;
  if (had_old && target_there && same_file(target, old)) {
    // The new file never took its place: the kept name is a second link.
    ::unlink(replaced_file.path);
    return;
  }
  if (had_old && !target_there) {
    if (rename_no_replace(replaced_file.path, replaced_target) == 0) return;
  } else if (pending && target_there && same_file(target, committed_file)) {
    if (!had_old) {
      if (remove_new) ::unlink(replaced_target);
      return;
    }
    if (::rename(replaced_file.path, replaced_target) == 0) return;
  } else if (pending) {
    static char holder[kPathCapacity];
    if (find_kept_aside_holder(replaced_target, committed_file.device, committed_file.inode, holder)) {
      if (!had_old) {
        if (remove_new) ::unlink(holder);
        return;
      }
      if (::rename(replaced_file.path, holder) == 0) return;
    }
  }
  if (had_old && kept_aside_notice_length > 0) {
    ssize_t ignored = ::write(STDERR_FILENO, kept_aside_notice, kept_aside_notice_length);
    (void)ignored;
  }
}

void release_kept_aside_lock() {
  const int fd = kept_aside_lock;
  kept_aside_lock = -1;
  if (fd >= 0) ::close(fd);
}

// The put-back, then the new file's second name: it goes only once the
// old file is where it belongs, so that a crash in between still finds the
// pair. Async-signal-safe.
void undo_keeping_commit(bool remove_new) {
  put_back_kept_aside(remove_new);
  remove_staged_file(committed_marker);
  release_kept_aside_lock();
}

// Moves the file at `target` aside under the staged file's name with ".old"
// added; true when it was. A hard link keeps `target` in place until the
// rename over it; where links are not possible (FAT) it is renamed away.
bool keep_aside(const char* staged_path, const char* target) {
  drop_replaced();
  int written = std::snprintf(replaced_file.path, sizeof replaced_file.path, "%s.old", staged_path);
  if (written < 0 || size_t(written) >= sizeof replaced_file.path) return false;
  std::strcpy(replaced_target, target);
  written = std::snprintf(kept_aside_notice, sizeof kept_aside_notice,
                          "mekto: %s is no longer the file this run made; the file it held before "
                          "is kept as %s\n",
                          target, replaced_file.path);
  kept_aside_notice_length = written > 0 ? std::min(size_t(written), sizeof kept_aside_notice - 1) : 0;
  register_leftovers();
  // The lock, like the flag, comes before the name exists: no run that
  // looks at the folder sees the kept-aside file without it.
  int lock = ::open(target, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (lock >= 0) hold_lock(lock);
  kept_aside_lock = lock;
  replaced_file.active = 1;  // before the name exists, for the signal handler
  if (::link(target, replaced_file.path) == 0) return true;
  // The name is this run's own: a file already there is never replaced.
  if (errno != EEXIST && rename_no_replace(target, replaced_file.path) == 0) return true;
  replaced_file.active = 0;
  release_kept_aside_lock();
  return false;
}

// The staged name of a file that a keeping commit puts in place stays, as
// a second name of the new file (committed_marker); the file goes in place
// under another staged name, a link made now. Where no link can be made,
// it goes under its own, and no marker stays.
void keep_staged_name(HandleSlot* slot) {
  StagedFile& staged = staged_files[slot->staged];
  std::strcpy(committed_marker.path, staged.path);
  committed_marker.active = 1;
  const int16_t linked = stage_under_new_name(slot->staged, slot->final_path, [](const char* name) {
    return ::link(committed_marker.path, name) == 0 ? 0 : errno;
  });
  if (linked == kOk) return;
  std::strcpy(staged.path, committed_marker.path);
  staged.active = 1;
  committed_marker.active = 0;
}

// True when a rename over `target` (which exists) will be refused with
// EPERM: in a sticky directory (a shared temporary folder) only the owner of the file or of
// the directory may replace a file. A second link kept aside there could
// not be removed again, so nothing is kept aside then.
bool sticky_rule_refuses(const char* target) {
  char directory[kPathCapacity];
  directory_of(target, directory);
  struct stat folder, file;
  if (::stat(directory, &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) return false;
  if (::lstat(target, &file) != 0) return false;
  const uid_t user = ::geteuid();
  return user != 0 && file.st_uid != user && folder.st_uid != user;
}

// Moves the staged file to its name only when that name is free, in one
// step, so that no file can appear there in between and be replaced
// unflushed. 0 when it did; else EEXIST, or EINVAL where the file system
// cannot tell, and the caller goes the replacing way; or another errno.
int rename_into_free_name(HandleSlot* slot) {
  const char* staged_path = staged_files[slot->staged].path;
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, staged_path, AT_FDCWD, slot->final_path, RENAME_NOREPLACE) == 0) return 0;
  return errno == ENOSYS ? EINVAL : errno;
#else
  (void)staged_path;
  return EINVAL;  // no such rename here (WebAssembly): the replacing way
#endif
}

void note_committed(const struct stat& info, const char* target) {
  committed_file.active = 0;
  std::strcpy(replaced_target, target);
  committed_file.device = info.st_dev;
  committed_file.inode = info.st_ino;
  register_leftovers();
  committed_file.active = 1;
}

// The new file has taken its name, which was free: the handle goes. A close
// that fails takes the new file away again. `kept` (option K): the file is
// noted as this run's until the answer.
int16_t finish_in_place(HandleSlot* slot, const struct stat* kept) {
  staged_files[slot->staged].active = 0;
  slot->staged = -1;
  slot->unnamed = false;
  const bool closed = ::close(slot->fd) == 0 || errno == EINTR;
  slot->fd = kFreeSlot;
  if (closed) {
    if (kept) note_committed(*kept, slot->final_path);
    return kOk;
  }
  ::unlink(slot->final_path);
  return kErrWriteFault;
}

int16_t commit(int16_t handle, bool keep_replaced) {
  HandleSlot* slot = slot_of(handle);
  if (!slot || slot->staged < 0) return kErrInvalidHandle;
  int16_t result = flush_writes(slot) ? kOk : kErrWriteFault;
  // Under option K the new file is known by its device and inode until the
  // answer.
  struct stat new_info;
  if (keep_replaced && ::fstat(slot->fd, &new_info) != 0) result = kErrWriteFault;
  // A new name risks no earlier file: the file goes there without a flush to
  // the disk. An unnamed file is linked there, which fails when the name
  // has been taken meanwhile; it is then staged under a name of its own and
  // replaces that file as any other.
  if (result == kOk && slot->unnamed) {
    const int error = link_unnamed(slot->fd, slot->final_path);
    if (error == 0) return finish_in_place(slot, keep_replaced ? &new_info : nullptr);
    if (error != EEXIST) {
      result = error_code(error, slot->final_path);
    } else {
      const int fd = slot->fd;
      result = stage_under_new_name(slot->staged, slot->final_path,
                                    [fd](const char* name) { return link_unnamed(fd, name); });
      if (result == kOk) {
        slot->unnamed = false;
        hold_lock(fd);
      }
    }
  } else if (result == kOk && !keep_replaced && !slot->replacing) {
    const int error = rename_into_free_name(slot);
    if (error == 0) return finish_in_place(slot, nullptr);
    if (error != EEXIST && error != EINVAL) result = error_code(error, slot->final_path);
  }
  if (result != kOk) {
    ::close(slot->fd);
    drop_staged(slot);
    return result;
  }
  // A file that replaces another keeps the permissions of the one it
  // replaces, and reaches the disk before the rename, so that a crash leaves
  // the old file or the new one, never an empty one.
  struct stat old_info;
  bool replaces = ::lstat(slot->final_path, &old_info) == 0;
  // Owner and group too where the process may set them (root, or a group
  // of the user's own); elsewhere the new file stays the user's.
  if (replaces && S_ISREG(old_info.st_mode)) {
    if (::fchown(slot->fd, old_info.st_uid, old_info.st_gid) != 0 &&
        ::fchown(slot->fd, uid_t(-1), old_info.st_gid) != 0) {
      // Neither may be set: the new file stays the user's.
    }
    ::fchmod(slot->fd, old_info.st_mode & 0777);
  }
  if (replaces && ::fsync(slot->fd) != 0 && errno != EINVAL) result = kErrWriteFault;
  if (::close(slot->fd) != 0 && errno != EINTR) result = kErrWriteFault;
  const char* staged_path = staged_files[slot->staged].path;
  if (result == kOk && replaces && sticky_rule_refuses(slot->final_path))
    result = error_code(EPERM, slot->final_path);
  // A file that cannot be kept aside is not replaced: the answer N would
  // then lose both.
  const bool keep = result == kOk && keep_replaced && replaces;
  const bool kept = keep && keep_aside(staged_path, slot->final_path);
  if (keep && !kept) result = kErrWriteFault;
  if (kept) keep_staged_name(slot);  // staged_path now names the file to rename
  if (result == kOk && keep_replaced) note_committed(new_info, slot->final_path);
  if (result == kOk && ::rename(staged_path, slot->final_path) != 0) {
    result = error_code(errno, slot->final_path);
    committed_file.active = 0;
    if (kept) undo_keeping_commit(false);
  }
  if (result != kOk) {
    drop_staged(slot);
    return result;
  }
  staged_files[slot->staged].active = 0;
  slot->staged = -1;
  slot->fd = kFreeSlot;
  return kOk;
}

// ------------------------------------------------------------- leftovers
// A run that died without its clean-up (SIGKILL, a crash of the machine)
// leaves its staged names beside their targets, and under option K the
// file it replaced kept aside. The first run that writes into the folder
// afterwards puts such a file back, removes the rest, and says so.

constexpr char kRestoredMessage[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8b %-12s \x82\xf0\x8c\xb3\x82\xc9\x96\xdf\x82\xb5\x82\xdc\x82\xb5\x82\xbd\n";  // ファイル %-12s を元に戻しました
constexpr char kOriginalLeftMessage[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8b %-12s \x82\xcc\x8c\xb3\x82\xcc\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcd %s \x82\xc9\x82\xa0\x82\xe8\x82\xdc\x82\xb7\n";  // ファイル %-12s の元のファイルは %s にあります
constexpr char kTemporaryRemovedMessage[] =
    "\x88\xea\x8e\x9e\x83\x74\x83\x40\x83\x43\x83\x8b %s \x82\xf0\x8d\xed\x8f\x9c\x82\xb5\x82\xdc\x82\xb5\x82\xbd\n";  // 一時ファイル %s を削除しました

constexpr size_t kStagedNameBytes = 64;  // of the target's name, as stage_under_new_name keeps them
constexpr char kKeptAsideSuffix[] = ".old";
constexpr size_t kKeptAsideSuffixLength = sizeof kKeptAsideSuffix - 1;

// What a staged name (".<name>.<pid>-<8 hex digits>.tmp") or a kept-aside
// one (".old" behind it) tells: the target's name from byte 1 on (all of
// it, or its first 64 bytes) and the number of the process that made it.
struct LeftoverName {
  size_t base_length;
  long pid;
  bool kept_aside;
};

bool parse_leftover_name(const char* name, LeftoverName* out) {
  if (name[0] != '.') return false;
  size_t end = std::strlen(name);
  out->kept_aside = end > 8 && std::strcmp(name + end - 8, ".tmp.old") == 0;
  if (out->kept_aside) {
    end -= 8;
  } else if (end > 4 && std::strcmp(name + end - 4, ".tmp") == 0) {
    end -= 4;
  } else {
    return false;
  }
  // At least ".", one byte of the name, ".", one digit and "-" with the tag.
  if (end < 13 || name[end - 9] != '-') return false;
  for (size_t i = end - 8; i < end; ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
  const size_t digits_end = end - 9;
  size_t at = digits_end;
  while (at > 2 && name[at - 1] >= '0' && name[at - 1] <= '9') --at;
  if (at == digits_end || digits_end - at > 9 || name[at - 1] != '.') return false;
  long pid = 0;
  for (size_t i = at; i < digits_end; ++i) pid = pid * 10 + (name[i] - '0');
  out->pid = pid;
  out->base_length = at - 2;
  return pid > 0 && out->base_length > 0 && out->base_length <= kStagedNameBytes;
}

// Whether the process of that number may still run: this process, one
// that exists (another user's too), or one that cannot be asked about.
bool process_may_run(long pid) {
  if (pid == own_process_id()) return true;
  return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

// Whether some process holds a lock on the file at `path`, as a live run
// does on its hidden files (hold_lock); false where none does or the file
// system cannot tell.
bool lock_held(const char* path) {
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

bool join_path(const char* directory, const char* name, char* out) {
  const int written = std::snprintf(out, kPathCapacity, "%s/%s", directory, name);
  return written > 0 && size_t(written) < kPathCapacity;
}

// The target that a kept-aside file's name stands for, into `name`: the
// name it keeps, or for a name cut to its first 64 bytes the one file of
// the folder whose name begins so and that is `kept` or `marker` by its
// inode. False when that cannot be told.
bool find_target(const char* directory, const char* base, size_t base_length,
                 const struct stat& kept, const struct stat* marker, char* name) {
  if (base_length < kStagedNameBytes) {
    std::memcpy(name, base, base_length);
    name[base_length] = '\0';
    return true;
  }
  DIR* dir = ::opendir(directory);
  if (!dir) return false;
  bool found = false;
  while (struct dirent* entry = ::readdir(dir)) {
    LeftoverName ignored;
    if (std::strncmp(entry->d_name, base, base_length) != 0 ||
        parse_leftover_name(entry->d_name, &ignored))
      continue;
    struct stat info;
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (same_file(info, kept) || (marker && same_file(info, *marker))) {
      std::strcpy(name, entry->d_name);
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// A dead run's kept-aside file `name` in `directory`, and the staged name
// that it came from. The file goes back where the target is still that
// run's new file (the staged name is a second name of it) or where no file
// has the target's name; where the target is the kept-aside file itself,
// the second name goes; where another file has taken the target's place,
// the kept-aside file stays and a line names it. The staged name goes in
// every case.
void recover_kept_aside(const char* directory, const char* name, const LeftoverName& parsed) {
  char kept_path[kPathCapacity], marker_path[kPathCapacity], target_path[kPathCapacity];
  char target[kNameCapacity];
  if (!join_path(directory, name, kept_path)) return;
  std::strcpy(marker_path, kept_path);
  marker_path[std::strlen(marker_path) - kKeptAsideSuffixLength] = '\0';
  const char* marker_name = std::strrchr(marker_path, '/') + 1;
  struct stat kept, marker, now;
  if (::lstat(kept_path, &kept) != 0 || !(S_ISREG(kept.st_mode) || S_ISLNK(kept.st_mode))) return;
  const bool has_marker = ::lstat(marker_path, &marker) == 0 && S_ISREG(marker.st_mode);
  const bool known = find_target(directory, name + 1, parsed.base_length, kept,
                                 has_marker ? &marker : nullptr, target) &&
                     join_path(directory, target, target_path);
  if (!known) {
    std::memcpy(target, name + 1, parsed.base_length);
    target[parsed.base_length] = '\0';
  }
  const bool target_there = known && ::lstat(target_path, &now) == 0;
  if (target_there && same_file(now, kept)) {
    if (::unlink(kept_path) == 0) console::print(kTemporaryRemovedMessage, name);
  } else if (known && !target_there && rename_no_replace(kept_path, target_path) == 0) {
    console::print(kRestoredMessage, target);
  } else if (target_there && has_marker && same_file(now, marker) &&
             ::rename(kept_path, target_path) == 0) {
    console::print(kRestoredMessage, target);
  } else {
    console::print(kOriginalLeftMessage, target, name);
  }
  if (has_marker && ::unlink(marker_path) == 0) console::print(kTemporaryRemovedMessage, marker_name);
}

// The leftovers of dead runs in `directory`, in the order of their names,
// each kept-aside file with its staged name first. A leftover counts as a
// dead run's only when the process of its number is gone and no process
// holds a lock on it: either sign of a live run leaves it alone (a run
// that has just made the file and not yet locked it still runs; a run of
// another host or container holds its lock).
void recover_leftovers(const char* directory) {
  DIR* dir = ::opendir(directory);
  if (!dir) return;
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    LeftoverName parsed;
    if (parse_leftover_name(entry->d_name, &parsed)) names.push_back(entry->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  std::vector<bool> done(names.size(), false);
  char path[kPathCapacity], marker_path[kPathCapacity];
  for (size_t i = 0; i < names.size(); ++i) {
    LeftoverName parsed;
    parse_leftover_name(names[i].c_str(), &parsed);
    if (!parsed.kept_aside) continue;
    done[i] = true;
    const std::string marker = names[i].substr(0, names[i].size() - kKeptAsideSuffixLength);
    const auto found = std::lower_bound(names.begin(), names.end(), marker);
    const bool has_marker = found != names.end() && *found == marker;
    if (has_marker) done[size_t(found - names.begin())] = true;
    if (!join_path(directory, names[i].c_str(), path) ||
        !join_path(directory, marker.c_str(), marker_path))
      continue;
    if (process_may_run(parsed.pid) || lock_held(path) || (has_marker && lock_held(marker_path)))
      continue;
    recover_kept_aside(directory, names[i].c_str(), parsed);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    LeftoverName parsed;
    parse_leftover_name(names[i].c_str(), &parsed);
    struct stat info;
    if (done[i] || !join_path(directory, names[i].c_str(), path) || ::lstat(path, &info) != 0 ||
        !S_ISREG(info.st_mode) || process_may_run(parsed.pid) || lock_held(path))
      continue;
    if (::unlink(path) == 0) console::print(kTemporaryRemovedMessage, names[i].c_str());
  }
}

// The folder last looked at for leftovers: a batch into one folder looks
// once.
char recovered_directory[kPathCapacity];

void recover_leftovers_beside(const char* host) {
  char directory[kPathCapacity];
  directory_of(host, directory);
  if (std::strcmp(directory, recovered_directory) == 0) return;
  std::strcpy(recovered_directory, directory);
  recover_leftovers(directory);
}

}  // namespace

int16_t commit_staged(int16_t handle) { return commit(handle, false); }
int16_t commit_staged_keeping_replaced(int16_t handle) { return commit(handle, true); }

bool restore_replaced() {
  const bool awaited = committed_file.active || replaced_file.active;
  undo_keeping_commit(true);
  return awaited;
}

// The new file's second name goes first: from then on a crash leaves the
// old file kept aside beside a target that no run takes for its own, and
// the next run names it rather than put it back over the file the user
// chose.
void drop_replaced() {
  committed_file.active = 0;
  remove_staged_file(committed_marker);
  remove_staged_file(replaced_file);
  release_kept_aside_lock();
}

void discard_staged(int16_t handle) {
  HandleSlot* slot = slot_of(handle);
  if (!slot || slot->staged < 0) return;
  ::close(slot->fd);
  drop_staged(slot);
}

// Async-signal-safe: also runs from the signal handlers.
void remove_transient() {
  if (!transient_file.active) return;
  transient_file.active = 0;
  struct stat info;
  if (::lstat(transient_file.path, &info) != 0) return;
  if (transient_file.identified &&
      (info.st_dev != transient_file.device || info.st_ino != transient_file.inode))
    return;
  ::unlink(transient_file.path);
}

namespace {

void identify_transient(const struct stat& info) {
  transient_file.device = info.st_dev;
  transient_file.inode = info.st_ino;
  transient_file.identified = 1;
}

}  // namespace

void mark_transient(const char* path) {
  transient_file.active = 0;
  transient_file.identified = 0;
  if (!host_path(path, transient_file.path)) return;
  struct stat info;
  if (::lstat(transient_file.path, &info) == 0) identify_transient(info);
  const char* slash = std::strrchr(transient_file.path, '/');
  std::strcpy(transient_file.shown_name, slash ? slash + 1 : transient_file.path);
  register_leftovers();
  transient_file.active = 1;
}

void unmark_transient() { transient_file.active = 0; }

int16_t create_transient(const char* directory, const char* prefix, const char* suffix,
                         const char* shown_name, char* name, size_t capacity, int16_t* handle) {
  char host[kPathCapacity];
  if (!host_path(directory, host)) return kErrPathNotFound;
  if (std::strlen(shown_name) >= sizeof transient_file.shown_name) return kErrPathNotFound;
  if (!*host) std::strcpy(host, ".");
  size_t length = std::strlen(host);
  const char* separator = host[length - 1] == '/' ? "" : "/";
  if (free_slot() < 0) return kErrNoHandle;
  transient_file.active = 0;
  int fd = -1;
  const int error = safe_file::make_under_unpredictable_name(
      [&](uint64_t number) {
        int name_length = std::snprintf(name, capacity, "%s%016llx%s", prefix,
                                        static_cast<unsigned long long>(number), suffix);
        if (name_length < 0 || size_t(name_length) >= capacity) return false;
        int path_length = std::snprintf(transient_file.path, sizeof transient_file.path, "%s%s%s",
                                        host, separator, name);
        return path_length >= 0 && size_t(path_length) < sizeof transient_file.path;
      },
      [&] {
        // Registered before the create, so that an interrupt right after it
        // still removes the file: the exclusive create makes it ours.
        transient_file.identified = 0;
        register_leftovers();
        transient_file.active = 1;
        fd = ::open(transient_file.path, O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) return 0;
        transient_file.active = 0;
        return errno;
      });
  if (error != 0) return error_code(error, transient_file.path);
  std::strcpy(transient_file.shown_name, shown_name);
  struct stat info;
  if (::fstat(fd, &info) == 0) identify_transient(info);
  take_slot(fd, handle)->writing = true;
  return kOk;
}

}  // namespace dos
