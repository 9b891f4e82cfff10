// The window presenter on Windows, with Win32 and GDI: the same screen,
// keys, title, sizes and full screen as the SDL2 one (presenter_window.cc).
// The composed screen (or a viewer's view composed at the window's size)
// goes into a DIB section; painting stretches it to the client area
// without smoothing, its proportions kept with black bars as SDL's logical
// size keeps them. user32 and gdi32 come with Windows, so the presenter is
// linked into the program: there is no module to load.
// MEKTO_SCALE=N sets the first size, MEKTO_FULLSCREEN=1 starts full-screen,
// MEKTO_ASPECT=monitor shows the screen at a period monitor's 4:3.
#include <windows.h>
#include <windowsx.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "host/os.h"
#include "host/process.h"
#include "host/safe_file.h"
#include "pc98/machine.h"
#include "pc98/text_screen.h"
#include "present/view_screen.h"
#include "present/viewer.h"
#include "presenter_backends.h"

namespace presenter {
namespace {

constexpr int kWidth = pc98::kScreenWidth;
constexpr int kHeight = pc98::kScreenHeight;
// Redraws asked for between key waits come at most this often.
constexpr uint64_t kRefreshIntervalMs = 16;
constexpr wchar_t kWindowClass[] = L"MEKTO screen";
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;

HWND window = nullptr;
bool shown = false;  // start() has shown the window that window_possible() made
bool drawn = false;
uint32_t drawn_changes = 0;
uint64_t last_present_ms = 0;
uint8_t screen_rgb[kWidth * kHeight * 3];
std::vector<uint8_t> view_rgb;

// The frame painted: a top-down 32-bit DIB section, the screen at 640 x 400
// or a viewer's view at the client area's size (painted 1:1).
HBITMAP frame_bitmap = nullptr;
uint32_t* frame_pixels = nullptr;
int frame_width = 0;
int frame_height = 0;
bool frame_is_view = false;

// The height the screen is shown at for each 400 lines: 400 square pixels,
// or 480 for a 4:3 monitor (each line 1.2 pixels tall).
int shown_height = kHeight;
int window_factor = 1;
std::string shown_title;
// Set once a viewer (pitool view) uses the controls: named keys keep their
// names instead of all being code 0, and the title is the viewer's.
bool viewer_mode = false;

// Full screen: the window without its frame over its whole monitor, and
// where it was before.
bool fullscreen = false;
LONG windowed_style = kWindowStyle;
WINDOWPLACEMENT windowed_placement = {};

// Keys that came in while the program was busy, oldest first, with the
// time each came in.
struct PendingKey {
  int key;
  std::chrono::steady_clock::time_point received;
};
constexpr int kPendingCapacity = 64;
PendingKey pending_keys[kPendingCapacity];
int pending_head = 0;
int pending_count = 0;

// MEKTO_WINDOW_LATENCY=path: for each key, the microseconds from the key's
// message coming in to the next picture presented, and the monotonic clock
// in microseconds when it was presented, one line each.
host::File latency_log = host::kNoFile;
bool key_timing = false;
std::chrono::steady_clock::time_point key_time;

// A drag of the picture with the left button: where the pointer was; and
// the wheel's turn that is not a whole step yet.
bool dragging = false;
int drag_x = 0;
int drag_y = 0;
int wheel_remainder = 0;

// The log is made as every other file: a new file of its own, created
// exclusively, then renamed into place at once.
host::File open_latency_log(const char* path) {
  std::string temporary;
  const host::File file = safe_file::create_temporary(path, &temporary);
  if (file == host::kNoFile) return host::kNoFile;
  if (safe_file::put_in_place(temporary, path)) return file;
  host::os.close(file);
  return host::kNoFile;
}

std::wstring wide_from_utf8(const std::string& text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(std::max(length, 0)), L'\0');
  if (length > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
  return wide;
}

// The monitor's area that windows may take (the task bar left out), and
// the whole monitor.
RECT monitor_area(bool work_area) {
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &info))
    return RECT{0, 0, kWidth, kHeight};
  return work_area ? info.rcWork : info.rcMonitor;
}

// The largest whole factor at which the screen fits the display, at least
// 1: the window's frame counted, as Windows keeps a window that is larger
// than the display to its size, which would show the screen at a factor
// that is not whole.
int scale_factor() {
  const RECT area = monitor_area(true);
  RECT frame = {0, 0, 0, 0};
  AdjustWindowRectEx(&frame, kWindowStyle, FALSE, 0);
  const int width = int(area.right - area.left) - int(frame.right - frame.left);
  const int height = int(area.bottom - area.top) - int(frame.bottom - frame.top);
  return std::max(1, std::min(width / kWidth, height / shown_height));
}

