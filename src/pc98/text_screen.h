// The PC-9801 text screen: 80 x 25 cells of 16 screen lines each, lying over
// the graphic screen. It is fed the bytes that the console writes and reads
// them as the PC-9801 console did: single-byte characters (ASCII, half-width
// katakana) take one cell, Shift-JIS double-byte characters two; CR, LF,
// backspace and tab move the cursor; the bottom row scrolls; the escape
// sequences of the console are obeyed and any other is skipped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace pc98 {

constexpr int kTextColumns = 80;
constexpr int kTextRows = 25;
constexpr int kTextCellWidth = 8;
constexpr int kTextCellHeight = 16;

// Attribute bits of a cell: colour in the low three bits (red 1, green 2,
// blue 4, as the console's colour numbers 30-37 count them), then reverse,
// underline and secret (not shown).
constexpr uint8_t kTextColourMask = 0x07;
constexpr uint8_t kTextWhite = 0x07;
constexpr uint8_t kTextReverse = 0x08;
constexpr uint8_t kTextUnderline = 0x10;
constexpr uint8_t kTextSecret = 0x20;

enum TextCellPart : uint8_t { CellSingle = 0, CellLeftHalf = 1, CellRightHalf = 2 };

struct TextCell {
  uint32_t code;  // Unicode of the character, 0 for an empty cell
  uint8_t attribute;
  uint8_t part;  // TextCellPart: a double-width character fills two cells
};

struct TextScreen {
  // Row `row` of the screen is cells[(top + row) % kTextRows]: scrolling
  // moves `top` instead of 24 rows of cells. Read them through text_row_cells.
  TextCell cells[kTextRows][kTextColumns];
  uint8_t top;
  uint8_t cursor_row;
  uint8_t cursor_column;
  uint8_t attribute;  // given to the characters written next
  uint8_t saved_row, saved_column;
  uint8_t pending_lead;     // first byte of a Shift-JIS pair, or 0
  uint8_t sequence_length;  // 0: not inside an escape sequence
  char sequence[24];
};

// Power-on state: empty, cursor home, white.
void text_reset(TextScreen* screen);

// One byte of program text (Shift-JIS, escape sequences included).
void text_feed(uint8_t byte);
// Bytes of program text, as text_feed of each in turn; runs of printable
// ASCII are written a row at a time.
void text_feed_run(const char* bytes, size_t length);
// A host name, which the console passes through unchanged: UTF-8 names are
// shown by their characters, others as the Shift-JIS bytes they are.
// Control characters show as '?', so that no name can drive the screen.
void text_feed_name(const char* bytes, size_t length);

// The 80 cells of row `row` (0 at the top) as the screen shows them.
const TextCell* text_row_cells(int row);

// True for characters that take two cells (CJK, full-width forms).
bool is_wide_character(uint32_t code);

// A host name as UTF-8 text: a UTF-8 name as it is, another read as
// Shift-JIS; control characters (C0, DEL and C1) as '?'.
std::string name_as_utf8(const char* bytes, size_t length);

// Row `row` as UTF-8, trailing spaces left out.
std::string text_row_utf8(int row);
// The 25 rows, each ended by a line feed.
std::string text_screen_utf8();

// The screen as the monitor showed it, 640 x 400 RGB: the displayed graphic
// page through the palette, then, while the text layer is shown and a font
// is loaded, every lit pixel of the text in its colour and the cursor where
// it is shown. Unlit text pixels leave the graphics as they are.
void render_screen_rgb(uint8_t* rgb /* 640*400*3 */);
// The same screen as colour numbers into `palette`: its first 16 entries are
// the graphic palette's, then come the text colours that none of them
// shows, as they are first used. Returns the number of entries (16 to 24).
int render_screen_indices(uint8_t* indices /* 640*400 */, uint8_t (*palette)[3] /* 24 */);

}  // namespace pc98
