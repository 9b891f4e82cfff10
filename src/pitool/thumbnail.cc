// Thumbnails for file managers: the picture as topng gives it (200-line
// pictures with their lines doubled), scaled down by area averaging of the
// palette colours in RGB, so that dithered areas become the colour they
// show from a distance.
#include "thumbnail.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "pi256_files.h"
#include "piload/piload.h"
#include "pitool/picture.h"

namespace {

// How one axis of `count` source pixels, each `repeat` output units long
// (2 for doubled lines), falls on `target` pixels. In units of
// 1 / (count * repeat * target): source pixel i covers
// [i * repeat * target, (i + 1) * repeat * target) and target pixel j
// covers [j * count * repeat, (j + 1) * count * repeat), so every weight
// is a whole number and each target pixel's weights add up to
// count * repeat.
struct AxisShare {
  int target;
  uint32_t weight;
};
struct Axis {
  std::vector<uint32_t> first;  // per source pixel: its first share
  std::vector<AxisShare> shares;
};

// A source pixel's shares of the thumbnail pixel at `offset` (in RGB values)
// and of the one after it.
struct Split {
  uint32_t offset;
  uint32_t weight;
  uint32_t next_weight;
};

Axis axis_shares(int count, int repeat, int target) {
  Axis axis;
  const int64_t span = int64_t(repeat) * target;
  const int64_t target_span = int64_t(count) * repeat;
  for (int i = 0; i < count; ++i) {
    axis.first.push_back(uint32_t(axis.shares.size()));
    const int64_t start = i * span, end = start + span;
    for (int64_t j = start / target_span; j < target && j * target_span < end; ++j) {
      const int64_t low = std::max(start, j * target_span);
      const int64_t high = std::min(end, (j + 1) * target_span);
      axis.shares.push_back({int(j), uint32_t(high - low)});
    }
  }
  axis.first.push_back(uint32_t(axis.shares.size()));
  return axis;
}

// One source line's sums across, into `line` (RGB values, with room for
// one pixel past the end). The sums of the thumbnail pixel at the split's
// offset and of the next are kept in registers and stored once each pixel:
// a sum read back from memory straight after its store would wait on that
// store at every pixel.
//
// Where they fit, red, green and blue share one word in three 21-bit
// lanes (`packed` colours): one multiplication a share.
constexpr uint32_t kLaneMask = (1u << 21) - 1;

inline void sum_line_packed(const uint8_t* pixels, int width, const Split* splits,
                            const uint64_t* packed, uint64_t* packed_line, int out_width,
                            uint32_t* line) {
  uint32_t at = 0;
  uint64_t sum = 0, next = 0;
  for (int x = 0; x < width; ++x) {
    const uint64_t rgb = packed[pixels[x]];
    const Split split = splits[x];
    const bool moved = split.offset != at;
    sum = (moved ? next : sum) + rgb * split.weight;
    next = (moved ? 0 : next) + rgb * split.next_weight;
    at = split.offset;
    packed_line[at / 3] = sum;
  }
  packed_line[at / 3 + 1] = next;
  for (int j = 0; j < out_width; ++j)
    for (int c = 0; c < 3; ++c)
      line[size_t(j) * 3 + c] = uint32_t(packed_line[j] >> (21 * c)) & kLaneMask;
}

// The same, a channel at a time, for lines too wide for the lanes.
inline void sum_line_by_channel(const uint8_t* pixels, int width, const Split* splits,
                                const uint8_t (*colour)[3], uint32_t* line) {
  uint32_t offset = 0;
  uint32_t sum[3] = {}, next[3] = {};
  for (int x = 0; x < width; ++x) {
    const uint8_t* rgb = colour[pixels[x]];
    const Split split = splits[x];
    const bool moved = split.offset != offset;
    for (int c = 0; c < 3; ++c) {
      sum[c] = (moved ? next[c] : sum[c]) + rgb[c] * split.weight;
      next[c] = (moved ? 0 : next[c]) + rgb[c] * split.next_weight;
    }
    offset = split.offset;
    for (int c = 0; c < 3; ++c) line[offset + c] = sum[c];
  }
  for (int c = 0; c < 3; ++c) line[offset + 3 + c] = next[c];
}

}  // namespace

void thumbnail_size(int width, int height, int size, int* out_width, int* out_height) {
  const int longer = std::max(width, height);
  if (longer <= size) {
    *out_width = width;
    *out_height = height;
    return;
  }
  // Rounded to the nearest pixel, at least one.
  *out_width = std::max(1, int((int64_t(width) * size * 2 + longer) / (int64_t(longer) * 2)));
  *out_height = std::max(1, int((int64_t(height) * size * 2 + longer) / (int64_t(longer) * 2)));
}

bool make_thumbnail(const PiPicture& picture, bool doubled, int size, Thumbnail* thumbnail) {
  uint8_t colour[256][3];
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) colour[i][c] = uint8_t((picture.palette[i & 15][c] & 15) * 17);
  return make_thumbnail(picture.pixels, picture.width, picture.height, colour, doubled, size,
                        thumbnail);
}

