// Directory search speed: find_first and every find_next over a folder of
// 1,000 picture names (the folder's entries are in the kernel's cache, as
// in a batch conversion), and over one where nothing matches.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "dos/dos.h"

namespace {

// A folder of `count` small files named like a batch of pictures, removed at the end.
struct PictureFolder {
  explicit PictureFolder(int count) {
    std::string templ =
        (std::filesystem::temp_directory_path() / "mekto-search-bench-XXXXXX").string();
    path = ::mkdtemp(templ.data());
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/P%04d.GRA", i);
      std::FILE* file = std::fopen((path + name).c_str(), "wb");
      std::fputs("GRA", file);
      std::fclose(file);
    }
  }
  ~PictureFolder() { std::filesystem::remove_all(path); }
  std::string path;
};

void search_all(benchmark::State& state, const char* pattern_name) {
  static PictureFolder folder(1000);
  const std::string pattern = folder.path + "/" + pattern_name;
  dos::FindData area;
  dos::set_transfer_address(&area);
  int found = 0;
  for (auto _ : state) {
    found = 0;
    for (int16_t result = dos::find_first(pattern.c_str(), 0); result == dos::kOk;
         result = dos::find_next())
      ++found;
    benchmark::DoNotOptimize(area);
  }
  state.counters["found"] = found;
}

void BM_SearchThousandNames(benchmark::State& state) { search_all(state, "*.GRA"); }
void BM_SearchNothingMatches(benchmark::State& state) { search_all(state, "*.PI"); }

}  // namespace

BENCHMARK(BM_SearchThousandNames)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchNothingMatches)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
