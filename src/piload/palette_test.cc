// Palette, tone and display mode: what reaches the palette ports at each
// tone and in both ways of sending, the order of the port writes in a load,
// and the two display-mode branches.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "pc98/palette_ports.h"
#include "pc98/vram.h"
#include "piload/piload.h"
#include "support/load_fixture.h"

using pc98::EventKind;
using pc98::PortEvent;
using pi_test::Header;

namespace {

PortEvent port(uint16_t number, uint8_t value) { return PortEvent{EventKind::Port, number, value}; }
PortEvent bios(uint8_t function, uint8_t ch) { return PortEvent{EventKind::Bios, function, ch}; }

class PaletteTest : public LoadFixture {
 protected:
  // A file whose palette entry k is (k, k, k), or as given.
  std::vector<uint8_t> palette_file(const uint8_t (*intensities)[3] = nullptr, Header header = {}) {
    uint8_t ramp[16][3];
    for (int k = 0; k < 16; ++k) ramp[k][0] = ramp[k][1] = ramp[k][2] = uint8_t(k);
    pi_test::set_palette(&header, intensities ? intensities : ramp);
    return picture_file(header.width, header.height, pattern(header.width, header.height), header);
  }

  // The palette port events of the log, in order.
  std::vector<PortEvent> palette_events() const {
    std::vector<PortEvent> out;
    for (const PortEvent& e : log_)
      if (e.kind == EventKind::Port &&
          (e.port == 0xA8 || e.port == 0xAA || e.port == 0xAC || e.port == 0xAE))
        out.push_back(e);
    return out;
  }
};

struct ToneCase {
  uint16_t tone;
  std::array<uint8_t, 16> table;  // tone_table as kept in the work area
};

class ToneTest : public PaletteTest, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(ToneTest, UsualSendingWritesNumberRedGreenBlueThroughTheToneTable) {
  const ToneCase& c = GetParam();
  // Each entry k holds (k, 15 - k, k / 2): the three components differ.
  uint8_t intensities[16][3];
  for (int k = 0; k < 16; ++k) {
    intensities[k][0] = uint8_t(k);
    intensities[k][1] = uint8_t(15 - k);
    intensities[k][2] = uint8_t(k / 2);
  }
  record_ports();
  ASSERT_EQ(load(palette_file(intensities), -1, -1, c.tone, FlagSendPalette), LoadOk);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(work_area()->tone_table[i], c.table[i]) << "entry " << i;

