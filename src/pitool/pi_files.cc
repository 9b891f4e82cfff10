// Whole files, GRA files turned into Pi bytes and back, and Shift-JIS text.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "convert/convert.h"
#include "dos/dos.h"
#include "host/ordinary_file.h"
#include "host/os.h"
#include "host/path_names.h"
#include "host/safe_file.h"
#include "host/text.h"
#include "pitool/pi_files.h"
#include "pitool/pi_header.h"

constexpr size_t kMaxInputBytes = kMaxPictureFileBytes;
constexpr const char* kTooLarge = "larger than 256 MB, not a picture file";
constexpr const char* kNotConverterGra =
    "not a GRA file that the converter takes (no 0x1A before its last block)";
// A file's first bytes, read before any memory is set aside for the rest.
constexpr size_t kHeadBytes = 65536;

namespace {

// Why a file opened for reading is not read. Standard input may be a pipe;
// a named file must be a regular one, whatever the name was when a folder
// was listed: a FIFO read could wait for ever, a device never end.
const char* refusal(const host::FileInfo& info, bool standard_input) {
  if (info.kind == host::FileKind::kDirectory) return "is a directory";
  const bool pipe = info.kind == host::FileKind::kPipe;
  if (pipe && standard_input) return nullptr;
  if (pipe) return "a pipe, not a file (a picture from a pipe goes to standard input, as -)";
  return "not a file";
}

// One read, repeated when a signal cuts it short: the bytes read, 0 at the
// end, or a negated error.
int64_t read_some(host::File file, uint8_t* buffer, size_t size) {
  int64_t got;
  do got = host::os.read(file, buffer, size);
  while (got == -EINTR);
  return got;
}

// The bytes of an open file, which this closes. With `unless_pi`, a file
// that does not begin with "Pi" (nor, with `gra_by_content`, fits the GRA
// rule there) is read no further than its first bytes.
// A regular file's size is asked first: one over the limit is refused
// unread, and the rest is read into room made once.
bool read_file(host::File file, const host::FileInfo& info, bool unless_pi, bool gra_by_content,
               std::vector<uint8_t>* bytes, std::string* error, bool head_only = false) {
  const bool regular = info.kind == host::FileKind::kRegular;
  if (regular && uint64_t(info.size) > kMaxInputBytes) {
    *error = kTooLarge;
    close_input_file(file);
    return false;
  }
  uint8_t buffer[kHeadBytes];
  bool ok = true;
  for (;;) {
    const int64_t got = read_some(file, buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0) *error = std::strerror(int(-got));
      ok = got == 0;
      break;
    }
    if (bytes->size() + size_t(got) > kMaxInputBytes) {
      *error = kTooLarge;
      ok = false;
      break;
    }
    if (bytes->empty() &&
        (head_only || (unless_pi && got >= 2 && !has_pi_signature(buffer) &&
                       !(gra_by_content && looks_like_gra(buffer, size_t(got)))))) {
      bytes->assign(buffer, buffer + got);
      break;
    }
    if (bytes->empty() && regular) bytes->reserve(size_t(info.size));
    bytes->insert(bytes->end(), buffer, buffer + got);
  }
  close_input_file(file);
  if (!ok) bytes->clear();
  return ok;
}

}  // namespace

host::File open_input_file(const std::string& path, host::FileInfo* info, std::string* error,
                           bool* not_a_file) {
  if (not_a_file) *not_a_file = false;
  // "-" is standard input. A named file is opened without waiting (a
  // FIFO's open would wait for a writer), and without becoming the
  // controlling terminal.
  const bool standard_input = path == "-";
  host::File file = host::kStandardInput;
  if (!standard_input) {
    if (const host::Error failure = host::os.open_read(path.c_str(), &file, false); failure != 0) {
      *error = std::strerror(failure);
      return host::kNoFile;
    }
  }
  // What was opened is what counts: the name may stand for something else
  // now than when it was listed.
  const char* refused = nullptr;
  if (const host::Error failure = host::os.info_of(file, info); failure != 0) {
    *error = std::strerror(failure);
  } else if (!ordinary_file::is_ordinary(file, *info) &&
             (refused = refusal(*info, standard_input))) {
    *error = refused;
    if (not_a_file) *not_a_file = true;
  } else {
    // Reads wait for their bytes again: a pipe on standard input is read to
    // its end.
    host::os.make_reads_wait(file);
    return file;
  }
  close_input_file(file);
  return host::kNoFile;
}

