// Thumbnails: the size chosen for a picture, and the colours that area
// averaging gives, on pictures small enough to reckon by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "thumbnail.h"

namespace {

// Colour 0 black, 1 white, 2 red, 3 blue; the pixels given row by row.
PiPicture picture_of(int width, int height, const std::vector<uint8_t>& pixels) {
  PiPicture picture;
  picture.width = uint16_t(width);
  picture.height = uint16_t(height);
  picture.pixels = pixels;
  // Palette values are four bits a channel here: make_thumbnail multiplies them by 17, so 15 comes
  // out as 255.
  const uint8_t colours[4][3] = {{0, 0, 0}, {15, 15, 15}, {15, 0, 0}, {0, 0, 15}};
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) picture.palette[i][c] = colours[i][c];
  return picture;
}

struct SizeCase {
  int width, height, size;
  int want_width, want_height;
};

TEST(Thumbnail, LongerSideBecomesTheSizeAndAPictureThatFitsIsKept) {
  // Rounding adds half the longer side before dividing: 480 x 288 at 128 gives (288 * 128 * 2 +
  // 480) / 960 = 77. For 1280 x 1 at 256 the same sum gives 1792 / 2560 = 0, which the minimum of
  // one pixel raises to 1.
  const SizeCase cases[] = {
      {640, 400, 256, 256, 160},                             // full screen
      {400, 640, 256, 160, 256},                             // upright
      {480, 288, 128, 128, 77},                              // 76.8, rounded
      {1280, 1, 256, 256, 1},                                // the short side never vanishes
      {3, 65535, 256, 1, 256},   {200, 100, 256, 200, 100},  // smaller than the size: as it is
      {256, 256, 256, 256, 256},
  };
  for (const SizeCase& c : cases) {
    int width = 0, height = 0;
    thumbnail_size(c.width, c.height, c.size, &width, &height);
    EXPECT_EQ(width, c.want_width) << c.width << "x" << c.height << " at " << c.size;
    EXPECT_EQ(height, c.want_height) << c.width << "x" << c.height << " at " << c.size;
  }
}

// The pixels are colour numbers of picture_of, while want_rgb holds three bytes a thumbnail pixel,
// row by row. The size limits the height after doubling.
struct ColourCase {
  const char* what;
  int width, height;
  std::vector<uint8_t> pixels;
  bool doubled;
  int size;
  int want_width, want_height;
  std::vector<uint8_t> want_rgb;
};

TEST(Thumbnail, AreaAveragesThePaletteColoursInRgb) {
  // Expected values are weighted sums over width * height * repeat, rounded to nearest. Three
  // pixels on two: the middle one covers units 2 to 4 and the boundary lies at 3, so each side
  // gets 255 * 1 / 3 = 85. Three doubled lines on five: the white line covers units 10 to 20 of
  // targets 6 units long, giving shares 2, 6 and 2 of 6, hence 85, 255 and 85.
  const ColourCase cases[] = {
      {"a picture that fits comes out pixel for pixel",
       2,
       1,
       {2, 3},
       false,
       8,
       2,
       1,
       {255, 0, 0, 0, 0, 255}},
      {"a black and white checkerboard becomes grey",
       2,
       2,
       {0, 1, 1, 0},
       false,
       1,
       1,
       1,
       {128, 128, 128}},
      {"a pixel split between two thumbnail pixels gives each its share",
       3,
       1,
       {0, 1, 0},
       false,
       2,
       2,
       1,
       {85, 85, 85, 85, 85, 85}},
      {"red beside blue keeps both, mixed where they meet",
       4,
       1,
       {2, 2, 3, 3},
       false,
       3,
       3,
       1,
       {255, 0, 0, 128, 0, 128, 0, 0, 255}},
      {"doubled lines are shown twice before scaling",
       1,
       2,
       {1, 2},
       true,
       8,
       1,
       4,
       {255, 255, 255, 255, 255, 255, 255, 0, 0, 255, 0, 0}},
      {"doubled lines count twice in the average", 2, 1, {1, 0}, true, 1, 1, 1, {128, 128, 128}},
      {"doubled lines scaled down to four",
       1,
       3,
       {0, 1, 0},
       true,
       4,
       1,
       4,
       {0, 0, 0, 170, 170, 170, 170, 170, 170, 0, 0, 0}},
      {"a doubled line over three thumbnail lines",
       1,
       3,
       {0, 1, 0},
       true,
       5,
       1,
       5,
       {0, 0, 0, 85, 85, 85, 255, 255, 255, 85, 85, 85, 0, 0, 0}},
  };
  for (const ColourCase& c : cases) {
    Thumbnail thumbnail;
    // A refusal ends the whole test here, so the cases after it are not run.
    ASSERT_TRUE(
        make_thumbnail(picture_of(c.width, c.height, c.pixels), c.doubled, c.size, &thumbnail))
        << c.what;
    EXPECT_EQ(thumbnail.width, c.want_width) << c.what;
    EXPECT_EQ(thumbnail.height, c.want_height) << c.what;
    // Comparing whole vectors checks the length of the buffer as well as its colours.
    EXPECT_EQ(thumbnail.rgb, c.want_rgb) << c.what;
  }
}

TEST(Thumbnail, RefusesAnEmptyPictureAndASizeBelowOne) {
  Thumbnail thumbnail;
  EXPECT_FALSE(make_thumbnail(picture_of(0, 0, {}), false, 16, &thumbnail));
  // One pixel for a 2 x 1 picture: the pixel count must equal width times height.
  EXPECT_FALSE(make_thumbnail(picture_of(2, 1, {0}), false, 16, &thumbnail));
  EXPECT_FALSE(make_thumbnail(picture_of(2, 1, {0, 1}), false, 0, &thumbnail));
  // make_thumbnail clears its result before it checks anything, so a refused call leaves no pixels
  // behind.
  EXPECT_TRUE(thumbnail.rgb.empty());
}

}  // namespace

namespace {

// 256 colours: the palette's 8-bit entries as they are, any colour number.
TEST(Thumbnail, TwoHundredAndFiftySixColoursAverageTheirOwnEntries) {
  uint8_t palette[256][3] = {};
  palette[200][0] = 255;  // red
  palette[17][2] = 101;   // dark blue
  palette[255][1] = 7;
  // Colour numbers above 15 tell the two overloads apart: the one for PiPicture repeats its 16
  // entries, this one looks up all 256 directly.
  const std::vector<uint8_t> pixels = {200, 17, 200, 17};
  Thumbnail thumbnail;
  // Blue sums to 202 over four pixels, and (202 + 2) / 4 = 51: the half is rounded up.
  ASSERT_TRUE(make_thumbnail(pixels, 4, 1, palette, false, 1, &thumbnail));
  ASSERT_EQ(thumbnail.width, 1);
  ASSERT_EQ(thumbnail.height, 1);
  EXPECT_EQ(thumbnail.rgb,
            (std::vector<uint8_t>{128, 0, 51}));  // (255 + 0) / 2 rounded, (0 + 101) / 2
  // Two lines doubled make four, which fit in 8, so nothing is scaled and the green value 7 must
  // come through unchanged.
  ASSERT_TRUE(make_thumbnail({255, 255}, 1, 2, palette, true, 8, &thumbnail));
  EXPECT_EQ(thumbnail.height, 4);
  EXPECT_EQ(thumbnail.rgb[1], 7);
  EXPECT_FALSE(make_thumbnail({1, 2, 3}, 2, 2, palette, false, 8, &thumbnail));
}

}  // namespace
