#include "present/view_screen.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A picture whose every pixel names its place: colour x % 256 as red,
// y % 256 as green.
struct Numbered {
  std::vector<uint8_t> rgb;
  view_screen::Picture picture;
  Numbered(int width, int height, int repeat = 1) : rgb(size_t(width) * height * 3) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        p[0] = uint8_t(x);
        p[1] = uint8_t(y);
        p[2] = 200;
      }
    picture = {rgb.data(), nullptr, width, height, repeat};
  }
};

TEST(ViewScreen, FitIsByWholeFactorsWhenSmallerAndScaledDownWhenLarger) {
  struct Case {
    int width, height, repeat, out_w, out_h;
    double scale;
  };
  const Case cases[] = {
      {640, 400, 1, 1280, 800, 2},  {640, 200, 2, 1280, 800, 2},
      {192, 192, 1, 1280, 800, 4},  {1600, 1200, 1, 1280, 800, 800.0 / 1200},
      {1280, 800, 1, 1280, 800, 1}, {10, 10, 1, 1280, 800, 32},
  };
  for (const Case& c : cases) {
    Numbered n(c.width, c.height, c.repeat);
    EXPECT_DOUBLE_EQ(view_screen::fit_scale(n.picture, c.out_w, c.out_h), c.scale) << c.width;
  }
}

// A small picture stands in the middle of the output, black around it.
TEST(ViewScreen, ASmallPictureIsCentred) {
  Numbered n(100, 50);
  view_screen::show_picture(n.picture, false);
  view_screen::set_overlay({});
  std::vector<uint8_t> out(300 * 200 * 3);
  view_screen::compose(300, 200, out.data());
  const view_screen::Placement at = view_screen::placement(300, 200);
  EXPECT_EQ(at.scale, 3);  // 300 / 100, 200 / 50 = 4: the smaller whole factor
  EXPECT_EQ(at.left, 0);
  EXPECT_EQ(at.top, 25);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) {
      const uint8_t* p = &out[(size_t(y) * 300 + x) * 3];
      if (y < 25 || y >= 175) {
        EXPECT_EQ(p[0] | p[1] | p[2], 0) << x << "," << y;
      } else {
        EXPECT_EQ(p[0], x / 3);
        EXPECT_EQ(p[1], (y - 25) / 3);
      }
    }
}

// At 1:1 the pans reach every edge and no further; a pan where the picture
// fits changes nothing.
TEST(ViewScreen, PanningAtActualSizeReachesEveryEdge) {
  Numbered n(1000, 700);
  view_screen::show_picture(n.picture, false);
  const int w = 400, h = 300;
  ASSERT_TRUE(view_screen::command(view_screen::Command::Actual, w, h));
  EXPECT_EQ(view_screen::placement(w, h).left, -300);  // centred: (400 - 1000) / 2
  while (view_screen::command(view_screen::Command::PanLeft, w, h)) {}
  while (view_screen::command(view_screen::Command::PanUp, w, h)) {}
  EXPECT_EQ(view_screen::placement(w, h).left, 0);
  EXPECT_EQ(view_screen::placement(w, h).top, 0);
  while (view_screen::command(view_screen::Command::PanRight, w, h)) {}
  while (view_screen::command(view_screen::Command::PanDown, w, h)) {}
  EXPECT_EQ(view_screen::placement(w, h).left, w - 1000);
  EXPECT_EQ(view_screen::placement(w, h).top, h - 700);
  ASSERT_TRUE(view_screen::command(view_screen::Command::Fit, w, h));
  EXPECT_FALSE(view_screen::command(view_screen::Command::PanLeft, w, h));
}

// The wheel zooms about the pointer: the picture's pixel under it stays.
TEST(ViewScreen, ZoomAboutAPointKeepsItsPixelThere) {
  Numbered n(200, 100);
  view_screen::show_picture(n.picture, false);
  const int w = 400, h = 200;  // fit: 2
  std::vector<uint8_t> before(size_t(w) * h * 3), after(before.size());
  view_screen::compose(w, h, before.data());
  ASSERT_TRUE(view_screen::zoom_at(1, 101, 61, w, h));
  EXPECT_EQ(view_screen::placement(w, h).scale, 3);
  view_screen::compose(w, h, after.data());
  EXPECT_EQ(before[(61 * w + 101) * 3], after[(61 * w + 101) * 3]);
  EXPECT_EQ(before[(61 * w + 101) * 3 + 1], after[(61 * w + 101) * 3 + 1]);
  // Out as far as it goes, and in as far: bounded both ways.
  for (int i = 0; i < 40; ++i) view_screen::zoom_at(-1, 0, 0, w, h);
  EXPECT_GT(view_screen::placement(w, h).scale, 0);
  for (int i = 0; i < 40; ++i) view_screen::zoom_at(1, 0, 0, w, h);
  EXPECT_LE(view_screen::placement(w, h).scale, 32);
}

// The overlay darkens what lies under its box to a quarter and leaves the
// rest alone.
TEST(ViewScreen, OverlayIsADarkBox) {
  std::vector<uint8_t> out(200 * 100 * 3, 200);
  view_screen::set_overlay({"ab"});
  view_screen::draw_overlay(out.data(), 200, 100, 1);
  EXPECT_EQ(out[(7 * 200 + 7) * 3], 50);
  EXPECT_EQ(out[(90 * 200 + 190) * 3], 200);
  view_screen::set_overlay({});
}

}  // namespace
