// Viewer speed: mode D of the real program over 1,000 full-screen pictures
// with keys on standard input and no presenter; one show_pi_file in the
// process alone; one frame of the screen with and without the text layer;
// and, under Xvfb, the time from a key reaching the window
// to the next picture presented in it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dos/console.h"
#include "pc98/font.h"
#include "pc98/machine.h"
#include "pc98/text_screen.h"
#include "pi/pi_encode.h"
#include "piload/piload.h"
#include "screen/screen.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A 640 x 400 picture of real content: the corpus picture (480 x 288)
// repeated mirrored over the whole screen, `variant` shifting it so that
// consecutive pictures differ. Coded by the Pi encoder.
std::vector<uint8_t> full_screen_picture(int variant) {
  static uint8_t work_area[kViewerWorkAreaSize];
  static uint8_t indices[pc98::kScreenWidth * pc98::kScreenHeight];
  pc98::reset();
  const std::string corpus = std::string(MEKTO_CORPUS_DIR) + "/E004.PI";
  const int16_t loaded =
      load_pi_to_vram(corpus.c_str(), work_area, sizeof work_area, 0, 0, 100, FlagSendPalette);
  if (loaded != LoadOk) return {};
  pc98::render_indices(indices);
  auto mirror = [](int v, int size) {
    v %= 2 * size;
    return v < size ? v : 2 * size - 1 - v;
  };
  PiPicture picture;
  picture.width = 640;
  picture.height = 400;
  picture.pixels.resize(640 * 400);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x)
      picture.pixels[y * 640 + x] = indices[mirror(y, 288) * 640 + mirror(x + variant * 16, 480)];
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) picture.palette[i][c] = current_work_area->palette[i][c];
  picture.comment = "bench";
  std::vector<uint8_t> bytes;
  if (encode_pi(picture, &bytes) != PiEncodeOk) return {};
  return bytes;
}

bool write_pictures(const fs::path& dir, int count, int variants) {
  std::vector<std::vector<uint8_t>> pictures;
  for (int v = 0; v < variants; ++v) {
    pictures.push_back(full_screen_picture(v));
    if (pictures.back().empty()) return false;
  }
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "P%04d.PI", i);
    std::FILE* file = std::fopen((dir / name).c_str(), "wb");
    if (!file) return false;
    const auto& bytes = pictures[i % variants];
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    if (std::fclose(file) != 0) return false;
  }
  return true;
}

