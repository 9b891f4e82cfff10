// The Win32 window presenter in a window of its own: what the window shows
// (read back from the window's device context, and through WM_PRINTCLIENT)
// must be the frame that the png: presenter composes, pixel for pixel, at
// any size; keys posted to the window must come out as the SDL2
// presenter's. Without a display (Wine without X) no window is offered and
// the default choice shows nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "pc98/machine.h"
#include "pc98/palette_ports.h"
#include "pc98/vram.h"
#include "present/png.h"
#include "present/presenter.h"
#include "present/view_screen.h"
#include "present/viewer.h"
#include "presenter_backends.h"
#include "support/scratch_dir.h"

namespace {

void set_env(const char* name, const char* value) { _putenv_s(name, value); }  // "" unsets

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc98::reset();
    view_screen::state() = view_screen::State();
    for (const char* name : {"MEKTO_SCREEN", "MEKTO_SCALE", "MEKTO_ASPECT", "MEKTO_FULLSCREEN"})
      set_env(name, "");
  }
  void TearDown() override {
    presenter::shutdown();
    view_screen::state() = view_screen::State();
    for (const char* name : {"MEKTO_SCREEN", "MEKTO_SCALE", "MEKTO_ASPECT"}) set_env(name, "");
  }
  // The window of the presenter that init() started, or nullptr.
  static HWND presenter_window() {
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM result) -> BOOL {
          if (!IsWindowVisible(window)) return TRUE;
          *reinterpret_cast<HWND*>(result) = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
  }
  bool start_window(const char* scale) {
    set_env("MEKTO_SCREEN", "window");
    set_env("MEKTO_SCALE", scale);
    if (!presenter::init()) return false;
    window_ = presenter_window();
    return window_ != nullptr;
  }
  HWND window_ = nullptr;
};

// A screen of every colour in its palette and pixels that name their place,
// so that a pixel shown off by one shows.
void draw_test_screen() {
  for (int colour = 0; colour < 16; ++colour) {
    pc98::palette_select(uint8_t(colour));
    pc98::palette_write_red(uint8_t(colour));
    pc98::palette_write_green(uint8_t(15 - colour));
    pc98::palette_write_blue(uint8_t((colour * 5) % 16));
  }
  for (int offset = 0; offset < 80 * 400; ++offset)
    for (int plane = 0; plane < 4; ++plane)
      pc98::plane_store(pc98::Plane(plane), uint32_t(offset),
                        uint8_t((offset * (plane + 3)) ^ (offset >> 7)));
}

struct Capture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// The client area's pixels as RGB: from the window's own device context
// (what it shows) or painted through WM_PRINTCLIENT.
Capture capture(HWND window, bool printed) {
  Capture result;
  RECT client;
  GetClientRect(window, &client);
  result.width = client.right;
  result.height = client.bottom;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = result.width;
  info.bmiHeader.biHeight = -result.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC memory = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!memory || !bitmap) return result;
  HGDIOBJ old = SelectObject(memory, bitmap);
  if (printed) {
    SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
  } else {
    HDC shown = GetDC(window);
    BitBlt(memory, 0, 0, result.width, result.height, shown, 0, 0, SRCCOPY);
    ReleaseDC(window, shown);
  }
  GdiFlush();
  const uint32_t* pixels = static_cast<const uint32_t*>(bits);
  result.rgb.resize(size_t(result.width) * result.height * 3);
  for (size_t i = 0; i < size_t(result.width) * result.height; ++i) {
    result.rgb[i * 3] = uint8_t(pixels[i] >> 16);
    result.rgb[i * 3 + 1] = uint8_t(pixels[i] >> 8);
    result.rgb[i * 3 + 2] = uint8_t(pixels[i]);
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  return result;
}

// The frame the png: presenter writes for this screen, read back from its
// file; the presenter that ran before is shut down.
std::vector<uint8_t> png_frame() {
  test_support::ScratchDir scratch("window-png");
  const std::string frames = scratch.file("frames");
  set_env("MEKTO_SCREEN", ("png:" + frames).c_str());
  EXPECT_TRUE(presenter::init());
  presenter::key_wait();
  presenter::shutdown();
  png::Image image;
  std::string error;
  EXPECT_TRUE(png::read((frames + "/0001.png").c_str(), &image, &error)) << error;
  EXPECT_EQ(image.width, pc98::kScreenWidth);
  EXPECT_EQ(image.height, pc98::kScreenHeight);
  return image.rgb;
}

// How many pixels of the client area differ from `frame` (width x height)
// shown at `scale` with its top left corner at (left, top); and that the
// rest is black.
int differences(const Capture& shown, const std::vector<uint8_t>& frame, int width, int height,
                int scale, int left, int top) {
  int count = 0;
  for (int y = 0; y < shown.height; ++y)
    for (int x = 0; x < shown.width; ++x) {
      const int fx = (x - left) / scale, fy = (y - top) / scale;
      const bool inside = x >= left && y >= top && fx < width && fy < height;
      static const uint8_t black[3] = {0, 0, 0};
      const uint8_t* expected = inside ? &frame[(size_t(fy) * width + fx) * 3] : black;
      if (std::memcmp(shown.at(x, y), expected, 3) != 0) ++count;
    }
  return count;
}

