// Pi loader speed: one whole load (open, block reads, header, palette,
// decoding and drawing into the VRAM model) of files that the page cache
// holds, at the viewer's work area size. The real E004.PI, and three kinds
// of 640 x 400 picture written by the project's Pi encoder: dithered like a
// photo, flat-colour art and noise.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "pc98/machine.h"
#include "pi/pi_encode.h"
#include "piload/piload.h"

namespace {

// Pictures written for this run only, removed at the end.
std::vector<std::string>& temporary_files() {
  static std::vector<std::string> files;
  return files;
}

constexpr int kWidth = 640, kHeight = 400;

std::vector<uint8_t> dithered_photo() {
  static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  std::vector<uint8_t> p(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // A smooth landscape of light, levels 0-15 with ordered dithering.
      const double v = 7.5 + 3.5 * std::sin(x / 53.0) * std::cos(y / 41.0) +
                       3.0 * std::sin((x + 2 * y) / 97.0) + 0.9 * std::sin(x * y / 5000.0);
      int level = int(v + (bayer[y & 3][x & 3] + 0.5) / 16.0 - 0.5);
      p[size_t(y) * kWidth + size_t(x)] = uint8_t(level < 0 ? 0 : level > 15 ? 15 : level);
    }
  return p;
}

std::vector<uint8_t> flat_art() {
  std::vector<uint8_t> p(kWidth * kHeight, 1);
  auto disc = [&](int cx, int cy, int r, uint8_t colour, uint8_t outline) {
    for (int y = cy - r - 2; y <= cy + r + 2; ++y)
      for (int x = cx - r - 2; x <= cx + r + 2; ++x) {
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) continue;
        const double d = std::hypot(x - cx, y - cy);
        if (d <= r) p[size_t(y) * kWidth + size_t(x)] = colour;
        else if (d <= r + 2) p[size_t(y) * kWidth + size_t(x)] = outline;
      }
  };
  for (int y = 250; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) p[size_t(y) * kWidth + size_t(x)] = y < 253 ? 0 : 6;
  disc(200, 180, 110, 12, 0);
  disc(200, 150, 40, 15, 0);
  disc(420, 200, 90, 10, 0);
  disc(520, 90, 50, 14, 0);
  disc(330, 300, 60, 3, 0);
  return p;
}

std::vector<uint8_t> noise() {
  std::vector<uint8_t> p(kWidth * kHeight);
  uint32_t state = 12345;
  for (auto& c : p) {
    state = state * 1103515245u + 12345u;
    c = uint8_t((state >> 16) & 15);
  }
  return p;
}

// The pictures are written into PILOAD_BENCH_PICTURES, else the temporary
// directory. A picture already in PILOAD_BENCH_PICTURES is loaded as it is,
// so that two builds being compared load the same files whatever their
// encoders write.
std::string write_picture(const char* name, const std::vector<uint8_t>& pixels) {
  const char* kept = std::getenv("PILOAD_BENCH_PICTURES");
  const bool keep = kept && *kept;
  const std::string path =
      (keep ? std::string(kept) : std::filesystem::temp_directory_path().string()) +
      "/piload_bench_" + name + (keep ? "" : "_" + std::to_string(getpid())) + ".PI";
  if (keep && std::filesystem::exists(path)) return path;
  PiPicture picture;
  picture.width = kWidth;
  picture.height = kHeight;
  picture.pixels = pixels;
  for (int k = 0; k < 16; ++k)
    for (int c = 0; c < 3; ++c) picture.palette[k][c] = uint8_t(k);
  std::vector<uint8_t> file;
  if (encode_pi(picture, &file) != PiEncodeOk) return "";
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return "";
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  if (std::fclose(out) != 0 || !written) return "";
  if (!keep) temporary_files().push_back(path);
  return path;
}

alignas(16) uint8_t work_area[28672];

void run_loads(benchmark::State& state, const std::string& path) {
  pc98::reset();
  const auto size = std::filesystem::file_size(path);
  for (auto _ : state) {
    const int16_t result =
        load_pi_to_vram(path.c_str(), work_area, sizeof work_area, 0, 0, 100, FlagSendPalette);
    if (result != LoadOk) {
      state.SkipWithError(load_result_text(result));
      break;
    }
    benchmark::DoNotOptimize(pc98::machine.planes[0][0][0]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
  state.counters["file_bytes"] = double(size);
}

void BM_LoadE004(benchmark::State& state) { run_loads(state, MEKTO_CORPUS_DIR "/E004.PI"); }
BENCHMARK(BM_LoadE004)->Unit(benchmark::kMicrosecond);

void BM_Load640x400Dithered(benchmark::State& state) {
  static const std::string path = write_picture("dithered", dithered_photo());
  run_loads(state, path);
}
BENCHMARK(BM_Load640x400Dithered)->Unit(benchmark::kMicrosecond);

void BM_Load640x400Flat(benchmark::State& state) {
  static const std::string path = write_picture("flat", flat_art());
  run_loads(state, path);
}
BENCHMARK(BM_Load640x400Flat)->Unit(benchmark::kMicrosecond);

void BM_Load640x400Noise(benchmark::State& state) {
  static const std::string path = write_picture("noise", noise());
  run_loads(state, path);
}
BENCHMARK(BM_Load640x400Noise)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const std::string& path : temporary_files()) std::remove(path.c_str());
  return 0;
}
