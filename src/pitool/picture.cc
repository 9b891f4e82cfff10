// Pictures read back through the loader. The loader draws into the
// 640 x 400 model without clipping: lines are 80 bytes apart whatever the
// width, and lines past the first page go on in page 1, from its top again
// every 400 lines. So a picture is read in strips of 400 lines (the header's
// height cut to the strip's end, so that the strip is the last thing drawn),
// and a line wider than 640 pixels, whose right part lies under the next
// line's left part, is recovered by drawing again with each colour of that
// left part as the transparent one over a screen filled with that colour.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "piload/piload.h"
#include "pitool/picture.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/machine.h"

namespace {

constexpr int kStripLines = 400;
constexpr int kScreenPixels = 640;
// The caller's colour 0xFF: the file's transparent record is ignored. The
// comment flag makes the loader read the comment up to its 0x1A, as the
// viewer does: a comment written by the converter holds a 0x00 before it.
constexpr uint16_t kDrawEveryPixel = 0xFF00 | FlagShowComment;

// The buffer lent to the loader. It lives as long as the process, since
// set_palette_tone acts on the work area of the latest load.
alignas(16) uint8_t lent_buffer[65536 + 32];

// Pixels the loader may decode to read one picture back (a few seconds).
constexpr uint64_t kReadBackBudget = uint64_t(3) << 30;

// Pixels decoded by the loads that read a picture of this size back.
uint64_t read_back_work(uint64_t width, uint64_t height) {
  uint64_t work = 0;
  for (uint64_t top = 0; top == 0 || top < height; top += kStripLines) {
    uint64_t bottom = std::min<uint64_t>(height, top + kStripLines);
    uint64_t loads = 1;
    if (width > kScreenPixels) loads += top >= 2 * kStripLines ? bottom - top : 16;
    work += loads * bottom * width;
  }
  return work;
}

std::string temporary_error;

// A temporary copy of a file for the loader, which takes a path. The file
// loses its name as soon as it is made (signals held off in between), and
// the loader opens it again through /proc/self/fd, so that nothing is left
// behind whatever ends the run. Without /proc the name is kept and marked
// for removal on an interrupt; at most one such file lives at a time.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::vector<uint8_t>& bytes) {
    const char* variable = std::getenv("TMPDIR");
    const std::string directory = variable && *variable ? variable : "/tmp";
    std::string name = directory + "/pitool-XXXXXX";
    sigset_t all, before;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before);
    fd_ = ::mkstemp(name.data());
    int made_errno = errno;
    bool unnamed = fd_ >= 0 && ::access(("/proc/self/fd/" + std::to_string(fd_)).c_str(), R_OK) == 0;
    if (unnamed) {
      ::unlink(name.c_str());
    } else if (fd_ >= 0) {
      dos::mark_transient(name.c_str());
      named_ = true;
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd_ < 0) {
      fail(directory, "cannot make a temporary file in", made_errno);
      return;
    }
    size_t at = 0;
    while (at < bytes.size()) {
      ssize_t wrote = ::write(fd_, bytes.data() + at, bytes.size() - at);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        fail(directory, "cannot write a temporary file in", wrote < 0 ? errno : ENOSPC);
        if (named_) path_ = name;
        remove();
        return;
      }
      at += size_t(wrote);
    }
    path_ = unnamed ? "/proc/self/fd/" + std::to_string(fd_) : name;
  }
  ~TemporaryFile() { remove(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  void fail(const std::string& directory, const char* what, int error) {
    temporary_error = std::string(what) + " " + directory + ": " + std::strerror(error);
  }
  void remove() {
    if (named_) {
      ::unlink(path_.c_str());
      dos::unmark_transient();
      named_ = false;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
  }

  int fd_ = -1;
  bool named_ = false;
  std::string path_;
};

uint8_t colour_at(int page, uint32_t offset, int x) {
  const auto& planes = pc98::machine.planes[page];
  const int bit = 7 - (x & 7);
  return uint8_t(((planes[0][offset] >> bit) & 1) | ((planes[1][offset] >> bit) & 1) << 1 |
                 ((planes[2][offset] >> bit) & 1) << 2 | ((planes[3][offset] >> bit) & 1) << 3);
}

void fill_screen(uint8_t colour) {
  for (auto& page : pc98::machine.planes)
    for (int plane = 0; plane < pc98::kPlaneCount; ++plane)
      std::memset(page[plane], (colour >> plane) & 1 ? 0xFF : 0x00, pc98::kPlaneBytes);
}

// The file with its height field cut to `lines`.
std::vector<uint8_t> with_height(const std::vector<uint8_t>& file, const PiHeaderInfo& header,
                                 uint16_t lines) {
  std::vector<uint8_t> cut = file;
  size_t at = header.data_offset - (header.has_palette ? 48 : 0) - 2;
  cut[at] = uint8_t(lines >> 8);
  cut[at + 1] = uint8_t(lines);
  return cut;
}

std::string caught_console;
int catch_depth = 0;
void catch_console(const char* bytes, unsigned length) { caught_console.append(bytes, length); }

}  // namespace

ConsoleCatch::ConsoleCatch() {
  if (catch_depth++ == 0) {
    caught_console.clear();
    console::capture_output(catch_console);
  }
}

ConsoleCatch::~ConsoleCatch() {
  if (--catch_depth == 0) {
    console::flush();
    console::capture_output(nullptr);
  }
}

const std::string& ConsoleCatch::text() {
  console::flush();
  return caught_console;
}

const char* load_picture_result_text(int16_t result) {
  if (result == kLoadPictureTooLarge) return "too large to read back through the loader";
  if (result == kLoadNoTemporaryFile) return temporary_error.c_str();
  return load_result_text(result);
}

int16_t load_file(const std::string& path, const LoadCall& call) {
  uint8_t* buffer = lent_buffer + (call.align_skip ? 16 - (call.align_skip & 15) : 0);
  if (!call.counted)
    return load_pi_to_vram(path.c_str(), buffer, call.buffer_length, call.x, call.y, call.tone,
                           call.flags);
  if (path.size() > 255) return dos::kErrPathNotFound;
  uint8_t counted[256];
  counted[0] = uint8_t(path.size());
  std::memcpy(counted + 1, path.data(), path.size());
  return load_pi_to_vram_counted(counted, buffer, call.buffer_length, call.x, call.y, call.tone,
                                 call.flags);
}

int16_t load_bytes(const std::vector<uint8_t>& pi_file, const LoadCall& call) {
  TemporaryFile file(pi_file);
  if (!file.ok()) return kLoadNoTemporaryFile;
  return load_file(file.path(), call);
}

int16_t load_as_viewer(const std::vector<uint8_t>& pi_file) {
  pc98::reset();
  ConsoleCatch comment;
  return load_bytes(pi_file, LoadCall());
}

void palette_at_tone(const uint8_t (*palette)[3], unsigned tone, uint8_t (*out)[3]) {
  // The loader's own palette sending, from a work area of this palette and
  // tone, read back from the registers; the latest load's work area and
  // the registers are put back afterwards.
  static LoaderWorkArea scratch;
  scratch = LoaderWorkArea();
  std::memcpy(scratch.palette, palette, sizeof scratch.palette);
  scratch.tone = uint8_t(tone);
  LoaderWorkArea* const latest = current_work_area;
  uint8_t registers[16][3];
  std::memcpy(registers, pc98::machine.palette, sizeof registers);
  const uint8_t palette_number = pc98::machine.palette_number;
  current_work_area = &scratch;
  send_palette();
  std::memcpy(out, pc98::machine.palette, sizeof registers);
  current_work_area = latest;
  std::memcpy(pc98::machine.palette, registers, sizeof registers);
  pc98::machine.palette_number = palette_number;
}

int16_t load_picture(const std::vector<uint8_t>& pi_file, LoadedPicture* loaded) {
  *loaded = LoadedPicture();
  ConsoleCatch comment;
  loaded->header_read =
      read_pi_header(pi_file.data(), pi_file.size(), &loaded->header) == PiHeaderOk;
  LoadCall plain;
  plain.x = 0;
  plain.y = 0;
  plain.flags = kDrawEveryPixel;

  const PiHeaderInfo& header = loaded->header;
  const int width = header.width;
  const int height = header.height;
  if (read_back_work(uint64_t(width), uint64_t(height)) > kReadBackBudget)
    return loaded->result = kLoadPictureTooLarge;
  PiPicture& picture = loaded->picture;
  for (int top = 0; top == 0 || top < height; top += kStripLines) {
    const int bottom = std::min(height, top + kStripLines);
    const int page = top == 0 ? 0 : 1;
    const bool cut = loaded->header_read && bottom != height;
    std::vector<uint8_t> strip_file = cut ? with_height(pi_file, header, uint16_t(bottom)) : pi_file;
    std::optional<TemporaryFile> file;
    file.emplace(strip_file);
    if (!file->ok()) return loaded->result = kLoadNoTemporaryFile;

    pc98::reset();
    int16_t result = load_file(file->path(), plain);
    if (result != LoadOk) return loaded->result = result;
    if (top == 0) {
      picture.width = uint16_t(width);
      picture.height = uint16_t(height);
      picture.pixels.assign(size_t(width) * height, 0);
      std::memcpy(picture.palette, current_work_area->palette, sizeof picture.palette);
      picture.has_palette = header.has_palette;
    }
    // Each line's first 640 pixels are in its own 80 bytes; the rest lies
    // under the next line, except after the strip's last line and after the
    // page's last line.
    for (int line = top; line < bottom; ++line) {
      const uint32_t slot = uint32_t(line - top) * 80;
      uint8_t* row = picture.pixels.data() + size_t(line) * width;
      for (int x = 0; x < width; ++x) {
        const bool own_bytes = x < kScreenPixels;
        const bool uncovered = line + 1 == bottom || line - top + 1 == kStripLines;
        if (own_bytes || uncovered) row[x] = colour_at(page, slot + uint32_t(x >> 3), x);
      }
    }
    if (width <= kScreenPixels) continue;

    if (top >= 2 * kStripLines) {
      // Page 1 already holds the strip before this one, under every pixel
      // that a transparent colour leaves undrawn: cut the picture after
      // each line in turn, so that the line's right part is uncovered.
      file.reset();
      for (int line = top; line + 1 < bottom; ++line) {
        TemporaryFile cut_file(with_height(pi_file, header, uint16_t(line + 1)));
        if (!cut_file.ok()) return loaded->result = kLoadNoTemporaryFile;
        pc98::reset();
        result = load_file(cut_file.path(), plain);
        if (result != LoadOk) return loaded->result = result;
        uint8_t* row = picture.pixels.data() + size_t(line) * width;
        const uint32_t slot = uint32_t(line - top) * 80;
        for (int x = kScreenPixels; x < width; ++x) row[x] = colour_at(page, slot + uint32_t(x >> 3), x);
      }
      continue;
    }
    // Wide lines: the right part of line r is seen where line r + 1's left
    // part has the transparent colour, over a screen of that colour.
    bool used[16] = {};
    for (int line = top + 1; line < bottom; ++line)
      for (int x = 0; x < width - kScreenPixels; ++x)
        used[picture.pixels[size_t(line) * width + x]] = true;
    for (int colour = 0; colour < 16; ++colour) {
      if (!used[colour]) continue;
      pc98::reset();
      fill_screen(uint8_t(colour));
      LoadCall transparent = plain;
      transparent.flags = uint16_t(FlagShowComment | FlagTransparent | colour << 8);
      result = load_file(file->path(), transparent);
      if (result != LoadOk) return loaded->result = result;
      for (int line = top; line + 1 < bottom && line - top + 1 < kStripLines; ++line) {
        const uint8_t* cover = picture.pixels.data() + size_t(line + 1) * width;
        uint8_t* row = picture.pixels.data() + size_t(line) * width;
        const uint32_t slot = uint32_t(line - top + 1) * 80;
        for (int x = 0; x < width - kScreenPixels; ++x)
          if (cover[x] == colour) row[kScreenPixels + x] = colour_at(page, slot + uint32_t(x >> 3), x);
      }
    }
  }
  return loaded->result = LoadOk;
}
