// PNG files through libpng (png.cc), or on Windows the system's codec
// (png_system.cc): the presenters' screenshots and pitool's conversions. Every function returns
// false (and writes no partial file) when the file cannot be written or read.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace png {

// zlib levels, 0 (stored) to 9. Fast is for files made as a program runs
// (frames, thumbnails); the default keeps files small at a quarter of the
// time of zlib's own default on these pictures.
constexpr int kLevelFast = 1;
constexpr int kLevelDefault = 4;
constexpr int kLevelSmall = 9;

// The most pixels of a picture written or read; a larger one is refused
// rather than held in memory.
constexpr uint64_t kMaxPixels = uint64_t(1) << 26;

// An indexed picture: one palette index a byte, palette_size entries (1 to
// 256), written at the smallest bit depth that holds palette_size colours
// (1, 2, 4 or 8 bits), unfiltered, its indices and palette as given.
bool write_indexed(const char* path, const uint8_t* indices, int width, int height,
                   const uint8_t (*palette)[3], int palette_size, int level = kLevelDefault);
// An RGB picture: indexed when it has at most 256 colours (palette in the
// order of first appearance), else 8-bit RGB.
bool write_rgb(const char* path, const uint8_t* rgb, int width, int height,
               int level = kLevelDefault);

// The same files as bytes in memory, for callers that write them their own way.
bool encode_rgb(const uint8_t* rgb, int width, int height, std::vector<uint8_t>* out,
                int level = kLevelDefault);
bool encode_indexed(const uint8_t* indices, int width, int height, const uint8_t (*palette)[3],
                    int palette_size, std::vector<uint8_t>* out, int level = kLevelDefault);
// The same with a tEXt chunk "Comment" holding `comment` (Latin-1 text).
bool encode_indexed_with_comment(const uint8_t* indices, int width, int height,
                                 const uint8_t (*palette)[3], int palette_size, const char* comment,
                                 std::vector<uint8_t>* out, int level = kLevelDefault);

// An image read as 8-bit RGB, whatever its colour type and depth, held at
// that size alone (a 16-bit file takes no more memory than an 8-bit one). Indexed
// files also keep their indices and palette, so an index order survives.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
  bool indexed = false;
  std::vector<uint8_t> indices;  // width * height, when indexed
  std::vector<uint8_t> palette;  // 3 bytes per entry, when indexed
  // width * height, 0 (transparent) to 255 (opaque), when the file has an
  // alpha channel or a transparency chunk; empty otherwise.
  std::vector<uint8_t> alpha;
};
// `accept_size`, when given, sees the width and height from the header
// before anything is decoded: false, with its own reason in `error`, refuses
// the picture at once.
using SizeCheck = bool (*)(uint32_t width, uint32_t height, std::string* error);
bool read(const char* path, Image* image, std::string* error, SizeCheck accept_size = nullptr);
// The same from an open stream, from where it stands; the caller closes it.
bool read(std::FILE* file, Image* image, std::string* error, SizeCheck accept_size = nullptr);
// The same from whatever `read_bytes` reads from `from`: up to `count`
// bytes, their count, 0 at the end, or a negated error. It may be asked for
// more than the file holds.
using ReadBytes = int64_t (*)(void* from, uint8_t* bytes, size_t count);
bool read(ReadBytes read_bytes, void* from, Image* image, std::string* error,
          SizeCheck accept_size = nullptr);

}  // namespace png
