#include "pc98/machine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/ordinary_file.h"
#include "host/os.h"
#include "host/safe_file.h"
#include "pc98/palette_ports.h"
#include "pc98/vram.h"

namespace pc98 {

Machine machine;
MachineHooks machine_hooks;

namespace {
// What of the power-on state is not zero.
void set_power_on_fields() {
  machine.text_shown = true;
  text_reset(&machine.text);
}
}  // namespace

void reset() {
  std::memset(&machine, 0, sizeof machine);
  set_power_on_fields();
}

// The process starts with the machine in its power-on state (text shown),
// not all zero. Static storage starts zeroed, so the planes are left
// untouched: clearing them again would fault in every page of them at
// start-up.
namespace {
struct PowerOn {
  PowerOn() { set_power_on_fields(); }
} power_on;
}  // namespace

MonitorHooks monitor_hooks;
const uint8_t* graphics_shown_instead = nullptr;

static void record(EventKind kind, uint16_t port, uint8_t value) {
  if (monitor_hooks.first_use) {
    void (*hook)() = monitor_hooks.first_use;
    monitor_hooks.first_use = nullptr;
    hook();
  }
  if (machine_hooks.port_log) machine_hooks.port_log->push_back(PortEvent{kind, port, value});
}

void port_out(uint16_t port, uint8_t value) {
  record(EventKind::Port, port, value);
  switch (port) {
    case 0x62:  // text GDC command: display off / on
      if (value == 0x0C) machine.text_shown = false;
      if (value == 0x0D) machine.text_shown = true;
      break;
    case kPortDisplayPage: machine.display_page = value & 1; break;
    case kPortDrawingPage: machine.drawing_page = value & 1; break;
    case kPortGrcgMode:
      machine.grcg_mode = value;
      machine.grcg_tile_next = 0;
      break;
    case kPortGrcgTile:
      machine.grcg_tiles[machine.grcg_tile_next] = value;
      machine.grcg_tile_next = (machine.grcg_tile_next + 1) & 3;
      break;
    case kPortPaletteNumber: machine.palette_number = value & 0x0F; break;
    case kPortPaletteRed: machine.palette[machine.palette_number][0] = value & 0x0F; break;
    case kPortPaletteGreen: machine.palette[machine.palette_number][1] = value & 0x0F; break;
    case kPortPaletteBlue: machine.palette[machine.palette_number][2] = value & 0x0F; break;
    case kPortModeFlipflop: {
      uint8_t flipflop = (value >> 1) & 7;
      if (value & 1) machine.mode_flipflops |= uint8_t(1u << flipflop);
      else machine.mode_flipflops &= uint8_t(~(1u << flipflop));
      break;
    }
    case kPortModeAnalogue:
      if (value == 0x01) machine.analogue_mode = true;
      if (value == 0x00) machine.analogue_mode = false;
      break;
    default: break;
  }
  ++machine.changes;
}

void bios_int18(uint8_t ah, uint8_t ch) {
  record(EventKind::Bios, ah, ch);
  if (ah == 0x42) machine.lines_200 = (ch & 0xC0) == 0x80;
  if (ah == 0x40) machine.graphic_shown = true;
  if (ah == 0x41) machine.graphic_shown = false;
  ++machine.changes;
}

// GRCG stores: tile-write mode writes the tiles, read-modify-write mode
// merges the tiles under the stored mask. Planes whose bit is set in the low
// four bits of the mode are left alone.
void grcg_store_byte(uint32_t offset, uint8_t value) {
  if (offset >= kPlaneBytes) return;
  auto& page = machine.planes[machine.drawing_page];
  const bool tile_write = (machine.grcg_mode & 0x40) == 0;
  for (int plane = 0; plane < kPlaneCount; ++plane) {
    if (machine.grcg_mode & (1u << plane)) continue;
    uint8_t tile = machine.grcg_tiles[plane];
    uint8_t& byte = page[plane][offset];
    byte = tile_write ? tile : uint8_t((tile & value) | (byte & ~value));
  }
  ++machine.changes;
}

void grcg_store_word(uint32_t offset, uint16_t value) {
  grcg_store_byte(offset, uint8_t(value));
  grcg_store_byte(offset + 1, uint8_t(value >> 8));
}

namespace {

// A plane byte's eight bits spread into eight bytes 0 or 1, the leftmost
// pixel (the high bit) first in memory, so that one store writes them in
// order. Shifts of up to 3 keep each byte to itself, whatever the byte order.
struct SpreadBits {
  uint64_t of[256];
  SpreadBits() {
    for (int v = 0; v < 256; ++v) {
      uint8_t bytes[8];
      for (int k = 0; k < 8; ++k) bytes[k] = uint8_t((v >> (7 - k)) & 1);
      std::memcpy(&of[v], bytes, 8);
    }
  }
};
const SpreadBits kSpread;

}  // namespace

void read_indices(int page, uint32_t offset, int count, uint8_t* out) {
  const auto& planes = machine.planes[page & 1];
  for (int x = 0; x < count && offset < kPlaneBytes; x += 8, ++offset) {
    const uint64_t eight = kSpread.of[planes[PlaneBlue][offset]] |
                           kSpread.of[planes[PlaneRed][offset]] << 1 |
                           kSpread.of[planes[PlaneGreen][offset]] << 2 |
                           kSpread.of[planes[PlaneIntensity][offset]] << 3;
    uint8_t bytes[8];
    std::memcpy(bytes, &eight, 8);
    const int n = count - x < 8 ? count - x : 8;
    std::memcpy(out + x, bytes, size_t(n));
  }
}

void render_indices(uint8_t* indices) {
  for (int y = 0; y < kScreenHeight; ++y) {
    const int source_line = machine.lines_200 ? y / 2 : y;
    read_indices(machine.display_page, uint32_t(source_line) * 80, kScreenWidth,
                 indices + y * kScreenWidth);
  }
}

void screen_palette(uint8_t (*palette)[3]) {
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) palette[i][c] = uint8_t(machine.palette[i][c] * 17);
}