  auto written = [&](int component) {
    return uint8_t(c.table[component] > 15 ? 15 : c.table[component]);
  };
  std::vector<PortEvent> want;
  for (int k = 0; k < 16; ++k) {
    want.push_back(port(0xA8, uint8_t(k)));
    want.push_back(port(0xAC, written(intensities[k][0])));
    want.push_back(port(0xAA, written(intensities[k][1])));
    want.push_back(port(0xAE, written(intensities[k][2])));
  }
  EXPECT_EQ(palette_events(), want);
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(pc98::machine.palette[k][0], written(intensities[k][0]));
    EXPECT_EQ(pc98::machine.palette[k][1], written(intensities[k][1]));
    EXPECT_EQ(pc98::machine.palette[k][2], written(intensities[k][2]));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tones, ToneTest,
    ::testing::Values(ToneCase{0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                      ToneCase{40, {0, 0, 0, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4, 5, 5, 6}},
                      ToneCase{50, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7}},
                      ToneCase{100, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
                      ToneCase{106, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
                      // Past 15 the table keeps the value; the written value is clamped.
                      ToneCase{107, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16}},
                      ToneCase{255, {0, 2, 5, 7, 10, 12, 15, 17, 20, 22, 25, 28, 30, 33, 35, 38}},
                      // Only the low 8 bits of the tone count: 300 acts as 44.
                      ToneCase{300, {0, 0, 0, 1, 1, 2, 2, 3, 3, 3, 4, 4, 5, 5, 6, 6}}),
    [](const auto& info) { return "Tone" + std::to_string(info.param.tone); });

TEST_F(PaletteTest, EightColourSendingChoosesByLumaLevel) {
  struct Entry {
    uint8_t r, g, b;
    uint8_t blue, red, green;  // written values
  };
  const Entry entries[16] = {
      {0, 0, 0, 0xFF, 0xFF, 0xFF},
      {15, 15, 15, 0x00, 0x00, 0x00},
      {15, 0, 0, 0xFF, 0x00, 0xFF},
      {0, 15, 0, 0xFF, 0xFF, 0x00},
      {0, 0, 15, 0x00, 0xFF, 0xFF},
      {7, 7, 7, 0x00, 0x00, 0xFF},
      // level (64 + 38 + 75 + 15) / 256 = 0: all on
      {1, 1, 1, 0xFF, 0xFF, 0xFF},
      // level (64 + 38 * 8 + 75 * 8 + 15 * 8) / 256 = 4: v = 3, blue and red
      {8, 8, 8, 0xFF, 0xFF, 0x00},
      // (64 + 0 + 75 * 10 + 0) / 256 = 3: v = 4, green
      {0, 10, 0, 0x00, 0x00, 0xFF},
      {0, 0, 0, 0xFF, 0xFF, 0xFF},
      {0, 0, 0, 0xFF, 0xFF, 0xFF},
      {0, 0, 0, 0xFF, 0xFF, 0xFF},
      {0, 0, 0, 0xFF, 0xFF, 0xFF},
      {0, 0, 0, 0xFF, 0xFF, 0xFF},
      {0, 0, 0, 0xFF, 0xFF, 0xFF},
      {15, 15, 15, 0x00, 0x00, 0x00},
  };
  uint8_t intensities[16][3];
  for (int k = 0; k < 16; ++k) {
    intensities[k][0] = entries[k].r;
    intensities[k][1] = entries[k].g;
    intensities[k][2] = entries[k].b;
  }
  record_ports();
  ASSERT_EQ(load(palette_file(intensities), -1, -1, 100, FlagSendPalette | FlagEightColourPalette),
            LoadOk);
  std::vector<PortEvent> want;
  for (int k = 0; k < 16; ++k) {
    want.push_back(port(0xA8, uint8_t(k)));
    want.push_back(port(0xAE, entries[k].blue));
    want.push_back(port(0xAC, entries[k].red));
    want.push_back(port(0xAA, entries[k].green));
  }
  EXPECT_EQ(palette_events(), want);

  // Tone 0 sends every entry as black in this way too.
  record_ports();
  set_palette_tone(0);
  for (const PortEvent& e : palette_events()) {
    if (e.port != 0xA8) {
      EXPECT_EQ(e.value, 0x00);
    }
  }
}

TEST_F(PaletteTest, FileWithoutPaletteSendsTheDefaultPalette) {
  Header header;
  header.mode = 0x80;
  ASSERT_EQ(load(picture_file(8, 4, pattern(8, 4), header), -1, -1, 100, FlagSendPalette), LoadOk);
  for (int k = 0; k < 16; ++k)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(pc98::machine.palette[k][c], DefaultPalette[k][c]);
  EXPECT_EQ(pc98::machine.palette[15][0], 15);
  EXPECT_EQ(pc98::machine.palette[8][2], 0);
  EXPECT_EQ(pc98::machine.palette[1][2], 7);
}

TEST_F(PaletteTest, PaletteIsSentOnlyWhenAsked) {
  record_ports();
  ASSERT_EQ(load(palette_file(), -1, -1, 100, 0), LoadOk);
  EXPECT_TRUE(palette_events().empty());
}

TEST_F(PaletteTest, ToneChangesResendTheLatestPalette) {
  ASSERT_EQ(load(palette_file(), -1, -1, 100, FlagSendPalette), LoadOk);
  EXPECT_EQ(pc98::machine.palette[10][0], 10);
  set_palette_tone(50);
  EXPECT_EQ(work_area()->tone, 50);
  EXPECT_EQ(pc98::machine.palette[10][0], 5);
  set_palette_tone(0x164);  // low byte 100
  EXPECT_EQ(pc98::machine.palette[10][0], 10);

  // A load that ends before its palette keeps the old one, under its own flags.
  Header not_pi;
  not_pi.signature = "PI";
  ASSERT_EQ(load(palette_file(nullptr, not_pi), -1, -1, 100, FlagEightColourPalette), LoadNotPi);
  record_ports();
  set_palette_tone(100);
  ASSERT_EQ(palette_events().size(), 64u);
  EXPECT_EQ(palette_events()[1], port(0xAE, 0xFF));  // entry 0 black, sent the eight-colour way
}

TEST_F(PaletteTest, ToneBeforeAnyLoadDoesNothing) {
  current_work_area = nullptr;
  record_ports();
  set_palette_tone(100);
  send_palette();
  EXPECT_TRUE(log_.empty());
}

struct AspectCase {
  uint8_t first, second;
  std::vector<PortEvent> want;
};

class DisplayModeTest : public PaletteTest, public ::testing::WithParamInterface<AspectCase> {};

TEST_P(DisplayModeTest, AspectBytesChooseTheScreen) {
  const AspectCase& c = GetParam();
  Header header;
  header.aspect[0] = c.first;
  header.aspect[1] = c.second;
  record_ports();
  ASSERT_EQ(load(palette_file(nullptr, header), -1, -1, 100, FlagSetDisplayMode), LoadOk);
  EXPECT_EQ(log_, c.want);
  EXPECT_EQ(pc98::machine.lines_200, c.first == 2 && c.second == 1);
  EXPECT_TRUE(pc98::machine.graphic_shown);
  EXPECT_TRUE(pc98::machine.analogue_mode);
}

const std::vector<PortEvent> k400Lines = {bios(0x42, 0xC0), bios(0x40, 0), port(0x6A, 0x01)};

INSTANTIATE_TEST_SUITE_P(
    Aspects, DisplayModeTest,
    ::testing::Values(
        AspectCase{2, 1, {bios(0x42, 0x80), port(0x68, 0x08), bios(0x40, 0), port(0x6A, 0x01)}},
        AspectCase{1, 2, k400Lines}, AspectCase{1, 1, k400Lines}, AspectCase{0, 0, k400Lines},
        AspectCase{2, 2, k400Lines}),
    [](const auto& info) {
      return "Aspect" + std::to_string(info.param.first) + "_" + std::to_string(info.param.second);
    });

TEST_F(PaletteTest, DisplayModeIsLeftAloneUnlessAsked) {
  record_ports();
  ASSERT_EQ(load(palette_file(), -1, -1, 100, FlagSendPalette), LoadOk);
  for (const PortEvent& e : log_) EXPECT_NE(e.kind, EventKind::Bios);
}

TEST_F(PaletteTest, PortsOfALoadComeInOrder) {
  // Display mode straight after the plane count, the palette after the
  // header, then the line output: for a picture at pos_x 13, a masked
  // leading and trailing byte on each line.
  Header header;
  header.width = 20;
  header.height = 1;
  record_ports();
  ASSERT_EQ(load(palette_file(nullptr, header), 13, 0, 100,
                 FlagSendPalette | FlagShowComment | FlagSetDisplayMode),
            LoadOk);
  std::vector<PortEvent> want = k400Lines;
  for (int k = 0; k < 16; ++k) {
    want.push_back(port(0xA8, uint8_t(k)));
    want.push_back(port(0xAC, uint8_t(k)));
    want.push_back(port(0xAA, uint8_t(k)));
    want.push_back(port(0xAE, uint8_t(k)));
  }
  ASSERT_GE(log_.size(), want.size());
  EXPECT_EQ(std::vector<PortEvent>(log_.begin(), log_.begin() + long(want.size())), want);
  // Then the line: GRCG on, four tiles, GRCG off for the leading byte; the
  // whole bytes straight into the planes; the same for the trailing byte.
  std::vector<PortEvent> line(log_.begin() + long(want.size()), log_.end());
  ASSERT_EQ(line.size(), 12u);
  for (int piece = 0; piece < 2; ++piece) {
    EXPECT_EQ(line[6 * piece + 0], port(0x7C, 0xC0));
    for (int t = 1; t <= 4; ++t) EXPECT_EQ(line[6 * piece + t].port, 0x7E);
    EXPECT_EQ(line[6 * piece + 5], port(0x7C, 0x00));
  }
}

}  // namespace
