// The DOS file services' paths: typed paths turned into host paths ("\\"
// a separator except inside a Shift-JIS character or a found name), the
// found names the walk marks, and DOS error codes for host errors.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "dos/dos.h"
#include "files.h"
#include "host/os.h"
#include "host/text.h"

namespace dos {

static_assert(kPathCapacity <= host::kPathCapacity, "every host takes the paths that DOS makes");

namespace {

bool literal_paths = false;

// True when a run of bytes 0x80 and above, read as Shift-JIS from its start,
// ends in a lead byte that waits for its second byte.
bool sjis_run_ends_in_lead(const uint8_t* run, size_t length) {
  size_t i = 0;
  while (i < length) {
    if (!text::sjis_lead_byte(run[i])) {
      ++i;
    } else if (i + 1 == length) {
      return true;
    } else {
      i += run[i + 1] <= 0xFC ? 2 : 1;
    }
  }
  return false;
}

// Paths whose bytes from `directory_length` on are a name that the directory
// search found, or one made from it: that tail is one component as it
// stands, so that a "\\" in a host name never becomes a separator. The walk
// marks the paths of each file it hands on; a few recent ones are kept.
struct FoundNamePath {
  bool used;
  bool separator_added;  // the byte before the name is the program's separator
  size_t directory_length;
  size_t length;  // of `path`, which the lookups compare first
  char path[kPathCapacity];
};
constexpr int kFoundNamePaths = 4;
FoundNamePath found_name_paths[kFoundNamePaths];
int next_found_name_path = 0;

// The marked record of `path`, which is `length` bytes long, or nullptr.
FoundNamePath* marked_path(const char* path, size_t length) {
  for (FoundNamePath& marked : found_name_paths)
    if (marked.used && marked.length == length && std::memcmp(marked.path, path, length) == 0)
      return &marked;
  return nullptr;
}

}  // namespace

// Copies `path` into `out` with "\\" turned into "/". In Shift-JIS names 0x5C
// is also the second byte of characters such as 表 (0x95 0x5C): as on
// MS-DOS, it is no separator there. So a "\\" right after a run of bytes
// 0x80 and above that is not UTF-8 and ends in a Shift-JIS lead byte stays
// part of the name; UTF-8 names never hold 0x5C. A marked path's found name
// is copied as it stands; one that is no single component ("/", "." or
// "..") is refused. False when the path does not fit or is refused: it is
// never truncated.
bool host_path(const char* path, char* out) {
  size_t length = std::strlen(path);
  if (length >= kPathCapacity) return false;
  std::memcpy(out, path, length + 1);
  if (literal_paths) return true;
  const FoundNamePath* marked = marked_path(path, length);
  size_t typed_length = marked ? marked->directory_length : length;
  if (typed_length < length) {
    const char* name = path + typed_length;
    if (std::strchr(name, '/') || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
      return false;
  }
  // The program's own separator is no part of what the user typed.
  if (marked && marked->separator_added && typed_length > 0) out[--typed_length] = '/';
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(path);
  for (size_t i = 0; i < typed_length;) {
    if (bytes[i] < 0x80) {
      if (bytes[i] == '\\') out[i] = '/';
      ++i;
      continue;
    }
    size_t end = i;
    while (end < typed_length && bytes[end] >= 0x80) ++end;
    if (end < typed_length && bytes[end] == '\\' && !text::valid_utf8(bytes + i, end - i) &&
        sjis_run_ends_in_lead(bytes + i, end - i))
      ++end;  // the second byte of the run's last character
    i = end;
  }
  return true;
}

void directory_of(const char* path, char* out) {
  const char* slash = std::strrchr(path, '/');
  if (!slash) {
    std::strcpy(out, ".");
  } else if (slash == path) {
    std::strcpy(out, "/");
  } else {
    size_t length = size_t(slash - path);
    std::memcpy(out, path, length);
    out[length] = '\0';
  }
}

namespace {

bool directory_exists(const char* path) {
  host::FileInfo info;
  return host::os.path_info(path, &info) == 0 && info.kind == host::FileKind::kDirectory;
}

}  // namespace

// DOS tells a missing file (2) from a missing directory on the way (3).
int16_t error_code(int error, const char* host) {
  switch (error) {
    case ENOENT: {
      char directory[kPathCapacity];
      directory_of(host, directory);
      return directory_exists(directory) ? kErrFileNotFound : kErrPathNotFound;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kErrPathNotFound;
    case EMFILE:
    case ENFILE: return kErrNoHandle;
    default: return kErrAccessDenied;
  }
}

// A regular file with no write bit at all is read-only the DOS way, even
// for a user (root) whom the permission bits would not stop.
bool read_only_file(const host::FileInfo& info) {
  return info.kind == host::FileKind::kRegular && (info.permissions & 0222) == 0;
}

void use_literal_paths() { literal_paths = true; }

void mark_found_name(const char* path, size_t directory_length, bool separator_added) {
  size_t length = std::strlen(path);
  if (length >= kPathCapacity || directory_length > length) return;
  FoundNamePath* marked = marked_path(path, length);
  if (!marked) {
    marked = &found_name_paths[next_found_name_path];
    next_found_name_path = (next_found_name_path + 1) % kFoundNamePaths;
    std::memcpy(marked->path, path, length + 1);
    marked->length = length;
    marked->used = true;
  }
  marked->directory_length = directory_length;
  marked->separator_added = separator_added;
}

}  // namespace dos
