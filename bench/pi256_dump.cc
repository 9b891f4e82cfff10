// What the 256-colour decoder returns, one line per decode, for comparing
// two builds of it: the result, the pixels decoded, the data bits used and
// a digest of the picture and palette.
//
//   pi256_dump FILE...          each file decoded whole, then cut at a few
//                               lengths and with a small pixel limit
//   pi256_dump --random COUNT SEED
//                               COUNT files from the encoder (random
//                               pictures of several kinds and sizes), each
//                               whole, cut, and with bits flipped
//
// Lines read "NAME VARIANT result R pixels P bits B digest D".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pi/pi256.h"

namespace {

uint64_t digest(const Pi256Picture& picture) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](uint8_t byte) { h = (h ^ byte) * 1099511628211ull; };
  for (uint8_t p : picture.pixels) mix(p);
  for (int k = 0; k < 256; ++k)
    for (int c = 0; c < 3; ++c) mix(picture.palette[k][c]);
  mix(uint8_t(picture.width)), mix(uint8_t(picture.width >> 8));
  mix(uint8_t(picture.height)), mix(uint8_t(picture.height >> 8));
  return h;
}

void dump(const std::string& name, const char* variant, const std::vector<uint8_t>& file,
          uint64_t max_pixels = kPi256MaxPixels) {
  Pi256Picture picture;
  Pi256Decoding decoding;
  const int16_t result = pi256_decode(file.data(), file.size(), &picture, &decoding, max_pixels);
  std::printf(
      "%s %s result %d pixels %zu bits %zu digest %016llx\n", name.c_str(), variant, result,
      decoding.pixels_decoded, decoding.data_bits_used,
      (unsigned long long)(result == Pi256Ok || result == Pi256DataCut ? digest(picture) : 0));
}

void dump_variants(const std::string& name, const std::vector<uint8_t>& file, uint32_t* state) {
  dump(name, "whole", file);
  dump(name, "limit", file, 1 << 12);
  for (int cut = 1; cut <= 3; ++cut) {
    std::vector<uint8_t> part(file.begin(), file.begin() + long(file.size() * size_t(cut) / 4));
    dump(name, cut == 1 ? "cut1" : cut == 2 ? "cut2" : "cut3", part);
  }
  std::vector<uint8_t> flipped = file;
  for (int n = 0; n < 4 && !flipped.empty(); ++n) {
    *state = *state * 1103515245u + 12345u;
    const size_t at = (*state >> 8) % flipped.size();
    flipped[at] ^= uint8_t(1u << (*state & 7));
  }
  dump(name, "flipped", flipped);
}

std::vector<uint8_t> random_picture(int kind, int w, int h, uint32_t* state) {
  auto next = [&] { return *state = *state * 1103515245u + 12345u, *state >> 8; };
  std::vector<uint8_t> p(size_t(w) * size_t(h));
  const unsigned colours = kind == 0 ? 256 : kind == 1 ? 2 + next() % 15 : kind == 2 ? 40 : 256;
  for (size_t i = 0; i < p.size(); ++i) {
    if (kind == 3) {  // gradients with a little noise
      const size_t x = i % size_t(w), y = i / size_t(w);
      p[i] = uint8_t((x + 2 * y) / 3 + (next() % 4 == 0 ? next() % 3 : 0));
    } else if (kind == 2 && i >= size_t(w) && next() % 3) {  // repeats of the line above
      p[i] = p[i - size_t(w) + (next() % 2)];
    } else {
      p[i] = uint8_t(next() % colours);
    }
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t state = 1;
  if (argc == 4 && std::strcmp(argv[1], "--random") == 0) {
    const long count = std::strtol(argv[2], nullptr, 10);
    state = uint32_t(std::strtoul(argv[3], nullptr, 10));
    for (long n = 0; n < count; ++n) {
      state = state * 1103515245u + 12345u;
      const int kind = int((state >> 8) % 4);
      state = state * 1103515245u + 12345u;
      const int w = 2 + int((state >> 8) % 700);
      state = state * 1103515245u + 12345u;
      const int h = 1 + int((state >> 8) % 200);
      Pi256Picture picture;
      picture.width = uint16_t(w);
      picture.height = uint16_t(h);
      picture.pixels = random_picture(kind, w, h, &state);
      std::vector<uint8_t> file;
      if (pi256_encode(picture, &file) != Pi256Ok) return 2;
      dump_variants("random" + std::to_string(n), file, &state);
    }
    return 0;
  }
  for (int a = 1; a < argc; ++a) {
    FILE* in = std::fopen(argv[a], "rb");
    if (!in) return 2;
    std::vector<uint8_t> file;
    uint8_t block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0)
      file.insert(file.end(), block, block + n);
    std::fclose(in);
    const char* slash = std::strrchr(argv[a], '/');
    dump_variants(slash ? slash + 1 : argv[a], file, &state);
  }
  return 0;
}