// "MEKTO — NAME.PI" while a key wait shows a picture, "MEKTO" otherwise.
void set_title_text(const std::string& title) {
  if (title == shown_title) return;
  shown_title = title;
  SetWindowTextW(window, wide_from_utf8(title).c_str());
}
void set_title(const char* name) {
  set_title_text(name ? "MEKTO \xE2\x80\x94 " + pc98::name_as_utf8(name, std::strlen(name))
                      : "MEKTO");
}

void output_size(int* width, int* height) {
  RECT client;
  if (!GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0) {
    *width = kWidth * window_factor;
    *height = shown_height * window_factor;
    return;
  }
  *width = client.right;
  *height = client.bottom;
}

bool viewer_composes() {
  return viewer_mode && view_screen::state().active &&
         view_screen::state().mode != view_screen::Mode::Screen;
}

// The frame's DIB section at `width` x `height`, made again when its size
// changes; false when it cannot be had.
bool frame_of_size(int width, int height) {
  if (frame_bitmap && width == frame_width && height == frame_height) return true;
  if (frame_bitmap) DeleteObject(frame_bitmap);
  frame_bitmap = nullptr;
  frame_pixels = nullptr;
  frame_width = frame_height = 0;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows, as the composed RGB
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  frame_bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!frame_bitmap) return false;
  GdiFlush();
  frame_pixels = static_cast<uint32_t*>(bits);
  frame_width = width;
  frame_height = height;
  return true;
}

// RGB rows into the DIB section's 0x00RRGGBB pixels.
void store(const uint8_t* rgb) {
  const size_t count = size_t(frame_width) * size_t(frame_height);
  for (size_t i = 0; i < count; ++i, rgb += 3)
    frame_pixels[i] = uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
}

// Where the screen stands in a client area of width x height: as large as
// its proportions allow, centred, the rest left to the bars; the same
// rectangle as SDL's logical size gives.
RECT screen_placement(int width, int height) {
  const float logical_aspect = float(kWidth) / float(shown_height);
  const float real_aspect = float(width) / float(height);
  RECT place = {0, 0, width, height};
  if (std::fabs(logical_aspect - real_aspect) < 0.0001f) return place;
  if (logical_aspect > real_aspect) {
    const int shown = int(std::floor(float(shown_height) * (float(width) / float(kWidth))));
    place.top = (height - shown) / 2;
    place.bottom = place.top + shown;
  } else {
    const int shown = int(std::floor(float(kWidth) * (float(height) / float(shown_height))));
    place.left = (width - shown) / 2;
    place.right = place.left + shown;
  }
  return place;
}

// The frame into `dc`, which covers the client area: the view 1:1, the
// screen stretched without smoothing between black bars.
void paint(HDC dc) {
  int width = 0, height = 0;
  output_size(&width, &height);
  const RECT client = {0, 0, width, height};
  if (!frame_pixels) {
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    return;
  }
  const RECT place =
      frame_is_view ? RECT{0, 0, frame_width, frame_height} : screen_placement(width, height);
  const HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  const RECT bars[] = {{0, 0, width, place.top},
                       {0, place.bottom, width, height},
                       {0, place.top, place.left, place.bottom},
                       {place.right, place.top, width, place.bottom}};
  for (const RECT& bar : bars)
    if (bar.right > bar.left && bar.bottom > bar.top) FillRect(dc, &bar, black);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = frame_width;
  info.bmiHeader.biHeight = -frame_height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchDIBits(dc, place.left, place.top, place.right - place.left, place.bottom - place.top, 0, 0,
                frame_width, frame_height, frame_pixels, &info, DIB_RGB_COLORS, SRCCOPY);
}

// The frame as the png: presenter composes it: the screen (with a viewer's
// lines over it), or a viewer's picture view or grid at the window's size.
void compose() {
  if (viewer_composes()) {
    int width = 0, height = 0;
    output_size(&width, &height);
    if (!frame_of_size(width, height)) return;
    view_rgb.resize(size_t(width) * size_t(height) * 3);
    view_screen::compose(width, height, view_rgb.data());
    store(view_rgb.data());
    frame_is_view = true;
    return;
  }
  if (!frame_of_size(kWidth, kHeight)) return;
  pc98::render_screen_rgb(screen_rgb);
  // A viewer's own lines lie over the screen on a dark box.
  if (viewer_mode && view_screen::state().active)
    view_screen::draw_overlay(screen_rgb, kWidth, kHeight, 1);
  store(screen_rgb);
  frame_is_view = false;
}

