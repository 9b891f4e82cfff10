// Pictures decoded as the loader decodes them, from memory (pi/pi16.h):
// the blocks the loader would read, zeros or 0xFF past the file's end, and
// the decode ended shortly after the data runs out; and single loads on
// the machine model for the commands that show the screen.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dos/console.h"
#include "dos/dos.h"
#include "pc98/machine.h"
#include "piload/piload.h"
#include "pitool/picture.h"
#include "present/png.h"

namespace {

constexpr int kStripLines = 400;
constexpr int kScreenPixels = 640;

// The buffer lent to the loader. It lives as long as the process, since
// set_palette_tone acts on the work area of the latest load.
alignas(16) uint8_t lent_buffer[65536 + 32];

// Input blocks of the bounded decodes (see bounded_source).
constexpr size_t kSmallBlock = 256;

// Pixels the loader needed to decode to read one picture of this size back
// through the machine model: tall pictures in strips of 400 lines, wide
// ones once more per colour and per group of four lines in doubt. Only the
// bound of claimed sizes (kLoadPictureTooLarge) is kept of it.
constexpr uint64_t kReadBackBudget = uint64_t(3) << 30;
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

// The decodes of one file read it in whole blocks, padded up to its last
// block's end. The loader reads the next block as soon as it begins the
// last byte of one, so it still reads once after the padded file's last
// block, and gets nothing: the read after that can only be for data that
// the file does not hold, and fails, so that the decode ends there. Small
// blocks, so that a decode that runs out of data stops within a few
// hundred bytes of garbage; the header must lie in the first block, and
// one longer than the viewer's first block is refused as by the viewer.
Pi16Source bounded_source(const std::vector<uint8_t>& file, size_t header_size, uint8_t padding) {
  const size_t viewer_block = kViewerWorkAreaSize - kWorkAreaInputBlock;
  size_t block = std::max<size_t>(kSmallBlock, header_size);
  if (block > viewer_block) block = viewer_block;
  Pi16Source source;
  source.bytes = file.data();
  source.size = file.size();
  source.block_size = block;
  source.padded_size = (file.size() + block - 1) / block * block;
  source.padding = padding;
  source.end_fails = true;
  return source;
}

// The decode's result as the loader's: the data running out is no refusal.
int16_t load_result_of(int16_t decoded) {
  switch (decoded) {
    case Pi16Ok:
    case Pi16InputEnded: return LoadOk;
    case Pi16NotPi: return LoadNotPi;
    default: return LoadUnsupported;
  }
}

// The file cut to `lines` decodes exactly as the whole file up to that
// line, except where the decode reads the header's block again after the
// file's end, which holds the cut height: only when the whole file lies in
// its first block.
bool cut_reads_differ(const Pi16Source& source) { return source.size <= source.block_size; }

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
  std::memset(lent_buffer, 0, sizeof lent_buffer);
  uint8_t* buffer = lent_buffer + (call.align_skip ? 16 - (call.align_skip & 15) : 0);
  return load_pi_bytes_to_vram(pi_file.data(), pi_file.size(), buffer, call.buffer_length, call.x,
                               call.y, call.tone, call.flags);
}

int16_t load_as_viewer(const std::vector<uint8_t>& pi_file) {
  pc98::reset();
  ConsoleCatch comment;
  return load_bytes(pi_file, LoadCall());
}

int16_t viewer_result(const std::vector<uint8_t>& pi_file) {
  // The viewer's blocks; reads at the end of the file deliver nothing and
  // leave the block as it was, for ever, as DOS reads do.
  Pi16Source source;
  source.bytes = pi_file.data();
  source.size = pi_file.size();
  source.block_size = kViewerWorkAreaSize - kWorkAreaInputBlock;
  Pi16Picture decoded;
  const int16_t result = pi16_decode(source, &decoded, false);
  if (result != Pi16Ok) return load_result_of(result);
  // The loader places the picture at the file's position and refuses one
  // whose first byte lies past a VRAM plane.
  const uint16_t x = decoded.records.has_position ? decoded.records.x : 0;
  const uint16_t y = decoded.records.has_position ? decoded.records.y : 0;
  if (uint16_t((x >> 3) + 80 * y) >= pc98::kPlaneBytes) return LoadUnsupported;
  return LoadOk;
}

