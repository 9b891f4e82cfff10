// The decoding loop's memory instance: blocks copied from the file in
// memory into a block buffer of the loader's size, rows copied into the
// picture as colour numbers.
#include "pi/pi16.h"

#include <algorithm>
#include <cstring>

#include "pi/pi16_decoder.h"

namespace {

bool processor_has_v3() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();  // this may run before the library has set up its processor data
#if defined(__clang__)
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2");
#else
  return __builtin_cpu_supports("x86-64-v3");
#endif
#else
  return false;
#endif
}

// Asked once, by what the processor has.
const bool kFastDecoder = processor_has_v3();

// The file's blocks, read into one buffer as the loader reads them into
// its input block.
struct MemoryBlocks : Pi16Input {
  const Pi16Source* source;
  uint8_t* buffer;
  size_t position = 0;
  bool end_seen = false;
  size_t height_offset = 0;  // where the height field lies in the file, when cut

  void read_block() {
    const Pi16Source& s = *source;
    if (end_seen && s.end_fails) {
      abandoned = Pi16InputEnded;
      return;
    }
    const size_t end = std::max(s.padded_size, s.size);
    const size_t take = std::min(s.block_size, end - position);
    const size_t from_file = position < s.size ? std::min(take, s.size - position) : 0;
    if (from_file) std::memcpy(buffer, s.bytes + position, from_file);
    if (take > from_file) std::memset(buffer + from_file, s.padding, take - from_file);
    if (s.cut) {
      for (size_t i = 0; i < 2; ++i) {
        const size_t at = height_offset + i;
        if (at >= position && at < position + take)
          buffer[at - position] = uint8_t(i == 0 ? s.cut_height >> 8 : s.cut_height);
      }
    }
    position += take;
    if (take < s.block_size) end_seen = true;
  }
};

// Rows into the picture, as the line output draws them: one at a time,
// until the picture's last line.
struct PictureRows {
  uint8_t* pixels;  // nullptr: only counted
  size_t width;
  int height;
  int lines = 0;

  bool take_rows(const uint8_t* rows) {
    for (int row = 0; row < 4; ++row, rows += width) {
      if (pixels) {
        uint8_t* out = pixels + size_t(lines) * width;
        for (size_t x = 0; x < width; ++x) out[x] = uint8_t(rows[x] >> 4);
      }
      if (++lines == height) return false;
    }
    return true;
  }
};

// The header's refusals, as the loader makes them.
int16_t check_header(const PiHeader& header, bool records_read) {
  if (header.cut == PiHeaderPart::Signature) return Pi16NotPi;
  if (header.cut <= PiHeaderPart::Fixed || header.planes != 4) return Pi16Unsupported;
  if (header.cut <= PiHeaderPart::MachineData || !records_read) return Pi16Unsupported;
  if (header.cut != PiHeaderPart::Whole) return Pi16Unsupported;
  if (header.width < 3 || header.width > kPi16MaxWidth || header.height == 0)
    return Pi16Unsupported;
  return Pi16Ok;
}

}  // namespace

bool pi16_fast_decoder_available() { return kFastDecoder; }

namespace {

// The first block's header, the palette and the picture; a failed read or
// a runaway stream ends it with its code.
int16_t decode_blocks(const Pi16Source& source, MemoryBlocks* blocks, std::vector<uint8_t>* block,
                      PictureRows* rows, bool keep_pixels, Pi16Picture* picture) {
  blocks->read_block();
  if (blocks->abandoned) return blocks->abandoned;
  PiHeader& header = picture->header;
  pi_read_header(block->data(), block->size(), source.comment, 48, &header);
  const bool records_read =
      header.cut > PiHeaderPart::MachineData &&
      pi_read_records(block->data(), block->size(), header, &picture->records);
  const int16_t refused = check_header(header, records_read);
  if (refused != Pi16Ok) return refused;
  picture->width = header.width;
  picture->height = header.height;
  if (header.has_palette) {
    for (int i = 0; i < 48; ++i)
      (&picture->palette[0][0])[i] = uint8_t((*block)[header.palette_offset + size_t(i)] >> 4);
  } else {
    std::memcpy(picture->palette, kPiDefaultPalette, sizeof picture->palette);
  }
  if (keep_pixels) picture->pixels.assign(size_t(header.width) * header.height, 0);
  // The colour lists and the line ring, as in the loader's work area.
  std::vector<uint8_t> memory(256 + 6 * size_t(header.width));
  const Pi16Ring ring{memory.data(), memory.data() + 256, header.width};
  *rows = PictureRows{keep_pixels ? picture->pixels.data() : nullptr, header.width, header.height};
  pi16_decode(ring, blocks, block->data() + header.data_offset, rows, source.plain_decoder);
  if (blocks->abandoned == kPi16Runaway) return Pi16Runaway;
  return blocks->abandoned;
}

}  // namespace

int16_t pi16_decode(const Pi16Source& source, Pi16Picture* picture, bool keep_pixels) {
  *picture = Pi16Picture();
  // The block starts as zeros, as a fresh work area does.
  std::vector<uint8_t> block(source.block_size, 0);
  MemoryBlocks blocks;
  blocks.source = &source;
  blocks.buffer = block.data();
  blocks.block = block.data();
  blocks.block_end = block.data() + block.size();
  blocks.blocks_since_rows = 0;
  if (source.cut) {
    // The height field of the file as it stands.
    PiHeader whole;
    pi_read_header(source.bytes, source.size, source.comment, 48, &whole);
    blocks.height_offset = whole.size_offset + 2;
  }
  PictureRows rows{nullptr, 0, 0};
  const int16_t result = decode_blocks(source, &blocks, &block, &rows, keep_pixels, picture);
  picture->lines = rows.lines;
  return result;
}
