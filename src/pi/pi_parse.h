// The Pi encoder's parse, for any number of colours. The decoder produces
// pixels in pairs into a stream that starts with two primer lines; every
// copy source is a fixed distance back in that stream, so the encoder works
// on the same linear stream: primer, then the pixels to code.
//
// The parse is a shortest-path search over the pairs of a window: for every
// pair and every "previous position" state, the cheapest way to code the
// rest of the window, with exact costs for position and length codes and
// estimated costs for colour pairs. A colour pair's code depends on the
// move-to-front lists, that is on the path taken; the estimate codes every
// pair as colours in turn. The path is then taken forward with the lists
// as it codes them, so each run-or-copy choice uses the pair's true code.
// (Replaying the plan for a better estimate and planning again, all copy
// lengths, and other primer pairs gain nothing on real pictures.)
//
// `Colours` keeps the move-to-front lists: init(), take(k, c) (the index
// that codes c after k; moves it), pair_bits(p, a, b) (bits of a pair,
// lists untouched), take_pair(p, a, b) (codes it) and the static code(j),
// the colour code of index j.
#pragma once
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace pi_parse {

struct Code {
  uint32_t value;
  uint8_t bits;
};

// Pairs planned at a time. Copies end at a window's end, which costs a few
// bits per window, and a window's match lengths fit in 16 bits.
constexpr size_t kWindowPairs = 16384;

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}
  // Appends the low `count` bits of `value` (count <= 32), high bit first.
  void put(uint32_t value, int count) {
    acc_ = (acc_ << count) | (value & ((uint64_t(1) << count) - 1));
    bits_ += count;
    while (bits_ >= 8) {
      bits_ -= 8;
      out_->push_back(uint8_t(acc_ >> bits_));
    }
  }
  void finish() {
    if (bits_ > 0) out_->push_back(uint8_t(acc_ << (8 - bits_)));
    bits_ = 0;
  }

 private:
  std::vector<uint8_t>* out_;
  uint64_t acc_ = 0;
  int bits_ = 0;
};

// Position codes 0-4: 2 or 4 back, one line up, two lines up, up and right, up and left.
constexpr Code kPositionCodes[5] = {{0b00, 2}, {0b01, 2}, {0b10, 2}, {0b110, 3}, {0b111, 3}};

// The two primer lines, and at least 4 pixels, so that every source of a
// picture one pixel wide (position 0's 4 back) lies in the stream, as the
// decoders keep them.
inline size_t primer_pixels(size_t width) { return std::max<size_t>(2 * width, 4); }

inline int length_code_bits(uint32_t pairs) { return 2 * (31 - __builtin_clz(pairs)) + 1; }

// States: 0-4 the position of the last copy; kAfterRun at the picture's
// start and after a colour run, where only a copy can follow (or, at the
// start of a window, the run of the window before may go on).
constexpr int kAfterRun = 5;
constexpr int kRun = 5;  // op: a colour run (or the rest of one from the window before)
constexpr int32_t kInfinite = INT32_MAX / 4;

struct Op {
  uint8_t position;  // 0-4 a copy, kRun a colour run
  uint32_t pairs;
};

// What the search keeps for one pair. Costs: the cheapest way on from the
// pair in each state, and the cheapest colour run from it. Choices: the
// cheapest copy from it and the cheapest from another position, so that
// every state finds the best copy that it may use.
struct PairCosts {
  int32_t by_state[5];   // previous position 0-4
  int32_t no_position;   // state none: the cheapest copy
  int32_t run;           // a colour run from this pair, then the best rest
  uint8_t literal_bits;  // estimated bits of this pair as colours, with its run bit
  uint8_t run_goes_on;   // the run that starts here also covers the next pair
};
static_assert(sizeof(PairCosts) == 32);

struct PairChoice {
  int32_t second_cost;  // the best copy from a position other than first_position
  uint16_t first_pairs;
  uint16_t second_pairs;
  uint8_t first_position;
  uint8_t second_position;
};

template <class Colours>
class BodyEncoder {
 public:
  // `stream`: room for the primer (primer_pixels), then the pixels to code,
  // an even count. The primer is filled here with the first pair repeated, so
  // that the first pair (and often far more) is a copy. Positions whose bit
  // is set in `unused` are never copied from.
  BodyEncoder(size_t width, std::vector<uint8_t> stream, std::vector<uint8_t>* out,
              unsigned unused = 0)
      : width_(width), bits_(out), stream_(std::move(stream)), unused_(unused) {
    const size_t primer = primer_pixels(width);
    primer_[0] = stream_[primer];
    primer_[1] = stream_[primer + 1];
    for (size_t i = 0; i < primer; i += 2) {
      stream_[i] = primer_[0];
      stream_[i + 1] = primer_[1];
    }
  }

