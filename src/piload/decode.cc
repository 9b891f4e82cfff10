// The loader's instance of the Pi decoding loop: its input block filled by
// DOS reads of the open file (or from bytes in memory, read as a file
// would be), and its lines drawn into the VRAM planes.
#include <cstring>

#include "decoder.h"
#include "dos/dos.h"
#include "pi/pi16_decoder.h"

int16_t read_next_block(LoaderWorkArea* wa) {
  uint16_t delivered;  // not used: a short read leaves older bytes behind it
  return dos::read(int16_t(wa->file_handle), work_area_bytes(wa) + kWorkAreaInputBlock,
                   wa->block_size, &delivered);
}

void read_memory_block(LoaderWorkArea* wa, MemoryFile* file) {
  const size_t left = file->size - file->position;
  const size_t take = left < wa->block_size ? left : wa->block_size;
  if (take)
    std::memcpy(work_area_bytes(wa) + kWorkAreaInputBlock, file->bytes + file->position, take);
  file->position += take;
}

namespace {

// The input block of the work area, refilled from the open file.
struct FileBlocks : Pi16Input {
  LoaderWorkArea* wa;
  void read_block() {
    if (const int16_t error = read_next_block(wa)) abandoned = error;
  }
};

// The same from bytes in memory.
struct MemoryBlocks : Pi16Input {
  LoaderWorkArea* wa;
  MemoryFile* file;
  void read_block() { read_memory_block(wa, file); }
};

// Every four lines drawn into the planes.
struct PlaneRows {
  LoaderWorkArea* wa;
  bool take_rows(const uint8_t*) { return draw_ring_lines(wa); }
};

template <class Blocks>
int16_t decode_into_planes(LoaderWorkArea* wa, Blocks* blocks, uint16_t read_position) {
  uint8_t* const base = work_area_bytes(wa);
  blocks->wa = wa;
  blocks->block = base + kWorkAreaInputBlock;
  blocks->block_end = base + kWorkAreaInputBlock + wa->block_size;
  PlaneRows rows{wa};
  const Pi16Ring memory{wa->colour_table, base + kLineRingStart, wa->width};
  pi16_decode(memory, blocks, base + read_position, &rows, loader_hooks.plain_decoder);
  return blocks->abandoned;
}

}  // namespace

bool fast_decoder_available() { return pi16_fast_decoder_available(); }

int16_t decode_picture(LoaderWorkArea* wa, uint16_t read_position) {
  FileBlocks blocks;
  return decode_into_planes(wa, &blocks, read_position);
}

int16_t decode_picture(LoaderWorkArea* wa, uint16_t read_position, MemoryFile* file) {
  MemoryBlocks blocks;
  blocks.file = file;
  return decode_into_planes(wa, &blocks, read_position);
}
