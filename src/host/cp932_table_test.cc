// Code page 932 by table against the C library's iconv, which the tables
// are made from: every byte, every lead byte with every second byte, and
// random runs of bytes, into UTF-8 and UTF-32LE, and every code point and
// runs of them back from UTF-8: the same bytes and the same completeness.
// A host without iconv (Windows) has nothing to compare them with.
#include "cp932_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host/text.h"

namespace {

bool host_has_iconv() {
  std::string out;
  return text::convert_by_iconv("UTF-8", "CP932", "A", 1, &out);
}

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
  if (!host_has_iconv()) GTEST_SKIP() << "no iconv on this host";
  for (int first = 0; first < 256; ++first) {
    expect_same(std::string(1, char(first)));
    if (first >= 0x80)
      for (int second = 0; second < 256; ++second)
        expect_same(std::string{char(first), char(second)});
  }
}

TEST(Cp932Table, RandomRunsAsIconvHasThem) {
  if (!host_has_iconv()) GTEST_SKIP() << "no iconv on this host";
  std::mt19937 random(932);
  // Bytes from the ranges that matter most: ASCII, lead bytes, second bytes,
  // half-width katakana and the bytes that are no character.
  const std::vector<uint8_t> pool = {0x00, 0x20, 0x41, 0x5C, 0x7E, 0x7F, 0x80, 0x81, 0x82,
                                     0x83, 0x88, 0x95, 0x9F, 0xA0, 0xA1, 0xB1, 0xDF, 0xE0,
                                     0xEA, 0xED, 0xEE, 0xF0, 0xFA, 0xFC, 0xFD, 0xFF, 0x40};
  for (int run = 0; run < 5000; ++run) {
    std::string bytes(1 + random() % 12, '\0');
    for (char& c : bytes) c = char(random() % 3 ? pool[random() % pool.size()] : uint8_t(random()));
    expect_same(bytes);
  }
}

void expect_same_back(const std::string& utf8) {
  std::string by_table, by_iconv;
  const bool table_complete =
      text::convert_to_cp932_by_table("UTF-8", utf8.data(), utf8.size(), &by_table);
  const bool iconv_complete =
      text::convert_by_iconv("CP932", "UTF-8", utf8.data(), utf8.size(), &by_iconv);
  std::string shown;
  for (unsigned char c : utf8) shown += " " + std::to_string(c);
  ASSERT_EQ(table_complete, iconv_complete) << shown;
  ASSERT_EQ(by_table, by_iconv) << shown;
}

std::string utf8_of(uint32_t code) {
  std::string out;
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | code >> 6);
    out += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += char(0xE0 | code >> 12);
    out += char(0x80 | (code >> 6 & 0x3F));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xF0 | code >> 18);
    out += char(0x80 | (code >> 12 & 0x3F));
    out += char(0x80 | (code >> 6 & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
  return out;
}

TEST(Cp932Table, EveryCodePointBackAsIconvHasIt) {
  if (!host_has_iconv()) GTEST_SKIP() << "no iconv on this host";
  for (uint32_t code = 0; code < 0x10000; ++code)
    if (code < 0xD800 || code > 0xDFFF) expect_same_back(utf8_of(code));
  expect_same_back(utf8_of(0x1F600));  // past the tables' plane
}

TEST(Cp932Table, RunsBackAsIconvHasThem) {
  if (!host_has_iconv()) GTEST_SKIP() << "no iconv on this host";
  std::mt19937 random(932);
  // Characters that code page 932 has, that it has not, and broken UTF-8.
  const std::vector<std::string> pool = {"A",
                                         "\\",
                                         "~",
                                         utf8_of(0xA5),
                                         utf8_of(0x8868),
                                         utf8_of(0x30BD),
                                         utf8_of(0xFF71),
                                         utf8_of(0xE9),
                                         utf8_of(0x2460),
                                         utf8_of(0xE000),
                                         utf8_of(0x1F600),
                                         "\x80",
                                         "\xE8\xA1",
                                         "\xC0\xAF"};
  for (int run = 0; run < 5000; ++run) {
    std::string utf8;
    for (int n = 1 + random() % 8; n > 0; --n) utf8 += pool[random() % pool.size()];
    expect_same_back(utf8);
  }
}

// The tables both ways meet: every character that code page 932 has goes
// back into bytes that are that character again (the NEC and IBM forms of
// one character go back into one of them).
TEST(Cp932Table, EveryCharacterGoesBackIntoBytesOfIt) {
  for (int lead = 0x81; lead <= 0xFC; ++lead)
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      const uint16_t code = text::cp932_pair_code(uint8_t(lead), uint8_t(trail));
      if (code == text::kCp932None) continue;
      const uint16_t back = text::cp932_bytes_of(code);
      ASSERT_NE(back, text::kCp932None) << lead << " " << trail;
      const uint16_t again = back > 0xFF
                                 ? text::cp932_pair_code(uint8_t(back >> 8), uint8_t(back & 0xFF))
                                 : text::kCp932Single[back];
      ASSERT_EQ(again, code) << lead << " " << trail;
    }
}

}  // namespace
