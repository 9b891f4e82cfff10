// What a collection viewer (pitool view) asks of the presenters beyond
// mekto's key waits: keys by name with a time limit, and a window that can
// be zoomed, made full-screen and given a title of the viewer's own.
#pragma once

#include "dos/view_keys.h"

namespace view_keys {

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

// The next key: from the window when it runs, else read_terminal_key.
int read_key(int timeout_ms);

}  // namespace view_keys