// A key press as the keyboard gives it, its scan code too, so that the
// window's TranslateMessage makes the character that the key types.
void post_key_down(HWND window, WPARAM key) {
  const LPARAM scan_code = LPARAM(MapVirtualKeyW(UINT(key), MAPVK_VK_TO_VSC));
  PostMessageW(window, WM_KEYDOWN, key, scan_code << 16 | 1);
}
void post_character(HWND window, wchar_t unit) { PostMessageW(window, WM_CHAR, unit, 1); }

TEST_F(WindowTest, WithoutADisplayNoWindowIsOfferedAndTheDefaultShowsNothing) {
  if (presenter::window_possible()) GTEST_SKIP() << "a display is there";
  ASSERT_NE(presenter::window_backend(), nullptr);
  EXPECT_TRUE(presenter::init());  // the default: nothing to show on
  EXPECT_FALSE(presenter::has_window());
  EXPECT_EQ(presenter::read_window_key(), -1);
  set_env("MEKTO_SCREEN", "window");
  EXPECT_FALSE(presenter::init());
}

// At 1:1, in client areas of other proportions (bars at the sides, then
// above and below) and at twice the size where the display has room for
// it, read back both ways.
TEST_F(WindowTest, ShowsThePngFrameScaledWithoutSmoothingBetweenBlackBars) {
  if (!presenter::window_possible()) GTEST_SKIP() << "no display";
  draw_test_screen();
  const std::vector<uint8_t> frame = png_frame();
  ASSERT_TRUE(start_window("1"));
  presenter::key_wait();
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const struct {
    int client_width, client_height;
    int scale, left, top;
  } kCases[] = {
      {640, 400, 1, 0, 0},  {800, 400, 1, 80, 0},    {640, 700, 1, 0, 150},
      {1280, 800, 2, 0, 0}, {1280, 1000, 2, 0, 100},
  };
  for (const auto& c : kCases) {
    const std::string what = std::to_string(c.client_width) + "x" + std::to_string(c.client_height);
    RECT frame_rect = {0, 0, c.client_width, c.client_height};
    AdjustWindowRectEx(&frame_rect, DWORD(GetWindowLongW(window_, GWL_STYLE)), FALSE, 0);
    if (frame_rect.right - frame_rect.left > monitor.rcWork.right - monitor.rcWork.left ||
        frame_rect.bottom - frame_rect.top > monitor.rcWork.bottom - monitor.rcWork.top) {
      std::printf("%s: larger than the display, not tried\n", what.c_str());
      continue;
    }
    // All of it on the display: what lies past its edges is not there to
    // be read back.
    SetWindowPos(window_, nullptr, monitor.rcWork.left, monitor.rcWork.top,
                 frame_rect.right - frame_rect.left, frame_rect.bottom - frame_rect.top,
                 SWP_NOZORDER);
    presenter::key_wait();
    for (bool printed : {false, true}) {
      const Capture shown = capture(window_, printed);
      const std::string how = what + (printed ? " printed" : " shown");
      ASSERT_EQ(shown.width, c.client_width) << how;
      ASSERT_EQ(shown.height, c.client_height) << how;
      EXPECT_EQ(differences(shown, frame, 640, 400, c.scale, c.left, c.top), 0) << how;
    }
  }
}

// MEKTO_SCALE sets the first size: the client area is that many times the
// screen's.
TEST_F(WindowTest, TheScaleSetsTheFirstSize) {
  if (!presenter::window_possible()) GTEST_SKIP() << "no display";
  ASSERT_TRUE(start_window("1"));
  const view_keys::WindowControls* controls = view_keys::window_controls();
  ASSERT_NE(controls, nullptr);
  int width = 0, height = 0;
  controls->output_size(&width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 400);
  EXPECT_EQ(controls->zoom(), 1);
}

// The model changed: the next key wait shows the new frame.
TEST_F(WindowTest, AKeyWaitShowsTheChangedScreen) {
  if (!presenter::window_possible()) GTEST_SKIP() << "no display";
  ASSERT_TRUE(start_window("1"));
  presenter::key_wait();
  draw_test_screen();
  presenter::key_wait();
  const Capture shown = capture(window_, false);
  EXPECT_EQ(differences(shown, png_frame(), 640, 400, 1, 0, 0), 0);
}

