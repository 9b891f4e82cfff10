// A real picture: E004.PI, a 480 x 288 picture from a PC-98 game, drawn at
// the top left and compared with a reference rendering of it.
#include <gtest/gtest.h>

#include <string>

#include "piload/piload.h"
#include "present/png.h"
#include "support/corpus.h"
#include "support/load_fixture.h"

namespace {

// Loads one real picture into the emulated VRAM and reads it back pixel by pixel. The first test
// looks each pixel up in the machine's palette and compares the colour with a reference PNG. The
// second compares colour numbers only, taking a draw at the origin as the expected picture for a
// draw elsewhere, so it relies on the first for that picture being right. Both are skipped when
// the corpus is absent.
const std::string kCorpus = MEKTO_CORPUS_DIR;

class CorpusTest : public LoadFixture {};

TEST_F(CorpusTest, E004IsDrawnAsTheReferenceShowsIt) {
  SKIP_WITHOUT_CORPUS();
  png::Image reference;
  std::string error;
  ASSERT_TRUE(png::read((kCorpus + "/E004PI.PNG").c_str(), &reference, &error)) << error;
  ASSERT_EQ(reference.width, 480);
  ASSERT_EQ(reference.height, 288);

  // Zero everywhere first, so the last loop can recognise untouched pixels.
  fill_vram(0);
  const std::string path = kCorpus + "/E004.PI";
  ASSERT_EQ(load_pi_to_vram(path.c_str(), buffer(), kViewerBuffer, 0, 0, 100,
                            FlagSendPalette | FlagSetDisplayMode),
            LoadOk);
  EXPECT_EQ(work_area()->width, 480);
  EXPECT_EQ(work_area()->height, 288);
  EXPECT_EQ(work_area()->lines_left, 0);
  EXPECT_FALSE(pc98::machine.lines_200);

  int mismatches = 0;
  for (int y = 0; y < 288; ++y)
    for (int x = 0; x < 480; ++x) {
      const uint8_t* entry = pc98::machine.palette[pixel(0, x, y)];
      const uint8_t* want = &reference.rgb[3 * (size_t(y) * 480 + size_t(x))];
      // Palette entries hold 4 bits a component and the PNG 8, so only the high half is compared:
      // 0xF7 counts as 15. The counter rises on mismatches alone, and only the first five are
      // printed.
      for (int c = 0; c < 3; ++c)
        if (entry[c] != want[c] >> 4 && ++mismatches <= 5)
          ADD_FAILURE() << "pixel " << x << "," << y << " component " << c << " is "
                        << int(entry[c]) << ", reference " << int(want[c] >> 4);
    }
  EXPECT_EQ(mismatches, 0);
  // Nothing right of or below the picture was touched.
  for (int y = 0; y < 400; ++y)
    for (int x = (y < 288 ? 480 : 0); x < 640; ++x) ASSERT_EQ(pixel(0, x, y), 0u) << x << "," << y;
}

TEST_F(CorpusTest, E004DrawsAtAnUnalignedPositionToo) {
  SKIP_WITHOUT_CORPUS();
  const std::string path = kCorpus + "/E004.PI";
  ASSERT_EQ(load_pi_to_vram(path.c_str(), buffer(), kViewerBuffer, 0, 0, 100, 0), LoadOk);
  // Copied out now because the next fill wipes the VRAM.
  std::vector<uint8_t> at_origin(480 * 288);
  for (int y = 0; y < 288; ++y)
    for (int x = 0; x < 480; ++x) at_origin[size_t(y) * 480 + size_t(x)] = uint8_t(pixel(0, x, y));
  fill_vram(0);
  // 77 is 9 * 8 + 5, so every line starts five pixels into a VRAM byte; the picture still ends
  // inside the screen, at 557 by 339.
  ASSERT_EQ(load_pi_to_vram(path.c_str(), buffer(3), kViewerBuffer, 77, 51, 100, 0), LoadOk);
  EXPECT_TRUE(drawn_at(77, 51, 480, 288, at_origin));
}

}  // namespace
