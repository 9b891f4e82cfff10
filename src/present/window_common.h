// Internal to the window presenters: what the SDL2 one (presenter_window.cc)
// and the Win32 one (presenter_window_win32.cc) share, so that both read
// the same settings, take keys the same way and log the same latencies.
// Compiled into whichever of them a build has: the presenters' module on
// Linux, the present library on Windows.
#pragma once
#include <cstddef>
#include <string>

#include "dos/dos.h"
#include "dos/view_keys.h"
#include "pc98/machine.h"

namespace presenter::window_common {

// The height the screen is shown at for each 400 lines: 400 square pixels,
// or 480 for a 4:3 monitor (each line 1.2 pixels tall).
constexpr int shown_height_for(bool monitor_aspect) {
  return monitor_aspect ? pc98::kScreenHeight * 6 / 5 : pc98::kScreenHeight;
}

// The window settings from the environment: MEKTO_SCALE=N sets the first
// size, MEKTO_FULLSCREEN=1 starts full-screen; MEKTO_ASPECT=monitor or
// square sets *shown_height at once (left as it is when unset). False,
// with a message, for a value that means nothing.
struct Settings {
  int factor = 0;  // 0: the largest that fits
  bool fullscreen = false;
};
bool read_settings(Settings* settings, int* shown_height);

// "MEKTO — NAME.PI" while a key wait shows the picture `name`, "MEKTO"
// for nullptr; UTF-8.
std::string title_for(const char* name);

// Keys that came in while the program was busy, oldest first, each with
// the time it came in; past 64 waiting, a key is dropped.
void push_key(int key);
bool key_pending();
// The oldest key waiting into *key; false when none waits. With the
// latency log open, the next picture presented is timed from its coming in.
bool take_key(int* key);
void drop_keys();

// MEKTO_WINDOW_LATENCY=path: for each key, the microseconds from the key's
// coming in to the next picture presented, and the monotonic clock in
// microseconds when it was presented (for a driver that knows when it sent
// the key), one line each. Opened at the window's start, closed at its stop.
void open_latency_log();
void close_latency_log();
// A picture has been presented: the line for the key taken before it.
void log_latency();

// What a key press without text is: to mekto's key waits arrows, editing
// and function keys are the first byte of a DOS extended key, as the
// terminal gives them; to a viewer they keep their names. Modifier and
// lock keys alone are no key at all, and have none.
struct KeyMeaning {
  int code;        // for mekto's key waits
  int viewer_key;  // for a viewer
};
constexpr KeyMeaning kEnter = {dos::kKeyEnter, dos::kKeyEnter};
constexpr KeyMeaning kEscape = {dos::kKeyEscape, dos::kKeyEscape};
constexpr KeyMeaning kBackspace = {dos::kKeyBackspace, dos::kKeyBackspace};
constexpr KeyMeaning kTab = {dos::kKeyTab, dos::kKeyTab};
constexpr KeyMeaning kLeft = {dos::kKeyExtended, view_keys::kKeyLeft};
constexpr KeyMeaning kRight = {dos::kKeyExtended, view_keys::kKeyRight};
constexpr KeyMeaning kUp = {dos::kKeyExtended, view_keys::kKeyUp};
constexpr KeyMeaning kDown = {dos::kKeyExtended, view_keys::kKeyDown};
constexpr KeyMeaning kHome = {dos::kKeyExtended, view_keys::kKeyHome};
constexpr KeyMeaning kEnd = {dos::kKeyExtended, view_keys::kKeyEnd};
constexpr KeyMeaning kPageUp = {dos::kKeyExtended, view_keys::kKeyPageUp};
constexpr KeyMeaning kPageDown = {dos::kKeyExtended, view_keys::kKeyPageDown};
constexpr KeyMeaning kInsert = {dos::kKeyExtended, view_keys::kKeyOther};
constexpr KeyMeaning kDelete = {dos::kKeyExtended, view_keys::kKeyDel};
constexpr KeyMeaning kFunction = {dos::kKeyExtended, view_keys::kKeyOther};  // F1-F24

// A window system's key code and what it is.
template <typename Code>
struct NamedKey {
  Code code;
  KeyMeaning meaning;
};

// The meaning of `code` in `keys`, or nullptr.
template <typename Code, size_t count>
const KeyMeaning* find_key(const NamedKey<Code> (&keys)[count], Code code) {
  for (const NamedKey<Code>& key : keys)
    if (key.code == code) return &key.meaning;
  return nullptr;
}

// A key press of that meaning, queued as a viewer or mekto takes it.
inline void push_key_press(const KeyMeaning& meaning, bool viewer_mode) {
  push_key(viewer_mode ? meaning.viewer_key : meaning.code);
}

}  // namespace presenter::window_common
