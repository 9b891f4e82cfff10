// Pi pictures of 256 colours (8 planes), read and written at the level of
// the file format: the whole picture as colour numbers and its 8-bit
// palette, in memory. This is not the PC-9801 loader (which draws 16-colour
// files into VRAM): there is no work area, no width limit of its own and no
// 17-bit copy length; the only bound is kPi256MaxPixels.
//
// How the data is read:
// - The comment ends at the first 0x1A (it may hold 0x00); the dummy comment
//   after it ends at the next 0x00. Mode bit 7: no palette in the file.
// - The data is one bit stream, most significant bit first. Pixels come in
//   pairs of a stream that begins with two lines "above" the picture, filled
//   once with the file's first two colours c1, c2, c1, c2, ... and never
//   changed after (as the project's 16-colour loader does).
// - 256 move-to-front lists of 256 colours, list k used after a pixel of
//   colour k, entry j of list k starting as (k - j) mod 256. Colour codes:
//   1b, 00b, 010bb, 0110bbb, 01110b*4, 011110b*5, 0111110b*6, 0111111b*7.
// - Position codes 00 (2 back if the two pixels before are equal, else 4),
//   01 (w), 10 (2w), 110 (w - 1), 111 (w + 1); a code equal to the previous
//   one (codes compared, not distances) starts a colour run instead of a
//   copy. Lengths: n ones, a zero, n bits v: 2^n + v pairs, no upper limit.
// - Decoding stops once w * h pixels exist: a copy is cut short, and a run
//   that fills the picture reads no more (with an odd pixel count, not the
//   second colour code of its last pair).
// - Data that ends before the picture is complete is reported, with the
//   pixel where it ran out; the pixels decoded before that are kept.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The largest picture decoded or encoded, in pixels (64 MiB of colour
// numbers): a header may claim up to 65535 x 65535, and a few bytes of data
// can ask for a copy of any length.
constexpr uint64_t kPi256MaxPixels = uint64_t(1) << 26;

struct Pi256Picture {
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint8_t> pixels;   // width * height colour numbers, line by line
  uint8_t palette[256][3] = {};  // red, green, blue, 8 bits each, as stored
  bool has_palette = true;       // false: mode bit 7, palette[] holds the placeholder
  std::string comment;           // up to the 0x1A
  std::string dummy_comment;     // after the 0x1A, up to the 0x00
  uint8_t mode = 0;              // bit 7 is written from has_palette
  uint8_t aspect[2] = {0, 0};    // 2, 1: pixels twice as tall as wide
  uint8_t machine_code[4] = {0, 0, 0, 0};
  std::vector<uint8_t> extension;  // machine-dependent records, kept as bytes
};

enum Pi256Result : int16_t {
  Pi256Ok = 0,
  Pi256NotPi = -1,           // no "Pi" signature
  Pi256HeaderCut = -2,       // the file ends inside its header
  Pi256NotEightPlanes = -3,  // the plane count is not 8
  Pi256EmptySize = -4,       // width or height 0
  Pi256TooLarge = -5,        // more pixels than the limit
  Pi256DataCut = -6,         // the data ends before the picture is complete
  Pi256BadPixels = -7,       // encoder: wrong pixel count
  Pi256BadComment = -9,      // encoder: 0x1A or 0x00 in the comment, 0x00 in the dummy comment
};
const char* pi256_result_text(int16_t result);

// Where the header's fields lie in the file.
struct Pi256Layout {
  size_t extension_offset = 0;
  size_t palette_offset = 0;  // == data_offset when the file has none
  size_t data_offset = 0;     // the first byte of the coded picture
};

// The header alone: every field but the pixels. The plane count must be 8.
int16_t pi256_read_header(const uint8_t* file, size_t size, Pi256Picture* picture,
                          Pi256Layout* layout);

// How a decode ended, for Pi256Ok and Pi256DataCut.
struct Pi256Decoding {
  Pi256Layout layout;
  size_t pixels_decoded = 0;  // w * h when whole; else where the data ran out
  size_t data_bits_used = 0;  // bits of the coded picture read (all of them when cut)
};

// The whole file. On Pi256DataCut the picture holds the pixels decoded up
// to decoding->pixels_decoded and colour 0 after them. `max_pixels` (at most
// kPi256MaxPixels) lets a caller ask for less.
int16_t pi256_decode(const uint8_t* file, size_t size, Pi256Picture* picture,
                     Pi256Decoding* decoding = nullptr, uint64_t max_pixels = kPi256MaxPixels);

// The palette used for files without one. No file confirms any: colour
// number bits GGGRRRBB, each field scaled to 0-255, a common fixed layout
// of the period.
void pi256_placeholder_palette(uint8_t (*palette)[3]);
constexpr const char* kPi256PlaceholderNote =
    "no palette in the file; a placeholder palette is used";

// The whole file for a picture (palette always written unless has_palette
// is false). The first pair is the picture's first two pixels, so that
// every way of reading the lines above agrees; at widths 1 to 5 no copy
// follows a copy whose code differs but whose distance is the same; an odd
// last pair has its second colour code written. `out` is replaced.
int16_t pi256_encode(const Pi256Picture& picture, std::vector<uint8_t>* out);
