// Prints a digest of what the host-free Pi codec makes of pictures: for
// each file named (a folder stands for its files, in name order), the
// 16-colour decoder's result, lines and pixels (as the loader reads the
// file: in blocks, the processor's loop and the plain one), the
// 256-colour decoder's result and pixels, the 256-colour encoder's file of
// what it decoded, and the 16-colour encoder's file of the same pixels
// folded to 16 colours; with --generated, the same for pictures drawn
// here. Builds for different systems (Linux, and Windows under Wine) must
// print the same lines: scripts/windows.sh compares them.
// --skip N leaves out the first N bytes of the files named after it (a fuzz
// corpus's files begin with the bytes that choose the call).
//   codec_digest [--generated] [--skip N] [FILE|FOLDER]...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "pi/pi16.h"
#include "pi/pi256.h"
#include "pi/pi_encode.h"

namespace {

// FNV-1a, 64 bits: enough to tell two byte strings apart in a diff.
uint64_t digest(const uint8_t* bytes, size_t size) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ULL;
  return hash;
}
uint64_t digest(const std::vector<uint8_t>& bytes) { return digest(bytes.data(), bytes.size()); }
unsigned long long hex(uint64_t value) { return static_cast<unsigned long long>(value); }

// The decoder and both encoders may take this many pixels at most here, so
// that a run under Wine stays short.
constexpr uint64_t kMaxPixels = uint64_t(1) << 21;

// The 256-colour encoder's file of `picture`, and that file decoded again
// ("same" when it gives back the pixels).
void print_pi256_encoding(const Pi256Picture& picture) {
  std::vector<uint8_t> file;
  const int16_t result = pi256_encode(picture, &file);
  std::printf(" | pi256 %d %zu %016llx", result, file.size(), hex(digest(file)));
  if (result != Pi256Ok) return;
  Pi256Picture back;
  const int16_t again = pi256_decode(file.data(), file.size(), &back);
  std::printf(" %s", again == Pi256Ok && back.pixels == picture.pixels ? "same" : "DIFFERENT");
}

// The 16-colour encoder's file of the picture's pixels, each colour number
// taken modulo 16 and each palette component reduced to 4 bits.
void print_pi16_encoding(const Pi256Picture& picture) {
  PiPicture folded;
  folded.width = picture.width;
  folded.height = picture.height;
  folded.pixels.resize(picture.pixels.size());
  std::transform(picture.pixels.begin(), picture.pixels.end(), folded.pixels.begin(),
                 [](uint8_t colour) { return uint8_t(colour & 15); });
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) folded.palette[i][c] = uint8_t(picture.palette[i][c] >> 4);
  std::vector<uint8_t> file;
  const int16_t result = encode_pi(folded, &file);
  std::printf(" | pi16 %d %zu %016llx", result, file.size(), hex(digest(file)));
}

void print_encodings(const Pi256Picture& picture) {
  print_pi256_encoding(picture);
  if (picture.width >= kPiMinEncodeWidth && picture.width <= kPiMaxEncodeWidth)
    print_pi16_encoding(picture);
}

// The 16-colour decoder's reading of the file in blocks of `block_size`,
// the last one padded, a read past them failing (so that a decode that
// runs out of data ends): its result, the lines handed on, and the pixels
// and palette when the picture is small enough to keep.
void print_pi16_decoding(const std::vector<uint8_t>& bytes, size_t block_size, bool plain) {
  Pi16Source source;
  source.bytes = bytes.data();
  source.size = bytes.size();
  source.block_size = block_size;
  source.padded_size = (bytes.size() + block_size - 1) / block_size * block_size;
  source.end_fails = true;
  source.plain_decoder = plain;
  Pi16Picture header_only;
  const int16_t probe = pi16_decode(source, &header_only, false);
  const bool keep = probe != Pi16NotPi && probe != Pi16Unsupported &&
                    uint64_t(header_only.width) * header_only.height <= kMaxPixels;
  Pi16Picture picture;
  const int16_t result = keep ? pi16_decode(source, &picture) : probe;
  const Pi16Picture& shown = keep ? picture : header_only;
  std::printf(" | pi16 %zu%s %d %ux%u %d", block_size, plain ? " plain" : "", result, shown.width,
              shown.height, shown.lines);
  if (keep)
    std::printf(" %016llx %016llx", hex(digest(picture.pixels)),
                hex(digest(&picture.palette[0][0], sizeof picture.palette)));
}

