// What the PNG files of every build share: the palette of an RGB picture,
// the checks of what the encoder is given and of indices, the writes
// through safe_file and the reads of files and streams; the encoder and
// the reader of a stream are each build's (png.cc, png_system.cc).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/safe_file.h"
#include "png_internal.h"
#include "present/png.h"

namespace png {
namespace internal {

// The bit depth for an indexed picture of `palette_size` colours.
int index_depth(int palette_size) {
  return palette_size <= 2 ? 1 : palette_size <= 4 ? 2 : palette_size <= 16 ? 4 : 8;
}

// One row of indices packed `depth` bits a pixel, the leftmost in the high bits.
void pack_row(const uint8_t* indices, int width, int depth, uint8_t* row) {
  if (depth == 8) {
    std::memcpy(row, indices, size_t(width));
    return;
  }
  if (depth == 4) {  // the common case, in a loop the compiler widens
    for (int x = 0; x + 1 < width; x += 2) *row++ = uint8_t(indices[x] << 4 | indices[x + 1]);
    if (width & 1) *row = uint8_t(indices[width - 1] << 4);
    return;
  }
  const int per_byte = 8 / depth;
  for (int x = 0; x < width; x += per_byte) {
    unsigned byte = 0;
    for (int k = 0; k < per_byte; ++k) byte = byte << depth | (x + k < width ? indices[x + k] : 0u);
    *row++ = uint8_t(byte);
  }
}

// The colours of an RGB picture as indices into a palette in the order they
// first appear; false when it has more than 256.
bool rgb_to_indices(const uint8_t* rgb, size_t pixels, uint8_t* indices, uint8_t (*palette)[3],
                    int* palette_size) {
  // An open-addressed table of colour -> index, kept at most half full.
  constexpr uint32_t kSlots = 512, kEmpty = 0xFFFFFFFFu;
  uint32_t keys[kSlots];
  uint8_t values[kSlots];
  std::fill(keys, keys + kSlots, kEmpty);
  int count = 0;
  uint32_t last = kEmpty;
  uint8_t last_index = 0;
  for (size_t p = 0; p < pixels; ++p, rgb += 3) {
    const uint32_t colour = uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
    if (colour != last) {
      uint32_t slot = (colour * 2654435761u) >> 23;
      while (keys[slot] != kEmpty && keys[slot] != colour) slot = (slot + 1) & (kSlots - 1);
      if (keys[slot] == kEmpty) {
        if (count == 256) return false;
        keys[slot] = colour;
        values[slot] = uint8_t(count);
        std::memcpy(palette[count], rgb, 3);
        ++count;
      }
      last = colour;
      last_index = values[slot];
    }
    indices[p] = last_index;
  }
  *palette_size = count;
  return true;
}

}  // namespace internal

using internal::rgb_to_indices;

namespace {

// Every build's encoder behind the same checks of what it is given.
bool encode_image(const uint8_t* pixels, int width, int height, const uint8_t (*palette)[3],
                  int palette_size, int level, std::vector<uint8_t>* out,
                  const char* comment = nullptr) {
  out->clear();
  if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > kMaxPixels) return false;
  if (palette && (palette_size < 1 || palette_size > 256)) return false;
  if (level < 0 || level > 9) return false;
  return internal::encode_image(pixels, width, height, palette, palette_size, level, out, comment);
}

bool indices_fit(const uint8_t* indices, int width, int height, const uint8_t (*palette)[3],
                 int palette_size) {
  if (!palette) return false;
  uint8_t highest = 0;
  for (size_t i = 0, n = size_t(width > 0 ? width : 0) * size_t(height > 0 ? height : 0); i < n;
       ++i)
    highest = std::max(highest, indices[i]);
  return highest < palette_size;
}

int64_t read_stream(void* from, uint8_t* bytes, size_t count) {
  std::FILE* file = static_cast<std::FILE*>(from);
  const size_t got = std::fread(bytes, 1, count, file);
  return got > 0 ? int64_t(got) : std::ferror(file) ? -EIO : 0;
}

}  // namespace

// The RGB picture's PNG: indexed when its colours allow.
bool encode_rgb(const uint8_t* rgb, int width, int height, std::vector<uint8_t>* out, int level) {
  out->clear();
  if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > kMaxPixels) return false;
  std::vector<uint8_t> indices(size_t(width) * size_t(height));
  uint8_t palette[256][3];
  int palette_size = 0;
  if (rgb_to_indices(rgb, indices.size(), indices.data(), palette, &palette_size))
    return encode_image(indices.data(), width, height, palette, palette_size, level, out);
  return encode_image(rgb, width, height, nullptr, 0, level, out);
}

bool encode_indexed(const uint8_t* indices, int width, int height, const uint8_t (*palette)[3],
                    int palette_size, std::vector<uint8_t>* out, int level) {
  out->clear();
  return indices_fit(indices, width, height, palette, palette_size) &&
         encode_image(indices, width, height, palette, palette_size, level, out);
}

bool encode_indexed_with_comment(const uint8_t* indices, int width, int height,
                                 const uint8_t (*palette)[3], int palette_size, const char* comment,
                                 std::vector<uint8_t>* out, int level) {
  out->clear();
  return indices_fit(indices, width, height, palette, palette_size) &&
         encode_image(indices, width, height, palette, palette_size, level, out, comment);
}

// Encoded in memory, then written through safe_file: a temporary file of
// its own beside `path`, renamed into place, so that a failed write leaves
// no partial file, never destroys an existing one, and never writes through
// a link planted at either name.
bool write_rgb(const char* path, const uint8_t* rgb, int width, int height, int level) {
  std::vector<uint8_t> bytes;
  return encode_rgb(rgb, width, height, &bytes, level) &&
         safe_file::write(path, bytes.data(), bytes.size());
}

bool write_indexed(const char* path, const uint8_t* indices, int width, int height,
                   const uint8_t (*palette)[3], int palette_size, int level) {
  std::vector<uint8_t> bytes;
  return encode_indexed(indices, width, height, palette, palette_size, &bytes, level) &&
         safe_file::write(path, bytes.data(), bytes.size());
}

bool read(const char* path, Image* image, std::string* error, SizeCheck accept_size) {
  std::string scratch;
  if (!error) error = &scratch;
  *image = Image{};
  FILE* file = std::fopen(path, "rb");
  if (!file) {
    *error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  const bool ok = read(file, image, error, accept_size);
  std::fclose(file);
  return ok;
}

bool read(std::FILE* file, Image* image, std::string* error, SizeCheck accept_size) {
  return read(read_stream, file, image, error, accept_size);
}

bool read(ReadBytes read_bytes, void* from, Image* image, std::string* error,
          SizeCheck accept_size) {
  std::string scratch;
  if (!error) error = &scratch;
  *image = Image{};
  return internal::read_image(read_bytes, from, image, error, accept_size);
}

}  // namespace png
