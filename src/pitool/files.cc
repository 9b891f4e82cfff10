// Whole files, GRA files turned into Pi bytes and back, and Shift-JIS text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "convert/convert.h"
#include "pitool/files.h"
#include "pitool/pi_header.h"
#include "platform/dos.h"

namespace {

const char* dos_error_text(int16_t code) {
  switch (code) {
    case dos::kErrFileNotFound: return "no such file";
    case dos::kErrPathNotFound: return "no such directory";
    case dos::kErrNoHandle: return "too many open files";
    case dos::kErrAccessDenied: return "permission denied";
    case dos::kErrWriteFault: return "write failed";
    case dos::kErrReadFault: return "read failed";
  }
  return "I/O error";
}

std::string convert_with_iconv(const char* to, const char* from, const std::string& text,
                               bool* complete) {
  *complete = true;
  std::string out;
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) {
    *complete = false;
    return out;
  }
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char buffer[256];
  while (in_left > 0) {
    char* put = buffer;
    size_t room = sizeof buffer;
    size_t done = iconv(cd, &in, &in_left, &put, &room);
    out.append(buffer, size_t(put - buffer));
    if (done == size_t(-1) && errno != E2BIG) {
      *complete = false;
      if (std::strcmp(to, "UTF-8") != 0) break;
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is no character
      ++in;
      --in_left;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

// Far above any Pi or GRA file (a 1280 x 65535 picture of noise codes to
// about 70 MB), and a bound on what a device or a growing file can make us
// hold.
constexpr size_t kMaxInputBytes = size_t(256) << 20;

bool read_whole_file(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  bytes->clear();
  // Opened without waiting: a FIFO that nobody writes reads as empty. Pipes
  // (pitool info <(...)) are read like files; devices are refused.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat info;
  const bool readable = ::fstat(fd, &info) == 0 &&
                        (S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
  if (!readable) {
    *error = S_ISDIR(info.st_mode) ? "is a directory" : "not a file";
    ::close(fd);
    return false;
  }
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

bool write_whole_file(const std::string& path, const std::vector<uint8_t>& bytes,
                      std::string* error) {
  if (!dos::may_replace(path.c_str())) {
    *error = "permission denied";
    return false;
  }
  int16_t handle;
  int16_t code = dos::create_staged(path.c_str(), &handle);
  if (code != dos::kOk) {
    *error = dos_error_text(code);
    return false;
  }
  size_t at = 0;
  while (at < bytes.size()) {
    uint16_t count = uint16_t(std::min<size_t>(bytes.size() - at, 0x8000));
    uint16_t written = 0;
    code = dos::write(handle, bytes.data() + at, count, &written);
    if (code != dos::kOk || written != count) {
      dos::discard_staged(handle);
      *error = dos_error_text(code != dos::kOk ? code : dos::kErrWriteFault);
      return false;
    }
    at += count;
  }
  code = dos::commit_staged(handle);
  if (code != dos::kOk) {
    *error = dos_error_text(code);
    return false;
  }
  return true;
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

bool ends_with_gra(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".gra";
}

bool open_pi_source(const std::string& path, PiSource* source, std::string* error) {
  if (!read_whole_file(path, &source->bytes, error)) return false;
  source->from_gra = false;
  if (!ends_with_gra(path)) return true;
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
  bool complete;
  *sjis = convert_with_iconv("CP932", "UTF-8", utf8, &complete);
  return complete;
}

std::string sjis_to_utf8(const std::string& sjis) {
  bool complete;
  return convert_with_iconv("UTF-8", "CP932", sjis, &complete);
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
