// A load from call to return: the work area placed in the lent buffer, the
// file opened and its first block read, the header parsed out of that block,
// the palette sent and the picture decoded; the file closed on every way out.
#include <cstring>

#include "decoder.h"
#include "pi/pi_format.h"
#include "dos/console.h"
#include "dos/dos.h"
#include "pc98/vram.h"

namespace {

// Reads header bytes from input_block; every byte must lie before the end
// of the usable work area, else the header does not fit the first block.
struct HeaderCursor {
  const uint8_t* base;
  uint32_t position;
  uint32_t end;

  bool has(uint32_t count) const { return end - position >= count; }
  uint8_t byte() { return base[position++]; }
  uint16_t word() {  // big-endian
    uint16_t value = uint16_t(base[position] << 8 | base[position + 1]);
    position += 2;
    return value;
  }
};

int16_t run_load(const char* file_name, const uint8_t* counted_name, void* buffer,
                 uint16_t buffer_length, int16_t x, int16_t y, uint16_t tone, uint16_t flags) {
  const unsigned skipped = unsigned(-reinterpret_cast<uintptr_t>(buffer)) & 15;
  if (buffer_length < skipped || buffer_length - skipped < kWorkAreaMinimum)
    return LoadBufferTooSmall;
  const uint16_t usable = uint16_t(buffer_length - skipped);
  auto* wa = reinterpret_cast<LoaderWorkArea*>(static_cast<uint8_t*>(buffer) + skipped);
  uint8_t* const base = work_area_bytes(wa);

  current_work_area = wa;
  wa->pos_x = x;
  wa->pos_y = y;
  wa->tone = uint8_t(tone);
  wa->flags = uint8_t(flags);
  wa->transparent_colour = uint8_t(flags >> 8);
  wa->output_state = 0;
  wa->block_size = uint16_t(usable - kWorkAreaInputBlock);
  const uint16_t input_end = usable;

  if (counted_name) {
    // The name is copied into the colour table's bytes, which decoding
    // sets up only after the open.
    const uint8_t length = counted_name[0];
    std::memmove(base, counted_name + 1, length);
    base[length] = 0;
    file_name = reinterpret_cast<const char*>(base);
  }
  int16_t handle;
  const int16_t open_error = dos::open_read(file_name, &handle);
  if (open_error != 0) return open_error;
  wa->file_handle = uint16_t(handle);

  int16_t result = LoadOk;
  try {
    read_next_block(wa);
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
      const uint16_t w = header.width;
      wa->width = w;
      wa->ring_restart = uint16_t(kLineRingStart + 2 * w);
      wa->ring_span = uint16_t(4 * w);
      wa->ring_end = uint16_t(kLineRingStart + 6 * w);
      wa->line_span_pixels = uint16_t((wa->pos_x & 7) + w);
      wa->height = header.height;
      wa->lines_left = header.height;
      if (header.has_palette) {
        const uint8_t* file_palette = base + header.palette_position;
        for (int i = 0; i < 48; ++i) (&wa->palette[0][0])[i] = uint8_t(file_palette[i] >> 4);
      } else {
        std::memcpy(wa->palette, DefaultPalette, sizeof wa->palette);
      }
      if (wa->flags & FlagSendPalette) send_palette();
      decode_picture(wa, header.data_position, input_end);
    }
  } catch (const LoadAbandoned& abandoned) {
    result = abandoned.code;
  }
  if (wa->output_state & 0x01) pc98::set_drawing_page(0);
  dos::close(handle);
  return result;
}

}  // namespace

int16_t parse_load_header(LoaderWorkArea* wa, uint16_t input_end, LoadHeader* header) {
  HeaderCursor in{work_area_bytes(wa), kWorkAreaInputBlock, input_end};
  *header = LoadHeader{};

  if (!in.has(2)) return LoadUnsupported;
  if (!has_pi_signature(in.base + in.position)) return LoadNotPi;
  in.position += 2;

  // The comment runs to 0x1A, the dummy comment behind it to 0x00. Without
  // the comment shown, one sweep to the first 0x00 passes over both, which
  // stops early at a 0x00 inside the comment.
  if (wa->flags & FlagShowComment) {
    for (;;) {
      if (!in.has(1)) return LoadUnsupported;
      const uint8_t c = in.byte();
      if (c == kPiCommentEnd) break;
      console::put_char(c);
    }
  }
  for (;;) {
    if (!in.has(1)) return LoadUnsupported;
    if (in.byte() == 0x00) break;
  }

  if (!in.has(4)) return LoadUnsupported;
  const uint8_t mode = in.byte();
  header->aspect[0] = in.byte();
  header->aspect[1] = in.byte();
  if (in.byte() != 4) return LoadUnsupported;
  if (wa->flags & FlagSetDisplayMode) set_display_mode(header->aspect[0], header->aspect[1]);

  if (!in.has(4 + 2)) return LoadUnsupported;
  in.position += 4;  // machine code
  const uint16_t data_length = in.word();
  if (!in.has(data_length)) return LoadUnsupported;
  const uint32_t data_end = in.position + data_length;

  // Records of a type byte and four data bytes, until the end of the data
  // or another type. A record may run on past the data's end; the list then
  // goes on in the bytes behind it, as far as the block holds them.
  while (in.position != data_end) {
    if (!in.has(1)) return LoadUnsupported;
    const uint8_t type = in.byte();
    if (type != kPiRecordPosition && type != kPiRecordTransparent) break;
    if (!in.has(4)) return LoadUnsupported;
    if (type == kPiRecordPosition) {
      header->file_x = in.word();
      header->file_y = in.word();
      header->has_position = true;
    } else {
      in.position += 3;
      const uint8_t colour = in.byte();
      if (!(wa->flags & FlagTransparent) && wa->transparent_colour != 0xFF) {
        wa->transparent_colour = colour;
        wa->flags |= FlagTransparent;
      }
    }
  }
  in.position = data_end;

  if (!in.has(4)) return LoadUnsupported;
  header->width = in.word();
  header->height = in.word();
  header->has_palette = (mode & kPiModeNoPalette) == 0;
  if (header->has_palette) {
    if (!in.has(48)) return LoadUnsupported;
    header->palette_position = uint16_t(in.position);
    in.position += 48;
  }
  header->data_position = uint16_t(in.position);

  // The ring holds lines of 3 to 1280 pixels, and a picture needs a line.
  if (header->width < 3 || header->width > kMaxPictureWidth || header->height == 0)
    return LoadUnsupported;
  return LoadOk;
}

int16_t load_pi_to_vram(const char* file_name, void* buffer, uint16_t buffer_length, int16_t x,
                        int16_t y, uint16_t tone, uint16_t flags) {
  return run_load(file_name, nullptr, buffer, buffer_length, x, y, tone, flags);
}

int16_t load_pi_to_vram_counted(const uint8_t* counted_name, void* buffer,
                                uint16_t buffer_length, int16_t x, int16_t y, uint16_t tone,
                                uint16_t flags) {
  return run_load(nullptr, counted_name, buffer, buffer_length, x, y, tone, flags);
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
