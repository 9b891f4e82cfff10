// 256-colour decoder speed beside the 16-colour loader's, per pixel: a
// 640 x 400 noise picture and a dithered one of each kind, written by the
// project's encoders. The 256-colour file is decoded from memory into
// colour numbers; the 16-colour file is loaded whole (file reads, decoding
// and drawing into the VRAM model), as the viewer loads it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "pc98/machine.h"
#include "pi/pi256.h"
#include "pi/pi_encode.h"
#include "piload/piload.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"

namespace {

// Makes a noise and a dithered picture at 256 and at 16 colours, encodes each once, then times
// reading the result back over and over. Each benchmark keeps its input in a static and hands it
// to run_decodes or run_loads, whose loop is the timed part. Both count one item per pixel, so the
// items-per-second figures compare directly across the two formats.
constexpr int kWidth = 640, kHeight = 400;

// A smooth landscape of light in `levels` levels, ordered dithering.
std::vector<uint8_t> dithered(int levels) {
  static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  std::vector<uint8_t> p(size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // The wave amplitudes add up to 0.49, so v stays within 0.01 to 0.99.
      const double v = 0.5 + 0.23 * std::sin(x / 53.0) * std::cos(y / 41.0) +
                       0.2 * std::sin((x + 2 * y) / 97.0) + 0.06 * std::sin(x * y / 5000.0);
      // The matrix cell shifts the value by just under half a level either way before int() cuts
      // it. With 16 levels and v = 0.48 the value is 7.2: cells 0 to 4 give 6, cells 5 to 15 give
      // 7.
      int level = int(v * (levels - 1) + (bayer[y & 3][x & 3] + 0.5) / 16.0 - 0.5);
      p[size_t(y) * kWidth + size_t(x)] = uint8_t(level < 0         ? 0
                                                  : level >= levels ? levels - 1
                                                                    : level);
    }
  return p;
}

std::vector<uint8_t> noise(int colours) {
  std::vector<uint8_t> p(size_t(kWidth) * kHeight);
  uint32_t state = 12345;
  for (auto& c : p) {
    // The fixed seed gives the same picture on every run. The colour comes from bit 16 up because
    // the low bits of such a generator repeat after short cycles.
    state = state * 1103515245u + 12345u;
    c = uint8_t((state >> 16) % unsigned(colours));
  }
  return p;
}

std::vector<uint8_t> file_256(const std::vector<uint8_t>& pixels) {
  Pi256Picture picture;
  picture.width = kWidth;
  picture.height = kHeight;
  picture.pixels = pixels;
  for (int k = 0; k < 256; ++k)
    for (int c = 0; c < 3; ++c) picture.palette[k][c] = uint8_t(k);
  std::vector<uint8_t> file;
  pi256_encode(picture, &file);
  return file;
}

void run_decodes(benchmark::State& state, const std::vector<uint8_t>& file) {
  Pi256Picture picture;
  for (auto _ : state) {
    const int16_t result = pi256_decode(file.data(), file.size(), &picture);
    if (result != Pi256Ok) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError(pi256_result_text(result));
      break;
    }
    benchmark::DoNotOptimize(picture.pixels.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
  state.counters["file_bytes"] = double(file.size());
}

void BM_Decode256Noise(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count; the
  // static keeps encoding to the first call.
  static const std::vector<uint8_t> file = file_256(noise(256));
  run_decodes(state, file);
}
BENCHMARK(BM_Decode256Noise)->Unit(benchmark::kMicrosecond);

void BM_Decode256Dithered(benchmark::State& state) {
  static const std::vector<uint8_t> file = file_256(dithered(256));
  run_decodes(state, file);
}
BENCHMARK(BM_Decode256Dithered)->Unit(benchmark::kMicrosecond);

// The 16-colour pictures, loaded from files of a folder removed at the end.
std::string file_16(const char* name, const std::vector<uint8_t>& pixels) {
  // Static, so the folder outlives this call and both pictures share it.
  static const test_support::ScratchDir folder("pi256_bench");
  PiPicture picture;
  picture.width = kWidth;
  picture.height = kHeight;
  picture.pixels = pixels;
  std::vector<uint8_t> file;
  if (encode_pi(picture, &file) != PiEncodeOk) return "";
  const std::string path = folder.file(std::string(name) + ".PI");
  test_support::write_file(path, file);
  return path;
}

// Same size, alignment and load arguments as in piload_bench.cc, so the timings can be set side by
// side.
alignas(16) uint8_t work_area[28672];

void run_loads(benchmark::State& state, const std::string& path) {
  // Done once, outside the timing: later loads draw over the picture already there.
  pc98::reset();
  for (auto _ : state) {
    const int16_t result =
        load_pi_to_vram(path.c_str(), work_area, sizeof work_area, 0, 0, 100, FlagSendPalette);
    if (result != LoadOk) {
      state.SkipWithError(load_result_text(result));
      break;
    }
    benchmark::DoNotOptimize(pc98::machine.planes[0][0][0]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
  state.counters["file_bytes"] = double(std::filesystem::file_size(path));
}

void BM_Load16Noise(benchmark::State& state) {
  // Same seed as the 256-colour noise, so each pixel here is the low four bits of its counterpart
  // there.
  static const std::string path = file_16("noise", noise(16));
  run_loads(state, path);
}
BENCHMARK(BM_Load16Noise)->Unit(benchmark::kMicrosecond);

void BM_Load16Dithered(benchmark::State& state) {
  static const std::string path = file_16("dithered", dithered(16));
  run_loads(state, path);
}
BENCHMARK(BM_Load16Dithered)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
