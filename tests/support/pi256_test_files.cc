/*
 * Codes colours as move-to-front indices, one list per preceding colour, lays out whole Pi files,
 * and decodes picture data again pixel by pixel. Lists serves both directions: take turns a colour
 * into its index for writing, at turns an index into its colour for reading. Both move the entry
 * to the front, so the two sides agree only while they handle the same colours in the same order.
 * model_decode expects the data alone, without the header that file puts before it.
 */
#include "support/pi256_test_files.h"

#include <algorithm>

namespace pi256_test {

// From 4 on, t picks ranges that double in size: 4-7, 8-15, up to 128-255 at t = 5. Index 20 gives
// t = 2 and is written 01 11 0 0100.
void Bits::colour_index(unsigned index) {
  if (index < 2) return put(2 | index, 2);
  if (index < 4) return put(index - 2, 3);
  unsigned t = 0;
  while (index >= (4u << (t + 1))) ++t;
  put(1, 2);  // 01
  put((1u << t) - 1, int(t));
  // A reader stops counting at five ones, so the last range has no closing 0.
  if (t < 5) put(0, 1);
  put(index - (4u << t), int(t + 2));
}

// pairs must not be 0, for which __builtin_clzll is undefined. The top set bit is implied by the n
// ones and not written: 5 gives 11 0 01.
void Bits::length(uint64_t pairs) {
  int n = 63 - __builtin_clzll(pairs);
  for (int i = 0; i < n; ++i) put(1, 1);
  put(0, 1);
  put(pairs, n);
}

Lists::Lists() {
  for (int k = 0; k < 256; ++k)
    for (int j = 0; j < 256; ++j) list[k][j] = uint8_t(k - j);
}

unsigned Lists::at(unsigned preceding, unsigned index) {
  uint8_t* l = list[preceding];
  const uint8_t c = l[index];
  for (unsigned i = index; i > 0; --i) l[i] = l[i - 1];
  l[0] = c;
  return c;
}

// Each list stays a permutation of 0-255, so the search ends for any colour up to 255.
unsigned Lists::take(unsigned preceding, unsigned colour) {
  unsigned j = 0;
  while (list[preceding][j] != colour) ++j;
  at(preceding, j);
  return j;
}

std::vector<uint8_t> file(const Header& h, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f = {'P', 'i'};
  f.insert(f.end(), h.comment.begin(), h.comment.end());
  f.push_back(0x1A);
  f.insert(f.end(), h.dummy_comment.begin(), h.dummy_comment.end());
  f.push_back(0);
  f.push_back(h.mode);
  f.push_back(h.aspect[0]);
  f.push_back(h.aspect[1]);
  f.push_back(h.planes);
  f.insert(f.end(), h.machine_code, h.machine_code + 4);
  f.push_back(uint8_t(h.extension.size() >> 8));
  f.push_back(uint8_t(h.extension.size()));
  f.insert(f.end(), h.extension.begin(), h.extension.end());
  f.push_back(uint8_t(h.width >> 8));
  f.push_back(uint8_t(h.width));
  f.push_back(uint8_t(h.height >> 8));
  f.push_back(uint8_t(h.height));
  if (!(h.mode & 0x80)) f.insert(f.end(), h.palette.begin(), h.palette.end());
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

namespace {

// Beyond the data each bit reads as 0 and past stays set, so loops counting ones stop and the
// decoder can test for the end after a whole code.
struct Reader {
  const std::vector<uint8_t>& data;
  size_t at = 0;
  bool past = false;
  unsigned bit() {
    if (at >= data.size() * 8) {
      past = true;
      return 0;
    }
    unsigned b = data[at / 8] >> (7 - at % 8) & 1;
    ++at;
    return b;
  }
  uint64_t bits(int n) {
    uint64_t v = 0;
    while (n-- > 0) v = v << 1 | bit();
    return v;
  }
};

}  // namespace

std::vector<uint8_t> model_decode(const std::vector<uint8_t>& data, int width, int height,
                                  bool compare_distances) {
  Reader r{data};
  Lists lists;
  auto colour = [&](unsigned k) {
    unsigned index;
    if (r.bit()) {
      index = r.bit();
    } else if (!r.bit()) {
      index = 2 + r.bit();
    } else {
      int t = 0;
      while (t < 5 && r.bit()) ++t;
      index = (1u << (t + 2)) + unsigned(r.bits(t + 2));
    }
    return uint8_t(lists.at(k, index));
  };
  const size_t w = size_t(width);
  std::vector<uint8_t> s;
  const uint8_t c1 = colour(0), c2 = colour(c1);
  // The lines above, and 4 pixels at least for a picture one pixel wide.
  const size_t above = std::max<size_t>(2 * w, 4);
  for (size_t i = 0; i < above; i += 2) {
    s.push_back(c1);
    s.push_back(c2);
  }
  const size_t end = above + w * size_t(height);
  long previous = -1;
  while (s.size() < end) {
    unsigned code = unsigned(r.bits(2));
    if (code == 3) code += r.bit();
    const size_t distances[5] = {0, w, 2 * w, w - 1, w + 1};
    // Compared by distance, code 0 counts as 4 even when it copies from 2 back. At width 4, code 0
    // after code 1 then opens a run; compared by code it is another copy.
    const long key = compare_distances ? long(code == 0 ? 4 : distances[code]) : long(code);
    if (key == previous) {
      for (;;) {
        s.push_back(colour(s.back()));
        if (s.size() >= end) break;
        s.push_back(colour(s.back()));
        if (s.size() >= end || r.bit() == 0) break;
      }
      // No key is -1, so the code after a run is always a copy.
      previous = -1;
    } else {
      const size_t d = code == 0 ? (s[s.size() - 1] == s[s.size() - 2] ? 2 : 4) : distances[code];
      int n = 0;
      while (r.bit() && !r.past) ++n;
      // Past 2^40 pairs every picture is complete: the value is read, not kept.
      const uint64_t v = r.bits(n);
      const uint64_t pairs = n < 40 ? (uint64_t(1) << n) + v : uint64_t(1) << 40;
      // Reads from the growing output, so a copy longer than d repeats its own pixels. The last
      // pair may be cut at the end.
      for (uint64_t k = 0; k < 2 * pairs && s.size() < end; ++k) s.push_back(s[s.size() - d]);
      previous = key;
    }
    if (r.past) return {};
  }
  if (r.past) return {};
  return std::vector<uint8_t>(s.begin() + long(above), s.begin() + long(end));
}

}  // namespace pi256_test
