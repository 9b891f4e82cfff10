// A load from call to return: the work area placed in the lent buffer, the
// file opened and its first block read, the header parsed out of that block,
// the palette sent and the picture decoded; the file closed on every way out.
#include <cstring>

#include "decoder.h"
#include "dos/console.h"
#include "dos/dos.h"
#include "pc98/vram.h"
#include "pi/pi16_decoder.h"
#include "pi/pi_header.h"

namespace {

// The work area at the first 16-byte boundary of the buffer, its fields
// set from the call; nullptr when the usable length is too small.
LoaderWorkArea* place_work_area(void* buffer, uint16_t buffer_length, int16_t x, int16_t y,
                                uint16_t tone, uint16_t flags) {
  const unsigned skipped = unsigned(-reinterpret_cast<uintptr_t>(buffer)) & 15;
  if (buffer_length < skipped || buffer_length - skipped < kWorkAreaMinimum) return nullptr;
  const uint16_t usable = uint16_t(buffer_length - skipped);
  auto* wa = reinterpret_cast<LoaderWorkArea*>(static_cast<uint8_t*>(buffer) + skipped);
  current_work_area = wa;
  wa->pos_x = x;
  wa->pos_y = y;
  wa->tone = uint8_t(tone);
  wa->flags = uint8_t(flags);
  wa->transparent_colour = uint8_t(flags >> 8);
  wa->output_state = 0;
  wa->block_size = uint16_t(usable - kWorkAreaInputBlock);
  return wa;
}

// The values of the picture that the decoder and the line output read.
void set_picture_fields(LoaderWorkArea* wa, const LoadHeader& header) {
  const uint16_t w = header.width;
  wa->width = w;
  wa->ring_restart = uint16_t(kLineRingStart + 2 * w);
  wa->ring_span = uint16_t(4 * w);
  wa->ring_end = uint16_t(kLineRingStart + 6 * w);
  wa->line_span_pixels = uint16_t((wa->pos_x & 7) + w);
  wa->height = header.height;
  wa->lines_left = header.height;
  if (header.has_palette) {
    const uint8_t* file_palette = work_area_bytes(wa) + header.palette_position;
    for (int i = 0; i < 48; ++i) (&wa->palette[0][0])[i] = uint8_t(file_palette[i] >> 4);
  } else {
    std::memcpy(wa->palette, DefaultPalette, sizeof wa->palette);
  }
}

// The load once the file is open: its first block, the header, the
// position, the palette and the picture. A failed read, or a stream that
// gives no lines, ends it with its code.
template <class ReadBlock, class Decode>
int16_t load_opened(LoaderWorkArea* wa, int16_t x, int16_t y, ReadBlock read_block, Decode decode) {
  const uint16_t input_end = uint16_t(kWorkAreaInputBlock + wa->block_size);
  int16_t result = read_block();
  if (result == LoadOk) {
    LoadHeader header;
    result = parse_load_header(wa, input_end, &header);
    if (result == LoadOk) {
      wa->pos_x = x < 0 ? int16_t(header.has_position ? header.file_x : 0) : x;
      wa->pos_y = y < 0 ? int16_t(header.has_position ? header.file_y : 0) : y;
      wa->vram_offset = uint16_t((uint16_t(wa->pos_x) >> 3) + 80 * uint16_t(wa->pos_y));
      // The page test reads the offset as signed, so a picture that starts
      // beyond 32767 would never be moved to page 1.
      if (wa->vram_offset >= pc98::kPlaneBytes) result = LoadUnsupported;
    }
    if (result == LoadOk) {
      set_picture_fields(wa, header);
      if (wa->flags & FlagSendPalette) send_palette();
      const int16_t left = decode(header.data_position);
      if (left != 0) result = left == kPi16Runaway ? int16_t(LoadUnsupported) : left;
    }
  }
  if (wa->output_state & 0x01) pc98::set_drawing_page(0);
  return result;
}

int16_t load_named(const char* file_name, const uint8_t* counted_name, void* buffer,
                   uint16_t buffer_length, int16_t x, int16_t y, uint16_t tone, uint16_t flags) {
  LoaderWorkArea* wa = place_work_area(buffer, buffer_length, x, y, tone, flags);
  if (!wa) return LoadBufferTooSmall;
  if (counted_name) {
    // The name is copied into the colour table's bytes, which decoding
    // sets up only after the open.
    uint8_t* const base = work_area_bytes(wa);
    const uint8_t length = counted_name[0];
    std::memmove(base, counted_name + 1, length);
    base[length] = 0;
    file_name = reinterpret_cast<const char*>(base);
  }
  int16_t handle;
  const int16_t open_error = dos::open_read(file_name, &handle);
  if (open_error != 0) return open_error;
  wa->file_handle = uint16_t(handle);
  const int16_t result = load_opened(
      wa, x, y, [wa] { return read_next_block(wa); },
      [wa](uint16_t data_position) { return decode_picture(wa, data_position); });
  dos::close(handle);
  return result;
}

}  // namespace

