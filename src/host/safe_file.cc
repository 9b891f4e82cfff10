// Safe files on any host, through its table of calls.
#include "host/safe_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host/os.h"
#include "host/path_names.h"
#include "host/process.h"

namespace safe_file {
namespace {

// The temporary file being written, for the way out: an interrupt removes
// it, so that no half-written frame is left behind.
// Its name is relative to the folder `in_progress_folder`.
char in_progress[PATH_MAX];
host::Folder* volatile in_progress_folder = nullptr;
volatile sig_atomic_t in_progress_active = 0;

void remove_in_progress() {
  if (in_progress_active) host::os.remove_in(in_progress_folder, in_progress);
  in_progress_active = 0;
}

void track(host::Folder* folder, const std::string& temporary) {
  host::add_restore_step({nullptr, remove_in_progress});  // once: a step is not added twice
  in_progress_active = 0;
  if (temporary.size() >= sizeof in_progress) return;
  std::memcpy(in_progress, temporary.c_str(), temporary.size() + 1);
  in_progress_folder = folder;
  in_progress_active = 1;
}

void untrack() { in_progress_active = 0; }

}  // namespace

uint64_t unpredictable_number() { return host::os.random_bits(); }

host::File create_temporary(const std::string& path, std::string* temporary) {
  return create_temporary_in(nullptr, path, temporary);
}

host::File create_temporary_in(host::Folder* folder, const std::string& path,
                               std::string* temporary, uint32_t permissions) {
  host::FileInfo info;
  if (host::os.name_info_in(folder, path.c_str(), &info) == 0 &&
      info.kind != host::FileKind::kRegular && info.kind != host::FileKind::kLink) {
    errno = EEXIST;
    return host::kNoFile;
  }
  const size_t name = host::last_name_start(path);
  const std::string directory = path.substr(0, name);
  const std::string base = path.substr(name);
  host::File file = host::kNoFile;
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
        track(folder, *temporary);  // before the create, for an interrupt right after it
        const host::Error failure =
            host::os.create_in(folder, temporary->c_str(), permissions, &file);
        if (failure != 0) untrack();
        return failure;
      });
  if (error == 0) return file;
  errno = error;
  return host::kNoFile;
}

bool put_in_place(const std::string& temporary, const std::string& path) {
  return put_in_place_in(nullptr, temporary, path);
}

bool put_in_place_in(host::Folder* folder, const std::string& temporary, const std::string& path) {
  const host::Error failure = host::os.rename_in(folder, temporary.c_str(), path.c_str());
  if (failure == 0) {
    untrack();
    return true;
  }
  discard_in(folder, temporary);
  errno = failure;
  return false;
}

void discard(const std::string& temporary) { discard_in(nullptr, temporary); }

void discard_in(host::Folder* folder, const std::string& temporary) {
  host::os.remove_in(folder, temporary.c_str());
  untrack();
}

bool write(const std::string& path, const void* bytes, size_t length) {
  std::string temporary;
  const host::File file = create_temporary_in(nullptr, path, &temporary);
  if (file == host::kNoFile) return false;
  const char* at = static_cast<const char*>(bytes);
  bool ok = true;
  while (ok && length > 0) {
    const int64_t n = host::os.write(file, at, length);
    if (n == -EINTR) continue;
    ok = n > 0;
    if (ok) {
      at += n;
      length -= size_t(n);
    }
  }
  ok = host::os.close(file) == 0 && ok;
  if (!ok) {
    discard(temporary);
    return false;
  }
  return put_in_place(temporary, path);
}

}  // namespace safe_file
