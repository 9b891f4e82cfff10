// The analogue palette and the graphic display mode: palette ports, the mode
// registers 0x68 / 0x6A and BIOS INT 18h functions 42h and 40h.
#pragma once
#include <cstdint>

#include "pc98/machine.h"

namespace pc98 {

constexpr uint16_t kPortPaletteNumber = 0xA8;
constexpr uint16_t kPortPaletteGreen = 0xAA;
constexpr uint16_t kPortPaletteRed = 0xAC;
constexpr uint16_t kPortPaletteBlue = 0xAE;
constexpr uint16_t kPortModeFlipflop = 0x68;
constexpr uint16_t kPortModeAnalogue = 0x6A;

constexpr uint8_t kScreen400Lines = 0xC0;
constexpr uint8_t kScreen200Lines = 0x80;

// write_palette_entry, one port at a time, since the two ways of sending
// write the components in different orders. The registers keep the low four
// bits of each value.
inline void palette_select(uint8_t entry) { port_out(kPortPaletteNumber, entry); }
inline void palette_write_red(uint8_t value) { port_out(kPortPaletteRed, value); }
inline void palette_write_green(uint8_t value) { port_out(kPortPaletteGreen, value); }
inline void palette_write_blue(uint8_t value) { port_out(kPortPaletteBlue, value); }

inline void select_graphic_screen(uint8_t mode) { bios_int18(0x42, mode); }
inline void start_graphic_display() { bios_int18(0x40, 0); }
inline void write_mode_flipflop(uint8_t value) { port_out(kPortModeFlipflop, value); }
inline void enable_analogue_mode() { port_out(kPortModeAnalogue, 0x01); }

}  // namespace pc98
