// The 256-colour encoder: random pictures of many sizes come back pixel for
// pixel, the header as given; what it writes suits every reader.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "pi/pi256.h"
#include "support/pi256_test_files.h"

namespace {

enum class Kind { Noise, Flat, Dither, FewColours, Stripes };

Pi256Picture random_picture(uint16_t width, uint16_t height, Kind kind, uint32_t seed) {
  std::mt19937 random(seed);
  Pi256Picture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(size_t(width) * height);
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    const size_t x = i % width, y = i / width;
    uint8_t c = 0;
    switch (kind) {
      case Kind::Noise: c = uint8_t(random()); break;
      case Kind::Flat: c = random() % 500 ? uint8_t(seed) : uint8_t(random()); break;
      case Kind::Dither: c = uint8_t((x + y) % 2 ? x * 256 / width : (x * 256 / width + 17)); break;
      case Kind::FewColours: c = uint8_t(200 + random() % 3); break;
      case Kind::Stripes: c = uint8_t((x / 3 + y) * 37); break;
    }
    picture.pixels[i] = c;
  }
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) picture.palette[i][c] = uint8_t(random());
  return picture;
}

Pi256Picture round_trip(const Pi256Picture& picture, std::vector<uint8_t>* file) {
  EXPECT_EQ(pi256_encode(picture, file), Pi256Ok);
  Pi256Picture back;
  EXPECT_EQ(pi256_decode(file->data(), file->size(), &back), Pi256Ok);
  return back;
}

TEST(Pi256Encode, RandomPicturesOfManySizesComeBackPixelForPixel) {
  std::mt19937 random(23);
  std::vector<uint16_t> widths = {1,   2,   3,   4,   5,    6,    7,    8,    9,
                                  15,  16,  17,  31,  63,   64,   100,  255,  256,
                                  257, 639, 640, 641, 1023, 1280, 1999, 2047, 2048};
  for (int extra = 0; extra < 20; ++extra) widths.push_back(uint16_t(2 + random() % 2047));
  int trial = 0;
  for (uint16_t width : widths) {
    for (Kind kind : {Kind::Noise, Kind::Flat, Kind::Dither, Kind::FewColours, Kind::Stripes}) {
      const uint16_t height = uint16_t(1 + random() % (width < 64 ? 40 : 9));
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + " kind " +
                   std::to_string(int(kind)));
      const Pi256Picture picture = random_picture(width, height, kind, uint32_t(++trial));
      std::vector<uint8_t> file;
      const Pi256Picture back = round_trip(picture, &file);
      ASSERT_EQ(back.pixels, picture.pixels);
      EXPECT_EQ(std::memcmp(back.palette, picture.palette, 768), 0);
    }
  }
}

TEST(Pi256Encode, EveryReaderGetsTheSamePicture) {
  // The plain model reads the data too; at widths 1 to 5 also when it
  // compares copy distances instead of codes, as some readers do; and the
  // first pair is the picture's own, so the lines above agree whatever the
  // reader fills them with.
  std::mt19937 random(5);
  for (uint16_t width = 1; width <= 9; ++width) {
    for (Kind kind : {Kind::Noise, Kind::Flat, Kind::Dither, Kind::FewColours, Kind::Stripes}) {
      const uint16_t height = uint16_t(1 + random() % 30);
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + " kind " +
                   std::to_string(int(kind)));
      const Pi256Picture picture = random_picture(width, height, kind, random());
      std::vector<uint8_t> file;
      ASSERT_EQ(pi256_encode(picture, &file), Pi256Ok);
      const std::vector<uint8_t> data(file.begin() + 18 + 768, file.end());
      EXPECT_EQ(pi256_test::model_decode(data, width, height, false), picture.pixels);
      EXPECT_EQ(pi256_test::model_decode(data, width, height, true), picture.pixels);
      // The first two colour codes name the first two pixels.
      pi256_test::Bits first;
      pi256_test::Lists lists;
      first.colour_index(lists.take(0, picture.pixels[0]));
      first.colour_index(lists.take(picture.pixels[0], picture.pixels[1]));
      const std::vector<uint8_t> expected = first.bytes();
      for (size_t bit = 0; bit < first.count(); ++bit)
        ASSERT_EQ(data[bit / 8] >> (7 - bit % 8) & 1, expected[bit / 8] >> (7 - bit % 8) & 1)
            << bit;
    }
  }
}

