// The window presenter: the screen (the displayed page with the text layer
// over it) in an SDL2 window, redrawn when the model has changed and at
// every key wait; keys come from the window while it is open. The window
// is a viewer: its title names the picture shown, it can be resized or
// made full-screen and keeps the screen's proportions with black bars.
// MEKTO_SCALE=N sets the first size, MEKTO_FULLSCREEN=1 starts full-screen,
// MEKTO_ASPECT=monitor shows the screen at a period monitor's 4:3.
#include <SDL.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "host/os.h"
#include "host/process.h"
#include "pc98/machine.h"
#include "pc98/text_screen.h"
#include "present/view_screen.h"
#include "present/viewer.h"
#include "presenter_backends.h"
#include "window_common.h"

namespace presenter {
namespace {

constexpr int kWidth = pc98::kScreenWidth;
constexpr int kHeight = pc98::kScreenHeight;
// Redraws asked for between key waits come at most this often.
constexpr uint32_t kRefreshIntervalMs = 16;

SDL_Window* window = nullptr;
SDL_Renderer* renderer = nullptr;
SDL_Texture* texture = nullptr;
bool video_ready = false;
bool drawn = false;
uint32_t drawn_changes = 0;
uint32_t last_present_ms = 0;
uint8_t frame[kWidth * kHeight * 3];
// Lines shown for the screen's 400 (window_common::shown_height_for).
int shown_height = kHeight;
int window_factor = 1;
std::string shown_title;
// Set once a viewer (pitool view) uses the controls: named keys keep their
// names instead of all being code 0, and the title is the viewer's.
bool viewer_mode = false;

// A window that another client destroys makes the next request on it fail
// (BadWindow, or GLXBadDrawable from the renderer), and a connection that
// the window system cuts (xkill) fails every request; Xlib's own handlers
// end the process there (exit code 1), without the clean-up. Either counts
// as a closed window: the run ends as an interrupt. SDL's own requests that
// may fail come with handlers of their own, so an error that reaches this
// one has no other cure.
bool window_lost = false;
bool connection_lost = false;

int on_x_error(Display*, XErrorEvent*) {
  window_lost = true;  // acted on once Xlib has returned
  return 0;
}

int on_x_connection_lost(Display*) {
  connection_lost = true;  // nothing more may be asked of the connection
  host::exit_interrupted();
}

// Through the Xlib that SDL loaded for itself, when the window is an X one.
void watch_x_errors() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return;
  host::Module* xlib = host::os.loaded_module("libX11.so.6");
  if (!xlib) return;
  auto set_error_handler = reinterpret_cast<XErrorHandler (*)(XErrorHandler)>(
      host::os.module_symbol(xlib, "XSetErrorHandler"));
  auto set_io_error_handler = reinterpret_cast<XIOErrorHandler (*)(XIOErrorHandler)>(
      host::os.module_symbol(xlib, "XSetIOErrorHandler"));
  if (set_error_handler) set_error_handler(on_x_error);
  if (set_io_error_handler) set_io_error_handler(on_x_connection_lost);
  host::os.unload_module(xlib);
}

void leave_if_window_lost() {
  if (window_lost) host::exit_interrupted();
}

bool init_video() {
  if (video_ready) return true;
  // The platform has its own SIGINT / SIGTERM handling.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  // SDL falls back to drivers that show nothing when it cannot reach the
  // display; a window there would wait for keys that never come.
  const char* driver = SDL_GetCurrentVideoDriver();
  for (const char* headless : {"dummy", "offscreen", "evdev"}) {
    if (driver && std::strcmp(driver, headless) == 0) {
      SDL_SetError("only the \"%s\" video driver is available", driver);
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      return false;
    }
  }
  video_ready = true;
  return true;
}

void quit_video() {
  if (!video_ready || connection_lost || window_lost) return;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_Quit();
  video_ready = false;
}

// The largest whole factor at which the screen fits the display, at least 1.
int scale_factor() {
  SDL_Rect bounds;
  if (SDL_GetDisplayUsableBounds(0, &bounds) != 0) return 1;
  return std::max(1, std::min(bounds.w / kWidth, bounds.h / shown_height));
}

// The window's title (window_common::title_for at mekto's key waits).
void set_title_text(const std::string& title) {
  if (title == shown_title) return;
  shown_title = title;
  // The X window manager's UTF-8 title is set only under a UTF-8 locale;
  // the program runs in the C locale, so one is taken for the call alone.
  const char* locale = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = locale ? locale : "C";
  const bool switched = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  SDL_SetWindowTitle(window, title.c_str());
  if (switched) std::setlocale(LC_CTYPE, saved.c_str());
}

// The composed screen goes into the texture in the renderer's own pixel
// format; the renderer scales it to the window, keeping the proportions
// with black bars.
// RGB rows into a streaming texture of the same size.
void upload(SDL_Texture* target, const uint8_t* rgb, int width, int height) {
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(target, nullptr, &pixels, &pitch) != 0) return;
  for (int y = 0; y < height; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + y * pitch);
    const uint8_t* source = rgb + size_t(y) * size_t(width) * 3;
    for (int x = 0; x < width; ++x, source += 3)
      row[x] = 0xFF000000u | uint32_t(source[0]) << 16 | uint32_t(source[1]) << 8 | source[2];
  }
  SDL_UnlockTexture(target);
}

