// The DOS file services' staged and transient files: a new file that
// replaces its target only when complete, the file it replaces kept aside
// until an answer, and the view file that a run removes on every way out.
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
// The line that names a kept-aside file left where it is, made when it is
// kept aside so that the signal handler only writes it.
char kept_aside_notice[2 * kPathCapacity + 128];
size_t kept_aside_notice_length = 0;

void undo_keeping_commit(bool remove_new);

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
    int16_t result = stage_under_new_name(index, host, [&fd, mode](const char* name) {
      fd = ::open(name, O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, mode);
      return fd >= 0 ? 0 : errno;
    });
    if (result != kOk) return result;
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
void undo_keeping_commit(bool remove_new) {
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
  replaced_file.active = 1;  // before the name exists, for the signal handler
  if (::link(target, replaced_file.path) == 0) return true;
  // The name is this run's own: a file already there is never replaced.
  if (errno != EEXIST && rename_no_replace(target, replaced_file.path) == 0) return true;
  replaced_file.active = 0;
  return false;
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
      if (result == kOk) slot->unnamed = false;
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

}  // namespace

int16_t commit_staged(int16_t handle) { return commit(handle, false); }
int16_t commit_staged_keeping_replaced(int16_t handle) { return commit(handle, true); }

bool restore_replaced() {
  const bool awaited = committed_file.active || replaced_file.active;
  undo_keeping_commit(true);
  return awaited;
}

void drop_replaced() {
  committed_file.active = 0;
  remove_staged_file(replaced_file);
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
