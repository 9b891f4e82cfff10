// Console speed: the progress lines of a conversion of 1,000 files (" NAME
// -> NAME : ooo... Over!", one print per mark, as the converter prints
// them) through the console and the machine's text screen to standard
// output, which is /dev/null here, in both console modes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "dos/console.h"
#include "pc98/machine.h"

namespace {

constexpr int kFiles = 1000;
constexpr int kMarksPerFile = 20;  // 20-60 KB files in 2 KB chunks: 10-30 marks

char input_names[kFiles][16], output_names[kFiles][16];

void print_progress_lines() {
  for (int file = 0; file < kFiles; ++file) {
    console::print(" %-12s -> %-11s : o", input_names[file], output_names[file]);
    for (int mark = 1; mark < kMarksPerFile; ++mark) console::print("%c", 'o');
    console::print(" Over!\n");
  }
  console::flush();
}

// Arg 0: sjis, 1: utf8.
void BM_ProgressLinesOf1000Files(benchmark::State& state) {
  const int saved_stdout = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);
  for (int file = 0; file < kFiles; ++file) {
    std::snprintf(input_names[file], sizeof input_names[file], "P%04d.GRA", file);
    std::snprintf(output_names[file], sizeof output_names[file], "P%04d.PI", file);
  }
  console::set_mode(state.range(0) == 0 ? console::Mode::Sjis : console::Mode::Utf8);
  pc98::reset();
  for (auto _ : state) print_progress_lines();
  ::dup2(saved_stdout, STDOUT_FILENO);
  ::close(null);
  ::close(saved_stdout);
  state.SetLabel(state.range(0) == 0 ? "sjis" : "utf8");
}
BENCHMARK(BM_ProgressLinesOf1000Files)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
