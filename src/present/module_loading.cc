// The program's side of the presenters' module: the window and terminal
// presenters are loaded from it when a presenter first starts. An installed
// program finds the module at a fixed place relative to itself; a program
// inside the build tree uses the one built there.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/console.h"
#include "host/os.h"
#include "host/process.h"
#include "host/viewer_host.h"
#include "pc98/machine.h"
#include "pc98/text_screen.h"
#include "presenter_backends.h"

namespace presenter {
namespace {

#ifdef MEKTO_PRESENTER_BUILD_MODULE
// The module calls back into the program for these. Naming them here makes
// every program that may load the module carry them, whatever else of the
// platform it uses; the module test in presenter_test fails to load the
// module when one is missing here.
[[gnu::used]] const void* const module_callbacks[] = {
    reinterpret_cast<const void*>(&console::flush),
    reinterpret_cast<const void*>(&host::exit_interrupted),
    reinterpret_cast<const void*>(&viewer_host::ask_terminal),
    reinterpret_cast<const void*>(&viewer_host::attributes_have_sixel),
    reinterpret_cast<const void*>(&pc98::render_rgb),
    reinterpret_cast<const void*>(&pc98::render_screen_rgb),
    reinterpret_cast<const void*>(&pc98::name_as_utf8),
    reinterpret_cast<const void*>(&shown_file_name),
    &pc98::machine,
    &host::os,
};
#endif

char problem[host::kPathCapacity + 256];  // empty while nothing went wrong

#ifdef MEKTO_PRESENTER_BUILD_MODULE
void note_problem(const char* format, const char* detail) {
  std::snprintf(problem, sizeof problem, format, detail);
}

// The module's path for the running program; false when it cannot be told.
bool module_path(char* path, size_t capacity) {
  char program[host::kPathCapacity];
  if (!host::os.program_path(program, sizeof program)) return false;
  const size_t build_length = std::strlen(MEKTO_BUILD_DIR);
  if (std::strncmp(program, MEKTO_BUILD_DIR, build_length) == 0 && program[build_length] == '/') {
    return std::snprintf(path, capacity, "%s", MEKTO_PRESENTER_BUILD_MODULE) < int(capacity);
  }
  char* slash = std::strrchr(program, '/');
  if (!slash) return false;
  *slash = '\0';
  return std::snprintf(path, capacity, "%s/%s", program, MEKTO_PRESENTER_MODULE_RELATIVE) <
         int(capacity);
}
#endif

// nullptr, with the problem noted, when the module cannot be had; nullptr
// without a problem when this build has no module.
const ModuleEntries* load_module() {
#ifdef MEKTO_PRESENTER_BUILD_MODULE
  char path[host::kPathCapacity];
  if (!module_path(path, sizeof path)) {
    note_problem("%s",
                 "the program's own path cannot be told, so its presenters' module is not found");
    return nullptr;
  }
  const char* why = nullptr;
  host::Module* module = host::os.load_module(path, &why);
  if (!module) {
    note_problem("%s", why ? why : path);
    return nullptr;
  }
  using Entry = const ModuleEntries* (*)();
  Entry entry = reinterpret_cast<Entry>(host::os.module_symbol(module, kModuleEntryName));
  const ModuleEntries* entries = entry ? entry() : nullptr;
  if (!entries || entries->interface_version != kModuleInterfaceVersion) {
    note_problem("%s belongs to another build", path);
    host::os.unload_module(module);
    return nullptr;
  }
  return entries;
#else
  return nullptr;
#endif
}

// Loaded once; a module that could not be loaded is not tried again.
const ModuleEntries* module() {
  static const ModuleEntries* const entries = load_module();
  return entries;
}

bool display_named() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace

const Backend* window_backend() {
  const ModuleEntries* entries = module();
  return entries ? entries->window_backend() : nullptr;
}

// Without a display named no window can open, and the module stays unloaded.
bool window_possible() {
  if (!display_named()) return false;
  const ModuleEntries* entries = module();
  return entries && entries->window_possible();
}

const Backend* terminal_backend() {
  const ModuleEntries* entries = module();
  return entries ? entries->terminal_backend() : nullptr;
}

const char* module_problem() { return problem[0] ? problem : nullptr; }

}  // namespace presenter
