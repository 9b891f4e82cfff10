// The calls in which Linux differs from the browser's runtime: the
// kernel's copy, files without a name, the rename that never replaces, the
// folder read in fixed storage, the kernel's random bits, its pseudo file
// systems and the loading of modules.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>  // renameat2
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "posix/kernel.h"

namespace host::posix {
namespace {

// The kernel's file systems of made-up files.
constexpr uint32_t kPseudoFileSystems[] = {
    PROC_SUPER_MAGIC,
    SYSFS_MAGIC,
    DEBUGFS_MAGIC,
    TRACEFS_MAGIC,
    SECURITYFS_MAGIC,
    CGROUP_SUPER_MAGIC,
    CGROUP2_SUPER_MAGIC,
    0x62656570 /* configfs */,
    PSTOREFS_MAGIC,
    EFIVARFS_MAGIC,
    BPF_FS_MAGIC,
    SELINUX_MAGIC,
    SMACK_MAGIC,
    0x65735543 /* fusectl */,
    0x42494e4d /* binfmt_misc */,
};

}  // namespace

bool is_ordinary(File file, const FileInfo& info) {
  if (info.kind != FileKind::kRegular) return false;
  // The kernel's made-up file systems have no block device: a file on one
  // that has needs no further question.
  if (major(dev_t(info.id.device)) != 0) return true;
  struct statfs system;
  if (::fstatfs(int(file), &system) != 0) return true;  // nothing known against it
  for (uint32_t pseudo : kPseudoFileSystems)
    if (uint32_t(system.f_type) == pseudo) return false;
  return true;
}

int64_t copy_range(File in, File out, size_t count) {
  const ssize_t n = ::copy_file_range(int(in), nullptr, int(out), nullptr, count, 0);
  return n < 0 ? -errno : n;
}

Error create_unnamed(const char* folder, uint32_t permissions, File* file) {
  int fd;
  do fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, mode_t(permissions));
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  *file = fd;
  return 0;
}

// Unnamed files are linked into place through /proc; without it every new
// file is made under a name.
bool unnamed_files_possible() {
  static int linkable = -1;
  if (linkable < 0) linkable = ::access("/proc/self/fd", X_OK) == 0 ? 1 : 0;
  return linkable == 1;
}

// The link from the handle itself saves the walk through /proc, where the
// kernel allows it (newer kernels, or a process that may read any
// directory); once refused it is not tried again.
Error link_unnamed(File file, const char* path) {
  const int fd = int(file);
  static bool handle_links_refused = false;
  if (!handle_links_refused) {
    if (::linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return errno;
    handle_links_refused = true;
  }
  char fd_path[32];
  std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, fd_path, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

Error rename_no_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  return errno == ENOSYS ? EINVAL : errno;
}

// The folder is read with getdents64 into fixed storage.
bool find_entry_of(const char* folder, const FileId& id,
                   bool (*accept)(const char* name, const void* context), const void* context,
                   char* path, size_t capacity) {
  alignas(8) static char entries[8192];
  const int listing = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  const size_t folder_length = std::strlen(folder);
  bool found = false;
  while (!found) {
    const long got = ::syscall(SYS_getdents64, listing, entries, sizeof entries);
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
      found = entry_is_the_file(listing, folder, folder_length, entry->inode, entry->name, id,
                                accept, context, path, capacity);
    }
  }
  ::close(listing);
  return found;
}

bool kernel_random(uint64_t* bits) {
  return ::getrandom(bits, sizeof *bits, GRND_NONBLOCK) == ssize_t(sizeof *bits);
}

bool program_path(char* path, size_t capacity) {
  if (capacity < 2) return false;
  const ssize_t length = ::readlink("/proc/self/exe", path, capacity - 1);
  if (length <= 0) return false;
  path[length] = '\0';
  return true;
}

Module* load_module(const char* path, const char** problem) {
  void* module = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!module) *problem = ::dlerror();
  return static_cast<Module*>(module);
}

Module* loaded_module(const char* name) {
  return static_cast<Module*>(::dlopen(name, RTLD_LAZY | RTLD_NOLOAD));
}

void* module_symbol(Module* module, const char* name) { return ::dlsym(module, name); }

void unload_module(Module* module) { ::dlclose(module); }

}  // namespace host::posix
