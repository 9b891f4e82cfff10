// The codes of the 16-colour decoding loop one by one, read from memory:
// colour codes and their lists, length codes, and the tables that read
// several codes at once.
#include "pi/pi16_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/pi_test_writer.h"

using pi_test::BitWriter;

namespace {

// A block that holds the given bytes and `room` more bytes behind them,
// all zero; no block follows.
struct OneBlock : Pi16Input {
  void read_block() { abandoned = 1; }
};

struct MemoryStream {
  MemoryStream(const std::vector<uint8_t>& bytes, size_t room) {
    std::memset(area, 0, sizeof area);
    std::memcpy(area, bytes.data(), bytes.size());
    input.block = area;
    input.block_end = area + bytes.size() + room;
    input.blocks_since_rows = 0;
    bits = pi16_bits_start(&input, area);
  }
  // Bits taken so far.
  size_t taken() const { return 8 * size_t(bits.next - area) - size_t(bits.count); }
  alignas(16) uint8_t area[256];
  OneBlock input;
  Pi16Bits<OneBlock> bits;
};

struct ColourCodeCase {
  const char* bits;
  unsigned index;
};

TEST(ColourCodes, EachCodeGivesItsIndexAndLength) {
  const ColourCodeCase cases[] = {
      {"10", 0},    {"11", 1},    {"000", 2},    {"001", 3},    {"01000", 4},   {"01001", 5},
      {"01010", 6}, {"01011", 7}, {"011000", 8}, {"011001", 9}, {"011100", 12}, {"011111", 15},
  };
  for (const ColourCodeCase& c : cases) {
    BitWriter w;
    w.put(c.bits);
    w.put("1");  // the next bit must stay unread
    MemoryStream in(w.bytes(), 16);
    EXPECT_EQ(read_colour_index(&in.bits), c.index) << c.bits;
    EXPECT_EQ(in.taken(), std::string(c.bits).size()) << c.bits;
    EXPECT_EQ(take_bit(&in.bits), 1u) << c.bits;
  }
}

TEST(ColourCodes, InitialListsCountDownFromTheirColour) {
  uint8_t table[256];
  init_colour_table(table);
  for (int list = 0; list < 16; ++list)
    for (int entry = 0; entry < 16; ++entry)
      EXPECT_EQ(table[16 * list + entry], ((list - entry) & 15) << 4);
  EXPECT_EQ(table[16 * 5 + 5], 0x00);
  EXPECT_EQ(table[16 * 5 + 6], 0xF0);
}

TEST(ColourCodes, LastCodeOfList0MovesColour1ToTheFront) {
  uint8_t table[256];
  init_colour_table(table);
  BitWriter w;
  w.put("011111");
  MemoryStream in(w.bytes(), 16);
  EXPECT_EQ(move_to_front(table, read_colour_index(&in.bits)), 0x10);
  const uint8_t want[16] = {1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
  for (int j = 0; j < 16; ++j) EXPECT_EQ(table[j], want[j] << 4) << j;
  for (int j = 0; j < 16; ++j) EXPECT_EQ(table[16 + j], ((1 - j) & 15) << 4) << "list 1 kept";
}

TEST(ColourCodes, MoveToFrontMatchesAPlainShift) {
  std::mt19937 random(7);
  uint8_t list[16], portable[16], shuffled[16], plain[16];
  for (int i = 0; i < 16; ++i) list[i] = portable[i] = shuffled[i] = plain[i] = uint8_t(i << 4);
  for (int round = 0; round < 2000; ++round) {
    const unsigned index = random() % 16;
    const uint8_t colour = plain[index];
    for (unsigned i = index; i > 0; --i) plain[i] = plain[i - 1];
    plain[0] = colour;
    ASSERT_EQ(move_to_front(list, index), colour);
    ASSERT_EQ(move_to_front_portable(portable, index), colour);
    // The byte shuffle's order, applied one byte at a time.
    uint8_t before[16];
    std::memcpy(before, shuffled, 16);
    for (int i = 0; i < 16; ++i) shuffled[i] = before[kFrontShuffles.order[index][i]];
    ASSERT_EQ(std::memcmp(list, plain, 16), 0) << "round " << round;
    ASSERT_EQ(std::memcmp(portable, plain, 16), 0) << "round " << round;
    ASSERT_EQ(std::memcmp(shuffled, plain, 16), 0) << "round " << round;
  }
}

TEST(ColourCodes, PairTakesItsSecondColourFromTheFirstColoursList) {
  struct Case {
    uint8_t preceding;
    const char* bits;
    uint8_t first, second;
  };
  const Case cases[] = {
      // List 0: 0 15 14 ...; index 1 gives 15; list 15: 15 14 ..., index 1 gives 14.
      {0, "11 11", 15, 14},
      // First colour is the preceding one: the second lookup sees list 0 as
      // the first left it (unchanged by index 0), index 1 gives 15.
      {0, "10 11", 0, 15},
      // List 5, index 1: 4 (list 5 becomes 4 5 3 ...); list 4 index 0: 4.
      {5, "11 10", 4, 4},
      // List 5 index 0: 5; then list 5 again, index 1: 4.
      {5, "10 11", 5, 4},
  };
  for (const Case& c : cases) {
    uint8_t table[256];
    init_colour_table(table);
    BitWriter w;
    w.put(c.bits);
    MemoryStream in(w.bytes(), 16);
    const uint16_t pair = decode_colour_pair(table, &in.bits, uint8_t(c.preceding << 4));
    EXPECT_EQ(pair & 0xFF, c.first << 4) << c.bits;
    EXPECT_EQ(pair >> 8, c.second << 4) << c.bits;
  }
  // After a pair with first == preceding, list 0 reads 15 0 14 13 ...
  uint8_t table[256];
  init_colour_table(table);
  BitWriter w;
  w.put("10 11");
  MemoryStream in(w.bytes(), 16);
  decode_colour_pair(table, &in.bits, 0);
  EXPECT_EQ(table[0], 0xF0);
  EXPECT_EQ(table[1], 0x00);
  EXPECT_EQ(table[2], 0xE0);
}

struct LengthCase {
  std::string bits;
  uint32_t pairs;
};

std::string ones(int n) { return std::string(size_t(n), '1'); }
std::string zeros(int n) { return std::string(size_t(n), '0'); }

TEST(LengthCodes, OnesThenAsManyBitsUnderATopBit) {
  const LengthCase cases[] = {
      {"0", 1},
      {"100", 2},
      {"101", 3},
      {"11000", 4},
      {"11011", 7},
      {"1110101", 13},
      {ones(16) + "0" + zeros(16), 65536},
      {ones(16) + "0" + ones(16), 131071},
      // From 17 ones on only the low 17 bits of 2^n + v count.
      {ones(17) + "0" + zeros(17), 0},
      {ones(17) + "0" + "1" + zeros(16), 65536},
      {ones(17) + "0" + zeros(14) + "101", 5},
      {ones(20) + "0" + "111" + zeros(14) + "101", 5},
      {ones(40) + "0" + zeros(39) + "1", 1},
  };
  for (const LengthCase& c : cases) {
    // With room behind the code, and with the code at the very end of the
    // input (bit by bit, no look-ahead past it).
    for (size_t room : {size_t(16), size_t(0)}) {
      BitWriter w;
      w.put(c.bits.c_str());
      w.put("1");
      MemoryStream in(w.bytes(), room == 0 ? 1 : room);
      EXPECT_EQ(read_length_code(&in.bits), c.pairs) << c.bits << " room " << room;
      EXPECT_EQ(in.taken(), c.bits.size()) << c.bits;
      EXPECT_EQ(take_bit(&in.bits), 1u) << c.bits;
    }
  }
}

// The tables that read several codes at once agree with the codes read one
// by one, for every bit pattern they cover.
TEST(CodeTables, PairTableGivesBothColourCodesAndTheirLength) {
  for (unsigned bits = 0; bits < 4096; ++bits) {
    BitWriter w;
    w.put(bits, 12);
    MemoryStream in(w.bytes(), 16);
    const unsigned first = read_colour_index(&in.bits);
    const unsigned second = read_colour_index(&in.bits);
    const uint16_t entry = kPairCodes[bits];
    ASSERT_EQ(entry & 15, first) << bits;
    ASSERT_EQ((entry >> 4) & 15, second) << bits;
    ASSERT_EQ(size_t(entry >> 8), in.taken()) << bits;
  }
}

TEST(CodeTables, RunPairTableGivesBothColourCodesAndTheBitAfterThem) {
  for (unsigned bits = 0; bits < 8192; ++bits) {
    BitWriter w;
    w.put(bits, 13);
    MemoryStream in(w.bytes(), 16);
    const unsigned first = read_colour_index(&in.bits);
    const unsigned second = read_colour_index(&in.bits);
    const bool more = take_bit(&in.bits) != 0;
    const uint16_t entry = kRunPairs[bits];
    ASSERT_EQ(RunPair::first(entry), first) << bits;
    ASSERT_EQ(RunPair::second(entry), second) << bits;
    ASSERT_EQ(RunPair::more(entry), more) << bits;
    ASSERT_EQ(size_t(RunPair::total_bits(entry)), in.taken()) << bits;
  }
}

TEST(CodeTables, PositionTableGivesThePositionAndShortLengthCodes) {
  unsigned short_lengths = 0;
  for (unsigned bits = 0; bits < 1024; ++bits) {
    BitWriter w;
    w.put(bits, 10);
    w.put(0xFFFFFFFF, 32);  // a long length code runs on
    MemoryStream in(w.bytes(), 16);
    const uint16_t entry = kPositionCodes[bits];
    const unsigned code = unsigned(bits >> 8);  // 00 01 10 11x
    const unsigned position = code < 3 ? code : 3 + ((bits >> 7) & 1);
    const unsigned slot_positions[8] = {0, 0, 1, 1, 2, 2, 3, 4};
    ASSERT_EQ(slot_positions[PositionCode::slot(entry)], position) << bits;
    ASSERT_EQ(PositionCode::position_bits(entry), position < 3 ? 2 : 3) << bits;
    need_bits(&in.bits, 3);
    skip_bits(&in.bits, PositionCode::position_bits(entry));
    const uint32_t pairs = read_length_code(&in.bits);
    if (PositionCode::pairs(entry) != 0) {
      ++short_lengths;
      ASSERT_EQ(PositionCode::pairs(entry), pairs) << bits;
      ASSERT_EQ(size_t(PositionCode::total_bits(entry)), in.taken()) << bits;
      ASSERT_LT(pairs, 16u) << bits;
    } else {
      ASSERT_GT(in.taken(), 10u) << bits;  // the length code runs past the ten bits
    }
  }
  EXPECT_GT(short_lengths, 900u);
}

// The loop as the WebAssembly build runs it (an inner loop that calls
// nothing) and as one loop: the same rows, the same block reads between
// them, the same colour lists and the same end on every stream. Random
// bytes as coded data hold every kind of code (long and empty copies, runs
// across the ring's end, codes across block ends); blocks from one byte
// up, reads that fail, pictures that end early.
struct LoggedBlocks : Pi16Input {
  const std::vector<uint8_t>* file;
  size_t position;
  int reads_left;  // then a read fails
  std::string* log;
  void read_block() {
    log->push_back('R');
    if (reads_left-- == 0) {
      abandoned = 5;
      return;
    }
    // A read that meets the end leaves the rest of the block as it was.
    const size_t size = size_t(block_end - block);
    const size_t take = std::min(size, file->size() - position);
    if (take) std::memcpy(const_cast<uint8_t*>(block), file->data() + position, take);
    position += take;
  }
};
struct LoggedRows {
  size_t width;
  int groups_left;
  std::string* log;
  bool take_rows(const uint8_t* rows) {
    log->append("rows ");
    log->append(reinterpret_cast<const char*>(rows), 4 * width);
    return --groups_left > 0;
  }
};

template <bool kCallFree>
std::string decode_logged(const std::vector<uint8_t>& file, size_t width, int groups,
                          size_t block_size, int reads) {
  std::string log;
  std::vector<uint8_t> block(block_size), ring(6 * width), colour_table(256);
  LoggedBlocks in;
  in.block = block.data();
  in.block_end = block.data() + block_size;
  in.blocks_since_rows = 0;
  in.file = &file;
  in.position = 0;
  in.reads_left = reads;
  in.log = &log;
  in.read_block();
  LoggedRows rows{width, groups, &log};
  const Pi16Ring memory{colour_table.data(), ring.data(), width};
  if constexpr (kCallFree) {
    pi16_detail::decode_stream_call_free<move_entry_to_front>(memory, &in, block.data(), &rows);
  } else {
    pi16_detail::decode_stream<move_entry_to_front>(memory, &in, block.data(), &rows);
  }
  log += " end " + std::to_string(in.abandoned) + " lists ";
  log.append(colour_table.begin(), colour_table.end());
  return log;
}

TEST(DecodingLoop, AsTwoLoopsItDecodesAsOne) {
  std::mt19937 random(41);
  const size_t widths[] = {3, 4, 5, 6, 7, 8, 13, 32, 33, 64, 480, 640, 1280};
  const size_t block_sizes[] = {1, 7, 8, 9, 66, 301, 4096};
  for (int round = 0; round < 2000; ++round) {
    const size_t width = widths[random() % std::size(widths)];
    const int groups = 1 + int(random() % 20);
    std::vector<uint8_t> file(random() % 6000);
    // Mostly zero bits in some rounds: long copies and few runs; in others
    // mostly ones: long runs and long length codes.
    const uint32_t kind = random() % 4;
    const uint32_t sparse = random();
    for (uint8_t& b : file)
      b = uint8_t(kind == 0 ? random() & sparse : kind == 1 ? random() | sparse : random());
    const size_t block_size = block_sizes[random() % std::size(block_sizes)];
    const int reads = random() % 4 == 0 ? int(random() % 40) : 1 << 30;
    ASSERT_EQ((decode_logged<true>(file, width, groups, block_size, reads)),
              (decode_logged<false>(file, width, groups, block_size, reads)))
        << "round " << round << ", width " << width << ", blocks of " << block_size;
  }
}

}  // namespace
