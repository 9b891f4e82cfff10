// Inside the Pi loader: the pieces of a load that its parts share with each
// other and with their tests. The decoding loop itself is the format's
// (pi/pi16_decoder.h). Callers outside the loader use piload.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "piload/piload.h"

inline uint8_t* work_area_bytes(LoaderWorkArea* wa) { return reinterpret_cast<uint8_t*>(wa); }

// Reads `block_size` bytes of the file into input_block: 0, or the DOS
// error code of a failed read.
int16_t read_next_block(LoaderWorkArea* wa);

// Bytes in memory that a load reads as it would read a file of them: each
// read takes up to a block from `position` on, and one that meets the end
// leaves the rest of the input block as it was.
struct MemoryFile {
  const uint8_t* bytes;
  size_t size;
  size_t position;
};
void read_memory_block(LoaderWorkArea* wa, MemoryFile* file);

// Decodes the coded picture that starts at work-area offset `read_position`
// (in input_block) into the line ring and has every full ring drawn, until
// the last line is drawn; later blocks come from the open file, or from
// `file` in memory.
// Returns 0, or why the decode was left: a failed read's DOS error code, or
// kPi16Runaway.
int16_t decode_picture(LoaderWorkArea* wa, uint16_t read_position);
int16_t decode_picture(LoaderWorkArea* wa, uint16_t read_position, MemoryFile* file);

// Draws rows 2-5 of the ring into VRAM (the decoder has kept rows 4-5 as
// the history rows 0-1). Returns false once the picture's last line is drawn.
bool draw_ring_lines(LoaderWorkArea* wa);

// The line output stores whole bytes with AVX2 when the processor has it.
bool avx2_line_output_available();
// The decoder uses BMI2 shifts and byte shuffles when the processor has them.
bool fast_decoder_available();

// Test seams, in the one form of every subsystem: a hooks record whose
// fields a test sets and puts back with `loader_hooks = LoaderHooks{}`.
struct LoaderHooks {
  bool plain_line_output = false;  // whole bytes the plain way, even where AVX2 is there
  bool plain_decoder = false;      // the decoding loop for any x86-64, even on a newer one
};
extern LoaderHooks loader_hooks;

// The header of a load, read from the first block.
struct LoadHeader {
  uint8_t aspect[2];
  uint16_t width;
  uint16_t height;
  bool has_palette;
  bool has_position;
  uint16_t file_x, file_y;
  uint16_t data_position;  // work-area offset of the first coded byte
  uint16_t palette_position;
};
// Reads the header from input_block (offset 0x1F60 up to `input_end`) as the
// load does: comment to the console when asked, display mode set right after
// the plane count when asked, transparent-colour record into the work area.
// Returns 0, LoadNotPi or LoadUnsupported.
int16_t parse_load_header(LoaderWorkArea* wa, uint16_t input_end, LoadHeader* header);