void print_file(const std::string& name, size_t skip) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(name, error);
  std::vector<uint8_t> bytes(error ? 0 : size_t(size));
  std::ifstream in(name, std::ios::binary);
  if (error || !in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) {
    std::printf("%s unreadable\n", name.c_str());
    return;
  }
  bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(skip, bytes.size())));
  Pi256Picture picture;
  Pi256Decoding decoding;
  const int16_t result = pi256_decode(bytes.data(), bytes.size(), &picture, &decoding, kMaxPixels);
  std::printf("%s %zu %016llx", name.c_str(), bytes.size(), hex(digest(bytes)));
  for (const size_t block_size : {size_t(256), size_t(4096)})
    for (const bool plain : {false, true}) print_pi16_decoding(bytes, block_size, plain);
  std::printf(" | decode %d", result);
  if (result == Pi256Ok || result == Pi256DataCut) {
    std::printf(" %ux%u %zu %zu pixels %016llx palette %016llx", picture.width, picture.height,
                decoding.pixels_decoded, decoding.data_bits_used, hex(digest(picture.pixels)),
                hex(digest(&picture.palette[0][0], sizeof picture.palette)));
    // The encoders take comments without 0x1A and 0x00 only.
    picture.comment.clear();
    picture.dummy_comment.clear();
    if (result == Pi256Ok && picture.width >= 2) print_encodings(picture);
  }
  std::printf("\n");
}

// Pictures of the kinds that exercise different codes: noise, flat areas
// with specks, a dither, few colours, stripes, long runs of a gradient.
void print_generated() {
  const uint16_t widths[] = {8, 9, 16, 17, 63, 64, 100, 255, 639, 640, 641, 1279, 1280};
  std::mt19937 random(1993);
  for (uint16_t width : widths) {
    for (int kind = 0; kind < 6; ++kind) {
      Pi256Picture picture;
      picture.width = width;
      picture.height = uint16_t(1 + random() % (width < 64 ? 48 : 12));
      picture.pixels.resize(size_t(width) * picture.height);
      for (size_t i = 0; i < picture.pixels.size(); ++i) {
        const size_t x = i % width, y = i / width;
        uint32_t c = 0;
        switch (kind) {
          case 0: c = random(); break;
          case 1: c = random() % 300 ? 7 : random(); break;
          case 2: c = (x + y) % 2 ? x * 256 / width : x * 256 / width + 17; break;
          case 3: c = 200 + random() % 3; break;
          case 4: c = (x / 3 + y) * 37; break;
          case 5: c = x / 24 + y / 5; break;
        }
        picture.pixels[i] = uint8_t(c);
      }
      for (auto& entry : picture.palette)
        for (uint8_t& component : entry) component = uint8_t(random());
      std::printf("generated %ux%u kind %d pixels %016llx", width, picture.height, kind,
                  hex(digest(picture.pixels)));
      print_encodings(picture);
      std::printf("\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  size_t skip = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--generated") {
      print_generated();
      continue;
    }
    if (argument == "--skip" && i + 1 < argc) {
      skip = size_t(std::strtoul(argv[++i], nullptr, 10));
      continue;
    }
    std::error_code error;
    if (!std::filesystem::is_directory(argument, error)) {
      print_file(argument, skip);
      continue;
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(argument, error))
      if (entry.is_regular_file(error)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) print_file(argument + "/" + name, skip);
  }
  return 0;
}
