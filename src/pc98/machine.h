// The PC-9801 as a model: what the hardware holds (text layer, two graphic
// pages of four planes, GRCG, palette, display mode), one process-wide
// instance. Every port write and BIOS call goes through port_out / bios_int18,
// which decode it like the hardware does and can record it for tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc98/text_screen.h"

namespace pc98 {

constexpr int kPlaneCount = 4;             // blue, red, green, intensity
constexpr uint32_t kPlaneBytes = 32768;    // one plane of one page
constexpr uint32_t kVisibleBytes = 32000;  // 80 bytes x 400 lines
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 400;
// .vram dump: page 0's planes, page 1's planes, 16 x (r, g, b).
constexpr size_t kVramDumpBytes = 2 * kPlaneCount * kPlaneBytes + 48;

enum Plane : uint8_t { PlaneBlue = 0, PlaneRed = 1, PlaneGreen = 2, PlaneIntensity = 3 };

enum class EventKind : uint8_t { Port, Bios };
struct PortEvent {
  EventKind kind;
  uint16_t port;  // port number, or the BIOS function (AH) for Bios
  uint8_t value;  // byte written, or CH for Bios
  bool operator==(const PortEvent&) const = default;
};

struct Machine {
  uint8_t planes[2][kPlaneCount][kPlaneBytes];
  uint8_t drawing_page;  // port 0xA6
  uint8_t display_page;  // port 0xA4
  uint8_t grcg_mode;     // port 0x7C
  uint8_t grcg_tiles[kPlaneCount];
  uint8_t grcg_tile_next;     // which tile the next 0x7E write sets
  bool text_shown;            // port 0x62: 0x0D shown, 0x0C blanked
  TextScreen text;            // the cells the console has written
  bool cursor_hidden;         // console "\x1b[>5h"
  bool function_keys_hidden;  // console "\x1b[>1h"
  bool lines_200;             // INT 18h AH=42h CH=0x80
  bool graphic_shown;         // INT 18h AH=40h
  bool analogue_mode;         // port 0x6A <- 1
  uint8_t mode_flipflops;     // port 0x68, one bit per flip-flop
  uint8_t palette[16][3];     // r, g, b as the registers hold them, 0-15
  uint8_t palette_number;     // port 0xA8
  uint32_t changes;           // bumped on every change that may alter the picture
};

extern Machine machine;

// Test seams, in the one form of every subsystem: a hooks record whose
// fields a test sets and puts back with `machine_hooks = pc98::MachineHooks{}`.
struct MachineHooks {
  std::vector<PortEvent>* port_log = nullptr;  // when set, every port write is recorded
  // The text screen takes every byte and name character one at a time: the
  // reference that its runs of plain text are tested against.
  bool text_one_byte_at_a_time = false;
};
extern MachineHooks machine_hooks;

// Power-on state: all planes 0, palette black, pages 0, GRCG off, text shown.
void reset();

// Port output and BIOS INT 18h, decoded like the hardware.
void port_out(uint16_t port, uint8_t value);
void bios_int18(uint8_t ah, uint8_t ch);
// The monitor: the presenter that shows the model on the host, reached only
// through these hooks, which the presenter sets when it is chosen. Unset,
// the model shows nothing and keys come from the terminal.
struct MonitorHooks {
  // Runs once, before the next port write or BIOS call takes effect: the
  // moment a run starts to use the screen. Cleared before it runs.
  void (*first_use)();
  void (*key_wait)();  // a key wait begins: show the screen as it stands
  int (*read_key)();   // a key from the monitor's window, or -1 when keys do not come from it
};
extern MonitorHooks monitor_hooks;

// A picture that the host shows in place of the graphic page, 640 x 400
// RGB, the text layer still over it: pitool view's 256-colour files, which
// no 16-colour page can hold. nullptr (the default): the page as it is.
extern const uint8_t* graphics_shown_instead;

// The displayed picture, 640 x 400, through the palette (4-bit components
// scaled by 17). A 200-line screen shows VRAM lines 0-199, each twice.
void render_rgb(uint8_t* rgb /* 640*400*3 */);
// The colour number of each displayed pixel (0-15), 640 x 400, lines doubled
// on a 200-line screen.
void render_indices(uint8_t* indices /* 640*400 */);
// `count` colour numbers (0-15) of page `page`, from plane byte `offset` on,
// the leftmost pixel of a byte first. The bytes read stay within the page.
void read_indices(int page, uint32_t offset, int count, uint8_t* out);
// The 16 palette entries as render_rgb shows them.
void screen_palette(uint8_t (*palette)[3] /* 16 */);

// .vram files (kVramDumpBytes). Return false on any I/O error or a file of
// the wrong size.
bool save_vram(const char* path);
bool load_vram(const char* path);
void dump_vram(uint8_t* out /* kVramDumpBytes */);
// Whether the planes and palette are those of `dump` (kVramDumpBytes, as
// dump_vram writes them), without a copy.
bool vram_matches(const uint8_t* dump);
bool restore_vram(const uint8_t* data, size_t length);

}  // namespace pc98
