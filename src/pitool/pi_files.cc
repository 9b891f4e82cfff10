// Whole files, GRA files turned into Pi bytes and back, and Shift-JIS text.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <errno.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "convert/convert.h"
#include "pitool/pi_files.h"
#include "pitool/pi_header.h"
#include "dos/dos.h"
#include "host/ordinary_file.h"
#include "host/safe_file.h"
#include "host/text.h"

// Far above any Pi or GRA file (a 1280 x 65535 picture of noise codes to
// about 70 MB), and a bound on what a device or a growing file can make us
// hold.
constexpr size_t kMaxInputBytes = size_t(256) << 20;

namespace {

// The whole of an open descriptor, which this closes. A pseudo file of the
// kernel behind a link is no file: its read might never end.
bool read_descriptor(int fd, std::vector<uint8_t>* bytes, std::string* error,
                     mode_t* new_file_mode) {
  struct stat info;
  const bool readable = ::fstat(fd, &info) == 0 &&
                        (ordinary_file::is_ordinary(fd, info) || S_ISFIFO(info.st_mode) ||
                         S_ISSOCK(info.st_mode));
  if (!readable) {
    *error = S_ISDIR(info.st_mode) ? "is a directory" : "not a file";
    ::close(fd);
    return false;
  }
  if (new_file_mode && S_ISREG(info.st_mode)) *new_file_mode = ordinary_file::new_file_mode(info);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    *error = std::strerror(errno);
    ::close(fd);
    return false;
  }
  uint8_t buffer[65536];
  size_t got;
  bool ok = true;
  while (ok && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    if (bytes->size() + got > kMaxInputBytes) {
      *error = "larger than 256 MB, not a picture file";
      ok = false;
      break;
    }
    bytes->insert(bytes->end(), buffer, buffer + got);
  }
  if (ok && std::ferror(file)) {
    *error = std::strerror(errno);
    ok = false;
  }
  std::fclose(file);
  if (!ok) bytes->clear();
  return ok;
}

}  // namespace

bool read_whole_file(const std::string& path, std::vector<uint8_t>* bytes, std::string* error,
                     mode_t* new_file_mode) {
  bytes->clear();
  // "-" is standard input, read through a copy of its descriptor.
  // Opened without waiting: a FIFO that nobody writes reads as empty. Pipes
  // (pitool info <(...)) are read like files; devices are refused.
  int fd = path == "-" ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                       : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  return read_descriptor(fd, bytes, error, new_file_mode);
}

namespace {

// Writes all of `bytes` to `fd`: 0, or the errno of the failure.
int write_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return wrote < 0 ? errno : ENOSPC;
    at += size_t(wrote);
  }
  return 0;
}

}  // namespace

bool write_whole_file(const std::string& path, const std::vector<uint8_t>& bytes,
                      std::string* error, mode_t new_file_mode) {
  // The folder as named (a link there is the user's own choice), the file
  // relative to it.
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int directory = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0 || name.empty()) {  // no folder, or a folder's own name
    *error = std::strerror(directory < 0 ? errno : path.empty() ? ENOENT : EISDIR);
    if (directory >= 0) ::close(directory);
    return false;
  }
  const bool written = write_whole_file_in(directory, name, bytes, error, new_file_mode);
  ::close(directory);
  return written;
}

bool write_whole_file_in(int directory, const std::string& name, const std::vector<uint8_t>& bytes,
                         std::string* error, mode_t new_file_mode) {
  struct stat old_info;
  const bool replaces = ::fstatat(directory, name.c_str(), &old_info, AT_SYMLINK_NOFOLLOW) == 0;
  if (!replaces && errno != ENOENT) {
    *error = std::strerror(errno);  // a name too long, say
    return false;
  }
  if (replaces && S_ISDIR(old_info.st_mode)) {
    *error = std::strerror(EISDIR);
    return false;
  }
  // A link at the name is replaced; a file only if it may be written (one
  // without any write bit is read-only, for root too, as for mekto), and
  // nothing else at all.
  const bool replaceable =
      !replaces || S_ISLNK(old_info.st_mode) ||
      (S_ISREG(old_info.st_mode) && (old_info.st_mode & 0222) != 0 &&
       ::faccessat(directory, name.c_str(), W_OK, 0) == 0);
  if (!replaceable) {
    *error = std::strerror(EACCES);
    return false;
  }
  // A new file of an unpredictable name beside the target, made
  // exclusively and without following links, renamed into place once it
  // is whole; a link planted at the target is replaced, not followed, and
  // the temporary file is removed if the run is interrupted.
  std::string temporary;
  const int fd = safe_file::create_temporary_in(directory, name, &temporary);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  // A file that replaces another keeps its permission bits (never set-UID,
  // set-GID or sticky), and its owner and group where the process may set
  // them, as mekto's files do; a new file takes `new_file_mode`.
  const bool replaces_file = replaces && S_ISREG(old_info.st_mode);
  mode_t mode = replaces_file ? old_info.st_mode & 0777 : 0;
  if (replaces_file && ::fchown(fd, old_info.st_uid, old_info.st_gid) != 0 &&
      ::fchown(fd, uid_t(-1), old_info.st_gid) != 0) {
    // Neither may be set: the new file stays the user's.
  }
  if (!replaces_file) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = new_file_mode & ~mask;
  }
  int failure = ::fchmod(fd, mode) == 0 ? 0 : errno;
  if (failure == EPERM) failure = 0;  // not ours to set; the file is still written
  if (!failure) failure = write_all(fd, bytes);
  // A file that replaces another reaches the disk first, so that a crash
  // leaves the old file or the new one, never an empty one.
  if (!failure && replaces && ::fsync(fd) != 0 && errno != EINVAL) failure = errno;
  if (::close(fd) != 0 && !failure && errno != EINTR) failure = errno;
  if (failure) {
    safe_file::discard_in(directory, temporary);
  } else if (!safe_file::put_in_place_in(directory, temporary, name)) {
    failure = errno;
  }
  if (failure) *error = std::strerror(failure);
  return failure == 0;
}