void present() {
  compose();
  if (HDC dc = GetDC(window)) {
    paint(dc);
    ReleaseDC(window, dc);
  }
  ValidateRect(window, nullptr);
  drawn = true;
  drawn_changes = pc98::machine.changes;
  last_present_ms = GetTickCount64();
  if (key_timing) {
    key_timing = false;
    using std::chrono::microseconds;
    const auto now = std::chrono::steady_clock::now();
    char line[64];
    const int length = std::snprintf(
        line, sizeof line, "%lld %lld\n",
        static_cast<long long>(std::chrono::duration_cast<microseconds>(now - key_time).count()),
        static_cast<long long>(
            std::chrono::duration_cast<microseconds>(now.time_since_epoch()).count()));
    if (length > 0) host::os.write(latency_log, line, size_t(length));
  }
}

void present_if_changed() {
  if (!drawn || pc98::machine.changes != drawn_changes) present();
}

void push_key(int key) {
  if (pending_count == kPendingCapacity) return;
  pending_keys[(pending_head + pending_count) % kPendingCapacity] = {
      key, std::chrono::steady_clock::now()};
  ++pending_count;
}

PendingKey pop_key() {
  PendingKey key = pending_keys[pending_head];
  pending_head = (pending_head + 1) % kPendingCapacity;
  --pending_count;
  return key;
}

// The keys that come as key presses, not as characters, as the SDL2
// presenter takes them: arrows, editing and function keys are the first
// byte of a DOS extended key to mekto's key waits and named keys to a
// viewer. Modifier and lock keys alone are no key at all.
struct WindowKey {
  WPARAM key;
  int code;        // for mekto's key waits
  int viewer_key;  // for a viewer
};
constexpr WindowKey kWindowKeys[] = {
    {VK_RETURN, dos::kKeyEnter, dos::kKeyEnter},  // the keypad's Enter too
    {VK_ESCAPE, dos::kKeyEscape, dos::kKeyEscape},
    {VK_BACK, dos::kKeyBackspace, dos::kKeyBackspace},
    {VK_TAB, dos::kKeyTab, dos::kKeyTab},
    {VK_LEFT, dos::kKeyExtended, view_keys::kKeyLeft},
    {VK_RIGHT, dos::kKeyExtended, view_keys::kKeyRight},
    {VK_UP, dos::kKeyExtended, view_keys::kKeyUp},
    {VK_DOWN, dos::kKeyExtended, view_keys::kKeyDown},
    {VK_HOME, dos::kKeyExtended, view_keys::kKeyHome},
    {VK_END, dos::kKeyExtended, view_keys::kKeyEnd},
    {VK_PRIOR, dos::kKeyExtended, view_keys::kKeyPageUp},
    {VK_NEXT, dos::kKeyExtended, view_keys::kKeyPageDown},
    {VK_INSERT, dos::kKeyExtended, view_keys::kKeyOther},
    {VK_DELETE, dos::kKeyExtended, view_keys::kKeyDel},
};
constexpr WindowKey kFunctionKey = {VK_F1, dos::kKeyExtended, view_keys::kKeyOther};  // F1-F24

const WindowKey* window_key(WPARAM key) {
  for (const WindowKey& entry : kWindowKeys)
    if (entry.key == key) return &entry;
  if (key >= VK_F1 && key <= VK_F24) return &kFunctionKey;
  return nullptr;
}

void toggle_fullscreen();

// A key press: true when it was a key of the program's. Ctrl with a letter
// is its control code; Ctrl with Alt is AltGr on many layouts, whose
// characters come as characters.
bool key_down(WPARAM key) {
  const bool control = GetKeyState(VK_CONTROL) < 0;
  const bool alt = GetKeyState(VK_MENU) < 0;
  if (control && !alt && key >= 'A' && key <= 'Z') {
    push_key(int(key - 'A') + 1);
    return true;
  }
  if (const WindowKey* mapped = window_key(key)) {
    push_key(viewer_mode ? mapped->viewer_key : mapped->code);
    return true;
  }
  return false;
}