void render_rgb(uint8_t* rgb) {
  if (graphics_shown_instead) {
    std::memcpy(rgb, graphics_shown_instead, size_t(kScreenWidth) * kScreenHeight * 3);
    return;
  }
  static uint8_t indices[kScreenWidth * kScreenHeight];
  uint8_t palette[16][3];
  render_indices(indices);
  screen_palette(palette);
  for (int p = 0; p < kScreenWidth * kScreenHeight; ++p) {
    const uint8_t* entry = palette[indices[p]];
    rgb[3 * p + 0] = entry[0];
    rgb[3 * p + 1] = entry[1];
    rgb[3 * p + 2] = entry[2];
  }
}

void dump_vram(uint8_t* out) {
  std::memcpy(out, machine.planes, sizeof machine.planes);
  std::memcpy(out + sizeof machine.planes, machine.palette, sizeof machine.palette);
}

bool vram_matches(const uint8_t* dump) {
  return std::memcmp(dump, machine.planes, sizeof machine.planes) == 0 &&
         std::memcmp(dump + sizeof machine.planes, machine.palette, sizeof machine.palette) == 0;
}

bool restore_vram(const uint8_t* data, size_t length) {
  if (length != kVramDumpBytes) return false;
  std::memcpy(machine.planes, data, sizeof machine.planes);
  std::memcpy(machine.palette, data + sizeof machine.planes, sizeof machine.palette);
  for (auto& entry : machine.palette)
    for (auto& component : entry) component &= 0x0F;
  ++machine.changes;
  return true;
}

bool save_vram(const char* path) {
  static uint8_t dump[kVramDumpBytes];
  dump_vram(dump);
  return safe_file::write(path, dump, sizeof dump);
}

bool load_vram(const char* path) {
  static uint8_t dump[kVramDumpBytes + 1];
  host::File file;
  if (host::os.open_read(path, &file, true) != 0) return false;
  // A pseudo file of the kernel might never end a read.
  host::FileInfo info;
  if (host::os.info_of(file, &info) != 0 ||
      (info.kind == host::FileKind::kRegular && !ordinary_file::is_ordinary(file, info))) {
    host::os.close(file);
    return false;
  }
  size_t got = 0;
  while (got < sizeof dump) {
    const int64_t n = host::os.read(file, dump + got, sizeof dump - got);
    if (n == -EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  host::os.close(file);
  return restore_vram(dump, got);
}

}  // namespace pc98