void close_input_file(host::File file) {
  if (file != host::kStandardInput && file != host::kNoFile) host::os.close(file);
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>* bytes, std::string* error,
                     uint32_t* new_file_mode) {
  bytes->clear();
  host::FileInfo info;
  const host::File file = open_input_file(path, &info, error);
  if (file == host::kNoFile) return false;
  if (new_file_mode && info.kind == host::FileKind::kRegular)
    *new_file_mode = ordinary_file::new_file_mode(info);
  return read_file(file, info, false, false, bytes, error);
}

namespace {

// Writes all of `bytes` to `file`: 0, or the error of the failure.
host::Error write_all(host::File file, const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const int64_t wrote = host::os.write(file, bytes.data() + at, bytes.size() - at);
    if (wrote == -EINTR) continue;
    if (wrote <= 0) return wrote < 0 ? host::Error(-wrote) : ENOSPC;
    at += size_t(wrote);
  }
  return 0;
}

}  // namespace

bool write_whole_file(const std::string& path, const std::vector<uint8_t>& bytes,
                      std::string* error, uint32_t new_file_mode) {
  // The folder as named (a link there is the user's own choice), the file
  // in it; the folder with its separator (a backslash too on Windows).
  const size_t start = host::last_name_start(path);
  const std::string folder_path = start == 0 ? "." : path.substr(0, start);
  const std::string name = path.substr(start);
  host::Folder* folder = nullptr;
  const host::Error opened = host::os.open_folder(folder_path.c_str(), &folder);
  if (opened != 0 || name.empty()) {  // no folder, or a folder's own name
    *error = std::strerror(opened != 0 ? opened : path.empty() ? ENOENT : EISDIR);
    if (opened == 0) host::os.close_folder(folder);
    return false;
  }
  const bool written = write_whole_file_in(folder, name, bytes, error, new_file_mode);
  host::os.close_folder(folder);
  return written;
}

bool write_whole_file_in(host::Folder* folder, const std::string& name,
                         const std::vector<uint8_t>& bytes, std::string* error,
                         uint32_t new_file_mode) {
  host::FileInfo old_info;
  const host::Error looked = host::os.name_info_in(folder, name.c_str(), &old_info);
  const bool replaces = looked == 0;
  if (!replaces && looked != ENOENT) {
    *error = std::strerror(looked);  // a name too long, say
    return false;
  }
  if (replaces && old_info.kind == host::FileKind::kDirectory) {
    *error = std::strerror(EISDIR);
    return false;
  }
  // A link at the name is replaced; a file only if it may be written (one
  // without any write bit is read-only, for root too, as for mekto), and
  // nothing else at all.
  const bool replaceable =
      !replaces || old_info.kind == host::FileKind::kLink ||
      (old_info.kind == host::FileKind::kRegular && (old_info.permissions & 0222) != 0 &&
       host::os.may_write_in(folder, name.c_str()));
  if (!replaceable) {
    *error = std::strerror(EACCES);
    return false;
  }
  // A new file of an unpredictable name beside the target, made
  // exclusively and without following links, renamed into place once it
  // is whole; a link planted at the target is replaced, not followed, and
  // the temporary file is removed if the run is interrupted. A new file
  // takes `new_file_mode` within the umask; a file that replaces another
  // keeps its permission bits (never set-UID, set-GID or sticky), and its
  // owner and group where the process may set them, as mekto's files do.
  const bool replaces_file = replaces && old_info.kind == host::FileKind::kRegular;
  std::string temporary;
  const host::File file = safe_file::create_temporary_in(folder, name, &temporary,
                                                         replaces_file ? 0666 : new_file_mode);
  if (file == host::kNoFile) {
    *error = std::strerror(errno);
    return false;
  }
  host::Error failure = replaces_file ? host::os.take_owner_and_permissions(file, old_info) : 0;
  if (failure == EPERM) failure = 0;  // not ours to set; the file is still written
  if (!failure) failure = write_all(file, bytes);
  // A file that replaces another reaches the disk first, so that a crash
  // leaves the old file or the new one, never an empty one.
  if (!failure && replaces) {
    const host::Error synced = host::os.sync(file);
    if (synced != 0 && synced != EINVAL) failure = synced;
  }
  const host::Error closed = host::os.close(file);
  if (closed != 0 && !failure && closed != EINTR) failure = closed;
  if (failure) {
    safe_file::discard_in(folder, temporary);
  } else if (!safe_file::put_in_place_in(folder, temporary, name)) {
    failure = errno;
  }
  if (failure) *error = std::strerror(failure);
  return failure == 0;
}