// A character: the printable ones are keys, in the keyboard layout and
// shift state that Windows applied; control characters came as key presses.
void character(WPARAM unit) {
  if (unit == WPARAM(dos::kKeyControlBackslash))
    host::exit_interrupted();  // Ctrl-\, as in a terminal: the way out of a key wait
  if (unit >= 0x20 && unit < 0x7F) push_key(int(unit));
}

LRESULT CALLBACK window_procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      // A viewer's window closed is its quiet end, as q; mekto's is an
      // interrupt, as on the machine there was no way to close the screen.
      if (!viewer_mode) host::exit_interrupted();
      push_key(view_keys::kEndOfInput);
      return 0;
    case WM_ERASEBKGND: return 1;  // painting covers the whole client area
    case WM_PAINT: {
      PAINTSTRUCT paint_info;
      if (HDC dc = BeginPaint(handle, &paint_info)) {
        paint(dc);
        EndPaint(handle, &paint_info);
      }
      return 0;
    }
    case WM_PRINTCLIENT: paint(reinterpret_cast<HDC>(wparam)); return 0;
    case WM_SIZE:
      if (wparam != SIZE_MINIMIZED && shown) present();
      return 0;
    case WM_LBUTTONDOWN:
      if (viewer_mode) {
        dragging = true;
        drag_x = GET_X_LPARAM(lparam);
        drag_y = GET_Y_LPARAM(lparam);
        SetCapture(handle);
      }
      return 0;
    case WM_LBUTTONDBLCLK:
      if (viewer_mode) toggle_fullscreen();
      return 0;
    case WM_LBUTTONUP:
      if (dragging) ReleaseCapture();
      dragging = false;
      return 0;
    case WM_CAPTURECHANGED: dragging = false; return 0;
    case WM_MOUSEMOVE:
      if (dragging && viewer_composes()) {
        const int x = GET_X_LPARAM(lparam), y = GET_Y_LPARAM(lparam);
        int width = 0, height = 0;
        output_size(&width, &height);
        if (view_screen::pan_by(x - drag_x, y - drag_y, width, height)) present();
        drag_x = x;
        drag_y = y;
      }
      return 0;
    case WM_MOUSEWHEEL:
      if (viewer_composes() && view_screen::state().mode == view_screen::Mode::Picture) {
        wheel_remainder += GET_WHEEL_DELTA_WPARAM(wparam);
        const int steps = wheel_remainder / WHEEL_DELTA;
        wheel_remainder -= steps * WHEEL_DELTA;
        POINT point = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};  // the screen's
        ScreenToClient(handle, &point);
        int width = 0, height = 0;
        output_size(&width, &height);
        if (steps != 0 && view_screen::zoom_at(steps, point.x, point.y, width, height)) present();
      }
      return 0;
    case WM_KEYDOWN: key_down(wparam); return 0;
    case WM_SYSKEYDOWN:
      // Alt with a key: F10 and Alt with an arrow are keys as without it;
      // Alt-F4 closes the window and Alt alone opens its menu, as anywhere.
      if (wparam != VK_F4 && key_down(wparam)) return 0;
      break;
    case WM_CHAR: character(wparam); return 0;
    case WM_SYSCHAR:
      if (wparam == ' ') break;  // Alt-Space: the window's menu
      character(wparam);
      return 0;
    default: break;
  }
  return DefWindowProcW(handle, message, wparam, lparam);
}

// Every message that has come in, each handled.
void drain_messages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

bool named(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

// Under Wine a window reaches the user through the Unix host's display
// (X11 or Wayland; macOS has its own). With none named Wine falls back to
// a driver that shows nothing and, depending on how far its desktop has
// come up, may still make windows there, which would wait for keys that
// never come; so, as on Linux, no display named is no window.
bool wine_without_display() {
  using HostVersion = void (*)(const char** system, const char** release);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto host_version = reinterpret_cast<HostVersion>(
      reinterpret_cast<void*>(ntdll ? GetProcAddress(ntdll, "wine_get_host_version") : nullptr));
  if (!host_version) return false;  // Windows itself
  const char* system = nullptr;
  const char* release = nullptr;
  host_version(&system, &release);
  if (system && std::strcmp(system, "Darwin") == 0) return false;
  return !named("DISPLAY") && !named("WAYLAND_DISPLAY");
}

// The window, made hidden: a window station that shows nothing (a
// service's) or Wine without a display has none to give. The reason on
// failure, nullptr on success.
const char* make_window() {
  if (window) return nullptr;
  if (wine_without_display()) return "no display (Wine without DISPLAY or WAYLAND_DISPLAY)";
  USEROBJECTFLAGS flags = {};
  if (GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags,
                                nullptr) &&
      !(flags.dwFlags & WSF_VISIBLE))
    return "the window station is not interactive";
  // The window's pixels are the display's own, not scaled up blurred by
  // the system on a screen of more than 96 dots an inch.
  SetProcessDPIAware();
  static bool registered = false;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!registered) {
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_DBLCLKS;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&window_class)) return "the window class cannot be registered";
    registered = true;
  }
  window = CreateWindowExW(0, kWindowClass, L"MEKTO", kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                           kWidth, kHeight, nullptr, nullptr, instance, nullptr);
  if (!window) return "no window can be created (no display)";
  return nullptr;
}

