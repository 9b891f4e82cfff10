// Pi encoder speed and size: the real picture E004.PI decoded by the loader
// and encoded again (its size against the period encoder's file), and
// 640 x 400 pictures of five kinds.
#include <benchmark/benchmark.h>

#include <random>

#include "piencode/pi_encode.h"
#include "pitool/pitool.h"

namespace {

struct Corpus {
  std::vector<uint8_t> original;
  PiPicture picture;
  bool ok = false;
};

const Corpus& corpus() {
  static Corpus c = [] {
    Corpus corpus;
    std::string error;
    LoadedPicture loaded;
    corpus.ok = read_whole_file(std::string(MEKTO_CORPUS_DIR) + "/E004.PI", &corpus.original, &error) &&
                load_picture(corpus.original, &loaded) == 0;
    corpus.picture = loaded.picture;
    return corpus;
  }();
  return c;
}

void report(benchmark::State& state, size_t bytes, size_t pixels) {
  state.counters["bytes"] = double(bytes);
  state.counters["bits_per_pixel"] = 8.0 * double(bytes) / double(pixels);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pixels));
}

void BM_EncodeRealPicture(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.ok) {
    state.SkipWithError("E004.PI not readable");
    return;
  }
  std::vector<uint8_t> file;
  for (auto _ : state) {
    encode_pi(c.picture, &file);
    benchmark::DoNotOptimize(file.data());
  }
  report(state, file.size(), c.picture.pixels.size());
  state.counters["percent_of_original"] = 100.0 * double(file.size()) / double(c.original.size());
}
BENCHMARK(BM_EncodeRealPicture)->Unit(benchmark::kMillisecond);

// 640 x 400: the real picture repeated (photo-like), three samples, noise.
PiPicture picture_of_kind(int kind) {
  PiPicture picture;
  if (kind >= 1 && kind <= 3) {
    make_sample(kind == 1 ? "sunset" : kind == 2 ? "shapes" : "document", &picture);
    return picture;
  }
  picture.width = 640;
  picture.height = 400;
  picture.pixels.resize(640 * 400);
  std::mt19937 random(1);
  const PiPicture& real = corpus().picture;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x)
      picture.pixels[size_t(y) * 640 + x] =
          kind == 0 && corpus().ok ? real.pixels[size_t(y % real.height) * real.width + x % real.width]
                                   : uint8_t(random() & 15);
  return picture;
}

void BM_Encode640x400(benchmark::State& state) {
  const PiPicture picture = picture_of_kind(int(state.range(0)));
  std::vector<uint8_t> file;
  for (auto _ : state) {
    encode_pi(picture, &file);
    benchmark::DoNotOptimize(file.data());
  }
  report(state, file.size(), picture.pixels.size());
  static const char* const kKinds[] = {"photo-like (E004 repeated)", "dithered gradients (sunset)",
                                       "flat colours (shapes)", "text screen (document)", "noise"};
  state.SetLabel(kKinds[state.range(0)]);
}
BENCHMARK(BM_Encode640x400)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
