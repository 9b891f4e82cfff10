// Internal to the presenters: the backends behind presenter.h. The window
// and terminal presenters live in their own files and are built only when
// their libraries are found; the functions below return nullptr otherwise.
// They are built into a module of their own that is loaded when a presenter
// first starts, so that runs which show nothing never load SDL2 or chafa.
#pragma once
#include <cstdint>

#include "present/viewer.h"

namespace presenter {

struct Backend {
  const char* name;
  bool (*start)();     // false (with a message on stderr) when it cannot start
  void (*stop)();      // undoes everything start did; safe to call twice
  void (*refresh)();   // the model may have changed: redraw if it did
  void (*key_wait)();  // a key wait begins: make sure the screen is current
  int (*read_key)();   // next key 0-255 from this presenter, or -1 if keys do not come from it
  const view_keys::WindowControls* viewer = nullptr;  // what a viewer may ask of a window
  // False, with a message, when a setting of this presenter means nothing:
  // the default choice stops there too instead of trying the next.
  bool (*settings_ok)() = nullptr;
};

const Backend* window_backend();    // SDL2; nullptr when not built in
const Backend* terminal_backend();  // chafa; nullptr when not built in
// The base name of the file last opened for reading, or nullptr before the
// first: the picture that a key wait shows.
const char* shown_file_name();
// True when a window can be opened here (SDL2 built in and a display present).
bool window_possible();

// The module's one entry point, extern "C" under kModuleEntryName, gives
// its own versions of the three functions above; the program's versions
// load the module on first use and call through these.
struct ModuleEntries {
  uint32_t interface_version;  // kModuleInterfaceVersion of the module's build
  const Backend* (*window_backend)();
  bool (*window_possible)();
  const Backend* (*terminal_backend)();
};
constexpr uint32_t kModuleInterfaceVersion = 3;
constexpr const char* kModuleEntryName = "mekto_presenter_module";
// Why a presenter that this build has cannot be had (the module is missing
// or does not fit), for the message; nullptr when nothing went wrong.
const char* module_problem();

// Async-signal-safe, from the interrupt handler: undoes what the active
// presenter did to the terminal (scroll region, origin mode, colours).
void restore_after_signal();

}  // namespace presenter
