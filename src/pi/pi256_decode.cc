// The coded picture of a 256-colour Pi file, decoded into one stream of
// colour numbers: the two lines above, then the picture. Every code is read
// from a 64-bit window that is refilled from the data, with zeros past its
// end; before any pixel is stored, the bits taken so far are checked
// against the data's length, so a cut file stops at the code it lacks.
#include <algorithm>
#include <cstring>

#include "pi/pi256.h"

namespace {

// Colour codes by their first 14 bits: the index, and the code's length
// in the high byte.
struct ColourCodeTable {
  uint16_t code[1 << 14];
  ColourCodeTable() {
    for (unsigned peek = 0; peek < (1u << 14); ++peek) {
      unsigned idx, length;
      if (peek & 0x2000) {  // 1b
        idx = (peek >> 12) & 1;
        length = 2;
      } else if (!(peek & 0x1000)) {  // 00b
        idx = 2 + ((peek >> 11) & 1);
        length = 3;
      } else {  // 01, t ones (at most 5), a 0 unless t is 5, t + 2 bits
        unsigned t = 0;
        while (t < 5 && (peek >> (11 - t)) & 1) ++t;
        const unsigned prefix = 2 + t + (t < 5);
        const unsigned value_bits = t + 2;
        idx =
            (1u << value_bits) + ((peek >> (14 - prefix - value_bits)) & ((1u << value_bits) - 1));
        length = prefix + value_bits;
      }
      code[peek] = uint16_t(idx | length << 8);
    }
  }
};
const ColourCodeTable kColourCodes;

// Colour pairs of a run whose two indices are below 8, by their first 12
// bits: both indices, the continuation bit after them and the bits used
// (at most 11), or 0 when the pair needs the codes read one at a time.
struct PairCodeTable {
  uint16_t entry[1 << 12];
  PairCodeTable() {
    for (unsigned peek = 0; peek < (1u << 12); ++peek) {
      const unsigned first = kColourCodes.code[peek << 2];
      const unsigned a = first & 0xFF, a_bits = first >> 8;
      entry[peek] = 0;
      if (a >= 8) continue;
      const unsigned second = kColourCodes.code[(peek << (2 + a_bits)) & 0x3FFF];
      const unsigned b = second & 0xFF, b_bits = second >> 8;
      const unsigned used = a_bits + b_bits + 1;
      if (b >= 8 || used > 12) continue;
      const unsigned more = (peek >> (12 - used)) & 1;
      entry[peek] = uint16_t(1 | a << 1 | b << 4 | more << 7 | used << 8);
    }
  }
};
const PairCodeTable kPairCodes;

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size)
      : data_(data), size_(size), data_bits_(uint64_t(size) * 8) {}

  // At least 56 bits in the window, without a branch on how many were
  // there: the next 8 bytes are laid below the bits held, and the bytes
  // wholly taken in are passed. Window bits below the count are the
  // stream's own next bits (or zeros past the data), so laying them again
  // changes nothing.
  void refill() {
    uint64_t word;
    if (at_ + 8 <= size_) {
      std::memcpy(&word, data_ + at_, 8);
      word = __builtin_bswap64(word);
    } else {
      word = 0;
      for (size_t k = 0; k < 8 && at_ + k < size_; ++k)
        word |= uint64_t(data_[at_ + k]) << (56 - 8 * k);
    }
    window_ |= word >> count_;
    at_ += unsigned(63 - count_) >> 3;
    count_ |= 56;
  }
  uint32_t peek(int n) const { return uint32_t(window_ >> (64 - n)); }
  void skip(int n) {
    window_ <<= n;
    count_ -= n;
  }
  // n <= 32, with n bits in the window.
  uint32_t take(int n) {
    if (n == 0) return 0;
    uint32_t v = peek(n);
    skip(n);
    return v;
  }
  int count() const { return count_; }
  uint64_t window() const { return window_; }
  // Bits used so far, and whether they go past the data.
  uint64_t used() const { return uint64_t(at_) * 8 - uint64_t(count_); }
  // Within the data while the next byte to lay in is.
  bool overrun() const { return at_ > size_ && used() > data_bits_; }

 private:
  const uint8_t* data_;
  size_t size_;
  uint64_t data_bits_;
  size_t at_ = 0;  // the next byte not yet laid into the window
  uint64_t window_ = 0;
  int count_ = 0;  // bits of the window that are the stream's next
};

