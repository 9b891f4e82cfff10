/*
 * Makes a uniquely named directory and later deletes it with its contents. The destructor passes
 * error codes throughout, so filesystem errors during removal are not thrown.
 */
#include "support/scratch_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace test_support {

ScratchDir::ScratchDir(std::string_view tag) {
  std::string name(tag);
  std::replace(name.begin(), name.end(), '/', '_');
  std::error_code error;
  std::string pattern = (std::filesystem::temp_directory_path(error) / (name + "_XXXXXX")).string();
  if (error || !::mkdtemp(pattern.data())) {
    // Nothing a test does makes sense without its directory.
    std::fprintf(stderr, "no scratch directory %s\n", pattern.c_str());
    std::abort();
  }
  // mkdtemp has replaced the X's in pattern itself, so this is the real name.
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  if (keep_) return;
  namespace fs = std::filesystem;
  std::error_code ignored;
  // The top directory must be readable before the walk can open it. Symlinks are skipped below
  // because permissions() would change their targets.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto entry = fs::recursive_directory_iterator(path_, ignored);
       entry != fs::recursive_directory_iterator(); entry.increment(ignored))
    if (!entry->is_symlink(ignored))
      fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

}  // namespace test_support
