// PNG files through the operating system's own codec, on a host that has
// one and no libpng of ours: Windows' Imaging Component (win32/system_png.cc).
// The presenters' PNG code (present/png_system.cc) chooses the depth and
// the palette and reads the file's chunks itself; this is only the
// system's encoding and decoding of the pixels. Only the Windows host
// implements it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host::system_png {

// A picture to encode: rows of `stride` bytes, either palette indices
// packed `bits` (1, 2, 4 or 8) a pixel with the leftmost in the high bits,
// or (`bits` 24) R, G, B bytes a pixel.
struct Picture {
  int width = 0;
  int height = 0;
  int bits = 8;
  const uint8_t* rows = nullptr;
  size_t stride = 0;
  const uint8_t (*palette)[3] = nullptr;  // when indexed
  int palette_size = 0;
};
// The PNG file's bytes into `out`; false (and `out` empty) when the codec
// refuses or fails.
bool encode(const Picture& picture, std::vector<uint8_t>* out);

// How a decoded picture's pixels are laid out, as the codec gives them:
// grey and indexed rows packed at their depth (the leftmost pixel in the
// high bits); 16-bit channels as little-endian pairs.
enum class Layout : uint8_t {
  kGrey1,
  kGrey2,
  kGrey4,
  kGrey8,
  kGrey16,
  kIndexed1,
  kIndexed2,
  kIndexed4,
  kIndexed8,
  kBgr8,    // B, G, R
  kBgra8,   // B, G, R, A
  kRgb16,   // R, G, B
  kRgba16,  // R, G, B, A
};
struct Decoded {
  int width = 0;
  int height = 0;
  Layout layout = Layout::kBgra8;
  size_t stride = 0;
  std::vector<uint8_t> pixels;  // height * stride
  // The indexed layouts' colours as the codec gives them: A, R, G, B from
  // the high byte down.
  std::vector<uint32_t> palette;
};
// The picture of the PNG file `bytes`; false with the codec's reason in
// `error` when it cannot decode it. A layout the codec has of its own is
// converted to kBgra8.
bool decode(const uint8_t* bytes, size_t size, Decoded* decoded, std::string* error);

}  // namespace host::system_png
