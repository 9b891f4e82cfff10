// Palette, tone and display mode: the picture's palette sent to the
// analogue palette scaled by the tone, again whenever the caller changes the
// tone, and the 400- or 200-line screen chosen from the aspect ratio.
#include "piload/decoder.h"
#include "pc98/palette_ports.h"

const uint8_t DefaultPalette[16][3] = {
    {0, 0, 0},  {0, 0, 7},  {7, 0, 0},  {7, 0, 7},   {0, 7, 0},   {0, 7, 7},
    {7, 7, 0},  {7, 7, 7},  {0, 0, 0},  {0, 0, 15},  {15, 0, 0},  {15, 0, 15},
    {0, 15, 0}, {0, 15, 15}, {15, 15, 0}, {15, 15, 15},
};

LoaderWorkArea* current_work_area = nullptr;

namespace {

// Multiples 0-15 of the luma weights 38 (red), 75 (green) and 15 (blue).
constexpr auto multiples = [](uint16_t weight) {
  struct Table {
    uint16_t v[16];
  } table{};
  for (int i = 0; i < 16; ++i) table.v[i] = uint16_t(i * weight);
  return table;
};
constexpr auto kLumaRed = multiples(38);
constexpr auto kLumaGreen = multiples(75);
constexpr auto kLumaBlue = multiples(15);

// From tone 107 on the top entries of the tone table exceed 15; the
// registers would keep only their low four bits and turn them dark.
inline uint8_t clamped(uint8_t intensity) { return intensity > 15 ? 15 : intensity; }

}  // namespace

void send_palette() {
  LoaderWorkArea* wa = current_work_area;
  if (!wa) return;
  for (unsigned i = 0; i < 16; ++i) wa->tone_table[i] = uint8_t(i * wa->tone / 100);

  // Palette entries hold 0-15; only the low four bits of a stored byte are
  // taken, so a work area that never held a palette cannot index past the
  // tone table.
  if (wa->flags & FlagEightColourPalette) {
    // Each entry becomes one of eight full colours, chosen by its luma level
    // counted from the bright end.
    for (unsigned k = 0; k < 16; ++k) {
      const uint8_t* entry = wa->palette[k];
      pc98::palette_select(uint8_t(k));
      const unsigned level =
          (64 + kLumaRed.v[entry[0] & 15] + kLumaGreen.v[entry[1] & 15] + kLumaBlue.v[entry[2] & 15]) >> 8;
      const uint8_t v = wa->tone_table[7 - level];
      pc98::palette_write_blue(v & 1 ? 0xFF : 0x00);
      pc98::palette_write_red(v & 2 ? 0xFF : 0x00);
      pc98::palette_write_green(v & 4 ? 0xFF : 0x00);
    }
    return;
  }
  for (unsigned k = 0; k < 16; ++k) {
    const uint8_t* entry = wa->palette[k];
    pc98::palette_select(uint8_t(k));
    pc98::palette_write_red(clamped(wa->tone_table[entry[0] & 15]));
    pc98::palette_write_green(clamped(wa->tone_table[entry[1] & 15]));
    pc98::palette_write_blue(clamped(wa->tone_table[entry[2] & 15]));
  }
}

void set_palette_tone(uint16_t tone) {
  // Before any load there is no palette to send.
  if (!current_work_area) return;
  current_work_area->tone = uint8_t(tone);
  send_palette();
}

void set_display_mode(uint8_t aspect_first, uint8_t aspect_second) {
  if (aspect_first == 2 && aspect_second == 1) {
    pc98::select_graphic_screen(pc98::kScreen200Lines);
    pc98::write_mode_flipflop(0x08);
    pc98::start_graphic_display();
    pc98::enable_analogue_mode();
    return;
  }
  pc98::select_graphic_screen(pc98::kScreen400Lines);
  pc98::start_graphic_display();
  pc98::enable_analogue_mode();
}
