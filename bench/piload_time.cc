// Pi loader speed without Google Benchmark, for a build that has none (the
// Windows one, run under Wine) beside the Linux one: the same whole loads
// as piload_bench (open, block reads, header, palette, decoding and drawing
// into the VRAM model, at the viewer's work area size) of each file named.
// After one load that is not timed, ROUNDS rounds of LOADS loads each; the
// median of the rounds' time per load. With -m, the file's bytes are read
// once and each load reads them from memory (load_pi_bytes_to_vram): the
// decoding and drawing without the system's file calls.
//
//   piload_time [-m] [-r ROUNDS] [-n LOADS] FILE...   (defaults: 15 rounds of 200)
//
// Lines read "FILE MICROSECONDS".
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "pc98/machine.h"
#include "piload/piload.h"

namespace {

alignas(16) uint8_t work_area[28672];

bool from_memory = false;
std::vector<uint8_t> bytes;  // the file's, with -m

int16_t load(const char* path) {
  if (from_memory)
    return load_pi_bytes_to_vram(bytes.data(), bytes.size(), work_area, sizeof work_area, 0, 0, 100,
                                 FlagSendPalette);
  return load_pi_to_vram(path, work_area, sizeof work_area, 0, 0, 100, FlagSendPalette);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15, loads = 200, first = 1;
  for (; first < argc; ++first) {
    if (std::strcmp(argv[first], "-m") == 0) {
      from_memory = true;
    } else if (std::strcmp(argv[first], "-r") == 0 && first + 1 < argc) {
      rounds = std::atoi(argv[++first]);
    } else if (std::strcmp(argv[first], "-n") == 0 && first + 1 < argc) {
      loads = std::atoi(argv[++first]);
    } else {
      break;
    }
  }
  if (first >= argc || rounds < 1 || loads < 1) {
    std::fprintf(stderr, "usage: piload_time [-m] [-r ROUNDS] [-n LOADS] FILE...\n");
    return 2;
  }
  pc98::reset();
  for (int i = first; i < argc; ++i) {
    if (from_memory) {
      std::ifstream in(argv[i], std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (const int16_t result = load(argv[i]); result != LoadOk) {
      std::fprintf(stderr, "%s: %s\n", argv[i], load_result_text(result));
      return 1;
    }
    std::vector<double> per_load;
    for (int round = 0; round < rounds; ++round) {
      const auto start = std::chrono::steady_clock::now();
      for (int k = 0; k < loads; ++k) load(argv[i]);
      const std::chrono::duration<double, std::micro> took =
          std::chrono::steady_clock::now() - start;
      per_load.push_back(took.count() / loads);
    }
    std::sort(per_load.begin(), per_load.end());
    std::printf("%s %.1f\n", argv[i], per_load[per_load.size() / 2]);
  }
  return 0;
}
