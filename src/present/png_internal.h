// Internal to the PNG files: what the libpng build (png.cc) and the
// system codec's (png_system.cc) share (png_common.cc), and the encoder
// and reader that each gives.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "present/png.h"

namespace png::internal {

// The bit depth for an indexed picture of `palette_size` colours.
int index_depth(int palette_size);
// One row of indices packed `depth` bits a pixel, the leftmost in the high bits.
void pack_row(const uint8_t* indices, int width, int depth, uint8_t* row);
// The colours of an RGB picture as indices into a palette in the order they
// first appear; false when it has more than 256.
bool rgb_to_indices(const uint8_t* rgb, size_t pixels, uint8_t* indices, uint8_t (*palette)[3],
                    int* palette_size);

// Each build's encoder: the PNG file of `pixels`, indexed when `palette`
// is given (one index a byte), else RGB, with a tEXt "Comment" when
// `comment` is given. Behind png_common.cc's checks: a size of at most
// kMaxPixels, 1 to 256 palette entries, a level from 0 to 9, and `out`
// empty; `out` is empty on failure too.
bool encode_image(const uint8_t* pixels, int width, int height, const uint8_t (*palette)[3],
                  int palette_size, int level, std::vector<uint8_t>* out,
                  const char* comment = nullptr);

// Each build's reader, behind read() of a ReadBytes: `image` comes empty,
// `error` is never nullptr; on failure `image` is left empty.
bool read_image(ReadBytes read_bytes, void* from, Image* image, std::string* error,
                SizeCheck accept_size);

}  // namespace png::internal
