// Line output: the pieces of a line in VRAM, transparency, the GRCG used
// only where bits outside the picture or transparent pixels must be kept,
// and the move to page 1.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "decoder.h"
#include "pc98/vram.h"
#include "support/load_fixture.h"

using pc98::EventKind;
using pc98::PortEvent;
using pi_test::Header;

namespace {

// Loads small pictures through the fixture and checks where the line output puts their pixels in
// the simulated VRAM and which GRCG port writes it makes. A test usually fills the planes with a
// known background first, because the bits next to a picture can only be proved kept if their
// earlier value is known. It then calls load() and compares planes, pixels or logged port events
// with values worked out from the position and width. The positions and widths are picked for the
// way a line splits into a leading partial byte, whole bytes and a trailing partial byte.
class DrawTest : public LoadFixture {
 protected:
  // Colour of a pixel where every plane byte holds `fill`.
  static unsigned fill_colour(uint8_t fill, int x) { return ((fill >> (7 - x % 8)) & 1) ? 15 : 0; }

  // Every pixel of page 0 in lines [top, bottom) is as `want(x, y)` says.
  static ::testing::AssertionResult screen_is(int top, int bottom,
                                              const std::function<unsigned(int, int)>& want) {
    // Stops at the first wrong pixel in reading order, so a failure names one place and both
    // colours. Page 0 alone is read; tests that draw on page 1 compare its pixels themselves.
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < 640; ++x)
        if (pixel(0, x, y) != want(x, y))
          return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is "
                                               << pixel(0, x, y) << ", want " << want(x, y);
    return ::testing::AssertionSuccess();
  }

  // Keeps the order of the log, so tests can index the result: a masked byte gives six events,
  // which are mode on, four tile writes and mode off.
  std::vector<PortEvent> grcg_events() const {
    std::vector<PortEvent> out;
    for (const PortEvent& e : log_)
      if (e.kind == EventKind::Port && (e.port == 0x7C || e.port == 0x7E)) out.push_back(e);
    return out;
  }

  // One byte per pixel, holding the plain colour number. A single colour lets a test write the
  // expected plane bytes by hand.
  static std::vector<uint8_t> solid(int width, int height, uint8_t colour) {
    return std::vector<uint8_t>(size_t(width) * size_t(height), colour);
  }
};

// At x 13 the lead is 5, so 3 pixels go into byte 1 with mask 0x07. The other 17 give two whole
// bytes, and 33 & 7 leaves 1 pixel for byte 4 with mask 0x80.
TEST_F(DrawTest, LineAt13Width20TakesFourBytesAndKeepsTheBitsAround) {
  // Both backgrounds are needed. Over 0x00 an unmasked store of the end bytes would give the same
  // result, while over 0xFF with colour 0 it would clear the neighbouring bits and show.
  for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF)}) {
    fill_vram(fill);
    const uint8_t colour = fill ? 0 : 15;
    ASSERT_EQ(load(picture_file(20, 1, solid(20, 1, colour)), 13, 0), LoadOk);
    for (int plane = 0; plane < 4; ++plane) {
      const uint8_t* row = pc98::machine.planes[0][plane];
      const uint8_t on = fill ? 0x00 : 0xFF;
      EXPECT_EQ(row[0], fill);
      EXPECT_EQ(row[1], uint8_t((fill & 0xF8) | (on & 0x07))) << "3 pixels in bits 2-0";
      EXPECT_EQ(row[2], on);
      EXPECT_EQ(row[3], on);
      EXPECT_EQ(row[4], uint8_t((on & 0x80) | (fill & 0x7F))) << "1 pixel in bit 7";
      EXPECT_EQ(row[5], fill);
      EXPECT_EQ(row[80 + 1], fill) << "next line untouched";
    }
  }
}

// With x and width both multiples of 8 there is no lead and no trail, so masked_byte is not
// reached and opaque whole bytes go straight into the planes.
TEST_F(DrawTest, AlignedLinesNeverSwitchTheGrcgOn) {
  for (auto [x, width] :
       {std::pair{0, 8}, std::pair{8, 16}, std::pair{64, 480}, std::pair{0, 640}}) {
    const auto pixels = pattern(width, 6);
    fill_vram(0);
    record_ports();
    ASSERT_EQ(load(picture_file(width, 6, pixels), int16_t(x), 3), LoadOk);
    EXPECT_TRUE(grcg_events().empty()) << x << " " << width;
    EXPECT_TRUE(drawn_at(x, 3, width, 6, pixels));
  }
}