bool encode_screen_png(int level, std::vector<uint8_t>* png_file) {
  std::vector<uint8_t> indices(size_t(pc98::kScreenWidth) * pc98::kScreenHeight);
  uint8_t palette[16][3];
  pc98::render_indices(indices.data());
  pc98::screen_palette(palette);
  return png::encode_indexed(indices.data(), pc98::kScreenWidth, pc98::kScreenHeight, palette, 16,
                             png_file, level);
}

std::vector<uint8_t> doubled_lines(const std::vector<uint8_t>& pixels, size_t width,
                                   size_t height) {
  std::vector<uint8_t> rows(width * height * 2);
  for (size_t y = 0; y < height; ++y) {
    std::memcpy(&rows[2 * y * width], &pixels[y * width], width);
    std::memcpy(&rows[(2 * y + 1) * width], &pixels[y * width], width);
  }
  return rows;
}

std::string data_end_text(size_t file_size, const DataEnd& end) {
  return "data ends at byte " + std::to_string(file_size) + ", in line " +
         std::to_string(end.line) + " of " + std::to_string(end.height);
}

namespace {

// The graphic pages as the lines drawn leave them (x, y 0, nothing
// clipped): line y at the start of screen line y mod 400 of page 0 for the
// first 400 lines, of page 1 after them, its pixels past 640 under the
// next screen line's; every pixel is the last line's drawn there.
std::vector<uint8_t> drawn_pages(const Pi16Picture& decoded) {
  const size_t page = size_t(kScreenPixels) * (kStripLines + 1);
  std::vector<uint8_t> pages(2 * page, 0);
  const size_t width = decoded.width;
  const int drawn = std::min<int>(decoded.lines, decoded.height);
  for (int line = 0; line < drawn; ++line) {
    uint8_t* at = pages.data() + (line >= kStripLines ? page : 0) +
                  size_t(line % kStripLines) * kScreenPixels;
    std::memcpy(at, decoded.pixels.data() + size_t(line) * width, width);
  }
  return pages;
}

// Whether two decodes leave different screens: another result, another
// count of lines, or another pixel where the screen shows it.
bool draw_differently(int16_t first_result, const Pi16Picture& first, int16_t second_result,
                      const Pi16Picture& second) {
  if (first_result != second_result || first.lines != second.lines) return true;
  if (first.pixels == second.pixels) return false;
  return drawn_pages(first) != drawn_pages(second);
}

// The first line (from 1) that two decodes of the same picture make
// differently: pixels, or one of them ending before it.
int first_differing_line(const Pi16Picture& first, const Pi16Picture& second) {
  const int height = first.height;
  const size_t width = first.width;
  const int lines = std::min({first.lines, second.lines, height});
  for (int line = 0; line < lines; ++line)
    if (std::memcmp(first.pixels.data() + size_t(line) * width,
                    second.pixels.data() + size_t(line) * width, width) != 0)
      return line + 1;
  return std::min(lines + 1, height);
}

// The line in which the decoder first takes a byte past the file's end,
// for a file whose data runs out: the file followed by enough zeros to
// complete the lines in progress, and by 0xFF and then zeros, decoded; the
// first line in which the two differ. (A decode that makes no line of the
// second one's bytes gives the first line not decoded.)
int line_read_past_end(const std::vector<uint8_t>& pi_file, const PiHeaderInfo& header) {
  // Four lines of the widest picture in the longest codes that zeros make.
  const size_t padding = 8 * size_t(header.width) + 1024;
  std::vector<uint8_t> zeros(pi_file), marked(pi_file);
  zeros.resize(pi_file.size() + padding, 0x00);
  marked.resize(pi_file.size() + padding, 0x00);
  marked[pi_file.size()] = 0xFF;
  Pi16Picture zeros_decoded, marked_decoded;
  pi16_decode(bounded_source(zeros, header.data_offset, 0x00), &zeros_decoded);
  pi16_decode(bounded_source(marked, header.data_offset, 0x00), &marked_decoded);
  return first_differing_line(zeros_decoded, marked_decoded);
}

}  // namespace

