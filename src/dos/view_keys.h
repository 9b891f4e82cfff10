// Keys for a collection viewer (pitool view), beside mekto's own key waits:
// keys keep their names (Left is not Right), and a wait can end after a
// time. The window's keys and controls come through the presenters
// (present/viewer.h); these are the terminal's and a pipe's.
#pragma once

namespace view_keys {

// Printable characters, Backspace (8), Tab (9), Enter (13), Esc (27) and
// Ctrl with a letter (1-26) come as their codes; the named keys as these.
enum NamedKey : int {
  kKeyLeft = 0x101,
  kKeyRight,
  kKeyUp,
  kKeyDown,
  kKeyHome,
  kKeyEnd,
  kKeyPageUp,
  kKeyPageDown,
  kKeyDel,    // the Delete key (0x7F from a terminal is its Backspace)
  kKeyOther,  // a function key or another key without a meaning here
};
constexpr int kTimedOut = -1;
constexpr int kEndOfInput = -2;
// The terminal's size changed (SIGWINCH) while a key was awaited.
constexpr int kResized = -3;

// The next key from standard input: a terminal in raw mode, escape
// sequences decoded into named keys, Delete (0x7F) as Backspace; a pipe
// byte by byte, "\n" as Enter. kTimedOut after `timeout_ms` (-1: no limit);
// kEndOfInput when standard input has ended; kResized when the terminal's
// size changed meanwhile. Ctrl-\ ends the run as an interrupt, as at
// mekto's key waits.
int read_terminal_key(int timeout_ms);

// Decodes the bytes after an ESC of a terminal's key sequence ("[C",
// "[5~", "OH"): a NamedKey, or kKeyOther for a sequence without a name.
int decode_sequence(const char* bytes, int length);

}  // namespace view_keys
