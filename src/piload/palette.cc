// Palette, tone and display mode: the picture's palette sent to the
// analogue palette scaled by the tone, again whenever the caller changes the
// tone, and the 400- or 200-line screen chosen from the aspect ratio.
#include "decoder.h"
#include "pc98/palette_ports.h"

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

// The tone table of `tone` (low 8 bits, percent): entry i is i * tone / 100.
void tone_table_at(unsigned tone, uint8_t* table /* 16 */) {
  for (unsigned i = 0; i < 16; ++i) table[i] = uint8_t(i * uint8_t(tone) / 100);
}

void palette_from_table(const uint8_t (*palette)[3], const uint8_t* tone_table, uint16_t flags,
                        uint8_t (*out)[3]) {
  // Palette entries hold 0-15; only the low four bits of a stored byte are
  // taken, so a work area that never held a palette cannot index past the
  // tone table.
  for (unsigned k = 0; k < 16; ++k) {
    const uint8_t* entry = palette[k];
    if (flags & FlagEightColourPalette) {
      // Each entry becomes one of eight full colours, chosen by its luma
      // level counted from the bright end.
      const unsigned level = (64 + kLumaRed.v[entry[0] & 15] + kLumaGreen.v[entry[1] & 15] +
                              kLumaBlue.v[entry[2] & 15]) >>
                             8;
      const uint8_t v = tone_table[7 - level];
      out[k][0] = v & 2 ? 0xFF : 0x00;
      out[k][1] = v & 4 ? 0xFF : 0x00;
      out[k][2] = v & 1 ? 0xFF : 0x00;
    } else {
      for (int c = 0; c < 3; ++c) out[k][c] = clamped(tone_table[entry[c] & 15]);
    }
  }
}

}  // namespace

void palette_at_tone(const uint8_t (*palette)[3], unsigned tone, uint8_t (*out)[3],
                     uint16_t flags) {
  uint8_t table[16];
  tone_table_at(tone, table);
  palette_from_table(palette, table, flags, out);
}

void send_palette() {
  LoaderWorkArea* wa = current_work_area;
  if (!wa) return;
  tone_table_at(wa->tone, wa->tone_table);
  uint8_t sent[16][3];
  palette_from_table(wa->palette, wa->tone_table, wa->flags, sent);
  // The two ways of sending write the components in different orders.
  const bool eight_colour = wa->flags & FlagEightColourPalette;
  for (unsigned k = 0; k < 16; ++k) {
    pc98::palette_select(uint8_t(k));
    if (eight_colour) {
      pc98::palette_write_blue(sent[k][2]);
      pc98::palette_write_red(sent[k][0]);
      pc98::palette_write_green(sent[k][1]);
    } else {
      pc98::palette_write_red(sent[k][0]);
      pc98::palette_write_green(sent[k][1]);
      pc98::palette_write_blue(sent[k][2]);
    }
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
