/*
 * Picks one way of showing the emulated screen, according to MEKTO_SCREEN, and sends key waits,
 * redraws and window keys to it. Either a backend from the window or terminal code is active, or
 * numbered frame files are written at each key wait, or nothing is shown. start_when_needed only
 * sets a flag and hooks; the first use of the screen or first key wait then runs init, which sets
 * the shared state that the later calls read. shutdown clears that state, and init calls it first
 * so that a second init replaces the earlier presenter. The view_keys functions at the end tell a
 * viewer where its keys and output size come from.
 */
#include "present/presenter.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "host/os.h"
#include "host/process.h"
#include "host/safe_file.h"
#include "pc98/font.h"
#include "pc98/machine.h"
#include "pc98/text_screen.h"
#include "present/png.h"
#include "present/view_screen.h"
#include "present/viewer.h"
#include "presenter_backends.h"

namespace presenter {

namespace {

enum class Kind { None, Png, Backend };
Kind kind = Kind::None;
// Null while PNG frames are written as well as when nothing is shown, so a null here does not mean
// that no presenter was chosen.
const Backend* active = nullptr;
// Read from the interrupt handler, hence the volatile sig_atomic_t: the handler needs no other
// state of the presenter.
volatile std::sig_atomic_t terminal_active = 0;

// The text screen's font, read once by the first presenter that shows the
// text layer. Without it the screen shows the graphics alone.
void load_font_once(const char* presenter_name) {
  static bool tried = false;
  if (tried) return;
  // Set before the attempt, so a missing font is reported once and not tried again at a later
  // init.
  tried = true;
  const char* chosen = std::getenv("MEKTO_FONT");
  const char* path = chosen && *chosen ? chosen : font::kDefaultPath;
  std::string error;
  if (!font::load(path, &error))
    std::fprintf(stderr,
                 "MEKTO_SCREEN=%s: no font for the text screen (%s: %s; install the Debian "
                 "package unifont), showing the graphic screen alone\n",
                 presenter_name, path, error.c_str());
}

// Call this only after the backend's start() has succeeded, since shutdown will call stop() on
// whatever is active.
void activate(const Backend* backend) {
  host::add_restore_step({shutdown, restore_after_signal});
  active = backend;
  kind = Kind::Backend;
  terminal_active = backend == terminal_backend();
}
std::string png_directory;
int png_count = 0;
bool start_pending = false;

void start_if_pending() {
  if (!start_pending) return;
  // Cleared before init runs, so that a hook called during the start returns at once instead of
  // starting again.
  start_pending = false;
  if (!init()) host::exit_process(2);  // init said why
}

// Frames of an earlier run in the same directory are kept: numbering goes
// on after the highest NNNN.png there (four digits or more).
int highest_frame_number(const std::string& directory) {
  int highest = 0;
  host::Directory* listing = host::os.open_directory(directory.c_str());
  // A directory that cannot be listed counts as empty, and numbering then begins at 0001.
  if (!listing) return 0;
  host::DirectoryEntry entry;
  while (host::os.next_entry(listing, &entry)) {
    const char* name = entry.name;
    const size_t length = std::strlen(name);
    // With ".png" taken off, four to nine characters remain: 0041.png counts as 41, 041.png is too
    // short to be a frame.
    if (length < 8 || length > 13 || std::strcmp(name + length - 4, ".png") != 0) continue;
    int number = 0;
    bool digits = true;
    for (size_t i = 0; i + 4 < length; ++i) {
      digits = digits && name[i] >= '0' && name[i] <= '9';
      number = number * 10 + (name[i] - '0');
    }
    if (digits && number > highest) highest = number;
  }
  host::os.close_directory(listing);
  return highest;
}

// For a presenter asked for by name: failure returns false and no other presenter is tried, unlike
// the default choice in init.
bool start_backend(const Backend* backend, const char* what, const char* library) {
  if (!backend) {
    if (const char* problem = module_problem())
      std::fprintf(stderr, "MEKTO_SCREEN=%s: the %s presenter is not available: %s\n", what, what,
                   problem);
    else
      std::fprintf(stderr, "MEKTO_SCREEN=%s: this build has no %s presenter (%s was not found)\n",
                   what, what, library);
    return false;
  }
  // The terminal backend draws the graphics alone, so only the window needs the font.
  if (backend == window_backend()) load_font_once(what);
  if (!backend->start()) return false;
  activate(backend);
  return true;
}

// One frame: the composed screen as NNNN.png, the text screen as NNNN.txt
// and the graphic memory alone as NNNN.vram.
// A viewer's frame: the screen view as mekto's frame (RGB once the
// viewer's lines lie over it), the picture view and the grid composed at
// the screen's size; the .txt holds the viewer's lines.
bool write_viewer_frame(const std::string& base) {
  const view_screen::State& view = view_screen::state();
  // Static because a whole RGB frame is large for the stack; the next frame overwrites it.
  static uint8_t rgb[pc98::kScreenWidth * pc98::kScreenHeight * 3];
  if (view.mode == view_screen::Mode::Screen) {
    pc98::render_screen_rgb(rgb);
    view_screen::draw_overlay(rgb, pc98::kScreenWidth, pc98::kScreenHeight, 1);
  } else {
    view_screen::compose(pc98::kScreenWidth, pc98::kScreenHeight, rgb);
  }
  const bool written =
      png::write_rgb((base + ".png").c_str(), rgb, pc98::kScreenWidth, pc98::kScreenHeight);
  if (!written) std::fprintf(stderr, "MEKTO_SCREEN: cannot write %s.png\n", base.c_str());
  std::string text;
  for (const std::string& line : view.overlay) text += line + "\n";
  if (!safe_file::write(base + ".txt", text.data(), text.size()))
    std::fprintf(stderr, "MEKTO_SCREEN: cannot write %s.txt\n", base.c_str());
  if (!pc98::save_vram((base + ".vram").c_str()))
    std::fprintf(stderr, "MEKTO_SCREEN: cannot write %s.vram\n", base.c_str());
  // A failed text or memory file is reported above but does not change the result, which speaks
  // for the PNG alone.
  return written;
}

void write_png_frame() {
  static uint8_t indices[pc98::kScreenWidth * pc98::kScreenHeight];
  uint8_t palette[24][3];
  char number[16];
  // The count goes up before use and even if writing fails later: after 9 comes /0010, and 12345
  // simply takes five digits.
  std::snprintf(number, sizeof number, "/%04d", ++png_count);
  const std::string base = png_directory + number;
  const view_screen::State& view = view_screen::state();
  // An active viewer in Screen mode with no lines has nothing to overlay, so it takes the ordinary
  // path below.
  if (view.active && (view.mode != view_screen::Mode::Screen || !view.overlay.empty())) {
    write_viewer_frame(base);
    return;
  }
  bool written;
  if (pc98::graphics_shown_instead) {
    // A picture of more colours than the screen's palette: the frame in RGB.
    static uint8_t rgb[pc98::kScreenWidth * pc98::kScreenHeight * 3];
    pc98::render_screen_rgb(rgb);
    written = png::write_rgb((base + ".png").c_str(), rgb, pc98::kScreenWidth, pc98::kScreenHeight);
  } else {
    const int colours = pc98::render_screen_indices(indices, palette);
    written = png::write_indexed((base + ".png").c_str(), indices, pc98::kScreenWidth,
                                 pc98::kScreenHeight, palette, colours, png::kLevelFast);
  }
  if (!written) std::fprintf(stderr, "MEKTO_SCREEN: cannot write %s.png\n", base.c_str());
  std::string text;
  // While a viewer is active the .txt is still written, but empty.
  if (!view.active) text = pc98::text_screen_utf8();
  if (!safe_file::write(base + ".txt", text.data(), text.size()))
    std::fprintf(stderr, "MEKTO_SCREEN: cannot write %s.txt\n", base.c_str());
  if (!pc98::save_vram((base + ".vram").c_str()))
    std::fprintf(stderr, "MEKTO_SCREEN: cannot write %s.vram\n", base.c_str());
}

}  // namespace

// The machine model and the key wait reach the presenter through the
// model's monitor hooks.
static void connect_monitor() {
  pc98::monitor_hooks.key_wait = key_wait;
  pc98::monitor_hooks.read_key = read_window_key;
}

// Nothing is opened here. The hook may stay installed after the start, as start_if_pending then
// only tests the flag.
void start_when_needed() {
  start_pending = true;
  connect_monitor();
  pc98::monitor_hooks.first_use = start_if_pending;
}

// The result points into `value` and copies nothing, so `value` must outlive it. Names match
// exactly: "Window" is Unknown.
ScreenSetting parse_screen_setting(const char* value) {
  ScreenSetting setting;
  setting.value = value;
  if (!value || !*value) return setting;
  if (std::strcmp(value, "none") == 0) {
    setting.choice = ScreenChoice::None;
  } else if (std::strcmp(value, "window") == 0) {
    setting.choice = ScreenChoice::Window;
  } else if (std::strcmp(value, "terminal") == 0) {
    setting.choice = ScreenChoice::Terminal;
  } else if (std::strncmp(value, "png:", 4) == 0) {
    setting.choice = ScreenChoice::Png;
    // "png:out" gives "out"; a bare "png:" gives an empty string, which init refuses.
    setting.png_directory = value + 4;
  } else {
    setting.choice = ScreenChoice::Unknown;
  }
  return setting;
}

ScreenSetting screen_setting() { return parse_screen_setting(std::getenv("MEKTO_SCREEN")); }

bool init() {
  connect_monitor();
  // An explicit init settles any deferred one, so a later key wait does not start the presenter
  // again.
  start_pending = false;
  shutdown();
  const ScreenSetting setting = screen_setting();
  const char* choice = setting.value;
  if (setting.choice == ScreenChoice::Default) {
    // Asked in this order so that the presenters' libraries are loaded only
    // where a display or a terminal is there to use.
    // A setting that means nothing stops the presenter it is for, chosen
    // by default or by name alike.
    const Backend* window = window_possible() ? window_backend() : nullptr;
    // A window that fails to start is not an error here: control falls through to the terminal.
    if (window) {
      if (window->settings_ok && !window->settings_ok()) return false;
      load_font_once("window");
      if (window->start()) {
        activate(window);
        return true;
      }
    }
    const Backend* terminal =
        host::os.is_terminal(host::kStandardOutput) ? terminal_backend() : nullptr;
    if (terminal && terminal->settings_ok && !terminal->settings_ok()) return false;
    // Still true when the terminal cannot start either: by default the run goes on without a
    // picture.
    if (terminal && terminal->start()) activate(terminal);
    return true;
  }
  if (setting.choice == ScreenChoice::None) return true;
  if (setting.choice == ScreenChoice::Window)
    return start_backend(window_backend(), "window", "SDL2");
  if (setting.choice == ScreenChoice::Terminal)
    return start_backend(terminal_backend(), "terminal", "libchafa");
  if (setting.choice == ScreenChoice::Png) {
    // The directory is made when missing, so a fresh path works at once.
    std::string directory = setting.png_directory;
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    // Trailing slashes are gone by now, so "out//" is "out", while "/" stays as it is.
    if (directory.empty() || !host::os.make_directories(directory.c_str())) {
      std::fprintf(stderr, "MEKTO_SCREEN=%s: cannot use \"%s\" as a directory\n", choice,
                   directory.c_str());
      return false;
    }
    png_directory = directory;
    // With 0007.png as the highest there, the next frame is 0008.
    png_count = highest_frame_number(directory);
    kind = Kind::Png;
    load_font_once(choice);
    return true;
  }
  std::fprintf(stderr,
               "MEKTO_SCREEN=%s: unknown presenter (use window, terminal, png:DIR or none)\n",
               choice);
  return false;
}

void shutdown() {
  const Backend* stopping = active;
  // Cleared before stop() runs, so a repeated shutdown finds nothing to stop.
  active = nullptr;
  kind = Kind::None;
  if (stopping) stopping->stop();
  // Cleared only after stop(), so a signal that arrives while the terminal is being restored still
  // resets it.
  terminal_active = 0;
}

void restore_after_signal() {
  if (!terminal_active) return;
  // Colours off, origin mode off, scroll region back to the whole screen, then a fresh line. It is
  // a constant written directly, without the console's buffer or chafa.
  static const char reset[] = "\x1b[0m\x1b[?6l\x1b[r\r\n";
  host::os.write(host::kStandardOutput, reset, sizeof reset - 1);
}

// The start comes first because it sets `kind` and `active`; the very first key wait thus already
// writes a frame or draws.
void key_wait() {
  start_if_pending();
  if (kind == Kind::Png) write_png_frame();
  if (active && active->key_wait) active->key_wait();
}

// PNG output ignores this, as frames are written only at key waits.
void refresh() {
  start_if_pending();
  if (active && active->refresh) active->refresh();
}

// The terminal backend also answers -1, so -1 means that keys come from elsewhere, not that
// nothing is shown.
int read_window_key() {
  start_if_pending();
  if (!active || !active->read_key) return -1;
  return active->read_key();
}

const char* shown_file_name() { return dos::last_opened_name(); }

// The null test matters: without a window backend, window_backend() is nullptr and would equal an
// empty `active`.
bool has_window() { return active && active == window_backend(); }

}  // namespace presenter

// Does not trigger a deferred start, so it gives nullptr until a presenter runs, and also for a
// backend without window controls.
const view_keys::WindowControls* view_keys::window_controls() {
  return presenter::active ? presenter::active->viewer : nullptr;
}

int view_keys::read_key(int timeout_ms) {
  if (const WindowControls* window = window_controls()) return window->read_key(timeout_ms);
  return read_terminal_key(timeout_ms);
}

void view_keys::view_output_size(int* width, int* height) {
  if (const WindowControls* window = window_controls()) {
    window->output_size(width, height);
    return;
  }
  *width = pc98::kScreenWidth;
  *height = pc98::kScreenHeight;
}

// Frames is the answer for PNG output and also when no presenter is active.
view_keys::Place view_keys::place() {
  if (window_controls()) return Place::Window;
  return presenter::terminal_active ? Place::Terminal : Place::Frames;
}
