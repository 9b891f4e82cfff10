// Thumbnails of Pi pictures for file managers.
#pragma once
#include <cstdint>
#include <vector>

#include "pi/pi_encode.h"

// A thumbnail: the picture (its lines doubled when `doubled`) scaled so that
// its longer side is at most `size` pixels, by area averaging of its colours
// in RGB, never enlarged. False for an empty picture or a size below 1.
struct Thumbnail {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
};
bool make_thumbnail(const PiPicture& picture, bool doubled, int size, Thumbnail* thumbnail);
// The same for colour numbers 0-255 and a palette of 256 8-bit entries.
bool make_thumbnail(const std::vector<uint8_t>& pixels, int width, int height,
                    const uint8_t (*palette)[3], bool doubled, int size, Thumbnail* thumbnail);
// The thumbnail's size for a picture of width x height (lines already
// doubled): the longer side `size`, the other rounded, at least 1; a
// picture that fits is kept as it is.
void thumbnail_size(int width, int height, int size, int* out_width, int* out_height);
