#include "support/scratch_dir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>

namespace test_support {

ScratchDir::ScratchDir(std::string_view tag) {
  namespace fs = std::filesystem;
  std::string name(tag);
  std::replace(name.begin(), name.end(), '/', '_');
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  // A fresh name of our own, as mkdtemp makes one (which Windows lacks):
  // creating the directory fails for a name that is taken, so parallel
  // tests never share one.
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; !error && attempt < 100; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "_%012llx",
                  static_cast<unsigned long long>(random() & 0xffffffffffffULL));
    const fs::path candidate = base / (name + suffix);
    if (fs::create_directory(candidate, error)) {
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, error);
      path_ = candidate;
      return;
    }
  }
  // Nothing a test does makes sense without its directory.
  std::fprintf(stderr, "no scratch directory %s\n", (base / name).string().c_str());
  std::abort();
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
