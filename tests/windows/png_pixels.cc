// What a PNG file shows, as the libpng build reads it: one line a file
// with its size, whether it is indexed (and its palette and indices), and
// digests of its RGB pixels and alpha. compare_pitool.sh and
// compare_mekto.sh compare the PNG files of the Windows programs with the
// Linux ones' by these lines, the files' bytes being the codecs' own.
//   png_pixels FILE...
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "present/png.h"

namespace {

// FNV-1a, 64 bits.
uint64_t digest(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3ull;
  return hash;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    png::Image image;
    std::string error;
    if (!png::read(argv[i], &image, &error)) {
      std::printf("%s: %s\n", argv[i], error.c_str());
      status = 1;
      continue;
    }
    std::printf("%s: %dx%d rgb %016llx", argv[i], image.width, image.height,
                static_cast<unsigned long long>(digest(image.rgb)));
    if (image.indexed)
      std::printf(" indexed %zu palette %016llx indices %016llx", image.palette.size() / 3,
                  static_cast<unsigned long long>(digest(image.palette)),
                  static_cast<unsigned long long>(digest(image.indices)));
    if (!image.alpha.empty())
      std::printf(" alpha %016llx", static_cast<unsigned long long>(digest(image.alpha)));
    std::printf("\n");
  }
  return status;
}
