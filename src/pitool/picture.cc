// Pictures read back through the loader. The loader draws into the
// 640 x 400 model without clipping: lines are 80 bytes apart whatever the
// width, and lines past the first page go on in page 1, from its top again
// every 400 lines. So a picture is read in strips of 400 lines (the header's
// height cut to the strip's end, so that the strip is the last thing drawn),
// and a line wider than 640 pixels, whose right part lies under the next
// line's left part, is recovered by drawing again with each colour of that
// left part as the transparent one over a screen filled with that colour.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "piload/piload.h"
#include "pitool/picture.h"
#include "dos/console.h"
#include "dos/dos.h"
#include "pc98/machine.h"
#include "present/png.h"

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

// Input blocks of the bounded loads (see bounded_loads).
constexpr size_t kSmallBlock = 256;
// The failure of the read that a file's data cannot serve; no DOS call
// gives this code.
constexpr int16_t kDataUsedUp = 0x7D00;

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

// A file's bytes under a name the loader opens, for as long as this lives.
// With an end fault, the read after the one that meets the end fails.
class MemoryFile {
 public:
  explicit MemoryFile(const std::vector<uint8_t>& bytes, int16_t end_fault = 0)
      : named_(dos::add_memory_file(bytes.data(), uint32_t(std::min<size_t>(bytes.size(), UINT32_MAX)),
                                    name_, end_fault)) {}
  ~MemoryFile() {
    if (named_) dos::remove_memory_file(name_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  bool ok() const { return named_; }
  const char* name() const { return name_; }

 private:
  char name_[dos::kMemoryNameCapacity] = {};
  bool named_;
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

}  // namespace

ConsoleCatch::ConsoleCatch() { console::begin_capture(); }

ConsoleCatch::~ConsoleCatch() { console::end_capture(); }

std::string ConsoleCatch::text() { return std::string(console::captured()); }

const char* load_picture_result_text(int16_t result) {
  if (result == kLoadPictureTooLarge) return "too large to read back through the loader";
  return load_result_text(result);
}

int16_t load_file(const std::string& path, const LoadCall& call) {
  // Every load starts on a fresh work area, so that no file is drawn from
  // bytes that an earlier one left in the buffer.
  std::memset(lent_buffer, 0, sizeof lent_buffer);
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
  MemoryFile file(pi_file);
  if (!file.ok()) return dos::kErrNoHandle;
  return load_file(file.name(), call);
}

int16_t load_as_viewer(const std::vector<uint8_t>& pi_file) {
  pc98::reset();
  ConsoleCatch comment;
  return load_bytes(pi_file, LoadCall());
}

namespace {

// The loads of one file read it in whole blocks, padded up to its last
// block's end. The loader reads the next block as soon as it begins the
// last byte of one, so it still reads once after the padded file's last
// block, and gets nothing: the read after that can only be for data that
// the file does not hold, and fails, so that the load ends there.
struct BoundedLoads {
  uint16_t buffer_length = 0;
  size_t padded_size = 0;  // the file with padding up to its last block's end
};

BoundedLoads bounded_loads(size_t file_size, size_t header_size) {
  BoundedLoads bounds;
  // Small blocks, so that a load that runs out of data stops within a few
  // hundred bytes of garbage; the header must lie in the first block, and
  // one longer than the viewer's first block is refused as by the viewer.
  const size_t viewer_block = kViewerWorkAreaSize - kWorkAreaInputBlock;
  size_t block = std::max<size_t>(kSmallBlock, header_size);
  if (block > viewer_block) block = viewer_block;
  bounds.buffer_length = uint16_t(kWorkAreaInputBlock + block);
  bounds.padded_size = (file_size + block - 1) / block * block;
  return bounds;
}

// One load of `file` (the picture, or the picture with its height cut)
// that ends where the data ends: the LoadResult, or kDataUsedUp with the
// lines drawn until then in *drawn_lines.
int16_t bounded_load(const std::vector<uint8_t>& file, const BoundedLoads& bounds, LoadCall call,
                     int* drawn_lines, uint8_t padding = 0x00) {
  std::vector<uint8_t> padded = file;
  padded.resize(std::max(bounds.padded_size, file.size()), padding);
  MemoryFile copy(padded, kDataUsedUp);
  if (!copy.ok()) return dos::kErrNoHandle;
  call.buffer_length = bounds.buffer_length;
  int16_t result = load_file(copy.name(), call);
  if (result == kDataUsedUp && current_work_area)
    *drawn_lines = int(current_work_area->height) - int(current_work_area->lines_left);
  return result;
}

}  // namespace

bool encode_screen_png(int level, std::vector<uint8_t>* png_file) {
  std::vector<uint8_t> indices(size_t(pc98::kScreenWidth) * pc98::kScreenHeight);
  uint8_t palette[16][3];
  pc98::render_indices(indices.data());
  pc98::screen_palette(palette);
  return png::encode_indexed(indices.data(), pc98::kScreenWidth, pc98::kScreenHeight, palette, 16,
                             png_file, level);
}

std::vector<uint8_t> doubled_lines(const std::vector<uint8_t>& pixels, size_t width, size_t height) {
  std::vector<uint8_t> rows(width * height * 2);
  for (size_t y = 0; y < height; ++y) {
    std::memcpy(&rows[2 * y * width], &pixels[y * width], width);
    std::memcpy(&rows[(2 * y + 1) * width], &pixels[y * width], width);
  }
  return rows;
}

std::string data_end_text(size_t file_size, const DataEnd& end) {
  return "data ends at byte " + std::to_string(file_size) + ", in line " + std::to_string(end.line) +
         " of " + std::to_string(end.height);
}

int16_t check_data_end(const std::vector<uint8_t>& pi_file, DataEnd* end,
                       const LoadedPicture* loaded) {
  *end = DataEnd();
  PiHeaderInfo header;
  if (read_pi_header(pi_file.data(), pi_file.size(), &header) != PiHeaderOk) return LoadNotPi;
  const BoundedLoads bounds = bounded_loads(pi_file.size(), header.data_offset);
  LoadCall plain;
  plain.x = 0;
  plain.y = 0;
  plain.flags = kDrawEveryPixel;
  ConsoleCatch comment;
  // The picture cut to `lines` is drawn with the bytes past the file's end
  // all 0x00 and all 0xFF: a difference means that those lines need bytes
  // that the file does not hold. (Where both draw the same, the picture
  // does not depend on them.)
  int16_t refusal = LoadOk;
  // The first load's VRAM, kept across the search's loads.
  std::vector<uint8_t> first_vram;
  auto needs_more = [&](int lines) {
    std::vector<uint8_t> cut_copy;
    const std::vector<uint8_t>& cut =
        lines == header.height ? pi_file
                               : (cut_copy = with_height(pi_file, header, uint16_t(lines)));
    int first_drawn = lines, second_drawn = lines;
    int16_t first_result;
    // The whole picture's first load is load_picture's, kept with its VRAM.
    const std::vector<uint8_t>* first = &first_vram;
    if (lines == header.height && loaded && loaded->whole_load_kept) {
      first_result = loaded->whole_load_result;
      first_drawn = loaded->whole_load_drawn;
      first = &loaded->whole_load_vram;
    } else {
      pc98::reset();
      first_result = bounded_load(cut, bounds, plain, &first_drawn, 0x00);
      first_vram.resize(pc98::kVramDumpBytes);
      pc98::dump_vram(first_vram.data());
    }
    pc98::reset();
    const int16_t second_result = bounded_load(cut, bounds, plain, &second_drawn, 0xFF);
    for (int16_t result : {first_result, second_result})
      if (result != LoadOk && result != kDataUsedUp && refusal == LoadOk) refusal = result;
    return first_result != second_result || first_drawn != second_drawn ||
           !pc98::vram_matches(first->data());
  };
  const bool damaged = needs_more(header.height);
  if (refusal != LoadOk || !damaged) {
    pc98::reset();
    return refusal;
  }
  // The first line that needs them.
  int low = 1, high = header.height;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (needs_more(middle))
      high = middle;
    else
      low = middle + 1;
  }
  pc98::reset();
  end->used_up = true;
  end->line = low;
  end->height = header.height;
  return LoadOk;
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
  const BoundedLoads bounds = bounded_loads(pi_file.size(), header.data_offset);
  // The lines that the loader draws before its input runs out: every load
  // of the file stops at the same place, and the lines after it stay blank.
  int drawn_end = height;
  // The picture cut to `lines`.
  auto cut_to = [&](int lines) {
    const bool cut = loaded->header_read && lines != height;
    return cut ? with_height(pi_file, header, uint16_t(lines)) : pi_file;
  };
  // A load of the picture cut to `lines` on a fresh model.
  auto load_lines = [&](int lines, const LoadCall& call) {
    pc98::reset();
    int drawn = lines;
    int16_t result = bounded_load(cut_to(lines), bounds, call, &drawn);
    if (lines == height && !loaded->whole_load_kept) {
      loaded->whole_load_kept = true;
      loaded->whole_load_result = result;
      loaded->whole_load_drawn = drawn;
      loaded->whole_load_vram.resize(pc98::kVramDumpBytes);
      pc98::dump_vram(loaded->whole_load_vram.data());
    }
    if (result != kDataUsedUp) return result;
    drawn_end = std::min(drawn_end, drawn);
    return int16_t(LoadOk);
  };
  PiPicture& picture = loaded->picture;
  for (int top = 0; top == 0 || (top < height && top < drawn_end); top += kStripLines) {
    const int bottom = std::min(height, top + kStripLines);
    const int page = top == 0 ? 0 : 1;
    int16_t result = load_lines(bottom, plain);
    if (result != LoadOk) return loaded->result = result;
    if (top == 0) {
      picture.width = uint16_t(width);
      picture.height = uint16_t(height);
      picture.pixels.assign(size_t(width) * height, 0);
      std::memcpy(picture.palette, current_work_area->palette, sizeof picture.palette);
      picture.has_palette = header.has_palette;
    }
    const int end = std::min(bottom, drawn_end);
    // Each line's first 640 pixels are in its own 80 bytes; the rest lies
    // under the next line, except after the last line drawn and after the
    // page's last line.
    for (int line = top; line < end; ++line) {
      const uint32_t slot = uint32_t(line - top) * 80;
      uint8_t* row = picture.pixels.data() + size_t(line) * width;
      const int own = std::min(width, kScreenPixels);
      pc98::read_indices(page, slot, own, row);
      const bool uncovered = line + 1 == end || line - top + 1 == kStripLines;
      if (uncovered)
        for (int x = own; x < width; ++x) row[x] = colour_at(page, slot + uint32_t(x >> 3), x);
    }
    if (width <= kScreenPixels) continue;

    // Wide lines: the right part of line r is seen where line r + 1's left
    // part has the transparent colour, over a screen of that colour. On
    // page 1 the strips before this one were drawn at the same places: a
    // pixel left undrawn there shows the last of their pixels that was not
    // of the transparent colour (known, as those strips are read), so only
    // a pixel that shows just that colour is in doubt: for the lines that
    // hold one, the picture is cut after the line, so that its right part
    // is uncovered.
    std::vector<bool> in_doubt(size_t(end - top), false);
    bool used[16] = {};
    for (int line = top + 1; line < end; ++line)
      for (int x = 0; x < width - kScreenPixels; ++x)
        used[picture.pixels[size_t(line) * width + x]] = true;
    for (int colour = 0; colour < 16; ++colour) {
      if (!used[colour]) continue;
      LoadCall transparent = plain;
      transparent.flags = uint16_t(FlagShowComment | FlagTransparent | colour << 8);
      pc98::reset();
      fill_screen(uint8_t(colour));
      int drawn = bottom;
      result = bounded_load(cut_to(bottom), bounds, transparent, &drawn);
      if (result != LoadOk && result != kDataUsedUp) return loaded->result = result;
      for (int line = top; line + 1 < end && line - top + 1 < kStripLines; ++line) {
        const uint8_t* cover = picture.pixels.data() + size_t(line + 1) * width;
        uint8_t* row = picture.pixels.data() + size_t(line) * width;
        const uint32_t slot = uint32_t(line - top + 1) * 80;
        for (int x = 0; x < width - kScreenPixels; ++x) {
          if (cover[x] != colour) continue;
          const uint8_t seen = colour_at(page, slot + uint32_t(x >> 3), x);
          // The earlier strips' last pixel here that is not `colour`: the
          // next line's left part, then this line's right part, strip by
          // strip back.
          uint8_t earlier = uint8_t(colour);
          for (int back = line - kStripLines; back >= kStripLines && earlier == colour; back -= kStripLines) {
            const uint8_t left = picture.pixels[size_t(back + 1) * width + x];
            const uint8_t right = picture.pixels[size_t(back) * width + kScreenPixels + x];
            earlier = left != colour ? left : right;
          }
          if (seen != earlier || earlier == colour)
            row[kScreenPixels + x] = seen;
          else
            in_doubt[size_t(line - top)] = true;
        }
      }
    }
    // Lines are decoded four at a time into the work area's line ring, and
    // after a load the ring holds the last four lines whole: one load cut
    // after a group of four settles every line of it.
    for (int line = top; line + 1 < end; ++line) {
      if (!in_doubt[size_t(line - top)]) continue;
      const int group_start = line / 4 * 4;
      const int group_end = std::min(height, group_start + 4);
      result = load_lines(group_end, plain);
      if (result != LoadOk) return loaded->result = result;
      const LoaderWorkArea* wa = current_work_area;
      const bool whole = wa && wa->lines_left == 0 && group_end <= drawn_end;
      const uint8_t* ring = reinterpret_cast<const uint8_t*>(wa) + (wa ? wa->ring_restart : 0);
      if (!whole) {
        // The data ran out inside the group: the line itself, uncovered.
        result = load_lines(line + 1, plain);
        if (result != LoadOk) return loaded->result = result;
        uint8_t* row = picture.pixels.data() + size_t(line) * width;
        const uint32_t slot = uint32_t(line - top) * 80;
        for (int x = kScreenPixels; x < width; ++x) row[x] = colour_at(page, slot + uint32_t(x >> 3), x);
        continue;
      }
      for (int settled = std::max(top, group_start); settled < group_end && settled + 1 < end; ++settled) {
        if (!in_doubt[size_t(settled - top)]) continue;
        in_doubt[size_t(settled - top)] = false;
        uint8_t* row = picture.pixels.data() + size_t(settled) * width;
        const uint8_t* decoded = ring + size_t(settled - group_start) * width;
        for (int x = kScreenPixels; x < width; ++x) row[x] = uint8_t(decoded[x] >> 4);
      }
    }
  }
  return loaded->result = LoadOk;
}
