// The Pi loader's speed in WebAssembly: whole loads (open, block reads,
// header, palette, decoding, drawing into the VRAM model) of each file
// named, as bench/piload_bench times them natively. Prints one line of
// JSON per file: {"file":..., "loads":N, "us_per_load":T}.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "pc98/machine.h"
#include "piload/piload.h"

namespace {

alignas(16) uint8_t work_area[28672];

bool load_once(const char* path) {
  return load_pi_to_vram(path, work_area, sizeof work_area, 0, 0, 100, FlagSendPalette) == LoadOk;
}

}  // namespace

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  for (int i = 1; i < argc; ++i) {
    pc98::reset();
    const char* path = argv[i];
    bool ok = true;
    for (int warm = 0; warm < 5 && ok; ++warm) ok = load_once(path);
    if (!ok) {
      std::fprintf(stderr, "loader_bench: %s does not load\n", path);
      return 1;
    }
    // At least half a second of loads, then the mean.
    long loads = 0;
    const Clock::time_point start = Clock::now();
    Clock::duration spent{};
    while (spent < std::chrono::milliseconds(500)) {
      for (int k = 0; k < 10; ++k) load_once(path);
      loads += 10;
      spent = Clock::now() - start;
    }
    const double microseconds =
        std::chrono::duration<double, std::micro>(spent).count() / double(loads);
    std::printf("{\"file\":\"%s\",\"loads\":%ld,\"us_per_load\":%.2f}\n", path, loads,
                microseconds);
  }
  return 0;
}
