#include "dos/console.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/os.h"
#include "host/process.h"
#include "host/text.h"
#include "pc98/machine.h"
#include "pc98/text_screen.h"

namespace console {

ConsoleHooks console_hooks;

namespace {

bool initialised = false;
Mode current_mode = Mode::Utf8;
bool stdout_is_terminal = false;

// ------------------------------------------------------- standard output

char out_buffer[8192];
size_t out_length = 0;
// How much of out_buffer has reached standard output: an interrupt writes
// the rest, whatever write it came in.
volatile size_t out_written = 0;

// Writes of at most this many bytes to a pipe are whole or not at all, so a
// write that an interrupt cuts short has written nothing.
constexpr size_t kAtomicWrite = 4096;

// Writes out_buffer from where the last write stopped. `wait_ms` < 0: each
// write waits as long as it must. Else (the signal path, async-signal-safe)
// each waits at most that long for a reader that has stopped reading, and
// the rest is given up.
void write_buffered(int wait_ms) {
  while (out_written < out_length) {
    if (wait_ms >= 0 && !host::os.wait_writable(host::kStandardOutput, wait_ms)) break;
    size_t chunk = std::min(out_length - out_written, kAtomicWrite);
    const int64_t n = host::os.write(host::kStandardOutput, out_buffer + out_written, chunk);
    if (n == -EINTR && wait_ms < 0) continue;
    if (n <= 0) break;  // a closed or full standard output loses the text, nothing else
    out_written = out_written + size_t(n);
  }
  out_length = 0;
  out_written = 0;
}

void flush_out() { write_buffered(-1); }
void flush_out_on_the_way_out() { write_buffered(250); }

// The text kept while a capture runs (see begin_capture).
std::string capture;
int capture_depth = 0;

// The bytes that reach standard output, after any conversion.
void host_out(const char* bytes, size_t length) {
  if (capture_depth > 0) {
    capture.append(bytes, length);
    return;
  }
  if (console_hooks.output_sink) {
    console_hooks.output_sink(bytes, unsigned(length));
    return;
  }
  // The buffer is filled to the brim before each write, so that bytes given
  // together leave standard output in the writes they would one by one.
  while (length > sizeof out_buffer - out_length) {
    const size_t room = sizeof out_buffer - out_length;
    std::memcpy(out_buffer + out_length, bytes, room);
    out_length += room;
    flush_out();
    bytes += room;
    length -= room;
  }
  std::memcpy(out_buffer + out_length, bytes, length);
  out_length += length;
}

void host_out(const char* text) { host_out(text, std::strlen(text)); }

// ------------------------------------------------------- text screen (utf8)

// What goes to the text layer while it is blanked is held back here and
// written when the layer is shown, unless a clear wipes it first.
char held[16384];
size_t held_length = 0;
bool held_full = false;  // text was lost: nothing more is held until a clear
bool clear_pending = false;

void screen_text(const char* bytes, size_t length) {
  if (pc98::machine.text_shown) {
    host_out(bytes, length);
    return;
  }
  if (held_full) return;
  size_t room = sizeof held - held_length;
  if (length > room) {
    // Text past a full screen's worth is lost, cut where a character
    // begins so that what is shown stays valid UTF-8; a colour sequence
    // is never cut.
    length = bytes[0] == 0x1B ? 0 : room;
    while (length > 0 && (uint8_t(bytes[length]) & 0xC0) == 0x80) --length;
    held_full = true;
  }
  std::memcpy(held + held_length, bytes, length);
  held_length += length;
}

constexpr char kClearScreen[] = "\x1b[2J\x1b[H";

void screen_clear() {
  if (pc98::machine.text_shown) {
    host_out(kClearScreen);
    return;
  }
  held_length = 0;
  held_full = false;
  clear_pending = true;
}

// The layer may also have been shown by a port write made elsewhere.
void release_held() {
  if (!pc98::machine.text_shown || (!clear_pending && !held_length)) return;
  if (clear_pending) host_out(kClearScreen);
  host_out(held, held_length);
  held_length = 0;
  held_full = false;
  clear_pending = false;
}

bool cursor_hidden_by_run = false;

// The machine's text screen keeps the cursor's state; this maps it to the
// host terminal.
void set_cursor_hidden(bool hidden) {
  if (current_mode != Mode::Utf8) return;
  host_out(hidden ? "\x1b[?25l" : "\x1b[?25h");
  cursor_hidden_by_run = hidden;
}

// ------------------------------------------------------- Shift-JIS decoding

uint8_t pending_lead = 0;

// One Shift-JIS character on the screen; one U+FFFD for one that is none.
void convert_character(const uint8_t* sjis, size_t length) {
  std::string utf8;
  if (!text::convert("UTF-8", "CP932", reinterpret_cast<const char*>(sjis), length, &utf8) ||
      utf8.empty()) {
    screen_text(text::kReplacementCharacter, 3);
    return;
  }
  screen_text(utf8.data(), utf8.size());
}

// A lead byte cut off before its second byte shows as one U+FFFD.
void drop_pending_lead() {
  if (!pending_lead) return;
  pending_lead = 0;
  screen_text(text::kReplacementCharacter, 3);
}

void decode_byte(uint8_t c) {
  if (pending_lead && text::sjis_trail_byte(c)) {
    const uint8_t pair[2] = {pending_lead, c};
    pending_lead = 0;
    convert_character(pair, 2);
    return;
  }
  drop_pending_lead();
  if (c < 0x80) {
    const char ascii = char(c);
    screen_text(&ascii, 1);
  } else if (text::sjis_lead_byte(c)) {
    pending_lead = c;
  } else {
    convert_character(&c, 1);  // half-width katakana; the rest is invalid
  }
}

// ------------------------------------------------------- escape sequences

// The PC-98 console's sequences are recognised in the program's text in both
// modes (the machine model tracks the cursor and function-key line); in utf8
// mode they are mapped to the host terminal's.
char sequence[24];
size_t sequence_length = 0;  // 0: not inside a sequence

void finish_sequence() {
  const char* body = sequence + 1;  // after ESC
  const size_t body_length = sequence_length - 1;
  sequence_length = 0;
  auto is = [&](const char* text) {
    return body_length == std::strlen(text) && std::memcmp(body, text, body_length) == 0;
  };
  if (is("[>5h") || is("[>5l")) {
    set_cursor_hidden(body[3] == 'h');
    return;
  }
  if (is("[>1h") || is("[>1l")) return;  // the text screen keeps the function-key line
  if (current_mode != Mode::Utf8) return;
  if (is("[2J") || is("*")) {
    screen_clear();
    return;
  }
  // Colours (SGR) mean the same on a host terminal; every other sequence,
  // which could move or query the host terminal, is dropped.
  bool plain_sgr = body_length >= 2 && body[0] == '[' && body[body_length - 1] == 'm';
  for (size_t i = 1; plain_sgr && i + 1 < body_length; ++i)
    plain_sgr = (body[i] >= '0' && body[i] <= '9') || body[i] == ';';
  if (plain_sgr) screen_text(sequence, body_length + 1);
}

// One byte of program text as the host console takes it. In sjis mode
// every byte goes out as it is and sequences are only watched.
void console_byte(uint8_t c) {
  const bool sjis = current_mode == Mode::Sjis;
  if (sjis) {
    const char byte = char(c);
    host_out(&byte, 1);
  }
  // An ESC inside a sequence abandons it and starts a new one, as terminals
  // do: a comment cut off inside a sequence cannot swallow the next one.
  if (sequence_length && c == 0x1B) sequence_length = 0;
  if (sequence_length) {
    if (sequence_length < sizeof sequence) sequence[sequence_length++] = char(c);
    // "ESC [ ... final", "ESC = row column" (cursor position), "ESC ( x" and
    // "ESC ) x" (character sets), or ESC and one byte.
    bool final_byte = sequence[1] == '['   ? sequence_length > 2 && c >= 0x40 && c <= 0x7E
                      : sequence[1] == '=' ? sequence_length == 4
                      : sequence[1] == '(' || sequence[1] == ')' ? sequence_length == 3
                                                                 : true;
    if (final_byte || sequence_length == sizeof sequence) finish_sequence();
    return;
  }
  if (c == 0x1B) {
    drop_pending_lead();
    sequence[0] = char(c);
    sequence_length = 1;
    return;
  }
  if (!sjis) decode_byte(c);
}

// Printable ASCII: outside a sequence and after a lead byte's fate is
// settled, every part of the console takes it the same way, so a run of it
// goes through at once.
bool plain_byte(uint8_t c) { return c >= 0x20 && c < 0x7F; }

// How many of the bytes, from the first, are plain.
size_t plain_length(const char* bytes, size_t length) {
  if (console_hooks.one_byte_at_a_time) return 0;
  size_t n = 0;
  while (n < length && plain_byte(uint8_t(bytes[n]))) ++n;
  return n;
}

// A run of plain bytes as console_byte of each in turn: those that an open
// sequence or a waiting lead byte takes go one by one, the rest at once.
void console_plain(const char* bytes, size_t length) {
  size_t at = 0;
  while (at < length && (sequence_length || pending_lead)) console_byte(uint8_t(bytes[at++]));
  if (at == length) return;
  if (current_mode == Mode::Sjis) host_out(bytes + at, length - at);
  else screen_text(bytes + at, length - at);
}

void console_text(const char* bytes, size_t length) {
  for (size_t at = 0; at < length;) {
    const size_t plain = plain_length(bytes + at, length - at);
    if (plain == 0) {
      console_byte(uint8_t(bytes[at++]));
      continue;
    }
    console_plain(bytes + at, plain);
    at += plain;
  }
}

// One byte of program text (a format's literal text, %c, or put_char): to
// the machine's text screen and to the host console.
void program_byte(uint8_t c) {
  pc98::text_feed(c);
  console_byte(c);
}

void program_text(const char* bytes, size_t length) {
  for (size_t at = 0; at < length;) {
    const size_t plain = plain_length(bytes + at, length - at);
    if (plain == 0) {
      program_byte(uint8_t(bytes[at++]));
      continue;
    }
    pc98::text_feed_run(bytes + at, plain);
    console_plain(bytes + at, plain);
    at += plain;
  }
}

// A host file name: its bytes pass unchanged. In utf8 mode control
// characters are shown as '?', so that no name can drive the terminal: C0
// ones and DEL, and the C1 ones (CSI, OSC, ST...), which a UTF-8 terminal
// reads from the pairs C2 80 to C2 9F. In a UTF-8 name such a pair is one
// character and becomes one '?'; in any other name each byte is a column
// of its own, so the pair becomes two. Where the host's names are code
// page 932 (Windows), utf8 mode shows them converted.
void host_text(const char* bytes, size_t length) {
  pc98::text_feed_name(bytes, length);
  if (current_mode == Mode::Sjis) {
    host_out(bytes, length);
    return;
  }
  drop_pending_lead();  // cut off by the argument
  std::string converted;
  if (text::names_are_cp932() &&
      !std::all_of(bytes, bytes + length, [](char c) { return uint8_t(c) < 0x80; })) {
    text::convert("UTF-8", "CP932", bytes, length, &converted);
    bytes = converted.data();
    length = converted.size();
  }
  const uint8_t* name = reinterpret_cast<const uint8_t*>(bytes);
  const bool utf8 = text::valid_utf8(name, length);
  char safe[256];
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = name[i];
    if (c == 0xC2 && i + 1 < length && name[i + 1] >= 0x80 && name[i + 1] <= 0x9F) {
      safe[n++] = '?';
      if (!utf8) safe[n++] = '?';
      ++i;
    } else {
      safe[n++] = (c < 0x20 || c == 0x7F) ? '?' : char(c);
    }
    if (n >= sizeof safe - 2) {
      screen_text(safe, n);
      n = 0;
    }
  }
  if (n > 0) screen_text(safe, n);
}

void after_output() {
  if (current_mode == Mode::Utf8) release_held();
  if (stdout_is_terminal) flush_out();
}

// The columns a host name takes on the text screen, which the padding of
// "%-12s" counts: two for each wide (CJK, full-width) character of a UTF-8
// name, one for others, as the same name in Shift-JIS would take; a name
// that is not UTF-8 is Shift-JIS bytes, one column each, as every name is
// where the host's names are code page 932.
size_t name_columns(const char* text, size_t length) {
  if (text::names_are_cp932()) return length;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  size_t ascii = 0;
  while (ascii < length && bytes[ascii] < 0x80) ++ascii;
  if (ascii == length && !console_hooks.one_byte_at_a_time) return length;  // one column each
  size_t columns = 0;
  for (size_t i = 0; i < length;) {
    uint32_t code = 0;
    if (!text::next_utf8_character(bytes, length, &i, &code)) return length;  // not UTF-8
    columns += pc98::is_wide_character(code) ? 2 : 1;
  }
  return columns;
}

// Spaces of padding: `screen` of them on the text screen, `host` on
// standard output. A PC-98 shows each Shift-JIS byte in one column, so the
// sjis console pads by bytes; the utf8 console and the text screen by the
// columns a name takes.
void pad(int screen, int host) {
  static const char spaces[] = "                                ";
  while (screen > 0) {
    int n = screen < 32 ? screen : 32;
    pc98::text_feed_run(spaces, size_t(n));
    screen -= n;
  }
  while (host > 0) {
    int n = host < 32 ? host : 32;
    console_text(spaces, size_t(n));
    host -= n;
  }
}

// ASCII letters in either case are one.
bool same_word(const char* value, const char* word) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (; *value && *word; ++value, ++word)
    if (fold(*value) != fold(*word)) return false;
  return *value == *word;
}

}  // namespace