bool gra_to_pi(const std::vector<uint8_t>& gra, std::vector<uint8_t>* pi) {
  // As the converter reads the file: block by block, the end of the file
  // tested before the block is searched for its 0x1A.
  for (size_t block = 0;; block += kHeaderBlockSize) {
    size_t block_end = block + kHeaderBlockSize;
    if (block_end >= gra.size()) return false;
    if (std::memchr(gra.data() + block, 0x1A, kHeaderBlockSize) == nullptr) continue;
    std::memcpy(header_block, gra.data() + block, kHeaderBlockSize);
    rewrite_header();
    pi->assign(pi_header, pi_header + pi_header_length);
    pi->insert(pi->end(), gra.begin() + long(block_end), gra.end());
    return true;
  }
}

namespace {

bool ends_with(const std::string& path, const char* extension) {
  const size_t length = std::strlen(extension);
  return path.size() >= length && strcasecmp(path.c_str() + path.size() - length, extension) == 0;
}

}  // namespace

bool ends_with_gra(const std::string& path) { return ends_with(path, ".gra"); }
bool ends_with_pi(const std::string& path) { return ends_with(path, ".pi"); }

bool looks_like_gra(const uint8_t* bytes, size_t size) {
  for (size_t mark = 0; mark <= kGraMarkLastOffset && mark < size; ++mark) {
    if (bytes[mark] != 0x1A) continue;
    // The dummy comment's spaces, at most kGraMostDummySpaces of them, end
    // at the byte that must be its 0x00.
    size_t end = mark + 1;
    while (end < size && bytes[end] == ' ' && end - mark - 1 < kGraMostDummySpaces) ++end;
    const size_t planes = end + 4;
    if (planes < size && bytes[end] == 0x00 && (bytes[planes] == 4 || bytes[planes] == 8))
      return true;
  }
  return false;
}

bool open_pi_source(const std::string& path, PiSource* source, std::string* error) {
  if (!read_whole_file(path, &source->bytes, error, &source->new_file_mode)) return false;
  source->from_gra = false;
  source->file_size = source->bytes.size();
  const std::vector<uint8_t>& bytes = source->bytes;
  const bool gra = ends_with_gra(path) ||
                   (!ends_with_pi(path) && !(bytes.size() >= 2 && has_pi_signature(bytes.data())) &&
                    looks_like_gra(bytes.data(), bytes.size()));
  if (!gra) return true;
  std::vector<uint8_t> pi;
  if (!gra_to_pi(source->bytes, &pi)) {
    *error = "not a GRA file that the converter takes (no 0x1A before its last block)";
    return false;
  }
  source->bytes.swap(pi);
  source->from_gra = true;
  return true;
}

bool utf8_to_sjis(const std::string& utf8, std::string* sjis) {
  sjis->clear();
  return text::convert("CP932", "UTF-8", utf8.data(), utf8.size(), sjis);
}

std::string sjis_to_utf8(const std::string& sjis) {
  std::string utf8;
  text::convert("UTF-8", "CP932", sjis.data(), sjis.size(), &utf8);
  return utf8;
}

bool pi_to_gra(const std::vector<uint8_t>& pi_file, const std::string& lead,
               std::vector<uint8_t>* gra, std::string* error) {
  PiHeaderInfo header;
  if (read_pi_header(pi_file.data(), pi_file.size(), &header) != PiHeaderOk) {
    *error = "not a Pi file";
    return false;
  }
  if (lead.find('\x1a') != std::string::npos) {
    *error = "the lead may not hold a byte 0x1A";
    return false;
  }
  // The converter writes its own comment, keeps the dummy comment and sets
  // the five bytes from the dummy comment's terminator on to 0x00, 0x00
  // (mode: a palette follows), 0x00, 0x00 (aspect) and 4 (planes) -- but only
  // those of them that lie in the block that holds the 0x1A. With the 0x1A
  // at offset i of its block and a dummy comment of d bytes, all of them lie
  // there when d + i <= 58, none of mode, aspect and planes when d + i >= 62.
  const size_t fields = 2 + header.comment.size() + 1 + header.dummy_comment.size() + 1;
  const size_t i = lead.size() % kHeaderBlockSize;
  std::string dummy = header.dummy_comment;
  const bool converter_values_fit =
      header.has_palette && header.aspect[0] == 0 && header.aspect[1] == 0 && header.planes == 4;
  bool rewritten = converter_values_fit && dummy.size() + i <= 58;
  if (!rewritten && dummy.size() + i < 62) dummy.append(62 - i - dummy.size(), ' ');

  gra->assign(lead.begin(), lead.end());
  gra->push_back(0x1A);
  gra->insert(gra->end(), dummy.begin(), dummy.end());
  gra->push_back(0x00);
  if (rewritten) {
    // Values that the converter replaces.
    const uint8_t others[4] = {0xFF, 0xFF, 0xFF, 0x08};
    gra->insert(gra->end(), others, others + 4);
  } else {
    gra->insert(gra->end(), pi_file.begin() + long(fields), pi_file.begin() + long(fields + 4));
  }
  gra->insert(gra->end(), pi_file.begin() + long(fields + 4), pi_file.end());
  // The converter takes the file only if it goes on behind the 0x1A's block.
  if (gra->size() <= (lead.size() / kHeaderBlockSize + 1) * kHeaderBlockSize) {
    gra->resize((lead.size() / kHeaderBlockSize + 1) * kHeaderBlockSize + 1, 0);
  }
  return true;
}
