// What the bytes of a Pi file mean, as far as more than one part reads or
// writes them: the signature, the comment's end, the mode bit of a file
// without a palette, the palette a 16-colour reader uses then, and the
// machine data record types.
#pragma once
#include <cstdint>

constexpr uint8_t kPiSignature[2] = {'P', 'i'};
constexpr uint8_t kPiCommentEnd = 0x1A;
constexpr uint8_t kPiModeNoPalette = 0x80;  // mode bit 7: readers use their default palette

// The 16-colour readers' default palette: r, g, b intensities 0-15.
inline constexpr uint8_t kPiDefaultPalette[16][3] = {
    {0, 0, 0},  {0, 0, 7},   {7, 0, 0},   {7, 0, 7},    {0, 7, 0},  {0, 7, 7},
    {7, 7, 0},  {7, 7, 7},   {0, 0, 0},   {0, 0, 15},   {15, 0, 0}, {15, 0, 15},
    {0, 15, 0}, {0, 15, 15}, {15, 15, 0}, {15, 15, 15},
};

// Machine data records: a type byte and four data bytes.
constexpr uint8_t kPiRecordPosition = 1;     // x, y as big-endian words
constexpr uint8_t kPiRecordTransparent = 2;  // three bytes, then the colour number

// True when the two bytes at `bytes` are the signature.
inline bool has_pi_signature(const uint8_t* bytes) {
  return bytes[0] == kPiSignature[0] && bytes[1] == kPiSignature[1];
}
