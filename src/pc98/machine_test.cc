/*
 * Checks the hardware model from both ends: tests write through the GRCG, palette and BIOS
 * wrappers and read the planes and registers of pc98::machine directly, or set planes directly and
 * read the rendered or dumped result. All tests share that one process-wide machine, so the
 * fixture resets it before each. The port log hook is shared too, and the test that sets it also
 * puts it back.
 */
#include "pc98/machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pc98/palette_ports.h"
#include "pc98/vram.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "support/test_system.h"

namespace {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override { pc98::reset(); }
};

TEST_F(MachineTest, GrcgReadModifyWriteMergesTilesUnderMask) {
  pc98::machine.planes[0][pc98::PlaneBlue][10] = 0xF0;
  pc98::grcg_set_mode(pc98::kGrcgReadModifyWrite);
  pc98::grcg_set_tiles(0x0F, 0xFF, 0x00, 0xAA);
  // With the GRCG on, the plane argument does not confine the store: 0x3C is a mask applied to all
  // four planes, each taking its own tile. Intensity starts at 0, so it ends as 0xAA & 0x3C =
  // 0x28.
  pc98::plane_store(pc98::PlaneGreen, 10, 0x3C);
  pc98::grcg_set_mode(pc98::kGrcgOff);
  EXPECT_EQ(pc98::machine.planes[0][pc98::PlaneBlue][10], 0xCC);  // (0x0F&0x3C)|(0xF0&~0x3C)
  EXPECT_EQ(pc98::machine.planes[0][pc98::PlaneRed][10], 0x3C);
  EXPECT_EQ(pc98::machine.planes[0][pc98::PlaneGreen][10], 0x00);
  EXPECT_EQ(pc98::machine.planes[0][pc98::PlaneIntensity][10], 0x28);
}

TEST_F(MachineTest, TileWriteFillsBothBytesOfAllPlanesOfDrawingPage) {
  pc98::set_drawing_page(1);
  pc98::grcg_set_mode(pc98::kGrcgTileWrite);
  pc98::grcg_set_tiles(1, 2, 3, 4);
  // The data is only a mask here too, so bytes 100 and 101 receive the tiles 1 to 4, not 0xFF.
  pc98::plane_store_word(pc98::PlaneBlue, 100, 0xFFFF);
  for (int plane = 0; plane < 4; ++plane) {
    EXPECT_EQ(pc98::machine.planes[1][plane][100], plane + 1);
    EXPECT_EQ(pc98::machine.planes[1][plane][101], plane + 1);
    EXPECT_EQ(pc98::machine.planes[0][plane][100], 0);
  }
}

TEST_F(MachineTest, StoresBeyondThePlaneChangeNothing) {
  pc98::plane_store(pc98::PlaneBlue, 32768, 0xFF);
  pc98::plane_store4(40000, 1, 1, 1, 1);
  pc98::grcg_set_mode(pc98::kGrcgTileWrite);
  pc98::grcg_store_word(32767, 0);  // second byte lies outside
  // The planes lie back to back in memory, so an unchecked store past blue would land in red;
  // hence the scan of every plane on both pages.
  for (int page = 0; page < 2; ++page)
    for (int plane = 0; plane < 4; ++plane)
      for (uint32_t o = 0; o < pc98::kPlaneBytes; ++o)
        ASSERT_EQ(pc98::machine.planes[page][plane][o], 0);
}

TEST_F(MachineTest, PaletteRegistersKeepLowFourBitsAndPortsAreRecorded) {
  std::vector<pc98::PortEvent> log;
  pc98::machine_hooks.port_log = &log;
  pc98::palette_select(3);
  pc98::palette_write_red(0xFF);
  pc98::palette_write_green(7);
  pc98::palette_write_blue(0x12);
  // Cleared before any ASSERT can return early, since the hook points at a local vector.
  pc98::machine_hooks.port_log = nullptr;
  EXPECT_EQ(pc98::machine.palette[3][0], 15);
  EXPECT_EQ(pc98::machine.palette[3][1], 7);
  EXPECT_EQ(pc98::machine.palette[3][2], 2);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], (pc98::PortEvent{pc98::EventKind::Port, 0xA8, 3}));
  EXPECT_EQ(log[1].port, 0xAC);
  EXPECT_EQ(log[2].port, 0xAA);
  EXPECT_EQ(log[3].port, 0xAE);
}

TEST_F(MachineTest, TwoHundredLineScreenShowsEachVramLineTwice) {
  // A line is 80 bytes and bit 7 is the leftmost pixel. The intensity plane supplies bit 3 of the
  // colour number, hence 8 below.
  pc98::machine.planes[0][pc98::PlaneIntensity][80] = 0x80;  // line 1, pixel 0
  pc98::select_graphic_screen(pc98::kScreen200Lines);
  static uint8_t indices[640 * 400];
  pc98::render_indices(indices);
  EXPECT_EQ(indices[0], 0);
  EXPECT_EQ(indices[2 * 640], 8);
  EXPECT_EQ(indices[3 * 640], 8);
  EXPECT_EQ(indices[4 * 640], 0);
  pc98::select_graphic_screen(pc98::kScreen400Lines);
  pc98::render_indices(indices);
  EXPECT_EQ(indices[640], 8);
  EXPECT_EQ(indices[2 * 640], 0);
}

TEST_F(MachineTest, VramDumpRoundTripsPlanesAndPalette) {
  pc98::machine.planes[1][pc98::PlaneGreen][5] = 0x5A;
  pc98::machine.palette[15][2] = 9;
  static uint8_t dump[pc98::kVramDumpBytes];
  pc98::dump_vram(dump);
  EXPECT_EQ(dump[(4 + pc98::PlaneGreen) * 32768 + 5], 0x5A);
  // Palette bytes follow the eight planes; entry 15's blue is the last byte of the dump.
  EXPECT_EQ(dump[8 * 32768 + 15 * 3 + 2], 9);
  // Wipes the model so that the values checked next can only come from the dump.
  pc98::reset();
  ASSERT_TRUE(pc98::restore_vram(dump, sizeof dump));
  EXPECT_EQ(pc98::machine.planes[1][pc98::PlaneGreen][5], 0x5A);
  EXPECT_FALSE(pc98::restore_vram(dump, sizeof dump - 1));
}

// The screen dump goes through the host's safe writer: a link planted at
// its name is replaced, never written through.
TEST_F(MachineTest, ScreenDumpReplacesAPlantedLink) {
  using test_support::Feature;
  if (const char* why = test_support::lacking(Feature::kSymbolicLinks)) GTEST_SKIP() << why;
  namespace fs = std::filesystem;
  const test_support::ScratchDir directory("mekto-safe-vram");
  const std::vector<uint8_t> kept = {'k', 'e', 'e', 'p'};
  test_support::write_file(directory.file("victim"), kept);
  const std::string target = directory.file("out.vram");
  fs::create_symlink(directory.file("victim"), target);
  ASSERT_TRUE(pc98::save_vram(target.c_str()));
  EXPECT_EQ(test_support::read_file(directory.file("victim")), kept);
  EXPECT_EQ(fs::file_size(target), pc98::kVramDumpBytes);
  // symlink_status does not follow links, so a surviving link would fail here, whereas file_size
  // above would follow it.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
}

}  // namespace
