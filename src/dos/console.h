// The PC-9801 text console on the host. The program's texts are Shift-JIS;
// MEKTO_CONSOLE=sjis passes every byte through, utf8 (the default) shows the
// text screen as a user would see it: texts converted to UTF-8, the PC-98
// escape sequences mapped to the terminal's, output held back while the text
// layer is blanked.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace console {

enum class Mode { Sjis, Utf8 };

// Reads MEKTO_CONSOLE once; later calls change nothing.
void init();
// The mode a MEKTO_CONSOLE value asks for: "sjis" (any case), else (unset,
// "utf8" or anything unknown) utf8.
Mode parse_mode(const char* value);

// True for the values that name a mode: unset or empty, utf8, utf-8, sjis
// (any case). Programs refuse others rather than guess.
bool known_mode(const char* value);
// Tests switch the mode (forgetting any half-written character, sequence
// and held-back text) and catch the output.
void set_mode(Mode mode);
Mode mode();

// Formatted printing: the format is Shift-JIS program text; %s arguments are
// host bytes (file names) and pass unchanged in either mode. Supports %s, %d,
// %c with '-' and width, and %%.
void print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Character output (DOS 02h): one byte of Shift-JIS text, such as a Pi comment.
void put_char(uint8_t c);
// Bytes of program text, as put_char of each in turn but in one output.
void put_text(const char* bytes, size_t length);
void flush();

// The views' show mode: the screen cleared, the cursor and the function-key
// line hidden; its closing shows them again.
constexpr char kShowModeSetUp[] = "\x1b[2J\x1b[>5h\x1b[>1h";
constexpr char kShowModeClosing[] = "\x1b[>5l\x1b[>1l";

// Port 0x62: 0x0C blanks the text layer, 0x0D shows it again.
void set_text_display(uint8_t command);

// Output kept in memory: from begin_capture to the matching end_capture
// (they nest), every byte that would reach standard output, in the mode's
// form, is kept instead; what was printed before is written out first.
// captured() is what was kept since the outermost begin_capture.
void begin_capture();
void end_capture();
std::string_view captured();

// Writes out the text still buffered for standard output, then undoes what
// the run did to the terminal (cursor shown again in utf8 mode).
// Async-signal-safe; called on every way out.
void restore_terminal();

// Test seams, in the one form of every subsystem: a hooks record whose
// fields are set and put back with `console_hooks = console::ConsoleHooks{}`.
struct ConsoleHooks {
  // Every byte that would reach standard output is handed here instead.
  void (*output_sink)(const char* bytes, unsigned length) = nullptr;
  // Program text and names take the byte-at-a-time path only: the
  // reference that the runs of plain text are tested against.
  bool one_byte_at_a_time = false;
};
extern ConsoleHooks console_hooks;

}  // namespace console