void BM_ModeDShowsPictures(benchmark::State& state) {
  const int count = int(state.range(0));
  const test_support::ScratchDir scratch("mekto_screen_bench_mode_d");
  const fs::path dir = scratch.path();
  if (!write_pictures(dir, count, 1)) {
    state.SkipWithError("cannot make the pictures");
    return;
  }
  e2e::ProgramOptions options;
  options.args = {"/D", "*.PI"};
  options.env = {"MEKTO_SCREEN=none", "MEKTO_CONSOLE=sjis"};
  options.stdin_data = std::string(size_t(count), 'x');
  options.cwd = dir.string();
  options.timeout_seconds = 600;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const e2e::ProgramResult run = e2e::run_program(MEKTO_BIN, options);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (run.exit_code != 0) {
      state.SkipWithError("mekto failed");
      break;
    }
    state.SetIterationTime(elapsed);
    seconds += elapsed;
  }
  state.counters["ms_per_picture"] =
      benchmark::Counter(seconds * 1000.0 / count, benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
BENCHMARK(BM_ModeDShowsPictures)
    ->Arg(1000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void discard(const char*, unsigned) {}

void BM_ShowPiFile(benchmark::State& state) {
  const test_support::ScratchDir scratch("mekto_screen_bench_show");
  const fs::path dir = scratch.path();
  if (!write_pictures(dir, 1, 1)) {
    state.SkipWithError("cannot make the picture");
    return;
  }
  const std::string path = (dir / "P0000.PI").string();
  console::console_hooks.output_sink = discard;
  pc98::reset();
  for (auto _ : state) show_pi_file(path.c_str(), 100);
  console::console_hooks = console::ConsoleHooks{};
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ShowPiFile)->Unit(benchmark::kMicrosecond);

// One frame of the screen: the graphic page through the palette alone
// (range 0), or composed with a text screen whose every row is full of
// Shift-JIS text (range 1); the difference is what the text layer costs.
void BM_ScreenFrame(benchmark::State& state) {
  const bool with_text = state.range(0) == 1;
  std::string error;
  if (with_text && !font::load(font::kDefaultPath, &error)) {
    state.SkipWithError(("no font: " + error).c_str());
    return;
  }
  pc98::reset();
  for (uint32_t i = 0; i < pc98::kPlaneBytes; ++i)
    pc98::machine.planes[0][i % 4][i] = uint8_t(i * 37);
  // 24 rows of the question's text, a full-width character in every cell
  // pair, and a last row of ASCII.
  for (int row = 0; row < 24; ++row)
    for (int pair = 0; pair < 40; ++pair)
      for (char c : std::string("\x82\xf0")) pc98::text_feed(uint8_t(c));
  for (int column = 0; column < 79; ++column) pc98::text_feed(uint8_t('A' + column % 26));
  static uint8_t rgb[pc98::kScreenWidth * pc98::kScreenHeight * 3];
  for (auto _ : state) {
    if (with_text) pc98::render_screen_rgb(rgb);
    else pc98::render_rgb(rgb);
    benchmark::DoNotOptimize(rgb);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ScreenFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

std::string tool_path(const std::string& tool) {
  auto [code, out] = e2e::run_command("command -v " + tool);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return code == 0 ? out : "";
}

int count_lines(const std::string& text) { return int(std::count(text.begin(), text.end(), '\n')); }

// Keys typed into the window one at a time, each after the picture before
// it was presented; the window presenter logs each key's latency. `program`
// runs with `args` in a folder of pictures, its window of `window_class`,
// and `key` moves on to the next picture.
void window_key_latency(benchmark::State& state, const std::string& program,
                        const std::vector<std::string>& args, const std::string& window_class,
                        const std::string& key) {
  const int keys = int(state.range(0));
  if (tool_path("Xvfb").empty() || tool_path("xdotool").empty()) {
    state.SkipWithError("needs Xvfb and xdotool");
    return;
  }
  const test_support::ScratchDir scratch("mekto_screen_bench_window");
  const fs::path dir = scratch.path();
  if (!write_pictures(dir, keys + 1, 1)) {
    state.SkipWithError("cannot make the pictures");
    return;
  }
  std::vector<double> latencies_ms;      // key event in the window to picture presented
  std::vector<double> sent_to_shown_ms;  // xdotool started to picture presented
  for (auto _ : state) {
    e2e::ProgramOptions server_options;
    server_options.args = {"-displayfd",   "1",         "-screen", "0",
                           "1280x1024x24", "-nolisten", "tcp",     "-noreset"};
    server_options.timeout_seconds = 600;
    e2e::Program server(tool_path("Xvfb"), server_options);
    std::string display;
    for (int i = 0; i < 400 && display.empty(); ++i) {
      const std::string out = server.output_so_far();
      if (out.find('\n') != std::string::npos) display = ":" + out.substr(0, out.find('\n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (display.empty()) {
      state.SkipWithError("Xvfb did not start");
      break;
    }
    const std::string log = (dir / "latency.log").string();
    e2e::ProgramOptions options;
    options.args = args;
    options.env = {"MEKTO_SCREEN=window", "MEKTO_CONSOLE=sjis", "DISPLAY=" + display,
                   "MEKTO_WINDOW_LATENCY=" + log,
                   "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
    options.cwd = dir.string();
    options.timeout_seconds = 600;
    e2e::Program mekto(program, options);
    const std::string xdotool = "DISPLAY=" + display + " xdotool ";
    std::string window;
    for (int i = 0; i < 400 && window.empty(); ++i) {
      auto [code, out] =
          e2e::run_command(xdotool + "search --onlyvisible --class '^" + window_class + "$'");
      if (code == 0 && !out.empty()) window = out.substr(0, out.find('\n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (window.empty()) {
      state.SkipWithError("no window");
      break;
    }
    e2e::run_command(xdotool + "windowfocus --sync " + window);
    // The monotonic clock is the same in every process: the time before
    // xdotool starts (so its own start-up counts too, an upper bound)
    // against the time the picture was presented.
    std::vector<long long> sent_us;
    for (int k = 1; k <= keys; ++k) {
      sent_us.push_back(
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
              .count());
      e2e::run_command(xdotool + "key " + key);
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      while (count_lines(e2e::read_whole_file(log)) < k && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    e2e::run_command(xdotool + "key Escape");
    mekto.finish();
    std::FILE* file = std::fopen(log.c_str(), "r");
    long long inside_us, presented_us;
    for (size_t k = 0; file && std::fscanf(file, "%lld %lld", &inside_us, &presented_us) == 2;
         ++k) {
      latencies_ms.push_back(double(inside_us) / 1000.0);
      if (k < sent_us.size())
        sent_to_shown_ms.push_back(double(presented_us - sent_us[k]) / 1000.0);
    }
    if (file) std::fclose(file);
  }
  if (latencies_ms.empty()) return;
  std::sort(latencies_ms.begin(), latencies_ms.end());
  state.counters["keys"] = double(latencies_ms.size());
  state.counters["median_ms"] = latencies_ms[latencies_ms.size() / 2];
  state.counters["p95_ms"] = latencies_ms[latencies_ms.size() * 95 / 100];
  state.counters["max_ms"] = latencies_ms.back();
  if (!sent_to_shown_ms.empty()) {
    std::sort(sent_to_shown_ms.begin(), sent_to_shown_ms.end());
    state.counters["sent_median_ms"] = sent_to_shown_ms[sent_to_shown_ms.size() / 2];
    state.counters["sent_p95_ms"] = sent_to_shown_ms[sent_to_shown_ms.size() * 95 / 100];
    state.counters["sent_max_ms"] = sent_to_shown_ms.back();
  }
}
void BM_WindowKeyToPicture(benchmark::State& state) {
  window_key_latency(state, MEKTO_BIN, {"/D", "*.PI"}, "mekto", "x");
}
BENCHMARK(BM_WindowKeyToPicture)
    ->Arg(100)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

#ifdef PITOOL_BIN
// pitool view's next picture (Space): each is read, checked for where its
// data ends, drawn and presented.
void BM_ViewerKeyToPicture(benchmark::State& state) {
  window_key_latency(state, PITOOL_BIN, {"view", "."}, "pitool", "space");
}
BENCHMARK(BM_ViewerKeyToPicture)
    ->Arg(100)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
