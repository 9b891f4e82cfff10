// Code page 932 by table against the C library's iconv, which the table is
// made from: every byte, every lead byte with every second byte, and random
// runs of bytes, into UTF-8 and UTF-32LE, the same bytes and the same
// completeness.
#include "cp932_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host/text.h"

namespace {

void expect_same(const std::string& bytes) {
  for (const char* to : {"UTF-8", "UTF-32LE"}) {
    std::string by_table, by_iconv;
    const bool table_complete =
        text::convert_cp932_by_table(to, bytes.data(), bytes.size(), &by_table);
    const bool iconv_complete =
        text::convert_by_iconv(to, "CP932", bytes.data(), bytes.size(), &by_iconv);
    std::string shown;
    for (unsigned char c : bytes) shown += " " + std::to_string(c);
    ASSERT_EQ(table_complete, iconv_complete) << to << ":" << shown;
    ASSERT_EQ(by_table, by_iconv) << to << ":" << shown;
  }
}

TEST(Cp932Table, EveryByteAndEveryPairAsIconvHasThem) {
  for (int first = 0; first < 256; ++first) {
    expect_same(std::string(1, char(first)));
    if (first >= 0x80)
      for (int second = 0; second < 256; ++second)
        expect_same(std::string{char(first), char(second)});
  }
}

TEST(Cp932Table, RandomRunsAsIconvHasThem) {
  std::mt19937 random(932);
  // Bytes from the ranges that matter most: ASCII, lead bytes, second bytes,
  // half-width katakana and the bytes that are no character.
  const std::vector<uint8_t> pool = {0x00, 0x20, 0x41, 0x5C, 0x7E, 0x7F, 0x80, 0x81, 0x82,
                                     0x83, 0x88, 0x95, 0x9F, 0xA0, 0xA1, 0xB1, 0xDF, 0xE0,
                                     0xEA, 0xED, 0xEE, 0xF0, 0xFA, 0xFC, 0xFD, 0xFF, 0x40};
  for (int run = 0; run < 5000; ++run) {
    std::string bytes(1 + random() % 12, '\0');
    for (char& c : bytes)
      c = char(random() % 3 ? pool[random() % pool.size()] : uint8_t(random()));
    expect_same(bytes);
  }
}

}  // namespace