// The client area of window_factor times the screen, centred on the
// monitor's work area.
void size_window() {
  RECT frame = {0, 0, kWidth * window_factor, shown_height * window_factor};
  AdjustWindowRectEx(&frame, DWORD(GetWindowLongW(window, GWL_STYLE)), FALSE, 0);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  const RECT area = monitor_area(true);
  const int left = area.left + std::max(0, int(area.right - area.left - width) / 2);
  const int top = area.top + std::max(0, int(area.bottom - area.top - height) / 2);
  SetWindowPos(window, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void set_fullscreen(bool on) {
  if (on == fullscreen) return;
  if (on) {
    windowed_style = GetWindowLongW(window, GWL_STYLE);
    windowed_placement.length = sizeof windowed_placement;
    GetWindowPlacement(window, &windowed_placement);
    // Made full-screen before it was first shown (MEKTO_FULLSCREEN=1), the
    // window comes back shown.
    if (windowed_placement.showCmd != SW_SHOWMAXIMIZED) windowed_placement.showCmd = SW_SHOWNORMAL;
    const RECT whole = monitor_area(false);
    SetWindowLongW(window, GWL_STYLE, windowed_style & ~LONG(WS_OVERLAPPEDWINDOW));
    fullscreen = true;
    SetWindowPos(window, HWND_TOP, whole.left, whole.top, whole.right - whole.left,
                 whole.bottom - whole.top, SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  } else {
    SetWindowLongW(window, GWL_STYLE, windowed_style);
    fullscreen = false;
    SetWindowPlacement(window, &windowed_placement);
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  }
}

void toggle_fullscreen() {
  if (!shown) return;
  set_fullscreen(!fullscreen);
  present();
}

void stop() {
  shown = false;  // WM_SIZE while the window goes presents nothing
  if (dragging) ReleaseCapture();
  dragging = false;
  wheel_remainder = 0;
  if (window) DestroyWindow(window);
  window = nullptr;
  if (frame_bitmap) DeleteObject(frame_bitmap);
  frame_bitmap = nullptr;
  frame_pixels = nullptr;
  frame_width = frame_height = 0;
  fullscreen = false;
  drawn = false;
  pending_count = 0;
  shown_title.clear();
  if (latency_log != host::kNoFile) host::os.close(latency_log);
  latency_log = host::kNoFile;
  key_timing = false;
}

// The window settings from the environment; false, with a message, for a
// value that means nothing.
struct WindowSettings {
  int factor = 0;  // 0: the largest that fits
  bool fullscreen = false;
};

bool read_settings(WindowSettings* settings) {
  if (const char* aspect = std::getenv("MEKTO_ASPECT"); aspect && *aspect) {
    if (std::strcmp(aspect, "monitor") == 0) {
      shown_height = kHeight * 6 / 5;
    } else if (std::strcmp(aspect, "square") == 0) {
      shown_height = kHeight;
    } else {
      std::fprintf(stderr, "MEKTO_ASPECT=%s: use monitor or square\n", aspect);
      return false;
    }
  }
  if (const char* scale = std::getenv("MEKTO_SCALE"); scale && *scale) {
    char* end = nullptr;
    const long factor = std::strtol(scale, &end, 10);
    if (*end || factor < 1 || factor > 16) {
      std::fprintf(stderr, "MEKTO_SCALE=%s: use a whole number from 1 to 16\n", scale);
      return false;
    }
    settings->factor = int(factor);
  }
  if (const char* full = std::getenv("MEKTO_FULLSCREEN"); full && *full) {
    if (std::strcmp(full, "1") != 0 && std::strcmp(full, "0") != 0) {
      std::fprintf(stderr, "MEKTO_FULLSCREEN=%s: use 1 or 0\n", full);
      return false;
    }
    settings->fullscreen = full[0] == '1';
  }
  return true;
}

bool start() {
  WindowSettings settings;
  if (!read_settings(&settings)) return false;
  if (const char* why = make_window()) {
    std::fprintf(stderr, "MEKTO_SCREEN=window: %s\n", why);
    return false;
  }
  window_factor = settings.factor ? settings.factor : scale_factor();
  shown_title = "MEKTO";
  SetWindowTextW(window, L"MEKTO");
  size_window();
  if (settings.fullscreen) set_fullscreen(true);
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  shown = true;
  if (const char* path = std::getenv("MEKTO_WINDOW_LATENCY"); path && *path)
    latency_log = open_latency_log(path);
  present();
  drain_messages();
  return true;
}

void refresh() {
  if (!shown) return;
  drain_messages();
  if (GetTickCount64() - last_present_ms >= kRefreshIntervalMs) present_if_changed();
}

void key_wait() {
  if (!shown) return;
  drain_messages();
  set_title(shown_file_name());
  present_if_changed();
}

// The next key, waiting at most `timeout_ms` (-1: for ever); -1 when the
// time ran out. The thread sleeps until a message comes.
int next_key(int timeout_ms) {
  const uint64_t started = GetTickCount64();
  for (;;) {
    if (pending_count > 0) {
      const PendingKey key = pop_key();
      if (latency_log != host::kNoFile) {
        key_timing = true;
        key_time = key.received;
      }
      return key.key;
    }
    drain_messages();
    if (pending_count > 0) continue;
    DWORD wait = INFINITE;
    if (timeout_ms >= 0) {
      const uint64_t waited = GetTickCount64() - started;
      if (waited >= uint64_t(timeout_ms)) return -1;
      wait = DWORD(uint64_t(timeout_ms) - waited);
    }
    MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

int read_key() {
  if (!shown) return -1;
  const int key = next_key(-1);
  set_title(nullptr);  // the picture's wait is over
  return key;
}

// --- the controls of a collection viewer

void viewer_show() {
  if (!shown) return;
  viewer_mode = true;
  drain_messages();
  present();  // a new page can leave the model's change count as it was
}

int viewer_read_key(int timeout_ms) {
  if (!shown) return view_keys::kEndOfInput;
  viewer_mode = true;
  const int key = next_key(timeout_ms);  // kEndOfInput too, once the window is closed
  return key == -1 ? view_keys::kTimedOut : key;
}

void viewer_set_title(const char* utf8) {
  if (shown) set_title_text(utf8);
}

void viewer_set_zoom(int factor) {
  if (!shown) return;
  set_fullscreen(false);
  // Never past the display: the largest factor that fits it is the most.
  window_factor = factor > 0 ? std::min(factor, scale_factor()) : scale_factor();
  size_window();
  present();
}

int viewer_zoom() { return window_factor; }

void viewer_toggle_fullscreen() { toggle_fullscreen(); }

void viewer_output_size(int* width, int* height) {
  if (!shown) {
    *width = kWidth;
    *height = kHeight;
    return;
  }
  output_size(width, height);
}

bool viewer_set_clipboard(const char* utf8) {
  if (!shown || !OpenClipboard(window)) return false;
  const std::wstring text = wide_from_utf8(utf8);
  bool placed = false;
  if (EmptyClipboard()) {
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
      if (void* target = GlobalLock(memory)) {
        std::memcpy(target, text.c_str(), bytes);
        GlobalUnlock(memory);
        placed = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
      }
      if (!placed) GlobalFree(memory);  // the clipboard owns it once placed
    }
  }
  CloseClipboard();
  return placed;
}

void viewer_set_monitor_aspect(bool monitor) {
  if (!shown) return;
  shown_height = monitor ? kHeight * 6 / 5 : kHeight;
  if (!fullscreen) size_window();
  present();
}

const view_keys::WindowControls viewer_controls = {
    viewer_show,          viewer_read_key,          viewer_set_title,          viewer_set_zoom,
    viewer_zoom,          viewer_toggle_fullscreen, viewer_set_monitor_aspect, viewer_output_size,
    viewer_set_clipboard,
};

bool settings_ok() {
  WindowSettings settings;
  return read_settings(&settings);
}

const Backend window_presenter = {"window",         start,      stop, refresh, key_wait, read_key,
                                  &viewer_controls, settings_ok};

}  // namespace

const Backend* window_backend() { return &window_presenter; }

// The window is made here, hidden, and start() shows it: what can make a
// window here is what can show one.
bool window_possible() { return make_window() == nullptr; }

}  // namespace presenter
