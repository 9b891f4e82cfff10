// PNG files through libpng: the presenters' screenshots and pitool's
// conversions. Every function returns false (and writes no partial file)
// when the file cannot be written or read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace png {

bool write_rgb(const char* path, const uint8_t* rgb, int width, int height);
bool write_indexed(const char* path, const uint8_t* indices, int width, int height,
                   const uint8_t (*palette)[3], int palette_size);

// The same files as bytes in memory, for callers that write them their own way.
bool encode_rgb(const uint8_t* rgb, int width, int height, std::vector<uint8_t>* out);
bool encode_indexed(const uint8_t* indices, int width, int height, const uint8_t (*palette)[3],
                    int palette_size, std::vector<uint8_t>* out);

// An image read as 8-bit RGB, whatever its colour type and depth. Indexed
// files also keep their indices and palette, so an index order survives.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;      // width * height * 3
  bool indexed = false;
  std::vector<uint8_t> indices;  // width * height, when indexed
  std::vector<uint8_t> palette;  // 3 bytes per entry, when indexed
  // width * height, 0 (transparent) to 255 (opaque), when the file has an
  // alpha channel or a transparency chunk; empty otherwise.
  std::vector<uint8_t> alpha;
};
bool read(const char* path, Image* image, std::string* error);

}  // namespace png
