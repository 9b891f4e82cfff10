// Graphic VRAM and the graphic charger (GRCG): the drawing and display page
// selects, plane stores and the GRCG's mode and tile registers. Stores behave
// as on the hardware: with the GRCG on, a store to any plane segment is a
// masked (0xC0) or tile (0x80) write to all four planes of the drawing page.
// Offsets are checked: a store at 32768 or beyond changes nothing.
#pragma once
#include <cstdint>

#include "pc98/machine.h"

namespace pc98 {

constexpr uint16_t kPortDisplayPage = 0xA4;
constexpr uint16_t kPortDrawingPage = 0xA6;
constexpr uint16_t kPortGrcgMode = 0x7C;
constexpr uint16_t kPortGrcgTile = 0x7E;

constexpr uint8_t kGrcgOff = 0x00;
constexpr uint8_t kGrcgTileWrite = 0x80;
constexpr uint8_t kGrcgReadModifyWrite = 0xC0;

inline void set_display_page(uint8_t page) { port_out(kPortDisplayPage, page); }
inline void set_drawing_page(uint8_t page) { port_out(kPortDrawingPage, page); }
inline void grcg_set_mode(uint8_t mode) { port_out(kPortGrcgMode, mode); }
// Four writes to port 0x7E: blue, red, green, intensity.
inline void grcg_set_tiles(uint8_t blue, uint8_t red, uint8_t green, uint8_t intensity) {
  port_out(kPortGrcgTile, blue);
  port_out(kPortGrcgTile, red);
  port_out(kPortGrcgTile, green);
  port_out(kPortGrcgTile, intensity);
}

void grcg_store_byte(uint32_t offset, uint8_t value);
void grcg_store_word(uint32_t offset, uint16_t value);

// A byte store into one plane segment (0xA800 blue, 0xB000 red, 0xB800 green,
// 0xE000 intensity) at `offset` of the drawing page.
inline void plane_store(Plane plane, uint32_t offset, uint8_t value) {
  if (machine.grcg_mode & 0x80) {
    grcg_store_byte(offset, value);
    return;
  }
  if (offset < kPlaneBytes) {
    machine.planes[machine.drawing_page][plane][offset] = value;
    ++machine.changes;
  }
}

// The four plane bytes at one offset, straight (GRCG off), in one call.
inline void plane_store4(uint32_t offset, uint8_t blue, uint8_t red, uint8_t green,
                         uint8_t intensity) {
  if (machine.grcg_mode & 0x80) {
    grcg_store_byte(offset, blue);
    return;
  }
  if (offset < kPlaneBytes) {
    auto& page = machine.planes[machine.drawing_page];
    page[PlaneBlue][offset] = blue;
    page[PlaneRed][offset] = red;
    page[PlaneGreen][offset] = green;
    page[PlaneIntensity][offset] = intensity;
    ++machine.changes;
  }
}

// A 16-bit store at an even offset of segment 0xA800 (little-endian).
inline void plane_store_word(Plane plane, uint32_t offset, uint16_t value) {
  if (machine.grcg_mode & 0x80) {
    grcg_store_word(offset, value);
    return;
  }
  plane_store(plane, offset, uint8_t(value));
  plane_store(plane, offset + 1, uint8_t(value >> 8));
}

}  // namespace pc98