bool gra_to_pi(const std::vector<uint8_t>& gra, std::vector<uint8_t>* pi) {
  // The rewrite works on the converter's header buffers, one for the
  // process: files read on several threads take turns.
  static std::mutex converter_buffers;
  const std::lock_guard<std::mutex> taking_turns(converter_buffers);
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

// `extension` in lower case.
bool ends_with(const std::string& path, const char* extension) {
  const size_t length = std::strlen(extension);
  if (path.size() < length) return false;
  for (size_t i = 0; i < length; ++i)
    if (std::tolower(static_cast<unsigned char>(path[path.size() - length + i])) != extension[i])
      return false;
  return true;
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
  source->from_gra = false;
  source->not_a_file = false;
  source->too_large = false;
  // A Pi file shows what it is by its first two bytes; a GRA file's 0x1A
  // may lie anywhere, and standard input is read to its end.
  const bool unless_pi = path != "-" && !ends_with_gra(path);
  source->bytes.clear();
  host::FileInfo info;
  const host::File file = open_input_file(path, &info, error, &source->not_a_file);
  if (file == host::kNoFile) return false;
  if (info.kind == host::FileKind::kRegular)
    source->new_file_mode = ordinary_file::new_file_mode(info);
  if (!read_file(file, info, unless_pi, !ends_with_pi(path), &source->bytes, error)) {
    source->too_large = *error == kTooLarge;
    return false;
  }
  source->file_size = source->bytes.size();
  const std::vector<uint8_t>& bytes = source->bytes;
  const bool gra = ends_with_gra(path) ||
                   (!ends_with_pi(path) && !(bytes.size() >= 2 && has_pi_signature(bytes.data())) &&
                    looks_like_gra(bytes.data(), bytes.size()));
  if (!gra) return true;
  std::vector<uint8_t> pi;
  if (!gra_to_pi(source->bytes, &pi)) {
    *error = kNotConverterGra;
    return false;
  }
  source->bytes.swap(pi);
  source->from_gra = true;
  return true;
}

bool pi_bytes_by_content(std::vector<uint8_t>* bytes, bool* from_gra, std::string* error) {
  *from_gra = false;
  if ((bytes->size() >= 2 && has_pi_signature(bytes->data())) ||
      !looks_like_gra(bytes->data(), bytes->size()))
    return true;
  std::vector<uint8_t> pi;
  if (!gra_to_pi(*bytes, &pi)) {
    *error = kNotConverterGra;
    return false;
  }
  bytes->swap(pi);
  *from_gra = true;
  return true;
}

bool read_pi_source_head(const std::string& path, PiSource* source, std::string* error) {
  *source = PiSource();
  host::FileInfo info;
  const host::File file = open_input_file(path, &info, error, &source->not_a_file);
  if (file == host::kNoFile) return false;
  if (!read_file(file, info, false, false, &source->bytes, error, true)) {
    source->too_large = *error == kTooLarge;
    return false;
  }
  source->file_size =
      info.kind == host::FileKind::kRegular ? size_t(info.size) : source->bytes.size();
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