// The viewer's picture view and grid are composed at the window's own
// pixels, into a texture of that size that follows the window's.
SDL_Texture* view_texture = nullptr;
int view_texture_width = 0;
int view_texture_height = 0;
std::vector<uint8_t> view_frame;
bool logical_size_set = true;

void output_size(int* width, int* height) {
  if (SDL_GetRendererOutputSize(renderer, width, height) != 0 || *width <= 0 || *height <= 0) {
    *width = kWidth * window_factor;
    *height = shown_height * window_factor;
  }
}

bool viewer_composes() {
  return viewer_mode && view_screen::state().active &&
         view_screen::state().mode != view_screen::Mode::Screen;
}

void present_view() {
  if (logical_size_set) {
    SDL_RenderSetLogicalSize(renderer, 0, 0);
    logical_size_set = false;
  }
  int width = 0, height = 0;
  output_size(&width, &height);
  if (!view_texture || width != view_texture_width || height != view_texture_height) {
    if (view_texture) SDL_DestroyTexture(view_texture);
    view_texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                     SDL_TEXTUREACCESS_STREAMING, width, height);
    view_texture_width = width;
    view_texture_height = height;
  }
  if (!view_texture) return;
  view_frame.resize(size_t(width) * size_t(height) * 3);
  view_screen::compose(width, height, view_frame.data());
  upload(view_texture, view_frame.data(), width, height);
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_RenderCopy(renderer, view_texture, nullptr, nullptr);
}

void present_screen() {
  if (!logical_size_set) {
    SDL_RenderSetLogicalSize(renderer, kWidth, shown_height);
    logical_size_set = true;
  }
  pc98::render_screen_rgb(frame);
  // A viewer's own lines lie over the screen on a dark box.
  if (viewer_mode && view_screen::state().active)
    view_screen::draw_overlay(frame, kWidth, kHeight, 1);
  upload(texture, frame, kWidth, kHeight);
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_RenderCopy(renderer, texture, nullptr, nullptr);
}

void present() {
  if (viewer_composes()) present_view();
  else present_screen();
  SDL_RenderPresent(renderer);
  drawn = true;
  drawn_changes = pc98::machine.changes;
  last_present_ms = SDL_GetTicks();
  window_common::log_latency();
}

void present_if_changed() {
  if (!drawn || pc98::machine.changes != drawn_changes) present();
}

// The keys that come as key presses, not as text input.
constexpr window_common::NamedKey<SDL_Keycode> kWindowKeys[] = {
    {SDLK_RETURN, window_common::kEnter},      {SDLK_KP_ENTER, window_common::kEnter},
    {SDLK_ESCAPE, window_common::kEscape},     {SDLK_BACKSPACE, window_common::kBackspace},
    {SDLK_TAB, window_common::kTab},           {SDLK_LEFT, window_common::kLeft},
    {SDLK_RIGHT, window_common::kRight},       {SDLK_UP, window_common::kUp},
    {SDLK_DOWN, window_common::kDown},         {SDLK_HOME, window_common::kHome},
    {SDLK_END, window_common::kEnd},           {SDLK_PAGEUP, window_common::kPageUp},
    {SDLK_PAGEDOWN, window_common::kPageDown}, {SDLK_INSERT, window_common::kInsert},
    {SDLK_DELETE, window_common::kDelete},
};

// What a key press is, or nullptr for a key that is none.
const window_common::KeyMeaning* window_key(SDL_Keycode key) {
  if ((key >= SDLK_F1 && key <= SDLK_F12) || (key >= SDLK_F13 && key <= SDLK_F24))
    return &window_common::kFunction;
  return window_common::find_key(kWindowKeys, key);
}

