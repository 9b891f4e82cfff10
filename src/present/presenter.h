// Presenters make the model's screen visible on the host, chosen by
// MEKTO_SCREEN: window (SDL2) and png:DIR show the displayed graphic page
// with the text layer over it, terminal (chafa) the graphics alone, as the
// text goes to the terminal itself; none shows nothing.
#pragma once
#include <cstdint>

namespace presenter {

// MEKTO_SCREEN by its grammar: unset or empty chooses by default (a window
// where a display is, else the terminal where standard output is one);
// "none", "window", "terminal" and "png:DIR" name a presenter; anything
// else is unknown.
enum class ScreenChoice : uint8_t { Default, None, Window, Terminal, Png, Unknown };
struct ScreenSetting {
  ScreenChoice choice = ScreenChoice::Default;
  const char* value = nullptr;          // the setting as given; nullptr when unset
  const char* png_directory = nullptr;  // for Png: what follows "png:"
};
ScreenSetting parse_screen_setting(const char* value);
// The setting of this process's MEKTO_SCREEN.
ScreenSetting screen_setting();

// Reads MEKTO_SCREEN and starts the chosen presenter. Returns false, with a
// message on standard error, when the choice is unknown or cannot start.
bool init();
// Defers init() until the run first uses the screen (a port write or BIOS
// call of the machine model, or a key wait), so that runs which show no
// picture (usage, plain conversion) leave the terminal and the display
// alone. A presenter that cannot start then ends the run with exit code 2.
void start_when_needed();
void shutdown();

// Called at every key wait: png:DIR writes its NNNN.png / .txt / .vram here.
void key_wait();
// Called when the model may have changed (window redraws).
void refresh();
// Keys from the window, when the window presenter is active: -1 when it is
// not active. Blocks until a key comes; window closed ends the run as an
// interrupt.
int read_window_key();
bool has_window();

}  // namespace presenter
