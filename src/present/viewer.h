// What a collection viewer (pitool view) asks of the presenters beyond
// mekto's key waits: keys by name with a time limit, and a window that can
// be zoomed, made full-screen and given a title of the viewer's own. What
// it shows is view_screen's state (present/view_screen.h).
#pragma once

#include "dos/view_keys.h"
#include "present/view_screen.h"

namespace view_keys {

// What the window presenter offers a viewer; the terminal and png: do not.
struct WindowControls {
  void (*show)();                   // present the view now
  int (*read_key)(int timeout_ms);  // a key, or kTimedOut; -1 ms waits for ever
  void (*set_title)(const char* utf8);
  void (*set_zoom)(int factor);  // 0: the largest whole factor that fits the display
  int (*zoom)();                 // the factor in force
  void (*toggle_fullscreen)();
  void (*set_monitor_aspect)(bool monitor);      // 4:3 with lines 1.2 pixels tall
  void (*output_size)(int* width, int* height);  // the window's pixels
  bool (*set_clipboard)(const char* utf8);
};

// The window's controls while the window presenter runs, else nullptr.
const WindowControls* window_controls();

// The next key: from the window when it runs, else read_terminal_key.
int read_key(int timeout_ms);

// The size the picture view and the grid are composed at: the window's,
// else the screen's 640 x 400 (png: frames).
void view_output_size(int* width, int* height);

// Where the viewer runs, for the keys that its key list offers.
enum class Place : uint8_t { Window, Terminal, Frames };
Place place();

}  // namespace view_keys
