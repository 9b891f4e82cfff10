// The entry point of the presenters' module: the program finds the window
// and terminal presenters through it once the module is loaded.
#include "presenter_backends.h"

namespace presenter {
namespace {

#ifndef MEKTO_HAVE_WINDOW
const Backend* no_window_backend() { return nullptr; }
bool no_window_possible() { return false; }
#endif
#ifndef MEKTO_HAVE_TERMINAL
const Backend* no_terminal_backend() { return nullptr; }
#endif

const ModuleEntries entries = {
    kModuleInterfaceVersion,
#ifdef MEKTO_HAVE_WINDOW
    window_backend,
    window_possible,
#else
    no_window_backend,
    no_window_possible,
#endif
#ifdef MEKTO_HAVE_TERMINAL
    terminal_backend,
#else
    no_terminal_backend,
#endif
};

}  // namespace
}  // namespace presenter

extern "C" __attribute__((visibility("default"))) const presenter::ModuleEntries*
mekto_presenter_module() {
  return &presenter::entries;
}
