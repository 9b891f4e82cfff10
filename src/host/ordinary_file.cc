#include "host/ordinary_file.h"

#ifndef __EMSCRIPTEN__  // WebAssembly's in-memory folder holds no pseudo files
#include <linux/magic.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#endif

#include <cstdint>

namespace ordinary_file {
#ifndef __EMSCRIPTEN__
namespace {

// The kernel's file systems of made-up files.
constexpr uint32_t kPseudoFileSystems[] = {
    PROC_SUPER_MAGIC,    SYSFS_MAGIC,      DEBUGFS_MAGIC,  TRACEFS_MAGIC,
    SECURITYFS_MAGIC,    CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, 0x62656570 /* configfs */,
    PSTOREFS_MAGIC,      EFIVARFS_MAGIC,   BPF_FS_MAGIC,   SELINUX_MAGIC,
    SMACK_MAGIC,         0x65735543 /* fusectl */, 0x42494e4d /* binfmt_misc */,
};

}  // namespace
#endif

bool is_ordinary(int fd, const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return false;
#ifdef __EMSCRIPTEN__
  return true;
#else
  // The kernel's made-up file systems have no block device: a file on one
  // that has needs no further question.
  if (major(info.st_dev) != 0) return true;
  struct statfs system;
  if (::fstatfs(fd, &system) != 0) return true;  // nothing known against it
  for (uint32_t pseudo : kPseudoFileSystems)
    if (uint32_t(system.f_type) == pseudo) return false;
  return true;
#endif
}

mode_t new_file_mode(const struct stat& info) { return (info.st_mode & 0666) | 0200; }

}  // namespace ordinary_file