// A drag of the picture with the left button: where the pointer was.
bool dragging = false;
int drag_x = 0;
int drag_y = 0;

void toggle_fullscreen();

// Printable characters come as text input, so the keyboard layout and
// shift state are the window system's; the keys without text come as key
// presses.
void handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      // A viewer's window closed is its quiet end, as q; mekto's is an
      // interrupt, as on the machine there was no way to close the screen.
      if (viewer_mode) {
        window_common::push_key(view_keys::kEndOfInput);
        break;
      }
      host::exit_interrupted();
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
        if (!viewer_mode) host::exit_interrupted();
        window_common::push_key(view_keys::kEndOfInput);
      }
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
          event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
          event.window.event == SDL_WINDOWEVENT_RESTORED)
        present();
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (viewer_mode && event.button.button == SDL_BUTTON_LEFT) {
        if (event.button.clicks == 2) {
          toggle_fullscreen();
        } else {
          dragging = true;
          drag_x = event.button.x;
          drag_y = event.button.y;
        }
      }
      break;
    case SDL_MOUSEBUTTONUP:
      if (event.button.button == SDL_BUTTON_LEFT) dragging = false;
      break;
    case SDL_MOUSEMOTION:
      if (dragging && viewer_composes()) {
        int width = 0, height = 0;
        output_size(&width, &height);
        if (view_screen::pan_by(event.motion.x - drag_x, event.motion.y - drag_y, width, height))
          present();
        drag_x = event.motion.x;
        drag_y = event.motion.y;
      }
      break;
    case SDL_MOUSEWHEEL:
      if (viewer_composes() && view_screen::state().mode == view_screen::Mode::Picture &&
          event.wheel.y != 0) {
        int x = 0, y = 0, width = 0, height = 0;
        SDL_GetMouseState(&x, &y);
        output_size(&width, &height);
        const int steps =
            event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
        if (view_screen::zoom_at(steps, x, y, width, height)) present();
      }
      break;
    case SDL_TEXTINPUT:
      for (const char* p = event.text.text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7F) window_common::push_key(c);
      }
      break;
    case SDL_KEYDOWN: {
      const SDL_Keycode key = event.key.keysym.sym;
      const bool control = (event.key.keysym.mod & KMOD_CTRL) != 0;
      if (control && key == SDLK_BACKSLASH) {
        host::exit_interrupted();  // as in a terminal: the way out of a key wait
      } else if (control && key >= SDLK_a && key <= SDLK_z) {
        window_common::push_key(int(key - SDLK_a) + 1);
      } else if (const window_common::KeyMeaning* meaning = window_key(key)) {
        window_common::push_key_press(*meaning, viewer_mode);
      }
      break;
    }
    default: break;
  }
}

void drain_events() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) handle(event);
  leave_if_window_lost();
}

void stop() {
  // A window already gone is not closed again: SDL's teardown would meet
  // its errors under Xlib's own handler once more. The process ends next.
  if (connection_lost || window_lost) {
    texture = nullptr;
    renderer = nullptr;
    window = nullptr;
  }
  if (connection_lost || window_lost) view_texture = nullptr;
  if (view_texture) SDL_DestroyTexture(view_texture);
  view_texture = nullptr;
  view_texture_width = view_texture_height = 0;
  logical_size_set = true;
  dragging = false;
  if (texture) SDL_DestroyTexture(texture);
  if (renderer) SDL_DestroyRenderer(renderer);
  if (window) SDL_DestroyWindow(window);
  texture = nullptr;
  renderer = nullptr;
  window = nullptr;
  drawn = false;
  window_common::drop_keys();
  window_common::close_latency_log();
  quit_video();
}

bool start() {
  window_common::Settings settings;
  if (!window_common::read_settings(&settings, &shown_height)) return false;
  if (!init_video()) {
    std::fprintf(stderr, "MEKTO_SCREEN=window: no display (%s)\n", SDL_GetError());
    return false;
  }
  const int factor = settings.factor ? settings.factor : scale_factor();
  window_factor = factor;
  uint32_t flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
  if (settings.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  shown_title = "MEKTO";
  window = SDL_CreateWindow("MEKTO", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                            kWidth * factor, shown_height * factor, flags);
  // No vsync: a picture is presented once, right after it is drawn.
  if (window) watch_x_errors();
  if (window) renderer = SDL_CreateRenderer(window, -1, 0);
  if (renderer) {
    // The screen fills the window as far as its proportions allow, pixels
    // scaled without smoothing; black bars fill the rest.
    SDL_RenderSetLogicalSize(renderer, kWidth, shown_height);
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                kWidth, kHeight);
  }
  if (!texture) {
    std::fprintf(stderr, "MEKTO_SCREEN=window: cannot open a window (%s)\n", SDL_GetError());
    stop();
    return false;
  }
  window_common::open_latency_log();
  SDL_StartTextInput();
  present();
  drain_events();
  return true;
}