  void run() {
    lists_.init();
    put_colour_pair(0, primer_[0], primer_[1]);
    const size_t end = stream_.size();
    size_t at = primer_pixels(width_);
    int state = kAfterRun;
    while (at < end) {
      size_t window_end = std::min(end, at + 2 * kWindowPairs);
      plan_window(at, window_end, state);
      for (const Op& op : plan_) {
        emit(op, state, at);
        at += 2 * size_t(op.pairs);
        state = op.position == kRun ? kAfterRun : op.position;
      }
    }
    // The bit after the last pair of a final run is never read: the decoder
    // stops as soon as the last group of lines is complete.
    bits_.finish();
  }

 private:
  // For each position and pair, how many pairs that position copies.
  __attribute__((noinline)) void find_matches(size_t start, size_t pairs) {
    const uint8_t* s = stream_.data() + start;
    const size_t w = width_;
    for (auto& m : matches_) m.resize(pairs + 1);
    far_zero_.resize(pairs + 1);
    // Position 0 copies from 2 back or from 4 back; both lists are made and
    // the right one taken for every pair.
    struct Source {
      size_t distance;
      uint16_t* pairs;
    };
    const Source sources[6] = {{2, matches_[0].data()},     {4, far_zero_.data()},
                               {w, matches_[1].data()},     {2 * w, matches_[2].data()},
                               {w - 1, matches_[3].data()}, {w + 1, matches_[4].data()}};
    for (const Source& source : sources) {
      const uint8_t* from = s - source.distance;
      uint16_t* m = source.pairs;
      uint32_t run = 0;
      m[pairs] = 0;
      for (size_t p = pairs; p-- > 0;) {
        uint16_t a, b;
        memcpy(&a, s + 2 * p, 2);
        memcpy(&b, from + 2 * p, 2);
        run = (run + 1) & (0u - uint32_t(a == b));  // no branch: matches come and go at random
        m[p] = uint16_t(run);
      }
    }
    uint16_t* zero = matches_[0].data();
    const uint16_t* far = far_zero_.data();
    const uint8_t* before = s - 2;  // the two pixels before each pair
    for (size_t p = 0; p < pairs; ++p)
      zero[p] = before[2 * p] == before[2 * p + 1] ? zero[p] : far[p];
    for (int q = 0; q < 5; ++q)
      if (unused_ >> q & 1) std::fill(matches_[q].begin(), matches_[q].end(), 0);
  }

  void plan_window(size_t start, size_t window_end, int start_state) {
    const size_t pairs = (window_end - start) / 2;
    find_matches(start, pairs);
    // Every field of every pair is written below before it is read.
    costs_.resize(pairs + 1);
    choices_.resize(pairs + 1);
    // At the window's end the next window goes on from any state: a run
    // open there may go on or stop.
    PairCosts& last = costs_[pairs];
    for (int32_t& cost : last.by_state) cost = 0;
    last.no_position = 0;
    last.run = kInfinite;

    // First estimate of colour pairs: every pair coded as colours in turn.
    const uint8_t* s = stream_.data();
    Colours lists = lists_;
    for (size_t p = 0; p < pairs; ++p) {
      size_t t = start + 2 * p;
      costs_[p].literal_bits = uint8_t(lists.take_pair(s[t - 1], s[t], s[t + 1]) + 1);
    }

    search(pairs);
    extract_plan(start, pairs, start_state, run_bit_pending_);
  }

  // Cheapest cost from every pair to the window's end, backwards. Copy
  // lengths tried: 1, 3, the longest, and the longest that keeps the
  // length code one group shorter.
  __attribute__((noinline)) void search(size_t pairs) {
    PairCosts* costs = costs_.data();
    PairChoice* choices = choices_.data();
    const uint16_t* matches[5];
    for (int q = 0; q < 5; ++q) matches[q] = matches_[q].data();
    for (size_t p = pairs; p-- > 0;) {
      PairCosts& here = costs[p];
      const PairCosts& next = costs[p + 1];
      // A run that stops here must be followed by a copy.
      int32_t stop = next.no_position;
      int32_t go_on = next.run;
      here.run_goes_on = go_on < stop;
      const int32_t run = here.literal_bits + std::min(stop, go_on);
      here.run = run;

      int32_t first = kInfinite, second = kInfinite;
      uint32_t first_pairs = 0, second_pairs = 0;
      int first_position = kAfterRun, second_position = kAfterRun;
      for (int q = 0; q < 5; ++q) {
        const uint32_t longest = matches[q][p];
        if (longest == 0) continue;
        int32_t best = length_code_bits(longest) + costs[p + longest].by_state[q];
        uint32_t best_pairs = longest;
        if (longest > 1) {
          int32_t c = 1 + next.by_state[q];
          if (c < best) best = c, best_pairs = 1;
          if (longest > 3) {
            c = 3 + costs[p + 3].by_state[q];
            if (c < best) best = c, best_pairs = 3;
            uint32_t shorter = (uint32_t(1) << (31 - __builtin_clz(longest))) - 1;
            if (shorter > 3 && shorter < longest) {
              c = length_code_bits(shorter) + costs[p + shorter].by_state[q];
              if (c < best) best = c, best_pairs = shorter;
            }
          }
        }
        best += kPositionCodes[q].bits;
        if (best < first) {
          second = first, second_pairs = first_pairs, second_position = first_position;
          first = best, first_pairs = best_pairs, first_position = q;
        } else if (best < second) {
          second = best, second_pairs = best_pairs, second_position = q;
        }
      }
      PairChoice& choice = choices[p];
      choice.second_cost = second;
      choice.first_pairs = uint16_t(first_pairs);
      choice.second_pairs = uint16_t(second_pairs);
      choice.first_position = uint8_t(first_position);
      choice.second_position = uint8_t(second_position);
      here.no_position = first;
      // A state may not copy from its own position again: it takes the
      // second-best copy there. (Written out so that it compiles to
      // conditional moves.)
      here.by_state[0] = std::min(first_position == 0 ? second : first, 2 + run);
      here.by_state[1] = std::min(first_position == 1 ? second : first, 2 + run);
      here.by_state[2] = std::min(first_position == 2 ? second : first, 2 + run);
      here.by_state[3] = std::min(first_position == 3 ? second : first, 3 + run);
      here.by_state[4] = std::min(first_position == 4 ? second : first, 3 + run);
    }
  }

