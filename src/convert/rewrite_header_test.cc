/*
 * Checks rewrite_header alone, by filling header_block, calling it and comparing pi_header byte
 * for byte. The expected header is the 20-byte lead followed by the block from its first 0x1A on,
 * with five fixed bytes laid over it from the first zero behind that mark. A block that starts
 * with the Pi signature is expected back unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "convert/convert.h"

namespace {

struct Patch {
  int offset;
  uint8_t value;
};

struct RewriteCase {
  const char* name;
  std::vector<Patch> block;     // bytes set in a filler block without 0x00 / 0x1A
  bool unchanged;               // expected: the block as it was (a Pi file)
  int mark;                     // expected: i, the offset of the first 0x1A
  std::vector<Patch> expected;  // set on top of PiHeaderLead + block[i..63]
};

// A separate copy of the text, so that a change to PiHeaderLead fails the tests instead of moving
// the expectation with it.
const uint8_t kLead[] = "PiUser:MEKTO USER\r\n";  // with its zero: 20 bytes

void fill_block(const std::vector<Patch>& patches) {
  // The filler runs from 0x80 to 0xBF, so each byte is different and a copy shifted by one
  // position shows.
  for (unsigned k = 0; k < kHeaderBlockSize; ++k) header_block[k] = static_cast<uint8_t>(0x80 + k);
  for (const Patch& p : patches) header_block[p.offset] = p.value;
}

class RewriteHeaderTest : public testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteHeaderTest, BuildsHeaderByteForByte) {
  const RewriteCase& c = GetParam();
  fill_block(c.block);
  std::vector<uint8_t> expected;
  if (c.unchanged) {
    expected.assign(header_block, header_block + kHeaderBlockSize);
  } else {
    // The expectation is built before the call, so a rewrite that altered header_block could not
    // change it. A mark at 10 gives 20 + 64 - 10 = 74 bytes.
    expected.resize(sizeof kLead + kHeaderBlockSize - c.mark);
    std::copy(kLead, kLead + sizeof kLead, expected.begin());
    std::copy(header_block + c.mark, header_block + kHeaderBlockSize,
              expected.begin() + sizeof kLead);
    for (const Patch& p : c.expected) expected.at(p.offset) = p.value;
  }
  // 0xCC occurs in neither the filler, the lead nor the fixed bytes, so a position that was not
  // written stands out.
  std::memset(pi_header, 0xCC, sizeof pi_header);
  rewrite_header();
  ASSERT_EQ(pi_header_length, expected.size());
  EXPECT_EQ(std::vector<uint8_t>(pi_header, pi_header + pi_header_length), expected);
}

// The five fixed bytes at z: terminator, mode, aspect ratio, plane count.
std::vector<Patch> fixed_at(int z, int header_length) {
  std::vector<Patch> patches;
  const uint8_t values[] = {0x00, 0x00, 0x00, 0x00, 0x04};
  // Bytes past the header's end are left out, because the header stops with the block. For z = 43
  // and a length of 44 only the terminator remains.
  for (int j = 0; j < 5 && z + j < header_length; ++j) patches.push_back({z + j, values[j]});
  return patches;
}

// The zero's place in the header is 20 plus its distance from the mark: mark 10 and zero 12 give
// 22. Zeros before the mark do not count, and without one behind it no field is set.
INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteHeaderTest,
    testing::Values(
        RewriteCase{
            "PiSignatureKeepsBlock", {{0, 'P'}, {1, 'i'}, {10, 0x1A}, {12, 0x00}}, true, 0, {}},
        RewriteCase{"UpperCasePIIsRewritten",
                    {{0, 'P'}, {1, 'I'}, {10, 0x1A}, {12, 0x00}},
                    false,
                    10,
                    fixed_at(22, 74)},
        RewriteCase{"LowerCasePiIsRewritten",
                    {{0, 'p'}, {1, 'i'}, {10, 0x1A}, {12, 0x00}},
                    false,
                    10,
                    fixed_at(22, 74)},
        RewriteCase{
            "MarkAtZeroKeepsWholeBlock", {{0, 0x1A}, {3, 0x00}}, false, 0, fixed_at(23, 84)},
        RewriteCase{"MarkAtFive", {{5, 0x1A}, {9, 0x00}}, false, 5, fixed_at(24, 79)},
        RewriteCase{"EmptyDummyComment", {{0, 0x1A}, {1, 0x00}}, false, 0, fixed_at(21, 84)},
        RewriteCase{"MarkAtLastByteSetsNoField", {{63, 0x1A}}, false, 63, {}},
        RewriteCase{"MarkAtLastByteAfterZeros", {{10, 0x00}, {63, 0x1A}}, false, 63, {}},
        RewriteCase{
            "TerminatorIsLastHeaderByte", {{40, 0x1A}, {63, 0x00}}, false, 40, fixed_at(43, 44)},
        RewriteCase{
            "FieldsBehindHeaderEndDropped", {{40, 0x1A}, {61, 0x00}}, false, 40, fixed_at(41, 44)},
        RewriteCase{"NoZeroBehindMark", {{30, 0x1A}}, false, 30, {}},
        RewriteCase{"ZeroBeforeMarkIgnored", {{3, 0x00}, {30, 0x1A}}, false, 30, {}},
        RewriteCase{
            "FirstOfTwoMarks", {{10, 0x1A}, {20, 0x1A}, {25, 0x00}}, false, 10, fixed_at(35, 74)},
        RewriteCase{
            "FirstZeroOfSeveral", {{8, 0x1A}, {12, 0x00}, {14, 0x00}}, false, 8, fixed_at(24, 76)}),
    [](const testing::TestParamInfo<RewriteCase>& info) { return info.param.name; });

TEST(RewriteHeaderConstants, LeadAndFixedFields) {
  EXPECT_EQ(0, std::memcmp(PiHeaderLead, kLead, sizeof kLead));
  const uint8_t fixed[] = {0x00, 0x00, 0x00, 0x00, 0x04};
  EXPECT_EQ(0, std::memcmp(PiFixedFields, fixed, sizeof fixed));
}

// Without a mark the result is the bare lead, as if the mark stood just past the block: 20 + 64 -
// 64 = 20.
TEST(RewriteHeaderWithoutMark, KeepsNothingOfTheBlock) {
  fill_block({});
  rewrite_header();
  ASSERT_EQ(pi_header_length, 20);
  EXPECT_EQ(0, std::memcmp(pi_header, kLead, 20));
}

}  // namespace
