// The Pi loader's speed in WebAssembly: whole loads (open, block reads,
// header, palette, decoding, drawing into the VRAM model) of each file
// named (absolute paths), as bench/piload_bench times them natively. The files are read
// from the in-memory file system, as the page's program reads its folder:
// each is copied there from the host first (node's file system mounted at
// /host). Prints one line of JSON per file:
// {"file":..., "loads":N, "us_per_load":T}.
#include <emscripten.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pc98/machine.h"
#include "piload/piload.h"

namespace {

alignas(16) uint8_t work_area[28672];

bool load_once(const char* path) {
  return load_pi_to_vram(path, work_area, sizeof work_area, 0, 0, 100, FlagSendPalette) == LoadOk;
}

// The host's file `path` (absolute) as /N.PI in memory; false when it
// cannot be read.
bool copy_into_memory(const char* path, int n, std::string* copy) {
  if (path[0] != '/') return false;
  const std::string host = std::string("/host") + path;
  std::FILE* in = std::fopen(host.c_str(), "rb");
  if (!in) return false;
  std::vector<char> bytes;
  char chunk[65536];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(in);
  *copy = "/" + std::to_string(n) + ".PI";
  std::FILE* out = std::fopen(copy->c_str(), "wb");
  const bool written = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return out && std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  EM_ASM({
    FS.mkdir('/host');
    FS.mount(NODEFS, {root : '/'}, '/host');
  });
  using Clock = std::chrono::steady_clock;
  for (int i = 1; i < argc; ++i) {
    pc98::reset();
    std::string copy;
    bool ok = copy_into_memory(argv[i], i, &copy);
    for (int warm = 0; warm < 5 && ok; ++warm) ok = load_once(copy.c_str());
    if (!ok) {
      std::fprintf(stderr, "loader_bench: %s does not load\n", argv[i]);
      return 1;
    }
    // At least half a second of loads, then the mean.
    long loads = 0;
    const Clock::time_point start = Clock::now();
    Clock::duration spent{};
    while (spent < std::chrono::milliseconds(500)) {
      for (int k = 0; k < 10; ++k) load_once(copy.c_str());
      loads += 10;
      spent = Clock::now() - start;
    }
    const double microseconds =
        std::chrono::duration<double, std::micro>(spent).count() / double(loads);
    std::printf("{\"file\":\"%s\",\"loads\":%ld,\"us_per_load\":%.2f}\n", argv[i], loads,
                microseconds);
  }
  return 0;
}