  // The ops of the cheapest path from pair 0 in `state`. `run_open`: the
  // window before ended in a colour run, which may go on here. The search
  // only estimated the colour pairs; here the lists are kept as the plan
  // codes them, so every choice between a run and a copy, and every choice
  // to go on with a run, weighs the pair's true code against the estimated
  // rest.
  __attribute__((noinline)) void extract_plan(size_t start, size_t pairs, int state,
                                              bool run_open) {
    plan_.clear();
    Colours lists = lists_;
    const uint8_t* s = stream_.data() + start;
    // The pair at p as colours (with the bit after it), then the best rest;
    // kInfinite when that cannot be within `limit` (a pair takes 4 bits or
    // more), which spares most lookups.
    auto run_from = [&](size_t p, int32_t limit) {
      int32_t rest = costs_[p].run - costs_[p].literal_bits + 1;
      if (rest + 4 > limit) return kInfinite;
      return rest + lists.pair_bits(s[ptrdiff_t(2 * p) - 1], s[2 * p], s[2 * p + 1]);
    };
    size_t p = 0;
    while (p < pairs) {
      const PairChoice& choice = choices_[p];
      bool first_allowed = choice.first_position != state;
      int32_t by_copy = first_allowed ? costs_[p].no_position : choice.second_cost;
      int32_t by_run = kInfinite;
      if (state != kAfterRun)
        by_run = kPositionCodes[state].bits + run_from(p, by_copy - kPositionCodes[state].bits);
      else if (p == 0 && run_open) by_run = run_from(p, by_copy);
      if (by_run <= by_copy) {
        uint32_t length = 0;
        do {
          lists.take_pair(s[ptrdiff_t(2 * p) - 1], s[2 * p], s[2 * p + 1]);
          ++length;
          ++p;
        } while (p < pairs && run_from(p, costs_[p].no_position) <= costs_[p].no_position);
        plan_.push_back({kRun, length});
        state = kAfterRun;
      } else {
        uint8_t position = first_allowed ? choice.first_position : choice.second_position;
        uint32_t length = first_allowed ? choice.first_pairs : choice.second_pairs;
        plan_.push_back({position, length});
        p += length;
        state = position;
      }
    }
  }

  // A run's last continuation bit waits for the next op: 1 when that op
  // goes on with the run (at a window's start), else 0.
  void emit(const Op& op, int state, size_t at) {
    if (run_bit_pending_) bits_.put(op.position == kRun ? 1 : 0, 1);
    run_bit_pending_ = false;
    if (op.position == kRun) {
      if (state != kAfterRun) put_position(state);
      for (uint32_t i = 0; i < op.pairs; ++i) {
        if (i > 0) bits_.put(1, 1);
        put_colour_pair(stream_[at - 1], stream_[at], stream_[at + 1]);
        at += 2;
      }
      run_bit_pending_ = true;
      return;
    }
    put_position(op.position);
    put_length(op.pairs);
  }

  void put_position(int q) { bits_.put(kPositionCodes[q].value, kPositionCodes[q].bits); }
  void put_length(uint32_t pairs) {
    int n = 31 - __builtin_clz(pairs);
    bits_.put((uint32_t(1) << (n + 1)) - 2, n + 1);
    if (n > 0) bits_.put(pairs, n);
  }
  void put_colour_pair(int preceding, int first, int second) {
    int j = lists_.take(preceding, first);
    bits_.put(Colours::code(j).value, Colours::code(j).bits);
    j = lists_.take(first, second);
    bits_.put(Colours::code(j).value, Colours::code(j).bits);
  }

  const size_t width_;
  BitWriter bits_;
  std::vector<uint8_t> stream_;
  const unsigned unused_;
  uint8_t primer_[2] = {0, 0};
  Colours lists_;

  std::vector<uint16_t> matches_[5];  // [position][pair]: pairs that position copies
  std::vector<uint16_t> far_zero_;    // position 0 copying from 4 back
  std::vector<PairCosts> costs_;
  std::vector<PairChoice> choices_;
  bool run_bit_pending_ = false;
  std::vector<Op> plan_;
};

}  // namespace pi_parse