Mode parse_mode(const char* value) {
  return (value && same_word(value, "sjis")) ? Mode::Sjis : Mode::Utf8;
}

bool known_mode(const char* value) {
  return !value || !*value || same_word(value, "sjis") || same_word(value, "utf8") ||
         same_word(value, "utf-8");
}

void init() {
  if (initialised) return;
  initialised = true;
  current_mode = parse_mode(std::getenv("MEKTO_CONSOLE"));
  stdout_is_terminal = host::os.is_terminal(host::kStandardOutput);
  host::add_restore_step({flush, restore_terminal});
}

void set_mode(Mode mode) {
  init();
  current_mode = mode;
  pending_lead = 0;
  sequence_length = 0;
  held_length = 0;
  held_full = false;
  clear_pending = false;
}

Mode mode() {
  init();
  return current_mode;
}

void print(const char* format, ...) {
  init();
  va_list args;
  va_start(args, format);
  const char* p = format;
  while (*p) {
    const char* literal = p;
    while (*p && *p != '%') ++p;
    if (p > literal) program_text(literal, size_t(p - literal));
    if (!*p) break;
    const char* conversion = p++;
    bool left = false;
    while (*p == '-') {
      left = true;
      ++p;
    }
    int width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    char number[16];
    const char* text = nullptr;
    size_t length = 0;
    bool is_host_text = false;
    switch (*p) {
      case 's':
        text = va_arg(args, const char*);
        if (!text) text = "(null)";
        length = std::strlen(text);
        is_host_text = true;
        break;
      case 'd':
        length = size_t(std::snprintf(number, sizeof number, "%d", va_arg(args, int)));
        text = number;
        break;
      case 'c':
        number[0] = char(va_arg(args, int));
        text = number;
        length = 1;
        break;
      case '%':
        text = "%";
        length = 1;
        width = 0;
        break;
      default:  // not a conversion this formatter knows: written as it stands
        if (*p) ++p;
        program_text(conversion, size_t(p - conversion));
        continue;
    }
    ++p;
    const size_t screen_columns = is_host_text ? name_columns(text, length) : length;
    const size_t host_columns =
        is_host_text && current_mode == Mode::Utf8 ? screen_columns : length;
    const int screen_padding = width > int(screen_columns) ? width - int(screen_columns) : 0;
    const int host_padding = width > int(host_columns) ? width - int(host_columns) : 0;
    const bool padded = screen_padding > 0 || host_padding > 0;
    if (padded && !left) pad(screen_padding, host_padding);
    if (is_host_text) host_text(text, length);
    else program_text(text, length);
    if (padded && left) pad(screen_padding, host_padding);
  }
  va_end(args);
  after_output();
}