// Each of the two pictures also has one whole byte. It must add no events, so the count stays at
// the six of a single masked_byte call.
TEST_F(DrawTest, PartialBytesAloneGoThroughTheGrcg) {
  // Leading byte only (width 13 at 3: 5 + 8), trailing byte only (width 12 at 0).
  for (auto [x, width] : {std::pair{3, 13}, std::pair{0, 12}}) {
    record_ports();
    ASSERT_EQ(load(picture_file(width, 1, pattern(width, 1)), int16_t(x), 0), LoadOk);
    const auto events = grcg_events();
    ASSERT_EQ(events.size(), 6u) << x;
    EXPECT_EQ(events[0], (PortEvent{EventKind::Port, 0x7C, 0xC0}));
    EXPECT_EQ(events[5], (PortEvent{EventKind::Port, 0x7C, 0x00}));
  }
}

// Two whole bytes make 2 * 5 events, a mode write and four tiles each, and one mode write after
// the loop switches the GRCG off: 11 in all. Unlike masked_byte, the whole-byte loop does not
// switch it off between bytes.
TEST_F(DrawTest, TransparentWholeBytesEachLoadTheirTilesAndEndWithTheGrcgOff) {
  record_ports();
  ASSERT_EQ(load(picture_file(16, 1, pattern(16, 1)), 0, 0, 100, FlagTransparent | 0x0300), LoadOk);
  const auto events = grcg_events();
  ASSERT_EQ(events.size(), 11u);
  for (int byte = 0; byte < 2; ++byte) {
    EXPECT_EQ(events[5 * byte], (PortEvent{EventKind::Port, 0x7C, 0xC0}));
    for (int t = 1; t <= 4; ++t) EXPECT_EQ(events[5 * byte + t].port, 0x7E);
  }
  EXPECT_EQ(events[10], (PortEvent{EventKind::Port, 0x7C, 0x00}));
  EXPECT_EQ(pc98::machine.grcg_mode, 0);
}

struct TransparentCase {
  const char* name;
  int x, width;
  uint8_t colour;
  bool from_file;
};

// Takes the helpers from DrawTest and the case from the parameter interface, so the one test body
// runs for each way a line can split.
class TransparentTest : public DrawTest, public ::testing::WithParamInterface<TransparentCase> {};

TEST_P(TransparentTest, TransparentPixelsKeepTheScreenAndNothingOutsideChanges) {
  const TransparentCase& c = GetParam();
  // The screen holds colour 10 everywhere: red and intensity planes set.
  fill_vram(0);
  // Colour 10 is binary 1010, that is plane bits 1 and 3. It differs from the transparent colours
  // 0, 9 and 15 of the cases, so a transparent pixel drawn by mistake would show.
  std::memset(pc98::machine.planes[0][pc98::PlaneRed], 0xFF, pc98::kPlaneBytes);
  std::memset(pc98::machine.planes[0][pc98::PlaneIntensity], 0xFF, pc98::kPlaneBytes);
  const int top = 3, height = 5;
  auto pixels = pattern(c.width, height, 11);
  for (size_t i = 0; i < pixels.size(); i += 3) pixels[i] = c.colour;  // plenty of them
  Header header;
  // The colour travels in the high byte of the flags: colour 9 gives 0x0900 beside
  // FlagTransparent. When the file's own record is to supply it, the flags are cleared below so
  // that nothing but the record can turn transparency on.
  uint16_t flags = uint16_t(FlagTransparent | c.colour << 8);
  if (c.from_file) {
    header.records = {pi_test::transparent_record(c.colour)};
    flags = 0;
  }
  ASSERT_EQ(load(picture_file(c.width, height, pixels, header), int16_t(c.x), top, 100, flags),
            LoadOk);
  // Rows 0 to 11 take in three lines above the picture and four below it, so a stray write there
  // fails as well.
  EXPECT_TRUE(screen_is(0, 12, [&](int x, int y) -> unsigned {
    if (y < top || y >= top + height || x < c.x || x >= c.x + c.width) return 10;
    const unsigned colour = pixels[size_t(y - top) * size_t(c.width) + size_t(x - c.x)];
    return colour == c.colour ? 10 : colour;
  }));
  EXPECT_EQ(pc98::machine.grcg_mode, 0);
}

