// Pi encoder speed and size: the real picture E004.PI decoded by the loader
// and encoded again (its size against the period encoder's file), and
// 640 x 400 pictures of five kinds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <climits>
#include <random>

#include "pi/pi_encode.h"
#include "pitool/pi_files.h"
#include "pitool/picture.h"
#include "pitool/samples.h"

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
    corpus.ok =
        read_whole_file(std::string(MEKTO_CORPUS_DIR) + "/E004.PI", &corpus.original, &error) &&
        load_picture(corpus.original, &loaded) == 0;
    corpus.picture = loaded.picture;
    return corpus;
  }();
  return c;
}

// An estimate of the smallest body any parse of `picture` can have, in
// bits. Pairs that no position can copy must be colour pairs; they are
// costed with the move-to-front lists as coding just those pairs leaves
// them. Every other pair costs the 4-bit minimum as colours, and copies of
// every length are tried with their exact codes. No encoder choice can do
// much better than this, so it shows how far the format lets a parse go.
int64_t parse_floor_bits(const PiPicture& picture) {
  static const int kColourBits[16] = {2, 2, 3, 3, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6};
  static const int kPositionBits[5] = {2, 2, 2, 3, 3};
  const size_t w = picture.width;
  const size_t lines = (size_t(picture.height) + 3) / 4 * 4;
  std::vector<uint8_t> s(2 * w + w * lines);
  std::copy(picture.pixels.begin(), picture.pixels.end(), s.begin() + 2 * w);
  for (size_t line = picture.height; line < lines; ++line)
    std::copy_n(s.begin() + 2 * w + w * (picture.height - 1), w, s.begin() + 2 * w + w * line);
  for (size_t i = 0; i < 2 * w; ++i) s[i] = s[2 * w + (i & 1)];

  uint8_t lists[16][16];
  for (int k = 0; k < 16; ++k)
    for (int j = 0; j < 16; ++j) lists[k][j] = uint8_t((k - j) & 15);
  auto take = [&](int k, int c) {
    int j = int(std::find(lists[k], lists[k] + 16, c) - lists[k]);
    std::copy_backward(lists[k], lists[k] + j, lists[k] + j + 1);
    lists[k][0] = uint8_t(c);
    return kColourBits[j];
  };
  int64_t primer_bits = take(0, s[0]);
  primer_bits += take(s[0], s[1]);

  const size_t n = w * lines / 2;
  std::vector<uint32_t> match[5];
  for (auto& m : match) m.assign(n + 1, 0);
  std::vector<int> colour_bits(n, 4);
  for (size_t p = n; p-- > 0;) {
    const size_t at = 2 * w + 2 * p;
    const size_t distance[5] = {s[at - 1] == s[at - 2] ? 2u : 4u, w, 2 * w, w - 1, w + 1};
    for (int q = 0; q < 5; ++q) {
      // Position 0's source is fixed when its copy starts, so its length
      // is counted with the distance chosen here.
      size_t length = 0;
      while (p + length < n && s[at + 2 * length] == s[at + 2 * length - distance[q]] &&
             s[at + 2 * length + 1] == s[at + 2 * length + 1 - distance[q]])
        ++length;
      match[q][p] = uint32_t(length);
    }
  }
  for (size_t p = 0; p < n; ++p) {
    const size_t at = 2 * w + 2 * p;
    if (match[0][p] | match[1][p] | match[2][p] | match[3][p] | match[4][p]) continue;
    colour_bits[p] = take(s[at - 1], s[at]);
    colour_bits[p] += take(s[at], s[at + 1]);
  }

  // rest[p][q]: cheapest coding of pairs p.. after a copy from position q;
  // rest[p][5] after a colour run (a copy must follow); run[p]: a colour run
  // from p on, then the cheapest rest.
  constexpr int64_t kInfinite = INT64_MAX / 4;
  std::vector<std::array<int64_t, 6>> rest(n + 1);
  std::vector<int64_t> run(n + 1, kInfinite);
  rest[n].fill(0);
  for (size_t p = n; p-- > 0;) {
    run[p] = colour_bits[p] + 1 + std::min(run[p + 1], rest[p + 1][5]);
    int64_t copy[5];
    for (int q = 0; q < 5; ++q) {
      copy[q] = kInfinite;
      for (uint32_t length = 1; length <= match[q][p]; ++length)
        copy[q] = std::min(
            copy[q], kPositionBits[q] + 2 * (31 - __builtin_clz(length)) + 1 + rest[p + length][q]);
    }
    rest[p][5] = *std::min_element(copy, copy + 5);
    for (int state = 0; state < 5; ++state) {
      int64_t best = kPositionBits[state] + run[p];
      for (int q = 0; q < 5; ++q)
        if (q != state) best = std::min(best, copy[q]);
      rest[p][state] = best;
    }
  }
  return primer_bits + rest[0][5];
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
  std::vector<uint8_t> header;
  encode_pi_header(c.picture, &header);
  const double floor_bytes = double(header.size()) + double(parse_floor_bits(c.picture)) / 8.0;
  state.counters["floor_percent_of_original"] = 100.0 * floor_bytes / double(c.original.size());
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
          kind == 0 && corpus().ok
              ? real.pixels[size_t(y % real.height) * real.width + x % real.width]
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