void refresh() {
  if (!window) return;
  drain_events();
  if (SDL_GetTicks() - last_present_ms >= kRefreshIntervalMs) present_if_changed();
}

void key_wait() {
  if (!window) return;
  drain_events();
  set_title_text(window_common::title_for(shown_file_name()));
  present_if_changed();
}

// The next key, waiting at most `timeout_ms` (-1: for ever); -1 when the
// time ran out. Waits by polling rather than with SDL_WaitEvent: while SDL
// waits it wakes itself with an event sent to the window over a second X
// connection, and when the last key ends the run the window can be gone
// before the X server takes that event; the error then ends the process
// with code 1.
int next_key(int timeout_ms) {
  const uint32_t started = SDL_GetTicks();
  for (;;) {
    if (int key = 0; window_common::take_key(&key)) return key;
    SDL_Event event;
    if (SDL_PollEvent(&event)) {
      handle(event);
      continue;
    }
    leave_if_window_lost();
    const uint32_t waited = SDL_GetTicks() - started;
    if (timeout_ms >= 0 && waited >= uint32_t(timeout_ms)) return -1;
    // Quick turns just after the wait begins, when keys come fast, then
    // fewer wake-ups while the picture is looked at.
    SDL_Delay(waited < 500 ? 1 : 4);
  }
}

int read_key() {
  if (!window) return -1;
  const int key = next_key(-1);
  set_title_text(window_common::title_for(nullptr));  // the picture's wait is over
  return key;
}

// --- the controls of a collection viewer

void viewer_show() {
  if (!window) return;
  viewer_mode = true;
  drain_events();
  present();  // a new page can leave the model's change count as it was
}

int viewer_read_key(int timeout_ms) {
  if (!window) return view_keys::kEndOfInput;
  viewer_mode = true;
  const int key = next_key(timeout_ms);  // kEndOfInput too, once the window is closed
  return key == -1 ? view_keys::kTimedOut : key;
}

void viewer_set_title(const char* utf8) {
  if (window) set_title_text(utf8);
}

bool is_fullscreen() { return (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0; }

void viewer_set_zoom(int factor) {
  if (!window) return;
  if (is_fullscreen()) SDL_SetWindowFullscreen(window, 0);
  // Never past the display: the largest factor that fits it is the most.
  window_factor = factor > 0 ? std::min(factor, scale_factor()) : scale_factor();
  SDL_SetWindowSize(window, kWidth * window_factor, shown_height * window_factor);
  present();
}

int viewer_zoom() { return window_factor; }

void toggle_fullscreen() {
  if (!window) return;
  SDL_SetWindowFullscreen(window, is_fullscreen() ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  present();
}

void viewer_toggle_fullscreen() { toggle_fullscreen(); }

void viewer_output_size(int* width, int* height) {
  if (!window) {
    *width = kWidth;
    *height = kHeight;
    return;
  }
  output_size(width, height);
}

bool viewer_set_clipboard(const char* utf8) { return window && SDL_SetClipboardText(utf8) == 0; }

void viewer_set_monitor_aspect(bool monitor) {
  if (!window) return;
  shown_height = window_common::shown_height_for(monitor);
  if (logical_size_set) SDL_RenderSetLogicalSize(renderer, kWidth, shown_height);
  if (!is_fullscreen())
    SDL_SetWindowSize(window, kWidth * window_factor, shown_height * window_factor);
  present();
}

const view_keys::WindowControls viewer_controls = {
    viewer_show,          viewer_read_key,          viewer_set_title,          viewer_set_zoom,
    viewer_zoom,          viewer_toggle_fullscreen, viewer_set_monitor_aspect, viewer_output_size,
    viewer_set_clipboard,
};

bool settings_ok() {
  window_common::Settings settings;
  return window_common::read_settings(&settings, &shown_height);
}

const Backend window_presenter = {"window",         start,      stop, refresh, key_wait, read_key,
                                  &viewer_controls, settings_ok};

}  // namespace

const Backend* window_backend() { return &window_presenter; }

// Asked only once the program has found a display named (DISPLAY or
// WAYLAND_DISPLAY), before it loads the module.
bool window_possible() {
  if (window) return true;
  return init_video();
}

}  // namespace presenter