void put_char(uint8_t c) {
  init();
  program_byte(c);
  after_output();
}

void put_text(const char* bytes, size_t length) {
  init();
  program_text(bytes, length);
  after_output();
}

void flush() {
  init();
  if (current_mode == Mode::Utf8) release_held();
  flush_out();
}

void begin_capture() {
  if (capture_depth == 0) {
    flush();  // what was printed before goes to standard output
    capture.clear();
  }
  ++capture_depth;
}

void end_capture() {
  if (capture_depth == 0) return;
  if (capture_depth == 1) flush();
  --capture_depth;
}

std::string_view captured() {
  if (capture_depth > 0) flush();
  return capture;
}

void set_text_display(uint8_t command) {
  init();
  pc98::port_out(0x62, command);
  after_output();
}

void restore_terminal() {
  // Text already printed is written out first: on an interrupt, the lines
  // of the files that were done must still reach a log.
  if (!console_hooks.output_sink) flush_out_on_the_way_out();
  if (current_mode != Mode::Utf8 || !cursor_hidden_by_run) return;
  cursor_hidden_by_run = false;
  static const char show[] = "\x1b[?25h";
  if (console_hooks.output_sink) {
    console_hooks.output_sink(show, sizeof show - 1);
    return;
  }
  std::memcpy(out_buffer, show, sizeof show - 1);
  out_length = sizeof show - 1;
  flush_out_on_the_way_out();
}

}  // namespace console
