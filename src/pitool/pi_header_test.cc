// The header reader on the encoder's files, on cut and changed files and on
// a real picture.
#include "pitool/pi_header.h"
#include "support/corpus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// A picture of one colour.
PiPicture flat(uint16_t width, uint16_t height) {
  PiPicture picture;
  picture.width = width;
  picture.height = height;
  // Widened before multiplying, since two uint16_t multiply as int and large sizes would overflow
  // it.
  picture.pixels.assign(size_t(width) * height, 3);
  return picture;
}

TEST(PiHeaderReader, ReadsBackWhatTheEncoderWrote) {
  PiPicture picture = flat(320, 200);
  picture.comment = "\x83\x65\x83\x58\x83\x67";  // テスト
  picture.dummy_comment = "dummy";
  picture.aspect[0] = 2;
  picture.aspect[1] = 1;
  picture.records = {pi_position_record(40, 100), pi_transparent_record(5)};
  picture.palette[5][0] = 15;
  std::vector<uint8_t> file;
  ASSERT_EQ(encode_pi(picture, &file), PiEncodeOk);
  PiHeaderInfo info;
  ASSERT_EQ(read_pi_header(file.data(), file.size(), &info), PiHeaderOk);
  EXPECT_EQ(info.comment, picture.comment);
  EXPECT_EQ(info.dummy_comment, "dummy");
  EXPECT_EQ(info.planes, 4);
  EXPECT_EQ(info.aspect[0], 2);
  EXPECT_EQ(info.aspect[1], 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.machine_code), 4), "PC98");
  EXPECT_EQ(info.machine_data_length, 10);
  ASSERT_EQ(info.records.size(), 2u);
  EXPECT_EQ(info.records[0].type, kPiRecordPosition);
  // The colour given to pi_transparent_record sits in the last of the four data bytes.
  EXPECT_EQ(info.records[1].data[3], 5);
  EXPECT_EQ(info.width, 320);
  EXPECT_EQ(info.height, 200);
  EXPECT_TRUE(info.has_palette);
  EXPECT_EQ(info.palette[5][0], 15);
  // Signature, comment, 0x1A, dummy, 0x00, mode to data length, records,
  // size, palette.
  EXPECT_EQ(info.data_offset, 2 + 6 + 1 + 5 + 1 + 10 + 10 + 4 + 48u);
}

TEST(PiHeaderReader, RecordListEndsAtAnUnknownType) {
  // The machine data length is 15: a position record, one of type 3, and one of type 1 that must
  // not be listed. The size is still found, since its place follows from that length and not from
  // the records read. Mode 0x80 goes with a header without palette, so the final 0xAA is the first
  // coded byte.
  const std::vector<uint8_t> file = {'P', 'i', 0x1A, 0x00, 0x80, 0, 0, 4, 'X', 'X', 'X', 'X',
                                     0,   15,  1,    0,    1,    0, 2, 3, 9,   9,   9,   9,
                                     1,   0,   5,    0,    6,    0, 8, 0, 2,   0xAA};
  PiHeaderInfo info;
  ASSERT_EQ(read_pi_header(file.data(), file.size(), &info), PiHeaderOk);
  ASSERT_EQ(info.records.size(), 1u);  // the type 3 record ends the list
  EXPECT_EQ(info.width, 8);
  EXPECT_EQ(info.height, 2);
  EXPECT_FALSE(info.has_palette);
  EXPECT_EQ(info.data_offset, file.size() - 1);
}

TEST(PiHeaderReader, SignatureAndTruncation) {
  std::vector<uint8_t> file;
  ASSERT_EQ(encode_pi(flat(8, 1), &file), PiEncodeOk);
  PiHeaderInfo info;
  // The case of both letters counts, and one byte is too short for a signature.
  for (const char* other : {"PI", "pi", "P"}) {
    std::vector<uint8_t> changed(other, other + strlen(other));
    EXPECT_EQ(read_pi_header(changed.data(), changed.size(), &info), PiHeaderNotPi) << other;
  }
  // Without comments or machine data, signature 2, 0x1A, 0x00, ten fixed bytes and size 4 make 18,
  // then 48 of palette. The cuts end before the 0x1A, before the 0x00, in the fixed bytes, in the
  // size and in the palette; 66 bytes pass without any coded data.
  const size_t header_length = 18 + 48;
  for (size_t cut : {2u, 3u, 4u, 10u, 17u, 30u, 65u})
    EXPECT_EQ(read_pi_header(file.data(), cut, &info), PiHeaderTruncated) << cut;
  EXPECT_EQ(read_pi_header(file.data(), header_length, &info), PiHeaderOk);
}

TEST(PiHeaderReader, RealPicture) {
  SKIP_WITHOUT_CORPUS();
  std::ifstream in(std::string(MEKTO_CORPUS_DIR) + "/E004.PI", std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened reads as empty and stops the test here.
  ASSERT_EQ(file.size(), 23768u);
  PiHeaderInfo info;
  ASSERT_EQ(read_pi_header(file.data(), file.size(), &info), PiHeaderOk);
  EXPECT_EQ(info.width, 480);
  EXPECT_EQ(info.height, 288);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.machine_code), 4), "WIN*");
  // Equals 18 + 48, which leaves no room for comments or machine data beside the palette.
  EXPECT_EQ(info.data_offset, 66u);
  EXPECT_EQ(info.palette[15][0], 15);
  EXPECT_EQ(info.palette[4][2], 0xB);
}

}  // namespace