// The cases cover the splits: x 5 width 20 has lead, whole bytes and trail; x 8 width 16 whole
// bytes only; x 3 width 29 no trail; x 0 width 13 no lead. At x 2 width 4 the line lies inside one
// byte, with shift 2 and mask 0x3C.
INSTANTIATE_TEST_SUITE_P(
    Colours, TransparentTest,
    ::testing::Values(TransparentCase{"Colour0Unaligned", 5, 20, 0, false},
                      TransparentCase{"Colour0Aligned", 8, 16, 0, false},
                      TransparentCase{"Colour9LeadingByteFromFile", 3, 29, 9, true},
                      TransparentCase{"Colour9Narrow", 2, 4, 9, false},
                      TransparentCase{"Colour15TrailingByte", 0, 13, 15, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The high byte 0xF9 is cut to 9 by the `& 15` in draw_line, so the first pixel, set to 9, counts
// as transparent and the cleared screen stays 0 there.
TEST_F(DrawTest, HighBitsOfTheTransparentColourDoNotCount) {
  auto pixels = pattern(16, 4, 2);
  pixels[0] = 9;
  fill_vram(0);
  ASSERT_EQ(load(picture_file(16, 4, pixels), 0, 0, 100, FlagTransparent | 0xF900), LoadOk);
  EXPECT_EQ(pixel(0, 0, 0), 0u);
}

// Widths too narrow for a whole byte between the ends, at every bit
// position: pixel for pixel, every other bit kept.
TEST_F(DrawTest, NarrowLinesAreDrawnPixelForPixel) {
  // These ranges reach each branch for the ends of a line. Width 3 at lead 2 stays inside one byte
  // with mask 0x38, while width 3 at lead 5 just fills the byte and goes through the leading-byte
  // path with no whole bytes and no trail.
  for (int width = 3; width <= 17; ++width) {
    for (int lead = 0; lead < 8; ++lead) {
      const int x = 24 + lead, top = 10, height = 3;
      // The third argument differs for each pair, since lead stays below 8, and so a picture left
      // over from the previous pass is not taken for the new one.
      const auto pixels = pattern(width, height, unsigned(width * 8 + lead));
      fill_vram(0xA5);
      ASSERT_EQ(load(picture_file(width, height, pixels), int16_t(x), top), LoadOk);
      ASSERT_TRUE(screen_is(top - 1, top + height + 1,
                            [&](int px, int py) -> unsigned {
                              if (py < top || py >= top + height || px < x || px >= x + width)
                                return fill_colour(0xA5, px);
                              return pixels[size_t(py - top) * size_t(width) + size_t(px - x)];
                            }))
          << "width " << width << " at " << x;
      ASSERT_EQ(pc98::machine.grcg_mode, 0);
    }
  }
}

// Whole bytes go into the planes 32, 16 or 8 pixels at a time with AVX2,
// 16 or 8 without: every count of whole bytes, each way, the bytes around
// the picture kept.
TEST_F(DrawTest, WholeBytesAreTheSameWithAndWithoutAvx2) {
  // The widths make the 4-byte, 2-byte and 1-byte steps run alone and together: 56 pixels at x 0
  // are 7 bytes, 4 + 2 + 1. Width 637 at x 3 has 5 leading pixels and then 79 whole bytes.
  const int widths[] = {8, 16, 24, 32, 40, 48, 56, 64, 72, 96, 136, 637, 640, 1280};
  for (bool avx2 : {false, true}) {
    if (avx2 && !avx2_line_output_available()) continue;  // the processor has none
    loader_hooks.plain_line_output = !avx2;
    for (int width : widths) {
      for (int x : {0, 3, 8}) {
        const int top = 7, height = 5;
        const auto pixels = pattern(width, height, unsigned(width + x));
        fill_vram(0x5A);
        ASSERT_EQ(load(picture_file(width, height, pixels), int16_t(x), top), LoadOk);
        // Each line from its own screen line on, over the bytes that follow:
        // a line wider than the screen goes on over the start of the next.
        std::vector<int> want(640 * 16, -1);
        // Filled in drawing order, because lines can overlap: at width 1280 a line covers two
        // screen lines, and the next picture line overwrites its second half.
        for (int line = 0; line < height; ++line)
          for (int column = 0; column < width; ++column)
            want[size_t(line * 640 + x + column)] =
                pixels[size_t(line) * size_t(width) + size_t(column)];
        ASSERT_TRUE(screen_is(top, top + 16,
                              [&](int px, int py) -> unsigned {
                                const int w = want[size_t((py - top) * 640 + px)];
                                return w < 0 ? fill_colour(0x5A, px) : unsigned(w);
                              }))
            << "width " << width << " at " << x << (avx2 ? " with AVX2" : " without AVX2");
      }
    }
  }
  // The hooks are global. Without AVX2 the pass that would set the plain output back to false is
  // skipped, so it would stay on for later tests.
  loader_hooks = LoaderHooks{};
}

TEST_F(DrawTest, LinePastTheRightEdgeGoesOnAtTheLeftOfTheNextLine) {
  const auto pixels = pattern(24, 1, 4);
  fill_vram(0);
  ASSERT_EQ(load(picture_file(24, 1, pixels), 630, 0), LoadOk);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pixel(0, 630 + i, 0), pixels[size_t(i)]);
  for (int i = 10; i < 24; ++i) EXPECT_EQ(pixel(0, i - 10, 1), pixels[size_t(i)]);
  EXPECT_EQ(pixel(0, 14, 1), 0u);
}

// After 400 lines the offset is 400 * 80 = 32000, which equals kPageBytes, so draw_ring_lines
// subtracts it and selects page 1. The log must show that one switch and then the return to page 0
// by the end of the load.
TEST_F(DrawTest, Picture480LinesHighGoesOnAtTheTopOfPage1) {
  const auto pixels = pattern(8, 480, 6);
  fill_vram(0);
  record_ports();
  ASSERT_EQ(load(picture_file(8, 480, pixels), 0, 0), LoadOk);
  EXPECT_TRUE(drawn_at(0, 0, 8, 400, pixels));
  for (int line = 400; line < 480; ++line)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(pixel(1, x, line - 400), pixels[size_t(line) * 8 + size_t(x)]) << line;
  EXPECT_EQ(pc98::machine.drawing_page, 0);
  EXPECT_EQ(work_area()->output_state & 1, 1);
  std::vector<PortEvent> pages;
  for (const PortEvent& e : log_)
    if (e.port == pc98::kPortDrawingPage) pages.push_back(e);
  EXPECT_EQ(pages,
            (std::vector<PortEvent>{{EventKind::Port, 0xA6, 1}, {EventKind::Port, 0xA6, 0}}));
}

TEST_F(DrawTest, PageTestIsMadeOncePerGroupOfFourLines) {
  // At line 398 the first group ends below the visible screen (lines 398-401
  // of page 0); the second group goes to page 1 at its lines 2-5.
  const auto pixels = pattern(16, 8, 7);
  fill_vram(0);
  ASSERT_EQ(load(picture_file(16, 8, pixels), 0, 398), LoadOk);
  for (int line = 0; line < 8; ++line)
    for (int x = 0; x < 16; ++x) {
      const int page = line < 4 ? 0 : 1;
      const int screen_line = line < 4 ? 398 + line : line - 2;
      ASSERT_EQ(pixel(page, x, screen_line), pixels[size_t(line) * 16 + size_t(x)]) << line;
    }
  for (int x = 0; x < 16; ++x) EXPECT_EQ(pixel(0, x, 402), 0u);
  EXPECT_EQ(pc98::machine.drawing_page, 0);
}

TEST_F(DrawTest, PictureThatReachesTheEndOfPage1StartsItAgain) {
  // 900 lines from line 0: page 0, then page 1 twice over.
  const auto pixels = pattern(8, 900, 8);
  fill_vram(0);
  ASSERT_EQ(load(picture_file(8, 900, pixels), 0, 0), LoadOk);
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(pixel(1, x, 0), pixels[size_t(800) * 8 + size_t(x)]);
    EXPECT_EQ(pixel(1, x, 99), pixels[size_t(899) * 8 + size_t(x)]);
    EXPECT_EQ(pixel(1, x, 100), pixels[size_t(500) * 8 + size_t(x)]);
  }
}

// The aspect bytes choose the display mode, but the line output steps 80 bytes a line in both
// modes. The planes are cleared before each load and compared whole, so neither leftovers nor
// writes outside the picture can hide a difference.
TEST_F(DrawTest, TwoHundredLinePictureIsDrawnLikeAFourHundredLineOne) {
  const auto pixels = pattern(64, 100, 9);
  Header header;
  header.aspect[0] = 2;
  header.aspect[1] = 1;
  fill_vram(0);
  ASSERT_EQ(load(picture_file(64, 100, pixels, header), 3, 5, 100, FlagSetDisplayMode), LoadOk);
  EXPECT_TRUE(pc98::machine.lines_200);
  std::vector<uint8_t> planes_200(sizeof pc98::machine.planes);
  std::memcpy(planes_200.data(), pc98::machine.planes, planes_200.size());

  header.aspect[0] = 1;
  fill_vram(0);
  ASSERT_EQ(load(picture_file(64, 100, pixels, header), 3, 5, 100, FlagSetDisplayMode), LoadOk);
  EXPECT_FALSE(pc98::machine.lines_200);
  EXPECT_EQ(std::memcmp(planes_200.data(), pc98::machine.planes, planes_200.size()), 0);
  EXPECT_TRUE(drawn_at(3, 5, 64, 100, pixels));
}

}  // namespace