bool make_thumbnail(const std::vector<uint8_t>& pixels_in, int width, int height,
                    const uint8_t (*colour)[3], bool doubled, int size, Thumbnail* thumbnail) {
  *thumbnail = Thumbnail{};
  const int repeat = doubled ? 2 : 1;
  if (width <= 0 || height <= 0 || size <= 0 || pixels_in.size() != size_t(width) * size_t(height))
    return false;
  int out_width, out_height;
  thumbnail_size(width, height * repeat, size, &out_width, &out_height);
  const Axis across = axis_shares(width, 1, out_width);
  const Axis down = axis_shares(height, repeat, out_height);

  thumbnail->width = out_width;
  thumbnail->height = out_height;
  thumbnail->rgb.assign(size_t(out_width) * out_height * 3, 0);
  const size_t row_values = size_t(out_width) * 3;
  const uint64_t divisor = uint64_t(width) * uint64_t(height) * uint64_t(repeat);
  // Sums and divisor are whole numbers far below 2^53: a product with the
  // divisor's reciprocal in doubles is the quotient or one off, and one
  // multiplication back settles which, at a fraction of a division's cost.
  const double reciprocal = 1.0 / double(divisor);
  auto quotient = [&](uint64_t sum) {
    const uint64_t n = sum + divisor / 2;
    uint64_t q = uint64_t(double(n) * reciprocal);
    if (q * divisor > n) --q;
    else if ((q + 1) * divisor <= n) ++q;
    return uint8_t(q);
  };

  // A source line touches at most three target lines, the first of which
  // is never before the previous line's first: a ring of three rows of sums.
  std::vector<uint32_t> line(row_values);
  std::vector<uint64_t> ring(3 * row_values, 0);
  int pending = 0;  // the first target line not yet written out
  auto finish_line = [&](int j) {
    uint64_t* sums = &ring[size_t(j % 3) * row_values];
    uint8_t* out = &thumbnail->rgb[size_t(j) * row_values];
    for (size_t v = 0; v < row_values; ++v) {
      out[v] = quotient(sums[v]);
      sums[v] = 0;
    }
  };
  // Across, a thumbnail pixel is never narrower than a source pixel, so a
  // source pixel falls on one or two of them: its share of the first and
  // of the next (0 when none; the line has room for one past its end).
  std::vector<Split> splits(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) {
    const uint32_t s = across.first[x], shares = across.first[x + 1] - s;
    splits[size_t(x)] = {uint32_t(across.shares[s].target) * 3, across.shares[s].weight,
                         shares > 1 ? across.shares[s + 1].weight : 0};
  }
  line.resize(row_values + 3);
  // A thumbnail pixel's weights across add up to `width`, so its sums stay
  // below 255 * width.
  const bool packed_fits = uint64_t(255) * uint64_t(width) <= kLaneMask;
  uint64_t packed[256];
  for (int i = 0; i < 256; ++i)
    packed[i] =
        uint64_t(colour[i][0]) | uint64_t(colour[i][1]) << 21 | uint64_t(colour[i][2]) << 42;
  std::vector<uint64_t> packed_line(size_t(out_width) + 1);
  for (int y = 0; y < height; ++y) {
    const uint8_t* pixels = &pixels_in[size_t(y) * width];
    if (packed_fits)
      sum_line_packed(pixels, width, splits.data(), packed, packed_line.data(), out_width,
                      line.data());
    else sum_line_by_channel(pixels, width, splits.data(), colour, line.data());
    const int first = down.shares[down.first[y]].target;
    for (; pending < first; ++pending) finish_line(pending);
    for (uint32_t s = down.first[y]; s < down.first[y + 1]; ++s) {
      uint64_t* sums = &ring[size_t(down.shares[s].target % 3) * row_values];
      const uint64_t weight = down.shares[s].weight;
      for (size_t v = 0; v < row_values; ++v) sums[v] += line[v] * weight;
    }
  }
  for (; pending < out_height; ++pending) finish_line(pending);
  return true;
}

bool thumbnail_of_pi_file(const std::vector<uint8_t>& pi_file, int size, Thumbnail* thumbnail,
                          DataEnd* data_end, std::string* error) {
  *data_end = DataEnd{};
  bool made;
  if (is_256_colour_pi(pi_file)) {
    Decoded256 decoded;
    const int16_t result = decode_256(pi_file, &decoded);
    if (result != Pi256Ok && result != Pi256DataCut) {
      *error = pi256_result_text(result);
      return false;
    }
    *data_end = decoded.end;
    const Pi256Picture& picture = decoded.picture;
    made = make_thumbnail(picture.pixels, picture.width, picture.height, picture.palette,
                          shows_lines_twice(picture.aspect), size, thumbnail);
  } else {
    LoadedPicture loaded;
    const int16_t result = load_picture(pi_file, &loaded);
    if (result != LoadOk) {
      *error = load_picture_result_text(result);
      return false;
    }
    check_data_end(pi_file, data_end, &loaded);
    made = make_thumbnail(loaded.picture, shows_lines_twice(loaded.header), size, thumbnail);
  }
  if (!made) *error = "cannot make its thumbnail";
  return made;
}