TEST(Pi256Encode, AnOddLastPairHasItsSecondColourCode) {
  // 3 x 1 of noise: a copy cannot code it, so the last pair is a run pair
  // whose second code lies past the picture. Without it the file is one
  // code shorter: the decoder reads both forms alike, the longer is written.
  Pi256Picture picture;
  picture.width = 3;
  picture.height = 1;
  picture.pixels = {7, 90, 200};
  std::vector<uint8_t> file;
  ASSERT_EQ(pi256_encode(picture, &file), Pi256Ok);
  const std::vector<uint8_t> data(file.begin() + 786, file.end());
  // First pair (7, 90), a copy of it from position 0 (two pixels: 7 90),
  // a run: 00, then 200 after 90 and a colour after 200.
  pi256_test::Bits bits;
  pi256_test::Lists lists;
  bits.colour_index(lists.take(0, 7));
  bits.colour_index(lists.take(7, 90));
  bits.position(0);
  bits.length(1);
  bits.position(0);
  bits.colour_index(lists.take(90, 200));
  const size_t without_last = bits.count();  // 47 bits
  // The last code: colour 200 (the pixel repeated) after 200, index 0, 2 bits.
  EXPECT_EQ(data.size(), (without_last + 2 + 7) / 8);
  EXPECT_NE((without_last + 7) / 8, data.size());
  Pi256Picture back;
  ASSERT_EQ(pi256_decode(file.data(), file.size(), &back), Pi256Ok);
  EXPECT_EQ(back.pixels, picture.pixels);
}

TEST(Pi256Encode, HeaderFieldsAreWrittenAsGiven) {
  Pi256Picture picture = random_picture(16, 4, Kind::Stripes, 9);
  picture.comment = "a comment";
  picture.dummy_comment = "dummy";
  picture.aspect[0] = 2;
  picture.aspect[1] = 1;
  picture.machine_code[0] = 'M';
  picture.extension = {1, 0, 2, 0, 3};
  std::vector<uint8_t> file;
  Pi256Picture back = round_trip(picture, &file);
  EXPECT_EQ(back.comment, picture.comment);
  EXPECT_EQ(back.dummy_comment, picture.dummy_comment);
  EXPECT_EQ(back.aspect[0], 2);
  EXPECT_EQ(back.machine_code[0], 'M');
  EXPECT_EQ(back.extension, picture.extension);
  EXPECT_EQ(back.pixels, picture.pixels);
  picture.has_palette = false;
  back = round_trip(picture, &file);
  EXPECT_FALSE(back.has_palette);
  EXPECT_EQ(back.pixels, picture.pixels);

  struct Bad {
    const char* name;
    Pi256Picture picture;
    int16_t result;
  };
  std::vector<Bad> bad;
  bad.push_back({"width 0", random_picture(0, 4, Kind::Noise, 1), Pi256EmptySize});
  bad.push_back({"comment with 0x00", picture, Pi256BadComment});
  bad.back().picture.comment = std::string("a\0b", 3);
  bad.push_back({"comment with 0x1A", picture, Pi256BadComment});
  bad.back().picture.comment = "a\x1a";
  bad.push_back({"pixels short", picture, Pi256BadPixels});
  bad.back().picture.pixels.pop_back();
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(pi256_encode(b.picture, &file), b.result);
    EXPECT_TRUE(file.empty());
  }
}

TEST(Pi256Encode, FlatAndPatternedPicturesCompress) {
  Pi256Picture one = random_picture(640, 400, Kind::FewColours, 3);
  std::fill(one.pixels.begin(), one.pixels.end(), 77);
  std::vector<uint8_t> file;
  round_trip(one, &file);
  // One copy of a window's length (16,384 pairs) at a time.
  EXPECT_LT(file.size(), 786u + 64);
  // Diagonals: each line is the one above moved by a pixel.
  Pi256Picture diagonal = one;
  for (size_t i = 0; i < diagonal.pixels.size(); ++i)
    diagonal.pixels[i] = uint8_t((i % 640 + i / 640) * 37);
  EXPECT_EQ(round_trip(diagonal, &file).pixels, diagonal.pixels);
  EXPECT_LT(file.size(), 786u + 400 * 16);
}

}  // namespace
