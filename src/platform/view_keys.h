// Keys and window controls for a collection viewer (pitool view), beside
// mekto's own key waits: keys keep their names (Left is not Right), a wait
// can end after a time, and the window can be zoomed, made full-screen and
// given a title of the viewer's own.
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
  kKeyOther,  // a function key or another key without a meaning here
};
constexpr int kTimedOut = -1;
constexpr int kEndOfInput = -2;

// What the window presenter offers a viewer; the terminal and png: do not.
struct WindowControls {
  void (*show)();                     // present the model's screen now
  int (*read_key)(int timeout_ms);    // a key, or kTimedOut; -1 ms waits for ever
  void (*set_title)(const char* utf8);
  void (*set_zoom)(int factor);       // 0: the largest whole factor that fits
  int (*zoom)();                      // the factor in force
  void (*toggle_fullscreen)();
  void (*set_monitor_aspect)(bool monitor);  // 4:3 with lines 1.2 pixels tall
};

// The window's controls while the window presenter runs, else nullptr.
const WindowControls* window_controls();

// The next key, from the window when it runs, else from standard input (a
// terminal in raw mode, escape sequences decoded into named keys; a pipe
// byte by byte, "\n" as Enter). kTimedOut after `timeout_ms` (-1: no
// limit); kEndOfInput when standard input has ended.
int read_key(int timeout_ms);

// Decodes the bytes after an ESC of a terminal's key sequence ("[C",
// "[5~", "OH"): a NamedKey, or kKeyOther for a sequence without a name.
int decode_sequence(const char* bytes, int length);

}  // namespace view_keys