TEST_F(WindowTest, KeysComeAsTheSdlPresentersAndOnlyOnce) {
  if (!presenter::window_possible()) GTEST_SKIP() << "no display";
  ASSERT_TRUE(start_window("1"));
  // Enter, Esc and Backspace come as a key press and then as a control
  // character: one key each.
  post_key_down(window_, VK_RETURN);
  post_character(window_, L'\r');
  post_key_down(window_, VK_LEFT);
  post_key_down(window_, VK_SHIFT);  // no key
  post_character(window_, L'a');
  post_character(window_, 0x00E9);  // not ASCII: no key
  post_key_down(window_, VK_F11);
  post_key_down(window_, VK_DELETE);
  post_key_down(window_, VK_ESCAPE);
  post_character(window_, 0x1B);
  post_key_down(window_, VK_BACK);
  post_character(window_, L'\b');
  post_character(window_, 0x01);  // Ctrl-A's character: its key press gives the key
  post_character(window_, L'~');
  const int kExpected[] = {
      dos::kKeyEnter,  dos::kKeyExtended,  'a', dos::kKeyExtended, dos::kKeyExtended,
      dos::kKeyEscape, dos::kKeyBackspace, '~'};
  for (int expected : kExpected) EXPECT_EQ(presenter::read_window_key(), expected);
}

TEST_F(WindowTest, AViewerGetsNamedKeysItsTitleAndTheWindowClosedAsTheEnd) {
  if (!presenter::window_possible()) GTEST_SKIP() << "no display";
  ASSERT_TRUE(start_window("1"));
  const view_keys::WindowControls* controls = view_keys::window_controls();
  ASSERT_NE(controls, nullptr);
  EXPECT_EQ(controls->read_key(0), view_keys::kTimedOut);
  post_key_down(window_, VK_LEFT);
  post_key_down(window_, VK_NEXT);
  post_key_down(window_, VK_DELETE);
  post_key_down(window_, VK_F3);
  post_character(window_, L'q');
  PostMessageW(window_, WM_CLOSE, 0, 0);
  for (int expected :
       {int(view_keys::kKeyLeft), int(view_keys::kKeyPageDown), int(view_keys::kKeyDel),
        int(view_keys::kKeyOther), int('q'), view_keys::kEndOfInput})
    EXPECT_EQ(controls->read_key(1000), expected);

  controls->set_title("MEKTO \xE2\x80\x94 \xE7\x8C\xAB.PI");  // 猫
  wchar_t title[64] = {};
  GetWindowTextW(window_, title, 64);
  EXPECT_EQ(std::wstring(title), std::wstring(L"MEKTO \u2014 \u732B.PI"));
}

// The picture view is composed at the window's own size and shown 1:1, as
// view_screen composes it for a png: frame of that size.
TEST_F(WindowTest, AViewersPictureIsComposedAtTheWindowsSize) {
  if (!presenter::window_possible()) GTEST_SKIP() << "no display";
  ASSERT_TRUE(start_window("1"));
  std::vector<uint8_t> pixels(size_t(100) * 60 * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7);
  view_screen::Picture picture;
  picture.pixels = pixels.data();
  picture.width = 100;
  picture.height = 60;
  view_screen::state().active = true;
  view_screen::show_picture(picture, false);
  view_screen::set_overlay({"a line of the viewer's"});
  const view_keys::WindowControls* controls = view_keys::window_controls();
  ASSERT_NE(controls, nullptr);
  controls->show();
  int width = 0, height = 0;
  controls->output_size(&width, &height);
  ASSERT_EQ(width, 640);
  ASSERT_EQ(height, 400);
  std::vector<uint8_t> composed(size_t(width) * height * 3);
  view_screen::compose(width, height, composed.data());
  EXPECT_EQ(differences(capture(window_, false), composed, width, height, 1, 0, 0), 0);
}

TEST_F(WindowTest, FullScreenCoversTheMonitorAndComesBack) {
  if (!presenter::window_possible()) GTEST_SKIP() << "no display";
  ASSERT_TRUE(start_window("1"));
  const view_keys::WindowControls* controls = view_keys::window_controls();
  ASSERT_NE(controls, nullptr);
  controls->toggle_fullscreen();
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  int width = 0, height = 0;
  controls->output_size(&width, &height);
  EXPECT_EQ(width, monitor.rcMonitor.right - monitor.rcMonitor.left);
  EXPECT_EQ(height, monitor.rcMonitor.bottom - monitor.rcMonitor.top);
  controls->toggle_fullscreen();
  controls->output_size(&width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 400);
  EXPECT_TRUE(IsWindowVisible(window_));
}

TEST_F(WindowTest, SettingsThatMeanNothingStopIt) {
  for (const char* name : {"MEKTO_SCALE", "MEKTO_ASPECT", "MEKTO_FULLSCREEN"}) {
    set_env("MEKTO_SCREEN", "window");
    set_env(name, "17x");
    EXPECT_FALSE(presenter::init()) << name;
    EXPECT_FALSE(presenter::has_window()) << name;
    set_env(name, "");
  }
}

}  // namespace
