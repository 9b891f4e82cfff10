// The encoder's header bytes, its smallest coded pictures bit for bit, and
// its refusals. Whole pictures are checked against the loader in src/pitool
// (picture_test.cc).
#include "pi/pi_encode.h"

#include <gtest/gtest.h>

namespace {

PiPicture flat_picture(uint16_t width, uint16_t height, uint8_t colour) {
  PiPicture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.assign(size_t(width) * height, colour);
  return picture;
}

std::vector<uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(uint8_t(v));
  return out;
}

TEST(PiHeader, EveryFieldInOrder) {
  PiPicture picture = flat_picture(16, 4, 0);
  picture.comment = "ab";
  picture.dummy_comment = "xy";
  picture.mode = 0x05;
  picture.aspect[0] = 2;
  picture.aspect[1] = 1;
  picture.records = {pi_position_record(100, 200), pi_transparent_record(9)};
  for (int i = 0; i < 16; ++i) {
    picture.palette[i][0] = uint8_t(i);
    picture.palette[i][1] = uint8_t(15 - i);
    picture.palette[i][2] = 7;
  }
  std::vector<uint8_t> header;
  ASSERT_EQ(encode_pi_header(picture, &header), PiEncodeOk);
  std::vector<uint8_t> expected =
      bytes({'P',  'i', 'a', 'b',  0x1A, 'x',  'y', 0x00, 0x05, 2, 1, 4, 'P',  'C', '9',  '8',
             0x00, 10,  1,   0x00, 100,  0x00, 200, 2,    0,    0, 0, 9, 0x00, 16,  0x00, 4});
  // 4-bit components are stored as c * 17: the high nibble for the loader,
  // the same colour for readers that take all 8 bits.
  for (int i = 0; i < 16; ++i) {
    expected.push_back(uint8_t(i * 17));
    expected.push_back(uint8_t((15 - i) * 17));
    expected.push_back(7 * 17);
  }
  EXPECT_EQ(header, expected);
}

TEST(PiHeader, NoPaletteSetsModeBitSevenAndOmitsIt) {
  PiPicture picture = flat_picture(8, 1, 0);
  picture.has_palette = false;
  picture.mode = 0x01;
  std::vector<uint8_t> header;
  ASSERT_EQ(encode_pi_header(picture, &header), PiEncodeOk);
  EXPECT_EQ(header,
            bytes({'P', 'i', 0x1A, 0x00, 0x81, 0, 0, 4, 'P', 'C', '9', '8', 0, 0, 0, 8, 0, 1}));
}

TEST(PiHeader, ThePaletteFlagWinsOverModeBitSeven) {
  PiPicture picture = flat_picture(8, 1, 0);
  picture.mode = 0x80;
  std::vector<uint8_t> header;
  ASSERT_EQ(encode_pi_header(picture, &header), PiEncodeOk);
  EXPECT_EQ(header[4], 0x00);
  EXPECT_EQ(header.size(), 18u + 48u);
}

// The smallest pictures, bit for bit: the primer pair, then one copy.
TEST(PiBody, FlatPictureIsPrimerAndOneCopy) {
  struct Case {
    uint8_t colour;
    std::vector<uint8_t> body;
  };
  const Case cases[] = {
      // Primer 0, 0: index 0 of list 0 twice ("10" "10"). Then position 0
      // ("00") copies all 16 pairs of the group of four lines: 16 is
      // four 1 bits, a 0 and four 0 bits.
      {0, bytes({0b10100011, 0b11000000})},
      // Colour 7 is index 9 of the first list ("011001"), then index 0 of
      // list 7 ("10"); the same copy follows.
      {7, bytes({0b01100110, 0b00111100, 0b00000000})},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> body;
    ASSERT_EQ(encode_pi_body(flat_picture(8, 1, c.colour), &body), PiEncodeOk);
    EXPECT_EQ(body, c.body) << "colour " << int(c.colour);
  }
}

TEST(PiBody, PicturesOfManyShapesEncode) {
  const uint16_t widths[] = {8, 9, 15, 639, 640, 641, 1280};
  const uint16_t heights[] = {1, 3, 4, 5, 401};
  for (uint16_t w : widths)
    for (uint16_t h : heights) {
      PiPicture picture = flat_picture(w, h, 0);
      for (size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = uint8_t((i * 7 + i / w) % 16);
      std::vector<uint8_t> file;
      EXPECT_EQ(encode_pi(picture, &file), PiEncodeOk) << w << "x" << h;
      EXPECT_GT(file.size(), 66u);
    }
}

TEST(PiEncode, RefusesWhatNoReaderCouldTake) {
  struct Case {
    const char* what;
    void (*spoil)(PiPicture*);
    int16_t result;
  };
  const Case cases[] = {
      {"width 7", [](PiPicture* p) { *p = flat_picture(7, 2, 0); }, PiEncodeBadWidth},
      {"width 1281", [](PiPicture* p) { *p = flat_picture(1281, 2, 0); }, PiEncodeBadWidth},
      {"height 0", [](PiPicture* p) { *p = flat_picture(8, 0, 0); }, PiEncodeBadHeight},
      {"pixel count", [](PiPicture* p) { p->pixels.pop_back(); }, PiEncodeBadPixels},
      {"colour 16", [](PiPicture* p) { p->pixels[13] = 16; }, PiEncodeBadPixels},
      {"palette 16", [](PiPicture* p) { p->palette[3][1] = 16; }, PiEncodeBadPalette},
      {"0x1A in comment", [](PiPicture* p) { p->comment = "a\x1a"; }, PiEncodeBadComment},
      {"0x00 in dummy", [](PiPicture* p) { p->dummy_comment = std::string("a\0b", 3); },
       PiEncodeBadComment},
      {"long comment", [](PiPicture* p) { p->comment.assign(kPiMaxHeaderBytes, 'x'); },
       PiEncodeHeaderTooLong},
  };
  for (const Case& c : cases) {
    PiPicture picture = flat_picture(16, 2, 1);
    c.spoil(&picture);
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_EQ(encode_pi(picture, &out), c.result) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
    EXPECT_STRNE(pi_encode_result_text(c.result), "unknown result");
  }
}

}  // namespace