// Entry j of a list (colour c) to the front, entries 0 to j - 1 one place
// back; lists are 256 bytes and j < 256. The move's source and destination
// overlap, so every load comes before the stores. Below 16, the first word
// moves up a place and the 16 entries after j, read first, are put back
// (this measured faster than a shift under a mask). Above, one of four
// sizes: 2W words, W from the start and W ending at j - 1, overlapping in
// the middle, for 16W <= j <= 32W (the C library's move measured slower).
typedef uint8_t Word __attribute__((vector_size(16)));
inline Word load_word(const uint8_t* p) {
  Word w;
  std::memcpy(&w, p, 16);
  return w;
}
inline void store_word(uint8_t* p, Word w) { std::memcpy(p, &w, 16); }

template <int W>
inline void move_up(uint8_t* list, unsigned j) {
  Word head[W], tail[W];
  for (int k = 0; k < W; ++k) head[k] = load_word(list + 16 * k);
  for (int k = 0; k < W; ++k) tail[k] = load_word(list + j - 16 * W + 16 * k);
  for (int k = 0; k < W; ++k) store_word(list + 1 + 16 * k, head[k]);
  for (int k = 0; k < W; ++k) store_word(list + j + 1 - 16 * W + 16 * k, tail[k]);
}

inline void move_to_front(uint8_t* list, unsigned j, uint8_t c) {
  if (j < 16) {
    const Word after = load_word(list + j + 1);
    store_word(list + 1, load_word(list));
    store_word(list + j + 1, after);
  } else if (j <= 32) {
    move_up<1>(list, j);
  } else if (j <= 64) {
    move_up<2>(list, j);
  } else if (j <= 128) {
    move_up<4>(list, j);
  } else {
    move_up<8>(list, j);
  }
  list[0] = c;
}

// List k starts as k, k - 1, ..., k + 1 (mod 256); 16 bytes of room after
// the last list, for the short move's put-back.
std::vector<uint8_t> initial_colour_lists() {
  std::vector<uint8_t> colour_lists(256 * 256 + 16);
  for (int k = 0; k < 256; ++k)
    for (int j = 0; j < 256; ++j) colour_lists[256 * k + j] = uint8_t(k - j);
  return colour_lists;
}

// A length code too long for the window: n ones, a zero and n bits,
// 2^n + v pairs; past 2^30 every picture is complete long before.
uint64_t read_long_length(BitReader& bits) {
  int ones = 0;
  for (;;) {
    if (bits.count() < 33) bits.refill();
    const uint64_t zeros = ~bits.window();  // all ones: a window of 64 ones
    const int run = zeros ? std::min(32, __builtin_clzll(zeros)) : 32;
    ones += run;
    bits.skip(run);
    if (run < 32) break;
    if (bits.overrun()) break;
  }
  bits.skip(1);
  uint64_t pairs = 1;
  for (int left = ones; left > 0 && !bits.overrun();) {
    bits.refill();
    const int n = std::min(left, 32);
    pairs = std::min<uint64_t>(pairs, uint64_t(1) << 30) << n | bits.take(n);
    left -= n;
  }
  return pairs;
}

// `pixels` pixels at `to`, each from its own position - d: a source closer
// than the copy's length repeats the copy's own output.
inline void copy_pixels(uint8_t* to, size_t d, size_t pixels) {
  const uint8_t* from = to - d;
  if (d >= 16) {
    // Whole words, each read from output already written; up to 15
    // bytes past the copy are written too, and overwritten later.
    for (size_t k = 0; k < pixels; k += 16) store_word(to + k, load_word(from + k));
  } else if (d == 0) {
    // Width 1, position 3: the pixel itself, as the buffer holds it.
  } else if (pixels <= 32) {
    for (size_t k = 0; k < pixels; ++k) to[k] = from[k];
  } else {
    size_t done = d;
    std::memcpy(to, to - d, done);
    // [to - d, to + done) repeats with period d: copy ever larger blocks.
    while (done < pixels) {
      const size_t span = (done + d) / d * d;
      const size_t n = std::min(pixels - done, span);
      std::memcpy(to + done, to + done - span, n);
      done += n;
    }
  }
}

// A colour code looked up in list k; the entry moves to the front.
inline uint8_t read_colour(BitReader& bits, uint8_t* lists, unsigned k) {
  const unsigned code = kColourCodes.code[bits.peek(14)];
  const unsigned j = code & 0xFF;
  bits.skip(int(code >> 8));
  uint8_t* list = lists + 256 * k;
  const uint8_t c = list[j];
  move_to_front(list, j, c);
  return c;
}