int16_t check_data_end(const std::vector<uint8_t>& pi_file, DataEnd* end,
                       const LoadedPicture* loaded) {
  *end = DataEnd();
  PiHeaderInfo header;
  if (read_pi_header(pi_file.data(), pi_file.size(), &header) != PiHeaderOk) return LoadNotPi;
  // The bytes past the file's end all 0x00 and all 0xFF: a difference means
  // that the picture needs bytes that the file does not hold. (Where both
  // draw the same, the picture does not depend on them.)
  Pi16Picture zeros_decoded, ones_decoded;
  const Pi16Picture* zeros = &zeros_decoded;
  int16_t zeros_result;
  if (loaded && loaded->whole_kept) {
    zeros = &loaded->whole;
    zeros_result = loaded->whole_result;
  } else {
    zeros_result = pi16_decode(bounded_source(pi_file, header.data_offset, 0x00), &zeros_decoded);
  }
  // A file of whole blocks has no padding: its last block read again is
  // what lies past its end for the zeros' decode, and a block of 0xFF for
  // this one.
  Pi16Source ones = bounded_source(pi_file, header.data_offset, 0xFF);
  if (ones.padded_size == ones.size) ones.padded_size += ones.block_size;
  const int16_t ones_result = pi16_decode(ones, &ones_decoded);
  for (int16_t result : {zeros_result, ones_result})
    if (load_result_of(result) != LoadOk) return load_result_of(result);
  if (draw_differently(zeros_result, *zeros, ones_result, ones_decoded)) {
    end->used_up = true;
    end->line = first_differing_line(*zeros, ones_decoded);
    end->height = header.height;
    return LoadOk;
  }
  // Both drew the same, but the decode ran out of bytes before the last
  // line: what lay past the end went into lines not handed on yet (a group
  // of four lines that the padding did not complete), or was the file's
  // own last block read again (a file of whole blocks).
  if (zeros_result == Pi16InputEnded) {
    end->used_up = true;
    end->line = line_read_past_end(pi_file, header);
    end->height = header.height;
  }
  return LoadOk;
}

namespace {

// The rows of the picture cut to `lines`, decoded as above; kept as the
// whole decode when not cut.
int16_t decode_cut(const std::vector<uint8_t>& pi_file, const PiHeaderInfo& header, int lines,
                   LoadedPicture* loaded, Pi16Picture* decoded) {
  Pi16Source source = bounded_source(pi_file, header.data_offset, 0x00);
  if (lines != header.height) {
    source.cut = true;
    source.cut_height = uint16_t(lines);
  }
  const int16_t result = pi16_decode(source, decoded);
  if (!source.cut) {
    loaded->whole_kept = true;
    loaded->whole_result = result;
    loaded->whole = *decoded;
  }
  return result;
}

}  // namespace

int16_t load_picture(const std::vector<uint8_t>& pi_file, LoadedPicture* loaded) {
  *loaded = LoadedPicture();
  loaded->header_read =
      read_pi_header(pi_file.data(), pi_file.size(), &loaded->header) == PiHeaderOk;
  const PiHeaderInfo& header = loaded->header;
  const int width = header.width;
  const int height = header.height;
  if (read_back_work(uint64_t(width), uint64_t(height)) > kReadBackBudget)
    return loaded->result = kLoadPictureTooLarge;
  PiPicture& picture = loaded->picture;
  picture.width = uint16_t(width);
  picture.height = uint16_t(height);
  picture.has_palette = header.has_palette;

  // One decode gives every line, unless the lines decoded after the data's
  // end depend on the height: then each strip of 400 lines comes from the
  // file cut after it, as the loader drew it on the machine model.
  const bool by_strips = loaded->header_read && height > kStripLines &&
                         cut_reads_differ(bounded_source(pi_file, header.data_offset, 0x00));
  int drawn_end = height;
  for (int top = 0; top == 0 || (top < height && top < drawn_end); top += kStripLines) {
    const int bottom = by_strips ? std::min(height, top + kStripLines) : height;
    Pi16Picture decoded;
    const int16_t result =
        decode_cut(pi_file, header, loaded->header_read ? bottom : height, loaded, &decoded);
    if (load_result_of(result) != LoadOk) return loaded->result = load_result_of(result);
    if (result == Pi16InputEnded) drawn_end = std::min(drawn_end, decoded.lines);
    if (top == 0) {
      std::memcpy(picture.palette, decoded.palette, sizeof picture.palette);
      picture.pixels.assign(size_t(width) * height, 0);
    }
    const int end = std::min(bottom, drawn_end);
    if (end > top)
      std::memcpy(picture.pixels.data() + size_t(top) * width,
                  decoded.pixels.data() + size_t(top) * width, size_t(end - top) * width);
    if (!by_strips) break;
  }
  return loaded->result = LoadOk;
}
