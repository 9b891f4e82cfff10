// The Pi loader: draws a Pi file straight into graphic VRAM at a position,
// reading the file in blocks into a work area that the caller lends. It
// allocates nothing; its state lives in that work area and in two items of
// module state (current_work_area and the abandon point of the load).
#pragma once
#include <cstddef>
#include <cstdint>

#include "pi/pi_format.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "work-area words are little-endian");

// The fixed part at the start of the work area, every field at its offset.
// The line ring runs from 0x160 to 0x160 + 6 * width; the input block from
// 0x1F60 to the end of the usable length.
struct LoaderWorkArea {
  uint8_t colour_table[256];          // 0x000 16 move-to-front lists of pixel bytes
  uint8_t palette[16][3];             // 0x100 r, g, b intensities 0-15
  int16_t pos_x;                      // 0x130
  int16_t pos_y;                      // 0x132
  uint16_t width;                     // 0x134
  uint16_t height;                    // 0x136
  uint8_t tone;                       // 0x138
  uint8_t flags;                      // 0x139 low byte of LoaderFlags
  uint8_t transparent_colour;         // 0x13A
  uint8_t output_state;               // 0x13B bit 0x01: drawing moved to page 1
  uint16_t ring_span;                 // 0x13C 4 * width
  uint16_t vram_offset;               // 0x13E
  uint16_t file_handle;               // 0x140
  uint16_t ring_restart;              // 0x142 0x160 + 2 * width
  uint16_t ring_end;                  // 0x144 0x160 + 6 * width
  uint16_t block_size;                // 0x146
  uint16_t unused_148;                // 0x148 (the decoding loop counts its block reads itself)
  uint16_t lines_left;                // 0x14A
  uint16_t line_span_pixels;          // 0x14C (pos_x & 7) + width
  uint16_t unused_14e;                // 0x14E
  uint8_t tone_table[16];             // 0x150
  uint8_t line_ring[0x1F60 - 0x160];  // 0x160
  // input_block follows at 0x1F60
};
static_assert(sizeof(LoaderWorkArea) == 0x1F60);

constexpr uint16_t kWorkAreaInputBlock = 0x1F60;
constexpr uint16_t kWorkAreaMinimum = 8098;  // fixed part + the smallest header with a palette
constexpr uint16_t kLineRingStart = 0x160;
constexpr uint16_t kMaxPictureWidth = 1280;

enum LoaderFlags : uint16_t {
  FlagSendPalette = 0x01,
  FlagShowComment = 0x04,
  FlagSetDisplayMode = 0x08,
  FlagEightColourPalette = 0x10,
  FlagTransparent = 0x40,
};

enum LoadResult : int16_t {
  LoadOk = 0,
  LoadBufferTooSmall = -8,
  LoadNotPi = -31,
  LoadUnsupported = -32,
  // 1 and above: the DOS error code of the open or of a failed read.
};

// The palette of a file without one.
inline constexpr const uint8_t (&DefaultPalette)[16][3] = kPiDefaultPalette;

// The work area of the latest load that passed the size check.
extern LoaderWorkArea* current_work_area;

// Draws the Pi file `file_name`. x, y below 0 take the file's position
// record (else 0). tone: low 8 bits, percent. flags: LoaderFlags, high byte
// the caller's transparent colour.
int16_t load_pi_to_vram(const char* file_name, void* buffer, uint16_t buffer_length, int16_t x,
                        int16_t y, uint16_t tone, uint16_t flags);
// As load_pi_to_vram, the name given as a length byte and its characters.
int16_t load_pi_to_vram_counted(const uint8_t* counted_name, void* buffer, uint16_t buffer_length,
                                int16_t x, int16_t y, uint16_t tone, uint16_t flags);
// As load_pi_to_vram, the file's `size` bytes given in memory: read as a
// file of them would be, block by block, a read at the end leaving older
// bytes in the block. No file is opened, so no DOS error comes back.
int16_t load_pi_bytes_to_vram(const uint8_t* bytes, size_t size, void* buffer,
                              uint16_t buffer_length, int16_t x, int16_t y, uint16_t tone,
                              uint16_t flags);

// Stores the tone in current_work_area and sends its palette again.
void set_palette_tone(uint16_t tone);
// Rebuilds tone_table and writes the 16 palette entries, as flags choose.
void send_palette();
// What send_palette writes for `palette` at `tone`, without a work area or
// the machine: r, g, b of each entry as sent to its port (0-15; with
// FlagEightColourPalette in `flags` 0x00 or 0xFF, of which the registers
// keep the low four bits).
void palette_at_tone(const uint8_t (*palette)[3], unsigned tone, uint8_t (*out)[3],
                     uint16_t flags = 0);
// 200-line screen for aspect bytes 2, 1; 400-line screen for any other pair.
void set_display_mode(uint8_t aspect_first, uint8_t aspect_second);

// A text for each LoadResult, for tools that report loads.
const char* load_result_text(int16_t result);