// A colour run from pixel i on: pairs, each followed by a bit that says
// whether another comes; none is read once the picture is complete. Returns
// where the run ends; *cut when the data ends inside it.
__attribute__((always_inline)) inline size_t decode_run(BitReader& bits, uint8_t* lists, uint8_t* s,
                                                        size_t i, size_t end, bool* cut) {
  uint8_t last = s[i - 1];  // the pixel before the pair, kept at hand
  for (;;) {
    bits.refill();
    // Most pairs of a run: one lookup for both codes and the bit after.
    const unsigned pair = kPairCodes.entry[bits.peek(12)];
    if ((pair & 1) && i + 2 < end) {
      uint8_t* list = lists + 256 * last;
      const uint8_t a = list[(pair >> 1) & 7];
      move_to_front(list, (pair >> 1) & 7, a);
      list = lists + 256 * a;
      const uint8_t b = list[(pair >> 4) & 7];
      move_to_front(list, (pair >> 4) & 7, b);
      bits.skip(int(pair >> 8));
      if (bits.overrun()) {
        *cut = true;
        return i;
      }
      s[i] = a;
      s[i + 1] = b;
      last = b;
      i += 2;
      if (!(pair & 0x80)) return i;
      continue;
    }
    const uint8_t a = read_colour(bits, lists, last);
    if (i + 1 >= end) {
      if (bits.overrun()) *cut = true;
      else s[i++] = a;
      return i;
    }
    const uint8_t b = read_colour(bits, lists, a);
    if (bits.overrun()) {
      *cut = true;
      return i;
    }
    s[i] = a;
    s[i + 1] = b;
    last = b;
    i += 2;
    if (i >= end || bits.take(1) == 0) return i;
  }
}

}  // namespace

int16_t pi256_decode(const uint8_t* file, size_t size, Pi256Picture* picture,
                     Pi256Decoding* decoding, uint64_t max_pixels) {
  Pi256Decoding scratch;
  if (!decoding) decoding = &scratch;
  *decoding = Pi256Decoding();
  int16_t result = pi256_read_header(file, size, picture, &decoding->layout);
  if (result != Pi256Ok) return result;
  const size_t w = picture->width;
  const size_t count = w * picture->height;
  if (count > std::min(max_pixels, kPi256MaxPixels)) return Pi256TooLarge;

  // The two lines above, at least 4 pixels so that every source of a
  // one-pixel-wide picture lies in the buffer; then the picture and room
  // for a copy's last word to run past it.
  const size_t above = std::max<size_t>(2 * w, 4);
  std::vector<uint8_t> stream;
  stream.resize(above + count + 16);
  uint8_t* s = stream.data();

  std::vector<uint8_t> colour_lists = initial_colour_lists();
  uint8_t* const lists = colour_lists.data();

  BitReader bits(file + decoding->layout.data_offset, size - decoding->layout.data_offset);

  const size_t end = above + count;
  size_t i = above;
  bool cut = false;
  bits.refill();
  const uint8_t c1 = read_colour(bits, lists, 0);
  const uint8_t c2 = read_colour(bits, lists, c1);
  if (bits.overrun()) {
    cut = true;
  } else {
    for (size_t p = 0; p < above; p += 2) {
      s[p] = c1;
      s[p + 1] = c2;
    }
  }
  const size_t distances[5] = {0, w, 2 * w, w - 1, w + 1};
  int previous = -1;
  while (!cut && i < end) {
    bits.refill();
    int code = int(bits.peek(2));
    if (code == 3) code = 3 + int(bits.peek(3) & 1);
    bits.skip(code < 3 ? 2 : 3);
    if (code == previous) {
      i = decode_run(bits, lists, s, i, end, &cut);
      previous = -1;
      continue;
    }
    // A copy: its source is fixed now, then its length.
    const size_t d = code == 0 ? (s[i - 1] == s[i - 2] ? 2 : 4) : distances[code];
    // Lengths of n ones, a zero and n bits; the short ones, nearly all, in
    // one step from the window.
    uint64_t pairs = 1;
    const uint64_t window = bits.window();
    const int lead = __builtin_clzll(~window | 1);
    if (lead <= 26 && bits.count() >= 2 * lead + 1) {
      pairs = (uint64_t(1) << lead) | (((window << (lead + 1)) >> 1) >> (63 - lead));
      bits.skip(2 * lead + 1);
    } else {
      pairs = read_long_length(bits);
    }
    if (bits.overrun()) {
      cut = true;
      break;
    }
    const size_t pixels = size_t(std::min<uint64_t>(2 * pairs, end - i));
    copy_pixels(s + i, d, pixels);
    i += pixels;
    previous = code;
  }
  decoding->pixels_decoded = i - above;
  decoding->data_bits_used =
      size_t(std::min<uint64_t>(bits.used(), uint64_t(size - decoding->layout.data_offset) * 8));
  // The pixels without the lines above, in place.
  std::memmove(s, s + above, count);
  stream.resize(count);
  std::fill(stream.begin() + long(decoding->pixels_decoded), stream.end(), 0);
  picture->pixels = std::move(stream);
  return cut ? Pi256DataCut : Pi256Ok;
}