int16_t parse_load_header(LoaderWorkArea* wa, uint16_t input_end, LoadHeader* header) {
  const uint8_t* block = work_area_bytes(wa) + kWorkAreaInputBlock;
  const size_t length = size_t(input_end - kWorkAreaInputBlock);
  *header = LoadHeader{};
  // The comment runs to 0x1A, the dummy comment behind it to 0x00. Without
  // the comment shown, one sweep to the first 0x00 passes over both, which
  // stops early at a 0x00 inside the comment.
  const bool show_comment = wa->flags & FlagShowComment;
  PiHeader read;
  pi_read_header(block, length, show_comment ? PiCommentRule::ToMark : PiCommentRule::Sweep, 48,
                 &read);
  if (read.cut == PiHeaderPart::Signature) return length < 2 ? LoadUnsupported : LoadNotPi;
  // What the header's reading does on the way, in its order: the comment's
  // bytes shown as they are passed, the display mode set right after the
  // plane count.
  if (show_comment)
    for (size_t i = 0; i < read.comment_length; ++i)
      console::put_char(block[read.comment_offset + i]);
  if (read.cut <= PiHeaderPart::Fixed) return LoadUnsupported;
  header->aspect[0] = read.aspect[0];
  header->aspect[1] = read.aspect[1];
  if (read.planes != 4) return LoadUnsupported;
  if (wa->flags & FlagSetDisplayMode) set_display_mode(header->aspect[0], header->aspect[1]);
  if (read.cut <= PiHeaderPart::MachineData) return LoadUnsupported;

  PiRecords records;
  if (!pi_read_records(block, length, read, &records)) return LoadUnsupported;
  if (records.has_position) {
    header->file_x = records.x;
    header->file_y = records.y;
    header->has_position = true;
  }
  if (records.has_transparent && !(wa->flags & FlagTransparent) && wa->transparent_colour != 0xFF) {
    wa->transparent_colour = records.transparent;
    wa->flags |= FlagTransparent;
  }

  if (read.cut != PiHeaderPart::Whole) return LoadUnsupported;
  header->width = read.width;
  header->height = read.height;
  header->has_palette = read.has_palette;
  header->palette_position = uint16_t(kWorkAreaInputBlock + read.palette_offset);
  header->data_position = uint16_t(kWorkAreaInputBlock + read.data_offset);

  // The ring holds lines of 3 to 1280 pixels, and a picture needs a line.
  if (header->width < 3 || header->width > kMaxPictureWidth || header->height == 0)
    return LoadUnsupported;
  return LoadOk;
}

int16_t load_pi_to_vram(const char* file_name, void* buffer, uint16_t buffer_length, int16_t x,
                        int16_t y, uint16_t tone, uint16_t flags) {
  return load_named(file_name, nullptr, buffer, buffer_length, x, y, tone, flags);
}

int16_t load_pi_to_vram_counted(const uint8_t* counted_name, void* buffer, uint16_t buffer_length,
                                int16_t x, int16_t y, uint16_t tone, uint16_t flags) {
  return load_named(nullptr, counted_name, buffer, buffer_length, x, y, tone, flags);
}

int16_t load_pi_bytes_to_vram(const uint8_t* bytes, size_t size, void* buffer,
                              uint16_t buffer_length, int16_t x, int16_t y, uint16_t tone,
                              uint16_t flags) {
  LoaderWorkArea* wa = place_work_area(buffer, buffer_length, x, y, tone, flags);
  if (!wa) return LoadBufferTooSmall;
  MemoryFile file{bytes, size, 0};
  return load_opened(
      wa, x, y,
      [wa, &file] {
        read_memory_block(wa, &file);
        return int16_t(0);
      },
      [wa, &file](uint16_t data_position) { return decode_picture(wa, data_position, &file); });
}

const char* load_result_text(int16_t result) {
  switch (result) {
    case LoadOk: return "drawn";
    case LoadBufferTooSmall: return "work area too small";
    case LoadNotPi: return "not a Pi file";
    case LoadUnsupported: return "not supported";
    case dos::kErrFileNotFound: return "file not found";
    case dos::kErrPathNotFound: return "path not found";
    case dos::kErrNoHandle: return "no file handle left";
    case dos::kErrAccessDenied: return "access denied";
    case dos::kErrReadFault: return "read error";
    default: return result > 0 ? "DOS error" : "unknown result";
  }
}
