// The calls in which the browser's runtime (emscripten's POSIX layer over
// an in-memory folder) differs from Linux: no kernel copy, no files
// without a name, no rename that refuses to replace, no pseudo files and
// no modules.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "posix/kernel.h"

namespace host::posix {

// The in-memory folder holds no pseudo files.
bool is_ordinary(File, const FileInfo& info) { return info.kind == FileKind::kRegular; }

int64_t copy_range(File, File, size_t) { return -ENOSYS; }  // the caller's buffer copies

Error create_unnamed(const char*, uint32_t, File*) { return EOPNOTSUPP; }
Error link_unnamed(File, const char*) { return EOPNOTSUPP; }
bool unnamed_files_possible() { return false; }

Error rename_no_replace(const char*, const char*) { return EINVAL; }  // the caller looks first

// Its getdents fills the same records as Linux's getdents64.
bool find_entry_of(const char* folder, const FileId& id,
                   bool (*accept)(const char* name, const void* context), const void* context,
                   char* path, size_t capacity) {
  alignas(8) static char entries[8192];
  const int listing = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  const size_t folder_length = std::strlen(folder);
  bool found = false;
  while (!found) {
    const long got = ::getdents(listing, reinterpret_cast<struct dirent*>(entries), sizeof entries);
    if (got <= 0) break;
    for (long at = 0; at < got && !found;) {
      const struct dirent* entry = reinterpret_cast<const struct dirent*>(entries + at);
      at += entry->d_reclen;
      found = entry_is_the_file(listing, folder, folder_length, uint64_t(entry->d_ino),
                                entry->d_name, id, accept, context, path, capacity);
    }
  }
  ::close(listing);
  return found;
}

bool kernel_random(uint64_t* bits) { return ::getentropy(bits, sizeof *bits) == 0; }

bool program_path(char*, size_t) { return false; }
Module* load_module(const char*, const char** problem) {
  *problem = "this build loads no modules";
  return nullptr;
}
Module* loaded_module(const char*) { return nullptr; }
void* module_symbol(Module*, const char*) { return nullptr; }
void unload_module(Module*) {}

}  // namespace host::posix
