// Pictures written by the project's Pi encoder are drawn back pixel for
// pixel: full screens and wide pictures of several kinds, at positions that
// need partial bytes, with and without a transparent colour.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pi/pi_encode.h"
#include "support/load_fixture.h"

namespace {

class RoundTripTest : public LoadFixture {
 protected:
  static PiPicture picture(int width, int height, int kind) {
    PiPicture p;
    p.width = uint16_t(width);
    p.height = uint16_t(height);
    p.pixels.resize(size_t(width) * size_t(height));
    uint32_t state = uint32_t(kind * 977 + width + height * 13);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        state = state * 1103515245u + 12345u;
        uint8_t c;
        switch (kind) {
          case 0: c = uint8_t((x / 40 + y / 25) % 16); break;                          // flat
          case 1: c = uint8_t(((x * 15 / width) + (((x ^ y) & 1))) & 15); break;       // dithered
          case 2: c = uint8_t((state >> 16) & 15); break;                              // noise
          default: c = uint8_t((state >> 16) % 5 == 0 ? (x * y) & 15 : (y / 3) & 15);  // mixed
        }
        p.pixels[size_t(y) * size_t(width) + size_t(x)] = c;
      }
    for (int k = 0; k < 16; ++k) p.palette[k][0] = p.palette[k][1] = p.palette[k][2] = uint8_t(k);
    p.aspect[0] = 1;
    p.aspect[1] = 1;
    return p;
  }

  std::vector<uint8_t> encoded(const PiPicture& p) {
    std::vector<uint8_t> file;
    EXPECT_EQ(encode_pi(p, &file), PiEncodeOk);
    return file;
  }
};

TEST_F(RoundTripTest, EncodedPicturesComeBackPixelForPixel) {
  struct Case {
    int width, height, x, y;
  };
  const Case cases[] = {{640, 400, 0, 0}, {480, 288, 13, 7}, {8, 1, 0, 0},
                        {9, 33, 5, 0},    {100, 50, 7, 300}, {640, 480, 0, 0}};
  for (const Case& c : cases)
    for (int kind = 0; kind < 4; ++kind) {
      const PiPicture p = picture(c.width, c.height, kind);
      fill_vram(0);
      ASSERT_EQ(load(encoded(p), int16_t(c.x), int16_t(c.y)), LoadOk)
          << c.width << "x" << c.height << " kind " << kind;
      // Lines below the screen go to page 1 from its top.
      const int on_page0 = c.y + c.height <= 400 ? c.height : 400 - c.y;
      std::vector<uint8_t> first(p.pixels.begin(), p.pixels.begin() + long(on_page0) * c.width);
      ASSERT_TRUE(drawn_at(c.x, c.y, c.width, on_page0, first))
          << c.width << "x" << c.height << " kind " << kind;
    }
}

TEST_F(RoundTripTest, WidestPictureComesBackLineByLine) {
  const PiPicture p = picture(1280, 12, 3);
  fill_vram(0);
  ASSERT_EQ(load(encoded(p), 0, 0), LoadOk);
  // Each line of 1280 pixels covers two screen lines; the next one starts a
  // screen line further down, so only the last line stands whole.
  std::vector<uint8_t> last(p.pixels.end() - 1280, p.pixels.end());
  EXPECT_TRUE(drawn_at(0, 11, 1280, 1, last));
}

TEST_F(RoundTripTest, TransparentColourFromTheEncodersRecord) {
  PiPicture p = picture(200, 40, 3);
  p.records.push_back(pi_transparent_record(5));
  p.records.push_back(pi_position_record(21, 30));
  fill_vram(0xFF);  // colour 15 everywhere
  ASSERT_EQ(load(encoded(p)), LoadOk);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 200; ++x) {
      const unsigned c = p.pixels[size_t(y) * 200 + size_t(x)];
      ASSERT_EQ(pixel(0, 21 + x, 30 + y), c == 5 ? 15u : c) << x << "," << y;
    }
}

}  // namespace
