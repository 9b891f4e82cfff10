// The window presenter under a virtual X display (Xvfb): what the window
// shows is taken with xwd and compared pixel for pixel with the png:
// presenter's picture of the same run, and keys are typed into the window
// with xdotool. Skipped when those tools are not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "present/png.h"
#include "support/corpus.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/test_name.h"

#ifdef MEKTO_TEST_HAVE_X11
#include <X11/Xlib.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string tool_path(const std::string& tool) {
  auto [code, out] = e2e::run_command("command -v " + tool);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return code == 0 ? out : "";
}

// An X server of its own for one test. The display number is picked at
// random from a range that servers which choose their own number (from 0
// up) do not reach, and a server that finds its number taken is replaced.
class VirtualDisplay {
 public:
  bool start() {
    std::random_device entropy;
    std::uniform_int_distribution<int> numbers(1000, 30999);
    for (int attempt = 0; attempt < 10; ++attempt) {
      const std::string number = std::to_string(numbers(entropy));
      e2e::ProgramOptions options;
      // No reset when the last client goes: a server that resets turns away
      // the clients that connect meanwhile.
      options.args = {":" + number,   "-displayfd", "1",   "-screen", "0",
                      "1280x1024x24", "-nolisten",  "tcp", "-noreset"};
      options.timeout_seconds = 600;
      server_ = std::make_unique<e2e::Program>(tool_path("Xvfb"), options);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < deadline && server_->running() &&
             server_->output_so_far().find('\n') == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::string errors = server_->errors_so_far();
      if (server_->running() && server_->output_so_far() == number + "\n" &&
          errors.find("Listener") == std::string::npos &&
          errors.find("already active") == std::string::npos) {
        name_ = ":" + number;
        return true;
      }
      server_->terminate();
    }
    return false;
  }
  ~VirtualDisplay() {
    if (server_) server_->terminate();
  }
  const std::string& name() const { return name_; }
  // How the server is doing, for messages.
  std::string state() {
    if (!server_) return "not started";
    const bool runs = server_->running();
    return std::string(runs ? "running" : "ended") + ", saying: " + server_->errors_so_far();
  }

 private:
  std::unique_ptr<e2e::Program> server_;
  std::string name_;
};

struct Shot {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

uint32_t big_endian(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
         uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

// An XWD file of a true-colour window, as xwd writes it: a header of
// big-endian words, the window name, the colour table, then the pixels.
bool read_xwd(const std::string& bytes, Shot* shot) {
  if (bytes.size() < 100) return false;
  const uint32_t header_size = big_endian(bytes, 0);
  const int width = int(big_endian(bytes, 16)), height = int(big_endian(bytes, 20));
  const uint32_t byte_order = big_endian(bytes, 28);
  const uint32_t bits_per_pixel = big_endian(bytes, 44);
  const uint32_t bytes_per_line = big_endian(bytes, 48);
  const uint32_t masks[3] = {big_endian(bytes, 56), big_endian(bytes, 60), big_endian(bytes, 64)};
  const uint32_t colours = big_endian(bytes, 76);
  const size_t start = header_size + size_t(colours) * 12;
  if (bits_per_pixel != 32 && bits_per_pixel != 24) return false;
  if (start + size_t(bytes_per_line) * height > bytes.size()) return false;
  const unsigned pixel_bytes = bits_per_pixel / 8;
  shot->width = width;
  shot->height = height;
  shot->rgb.resize(size_t(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row =
        reinterpret_cast<const uint8_t*>(bytes.data()) + start + size_t(y) * bytes_per_line;
    for (int x = 0; x < width; ++x) {
      uint32_t pixel = 0;
      for (unsigned b = 0; b < pixel_bytes; ++b) {
        const uint32_t byte = row[x * pixel_bytes + b];
        pixel |= byte_order == 0 ? byte << (8 * b) : byte << (8 * (pixel_bytes - 1 - b));
      }
      for (int c = 0; c < 3; ++c) {
        const int shift = __builtin_ctz(masks[c]);
        shot->rgb[(size_t(y) * width + x) * 3 + c] = uint8_t((pixel & masks[c]) >> shift);
      }
    }
  }
  return true;
}

#ifdef MEKTO_TEST_HAVE_X11
// What a window manager sends when the user closes a window.
bool ask_window_to_close(const std::string& display, unsigned long window) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return false;
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(connection, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(connection, window, False, NoEventMask, &event);
  XSync(connection, False);
  XCloseDisplay(connection);
  return true;
}
#endif

// Asked without a display, a build with the window presenter says it has
// no display; one without it says so.
bool built_with_window() {
  return e2e::presenter_probe_message("window").find("has no window presenter") ==
         std::string::npos;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_CORPUS();  // the window's frames are compared on the real picture
    for (const char* tool : {"Xvfb", "xdotool", "xwd"})
      if (tool_path(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    if (!built_with_window()) GTEST_SKIP() << "mekto was built without the window presenter";
    ASSERT_TRUE(display_.start()) << "Xvfb did not start";
  }
  void TearDown() override {
    if (HasFailure()) scratch_.keep();
  }

  void write(const std::string& name, const std::string& bytes) {
    fs::create_directories((work_ / name).parent_path());
    std::FILE* file = std::fopen((work_ / name).c_str(), "wb");
    ASSERT_TRUE(file);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  static std::string corpus_picture() {
    return e2e::read_whole_file(std::string(MEKTO_CORPUS_DIR) + "/E004.PI");
  }

  e2e::ProgramOptions options(std::vector<std::string> args, std::vector<std::string> env) {
    e2e::ProgramOptions o;
    o.args = std::move(args);
    o.cwd = work_.string();
    o.env = {"MEKTO_CONSOLE=sjis", "TMP", "TEMP"};
    o.env.insert(o.env.end(), env.begin(), env.end());
    return o;
  }
  // The same run with keys on standard input and the png: presenter.
  e2e::ProgramResult reference_run(std::vector<std::string> args, const std::string& keys,
                                   std::vector<std::string> env = {}) {
    env.push_back("MEKTO_SCREEN=png:" + (work_ / "reference").string());
    e2e::ProgramOptions o = options(std::move(args), env);
    o.stdin_data = keys;
    return e2e::run_program(MEKTO_BIN, o);
  }
  std::unique_ptr<e2e::Program> window_run(std::vector<std::string> args,
                                           std::vector<std::string> env = {},
                                           const std::string& program = MEKTO_BIN) {
    env.push_back("MEKTO_SCREEN=window");
    env.push_back("DISPLAY=" + display_.name());
    env.push_back("WAYLAND_DISPLAY");
    // No session bus: SDL would otherwise try to start one for input methods.
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
    // Under AddressSanitizer: the display libraries that SDL loads and
    // unloads again keep a few bytes of their own, which are not ours.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back("ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0");
    return std::make_unique<e2e::Program>(program, options(std::move(args), env));
  }

  // The program's window, once it is there; if none comes, what the
  // program said.
  std::string find_window(e2e::Program& program, const std::string& window_class = "mekto") {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      auto [code, out] =
          e2e::run_command("DISPLAY=" + display_.name() +
                           " xdotool search --onlyvisible --class '^" + window_class + "$'");
      if (code == 0 && !out.empty()) return out.substr(0, out.find('\n'));
      if (!program.running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const bool ended = !program.running();
    const std::string windows =
        e2e::run_command("DISPLAY=" + display_.name() + " xdotool search --name . 2>&1").second;
    std::string said = program.errors_so_far();
    if (ended) {
      const e2e::ProgramResult run = program.finish();
      said = "exit code " + std::to_string(run.exit_code) + ", " + run.err + ", output " + run.out;
    }
    ADD_FAILURE() << "no window on " << display_.name() << "; the program "
                  << (ended ? "ended" : "still runs") << ", saying: " << said
                  << "; windows there: " << windows << "; the X server is " << display_.state();
    return "";
  }

  bool screenshot(const std::string& window, Shot* shot) {
    const std::string path = (work_ / "shot.xwd").string();
    auto [code, out] = e2e::run_command("xwd -silent -display " + display_.name() + " -id " +
                                        window + " -out " + path);
    return code == 0 && read_xwd(e2e::read_whole_file(path), shot);
  }

  // Where the screen stands in the window: the window's size, the top left
  // corner of the picture and its pixels' size; black bars around it.
  struct Layout {
    int width;
    int height;
    int left;
    int top;
    int factor;
  };
  static constexpr int kFactor = 2;  // 640 x 400 on a 1280 x 1024 display
  static constexpr Layout kFirstSize = {640 * kFactor, 400 * kFactor, 0, 0, kFactor};

  // Waits until the window shows the reference frame as `layout` says.
  void expect_window_shows(const std::string& window, int frame, Layout layout = kFirstSize) {
    char name[32];
    std::snprintf(name, sizeof name, "%04d.png", frame);
    png::Image reference;
    std::string error;
    ASSERT_TRUE(png::read((work_ / "reference" / name).c_str(), &reference, &error)) << error;
    ASSERT_EQ(reference.width, 640);
    ASSERT_EQ(reference.height, 400);
    Shot shot;
    long differences = -1;
    // Generous: under the sanitizers on a busy machine the first frame can
    // take many seconds to appear.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    while (std::chrono::steady_clock::now() < deadline) {
      if (screenshot(window, &shot) && shot.width == layout.width && shot.height == layout.height) {
        differences = 0;
        for (int y = 0; y < shot.height; ++y) {
          for (int x = 0; x < shot.width; ++x) {
            const int px = x - layout.left, py = y - layout.top;
            const bool inside =
                px >= 0 && py >= 0 && px < 640 * layout.factor && py < 400 * layout.factor;
            for (int c = 0; c < 3; ++c) {
              const uint8_t want =
                  inside
                      ? reference
                            .rgb[(size_t(py / layout.factor) * 640 + size_t(px / layout.factor)) *
                                     3 +
                                 size_t(c)]
                      : 0;
              if (shot.rgb[(size_t(y) * shot.width + x) * 3 + c] != want) ++differences;
            }
          }
        }
        if (differences == 0) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!shot.rgb.empty())
      png::write_rgb((work_ / ("window_" + std::string(name))).c_str(), shot.rgb.data(), shot.width,
                     shot.height);
    ADD_FAILURE() << "X server " << display_.state() << "; the window (" << shot.width << " x "
                  << shot.height << ") does not show frame " << name << ": " << differences
                  << " differing components";
  }

  // Waits until the 640 x 400 window shows reference frame 1 at 4:3: 480
  // lines, each 1.2 pixels tall, the first and last lines in place.
  void expect_monitor_aspect(const std::string& window) {
    png::Image picture;
    std::string error;
    ASSERT_TRUE(png::read((work_ / "reference" / "0001.png").c_str(), &picture, &error)) << error;
    Shot shot;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    auto row_is = [&](int shot_row, int picture_row) {
      return std::equal(shot.rgb.begin() + shot_row * 640 * 3,
                        shot.rgb.begin() + (shot_row + 1) * 640 * 3,
                        picture.rgb.begin() + picture_row * 640 * 3);
    };
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() < deadline) {
      shown = screenshot(window, &shot) && shot.width == 640 && shot.height == 480 &&
              row_is(0, 0) && row_is(479, 399) && !row_is(479, 0);
      if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(shown) << "window " << shot.width << " x " << shot.height;
  }

  // The window's title as the window manager reads it, or "" when the
  // window has none that xprop can tell.
  std::string title(const std::string& window) {
    auto [code, out] =
        e2e::run_command("xprop -display " + display_.name() + " -id " + window + " _NET_WM_NAME");
    const size_t open = out.find('"'), close = out.rfind('"');
    if (code != 0 || open == std::string::npos || close == open) return "";
    return out.substr(open + 1, close - open - 1);
  }
  // Waits until the title is `want`; the title it has then.
  std::string wait_for_title(const std::string& window, const std::string& want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string now = title(window);
    while (now != want && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      now = title(window);
    }
    return now;
  }

  void resize(const std::string& window, int width, int height) {
    auto [code, out] =
        e2e::run_command("DISPLAY=" + display_.name() + " xdotool windowsize --sync " + window +
                         " " + std::to_string(width) + " " + std::to_string(height));
    EXPECT_EQ(code, 0) << "xdotool windowsize " << out;
  }

  void type(const std::string& window, const std::string& key) {
    auto [code, out] = e2e::run_command("DISPLAY=" + display_.name() +
                                        " xdotool windowfocus --sync " + window + " key " + key);
    EXPECT_EQ(code, 0) << "xdotool key " << key;
  }

  VirtualDisplay display_;
  test_support::ScratchDir scratch_{"window_e2e_" + test_support::running_test_name()};
  const fs::path work_ = scratch_.path();
};

// A GRA file of the corpus picture: a leading text, then the Pi file from
// its comment's end on.
std::string corpus_gra(const std::string& pi) { return "GRA of E004 " + pi.substr(2); }

TEST_F(WindowTest, ShowsEachPictureAsThePngPresenterDoes) {
  const std::string pi = corpus_picture();
  ASSERT_GT(pi.size(), 66u);
  // The same picture on the 200-line screen: its lines shown twice.
  std::string lines_200 = pi;
  lines_200[5] = 2;
  lines_200[6] = 1;
  write("1.PI", pi);
  write("2.PI", lines_200);
  const auto reference = reference_run({"/D", "*.PI"}, "x\x1b");
  ASSERT_EQ(reference.exit_code, 0) << reference.err;

  auto program = window_run({"/D", "*.PI"});
  const std::string window = find_window(*program);
  if (window.empty()) return;
  expect_window_shows(window, 1);
  type(window, "x");
  expect_window_shows(window, 2);
  type(window, "Escape");
  const auto run = program->finish();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, reference.out);
}

TEST_F(WindowTest, ConfirmationAnsweredFromTheWindow) {
  write("A.GRA", corpus_gra(corpus_picture()));
  fs::create_directories(work_ / "out");
  // Space shows page 1, n only ends that view, Ctrl+C asks again, Enter keeps.
  const auto reference = reference_run({"/K", "*.GRA", "out"}, " n\x03\r");
  ASSERT_EQ(reference.exit_code, 0) << reference.err;
  fs::remove(work_ / "out" / "A.PI");
  // The question stands in the frames the window must show, over the picture.
  EXPECT_EQ(e2e::read_whole_file((work_ / "reference" / "0001.txt").string())
                .rfind(" A.PI を変換しますか ［Ｙ／Ｎ］\n", 0),
            0u);

  auto program = window_run({"/K", "*.GRA", "out"});
  const std::string window = find_window(*program);
  if (window.empty()) return;
  expect_window_shows(window, 1);
  type(window, "space");
  expect_window_shows(window, 2);
  type(window, "n");
  expect_window_shows(window, 3);
  type(window, "ctrl+c");
  expect_window_shows(window, 4);
  type(window, "Return");
  const auto run = program->finish();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, reference.out);
  EXPECT_TRUE(fs::exists(work_ / "out" / "A.PI"));
}

TEST_F(WindowTest, ControlLetterIsItsControlCode) {
  const std::string gra = corpus_gra(corpus_picture());
  write("A.GRA", gra);
  write("B.GRA", gra);
  fs::create_directories(work_ / "tmp");
  // After the second picture only the key of code 1 lets the walk end
  // normally, with the closing output.
  const auto reference = reference_run({"/G", "*"}, "\t\x01", {"TMP=tmp"});
  ASSERT_EQ(reference.exit_code, 0) << reference.err;
  ASSERT_NE(reference.out.find("\x1b[>5l\x1b[>1l"), std::string::npos);

  auto program = window_run({"/G", "*"}, {"TMP=tmp"});
  const std::string window = find_window(*program);
  if (window.empty()) return;
  expect_window_shows(window, 1);
  type(window, "Tab");
  expect_window_shows(window, 2);
  type(window, "ctrl+a");
  const auto run = program->finish();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, reference.out);
  EXPECT_TRUE(fs::is_empty(work_ / "tmp"));
}

// Arrows, function and editing keys are keys of code 0, as from a terminal:
// the question comes again after each. Shift alone is no key.
TEST_F(WindowTest, KeysWithoutTextAreKeysOfCodeZero) {
  write("A.GRA", corpus_gra(corpus_picture()));
  fs::create_directories(work_ / "out");
  const auto reference = reference_run({"/K", "A", "out"}, std::string("\0\0\0y", 4));
  ASSERT_EQ(reference.exit_code, 0) << reference.err;

  auto program = window_run({"/K", "A", "out"}, {});
  const std::string window = find_window(*program);
  if (window.empty()) return;
  expect_window_shows(window, 1);
  for (const char* key : {"Up", "F1", "Shift_L", "Delete", "y"}) type(window, key);
  const auto run = program->finish();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, reference.out);
}

TEST_F(WindowTest, ClosingTheWindowEndsTheRunAsAnInterrupt) {
#ifndef MEKTO_TEST_HAVE_X11
  GTEST_SKIP() << "built without Xlib";
#else
  write("A.GRA", corpus_gra(corpus_picture()));
  fs::create_directories(work_ / "tmp");
  const auto reference = reference_run({"/G", "*"}, "x", {"TMP=tmp"});
  ASSERT_EQ(reference.exit_code, 0) << reference.err;

  auto program = window_run({"/G", "*"}, {"TMP=tmp"});
  const std::string window = find_window(*program);
  if (window.empty()) return;
  expect_window_shows(window, 1);
  ASSERT_TRUE(ask_window_to_close(display_.name(), std::stoul(window)));
  const auto run = program->finish();
  EXPECT_EQ(run.exit_code, 130) << run.err;
  EXPECT_TRUE(fs::is_empty(work_ / "tmp")) << "the temporary Pi file is removed";
#endif
}

// The title names the picture on the screen at each key wait; resized, the
// window keeps the screen's proportions with black bars.
TEST_F(WindowTest, TitleNamesThePictureAndResizingKeepsTheProportions) {
  if (tool_path("xprop").empty()) GTEST_SKIP() << "xprop is not installed";
  const std::string pi = corpus_picture();
  write("1.PI", pi);
  write("2.PI", pi);
  const auto reference = reference_run({"/D", "*.PI"}, "xx");
  ASSERT_EQ(reference.exit_code, 0) << reference.err;

  auto program = window_run({"/D", "*.PI"});
  const std::string window = find_window(*program);
  if (window.empty()) return;
  expect_window_shows(window, 1);
  EXPECT_EQ(wait_for_title(window, "MEKTO \xE2\x80\x94 1.PI"), "MEKTO \xE2\x80\x94 1.PI");
  // Wider than the screen's proportions: bars left and right.
  resize(window, 1000, 400);
  expect_window_shows(window, 1, {1000, 400, 180, 0, 1});
  type(window, "x");
  EXPECT_EQ(wait_for_title(window, "MEKTO \xE2\x80\x94 2.PI"), "MEKTO \xE2\x80\x94 2.PI");
  // Taller: bars above and below.
  resize(window, 640, 600);
  expect_window_shows(window, 2, {640, 600, 0, 100, 1});
  type(window, "x");
  const auto run = program->finish();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, reference.out);
}

// A name's control characters reach the window manager as '?', C1 (here
// CSI, U+009B) as C0 (ESC): in mekto's title and in the viewer's.
TEST_F(WindowTest, TitlesShowNoControlCharacterOfAName) {
  if (tool_path("xprop").empty()) GTEST_SKIP() << "xprop is not installed";
  const std::string name =
      "A\x1b[1m\xc2\x9b"
      "2J.PI";
  write(name, corpus_picture());
  const std::string shown = "A?[1m?2J.PI";
  auto program = window_run({"/D", "*.PI"});
  std::string window = find_window(*program);
  if (window.empty()) return;
  EXPECT_EQ(wait_for_title(window, "MEKTO \xE2\x80\x94 " + shown), "MEKTO \xE2\x80\x94 " + shown);
  type(window, "x");
  EXPECT_EQ(program->finish().exit_code, 0);

  auto viewer = window_run({"view", name}, {}, PITOOL_BIN);
  window = find_window(*viewer, "pitool");
  if (window.empty()) return;
  const std::string title = shown +
                            " \xE2\x80\x94 1 of 1 \xE2\x80\x94 480\xC3\x97"
                            "288, 16 colours";
  EXPECT_EQ(wait_for_title(window, title), title);
  type(window, "q");
  EXPECT_EQ(viewer->finish().exit_code, 0);
}

// MEKTO_SCALE sets the first size; MEKTO_ASPECT=monitor shows the 400
// lines at 4:3, each 1.2 pixels tall, the first and last lines in place.
TEST_F(WindowTest, ScaleAndMonitorAspectFromTheEnvironment) {
  write("1.PI", corpus_picture());
  const auto reference = reference_run({"/D", "*.PI"}, "x");
  ASSERT_EQ(reference.exit_code, 0) << reference.err;
  {
    auto program = window_run({"/D", "*.PI"}, {"MEKTO_SCALE=1"});
    const std::string window = find_window(*program);
    if (window.empty()) return;
    expect_window_shows(window, 1, {640, 400, 0, 0, 1});
    type(window, "x");
    EXPECT_EQ(program->finish().exit_code, 0);
  }
  auto program = window_run({"/D", "*.PI"}, {"MEKTO_SCALE=1", "MEKTO_ASPECT=monitor"});
  const std::string window = find_window(*program);
  if (window.empty()) return;
  expect_monitor_aspect(window);
  type(window, "x");
  EXPECT_EQ(program->finish().exit_code, 0);
}

TEST_F(WindowTest, SettingsThatMeanNothingAreRefused) {
  write("1.PI", corpus_picture());
  // The default choice too, with a display there: no quiet fall back to
  // the terminal or to nothing.
  for (const char* setting : {"MEKTO_SCALE=abc", "MEKTO_ASPECT=wide"}) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    e2e::ProgramOptions o =
        options({"/D", "*.PI"},
                {"MEKTO_SCREEN", "DISPLAY=" + display_.name(),
                 "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
                 "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0", setting});
    const auto run = e2e::run_program(MEKTO_BIN, o);
    EXPECT_EQ(run.exit_code, 2) << setting << " by default";
    EXPECT_NE(run.err.find(setting), std::string::npos) << run.err;
  }
  for (const char* setting :
       {"MEKTO_SCALE=0", "MEKTO_SCALE=2x", "MEKTO_ASPECT=wide", "MEKTO_FULLSCREEN=yes"}) {
    auto program = window_run({"/D", "*.PI"}, {setting});
    const auto run = program->finish();
    EXPECT_EQ(run.exit_code, 2) << setting;
    EXPECT_NE(run.err.find(setting), std::string::npos) << run.err;
  }
}

}  // namespace

namespace {

// Ctrl-\ in the window ends the run as an interrupt, as in a terminal.
TEST_F(WindowTest, ControlBackslashEndsTheRunAsAnInterrupt) {
  write("A.GRA", corpus_gra(corpus_picture()));
  fs::create_directories(work_ / "tmp");
  auto program = window_run({"/G", "*"}, {"TMP=tmp"});
  const std::string window = find_window(*program);
  if (window.empty()) return;
  type(window, "ctrl+backslash");
  const auto run = program->finish();
  EXPECT_EQ(run.exit_code, 130) << run.err;
  EXPECT_TRUE(fs::is_empty(work_ / "tmp")) << "the temporary Pi file is removed";
}

}  // namespace

namespace {

// pitool view's screen view in the window, driven as a user drives an image viewer: each
// step's window is the frame that mekto /D makes of that picture (or, for
// the text layer's pages, the viewer's own png: frame), scaled as the
// window is, and the title names the picture and its place. A small
// window manager runs for full-screen, which X leaves to it.
TEST_F(WindowTest, ViewerKeysAsImageViewersHaveThem) {
  if (tool_path("xprop").empty()) GTEST_SKIP() << "xprop is not installed";
  const char* samples[] = {"sunset", "shapes", "document", "skyline", "emblem"};
  fs::create_directories(work_ / "pics");
  for (int i = 0; i < 5; ++i) {
    const std::string name = "pics/" + std::to_string(i + 1) + ".PI";
    ASSERT_EQ(e2e::run_command("cd '" + work_.string() + "' && '" + PITOOL_BIN + "' sample " +
                               samples[i] + " " + name)
                  .first,
              0);
    // Reference frames 1-5: mekto /D of each picture alone.
    ASSERT_EQ(reference_run({"/D", name}, "x").exit_code, 0);
  }
  ASSERT_EQ(reference_run({"/D", "/T90", "pics/1.PI"}, "x").exit_code, 0);  // frame 6
  {
    // Frames 7 and 8: the viewer's own, before and after i.
    e2e::ProgramOptions o = options({"view", "--screen", "pics"},
                                    {"MEKTO_SCREEN=png:" + (work_ / "reference").string()});
    o.stdin_data = "i";
    ASSERT_EQ(e2e::run_program(PITOOL_BIN, o).exit_code, 0);
  }
  auto program = window_run({"view", "--screen", "pics"}, {}, PITOOL_BIN);
  const std::string window = find_window(*program, "pitool");
  if (window.empty()) return;
  const std::string size = ", 16 colours";
  auto title_of = [&](int n, const char* dimensions) {
    return std::to_string(n) + ".PI \xE2\x80\x94 " + std::to_string(n) + " of 5 \xE2\x80\x94 " +
           dimensions + size;
  };
  const char* dimensions[] = {"",
                              "640\xC3\x97"
                              "400",
                              "640\xC3\x97"
                              "400",
                              "640\xC3\x97"
                              "400",
                              "640\xC3\x97"
                              "200",
                              "192\xC3\x97"
                              "192"};
  expect_window_shows(window, 1);
  EXPECT_EQ(wait_for_title(window, title_of(1, dimensions[1])), title_of(1, dimensions[1]));
  struct Step {
    const char* key;
    int picture;
  };
  for (const Step step : {Step{"space", 2}, Step{"Right", 3}, Step{"Left", 2}, Step{"End", 5},
                          Step{"BackSpace", 4}, Step{"Next", 5}, Step{"Home", 1}}) {
    type(window, step.key);
    expect_window_shows(window, step.picture);
    EXPECT_EQ(wait_for_title(window, title_of(step.picture, dimensions[step.picture])),
              title_of(step.picture, dimensions[step.picture]))
        << step.key;
  }
  // Zoom by whole factors; = is the largest that fits.
  type(window, "minus");
  expect_window_shows(window, 1, {640, 400, 0, 0, 1});
  type(window, "plus");
  expect_window_shows(window, 1);
  type(window, "minus");
  type(window, "equal");
  expect_window_shows(window, 1);
  // Monitor aspect: the 400 lines at 480, the first and last in place,
  // then square again.
  type(window, "minus");
  type(window, "a");
  expect_monitor_aspect(window);
  type(window, "a");
  expect_window_shows(window, 1, {640, 400, 0, 0, 1});
  type(window, "equal");
  expect_window_shows(window, 1);
  // Tone, as mekto /T90.
  type(window, "bracketright");
  expect_window_shows(window, 6);
  EXPECT_EQ(wait_for_title(window, title_of(1, dimensions[1]) + ", tone 90 %"),
            title_of(1, dimensions[1]) + ", tone 90 %");
  type(window, "bracketleft");
  expect_window_shows(window, 1);
  // The comment and header in the text layer.
  type(window, "i");
  expect_window_shows(window, 8);
  type(window, "q");
  const auto run = program->finish();
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

// f (or a double click) makes the viewer's window full-screen and back, which X leaves to a
// window manager: a small one runs (evilwm, whose focus follows the
// pointer, so the pointer rests on the window).
TEST_F(WindowTest, ViewerFullScreenUnderAWindowManager) {
  if (tool_path("evilwm").empty()) GTEST_SKIP() << "evilwm is not installed";
  write("1.PI", corpus_picture());
  ASSERT_EQ(reference_run({"/D", "1.PI"}, "x").exit_code, 0);
  e2e::ProgramOptions o;
  o.args = {"-fn", "fixed"};
  o.env = {"DISPLAY=" + display_.name()};
  o.timeout_seconds = 600;
  e2e::Program manager(tool_path("evilwm"), o);
  auto program = window_run({"view", "--screen", "1.PI"}, {}, PITOOL_BIN);
  const std::string window = find_window(*program, "pitool");
  if (window.empty()) return;
  expect_window_shows(window, 1);
  e2e::run_command("DISPLAY=" + display_.name() + " xdotool mousemove --window " + window +
                   " 20 20");
  type(window, "f");
  expect_window_shows(window, 1, {1280, 1024, 0, 112, 2});
  type(window, "f");
  expect_window_shows(window, 1);
  // A double click does the same.
  e2e::run_command("DISPLAY=" + display_.name() + " xdotool click --repeat 2 --delay 80 1");
  expect_window_shows(window, 1, {1280, 1024, 0, 112, 2});
  // Past the double-click time, so that the next two clicks are a double
  // click of their own rather than the third and fourth of one.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  e2e::run_command("DISPLAY=" + display_.name() + " xdotool click --repeat 2 --delay 80 1");
  expect_window_shows(window, 1);
  type(window, "q");
  EXPECT_EQ(program->finish().exit_code, 0);
  manager.terminate();
}

}  // namespace

namespace {

// Closing the viewer's window is its quiet end, as q (mekto's window closed
// is an interrupt).
TEST_F(WindowTest, ClosingTheViewerEndsItWithExitCodeZero) {
#ifndef MEKTO_TEST_HAVE_X11
  GTEST_SKIP() << "built without Xlib";
#else
  write("1.PI", corpus_picture());
  auto program = window_run({"view", "1.PI"}, {}, PITOOL_BIN);
  const std::string window = find_window(*program, "pitool");
  if (window.empty()) return;
  ASSERT_FALSE(wait_for_title(window,
                              "1.PI \xE2\x80\x94 1 of 1 \xE2\x80\x94 480\xC3\x97"
                              "288, 16 colours")
                   .empty());
  ASSERT_TRUE(ask_window_to_close(display_.name(), std::stoul(window)));
  const auto run = program->finish();
  EXPECT_EQ(run.exit_code, 0) << run.err;
#endif
}

// A window that another client destroys, or whose connection the window
// system cuts (xkill), ends the run as a closed window does: exit code
// 130 and every clean-up, the temporary file of mode G removed.
TEST_F(WindowTest, AWindowDestroyedFromOutsideEndsTheRunAsAnInterrupt) {
#ifndef MEKTO_TEST_HAVE_X11
  GTEST_SKIP() << "built without Xlib";
#else
  write("A.GRA", corpus_gra(corpus_picture()));
  for (const char* how : {"destroyed", "killed"}) {
    fs::remove_all(work_ / "tmp");
    fs::create_directories(work_ / "tmp");
    auto program = window_run({"/G", "*"}, {"TMP=tmp"});
    const std::string window = find_window(*program);
    if (window.empty()) return;
    if (std::string(how) == "destroyed") {
      Display* connection = XOpenDisplay(display_.name().c_str());
      ASSERT_TRUE(connection);
      XDestroyWindow(connection, std::stoul(window));
      XSync(connection, False);
      XCloseDisplay(connection);
    } else {
      e2e::run_command("DISPLAY=" + display_.name() + " xdotool windowkill " + window);
    }
    const auto run = program->finish();
    EXPECT_EQ(run.exit_code, 130) << how << ": " << run.err;
    EXPECT_TRUE(fs::is_empty(work_ / "tmp")) << how << ": the temporary Pi file is removed";
  }
#endif
}

// MEKTO_WINDOW_LATENCY's log is made as every other file: a link planted
// at its name is replaced, and what it points to is left as it was.
TEST_F(WindowTest, LatencyLogNeverWritesThroughAPlantedLink) {
  write("1.PI", corpus_picture());
  write("2.PI", corpus_picture());
  write("victim", "keep me");
  const fs::path log = work_ / "latency.log";
  fs::create_symlink(work_ / "victim", log);
  auto program = window_run({"/D", "*.PI"}, {"MEKTO_WINDOW_LATENCY=" + log.string()});
  const std::string window = find_window(*program);
  if (window.empty()) return;
  type(window, "x");
  // The second picture's line, as the run goes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (e2e::read_whole_file(log.string()).find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  type(window, "x");
  const auto run = program->finish();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(e2e::read_whole_file((work_ / "victim").string()), "keep me");
  EXPECT_FALSE(fs::is_symlink(log));
  const std::string lines = e2e::read_whole_file(log.string());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
}

}  // namespace

namespace {

// pitool view's picture view and the rest of its window: a picture
// composed at the window's own pixels, the mouse, the trash and the
// clipboard. The pictures to compare with are topng's of each file.
class ViewerWindowTest : public WindowTest {
 protected:
  std::string pitool(const std::string& arguments) {
    auto [code, out] = e2e::run_command("cd '" + work_.string() + "' && '" + PITOOL_BIN + "' " +
                                        arguments + " 2>&1");
    EXPECT_EQ(code, 0) << arguments << ": " << out;
    return out;
  }
  // A 1600 x 1200 picture of 256 colours in squares of 25 pixels, each
  // square one colour, as BIG.PI.
  void write_big_picture() {
    std::vector<uint8_t> indices(1600 * 1200);
    for (int y = 0; y < 1200; ++y)
      for (int x = 0; x < 1600; ++x)
        indices[size_t(y) * 1600 + x] = uint8_t(x / 25 + y / 25 * 7 + x % 3);
    uint8_t palette[256][3];
    for (int i = 0; i < 256; ++i) {
      palette[i][0] = uint8_t(i * 37);
      palette[i][1] = uint8_t(i * 91);
      palette[i][2] = uint8_t(i * 53 + 40);
    }
    ASSERT_TRUE(
        png::write_indexed((work_ / "big.png").c_str(), indices.data(), 1600, 1200, palette, 256));
    pitool("frompng --colours 256 big.png BIG.PI");
  }
  png::Image picture_of(const std::string& name) {
    pitool("topng " + name + " -o expected");
    png::Image image;
    std::string error;
    const std::string stem = name.substr(0, name.find('.'));
    EXPECT_TRUE(png::read((work_ / "expected" / (stem + ".png")).c_str(), &image, &error)) << error;
    return image;
  }
  // Waits until `matches` holds for a screenshot of the window; the shot.
  template <typename Check>
  Shot wait_for_shot(const std::string& window, Check matches, const std::string& what) {
    Shot shot;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (screenshot(window, &shot) && matches(shot)) return shot;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!shot.rgb.empty())
      png::write_rgb((work_ / ("window_" + std::to_string(++failed_shots_) + ".png")).c_str(),
                     shot.rgb.data(), shot.width, shot.height);
    ADD_FAILURE() << "the window (" << shot.width << " x " << shot.height << ") never showed "
                  << what;
    return shot;
  }
  static const uint8_t* at(const png::Image& image, int x, int y) {
    return &image.rgb[(size_t(y) * image.width + x) * 3];
  }
  static const uint8_t* at(const Shot& shot, int x, int y) {
    return &shot.rgb[(size_t(y) * shot.width + x) * 3];
  }
  // The window shows the picture at 1:1 from its pixel (left, top) on.
  static bool shows_part(const Shot& shot, const png::Image& picture, int left, int top) {
    if (shot.width != 1280 || shot.height != 800) return false;
    for (int y = 0; y < shot.height; ++y)
      if (!std::equal(at(shot, 0, y), at(shot, 0, y) + shot.width * 3, at(picture, left, top + y)))
        return false;
    return true;
  }
  void mouse(const std::string& window, const std::string& actions) {
    auto [code, out] = e2e::run_command("DISPLAY=" + display_.name() + " xdotool " + actions);
    EXPECT_EQ(code, 0) << actions << ": " << out;
    (void)window;
  }
  void press(const std::string& window, const std::string& key, int times) {
    for (int i = 0; i < times; ++i) type(window, key);
  }
  int failed_shots_ = 0;
};

// The 1600 x 1200 picture seen whole (fitted to the 1280 x 800 window,
// scaled down, black beside it), then at 1:1 every part of it by panning
// with the arrow keys and by dragging; the wheel zooms about the pointer;
// + never grows the window past the display; Tab gives the screen view,
// mekto's own frame, and the choice holds for the next picture.
TEST_F(ViewerWindowTest, PictureViewFitsZoomsAndPansAndTheScreenViewIsMektos) {
  write_big_picture();
  pitool("sample emblem SMALL.PI");
  ASSERT_EQ(reference_run({"/D", "SMALL.PI"}, "x").exit_code, 0);  // reference frame 1
  const png::Image big = picture_of("BIG.PI");
  const png::Image small = picture_of("SMALL.PI");
  ASSERT_EQ(big.width, 1600);

  auto program = window_run({"view", "BIG.PI", "SMALL.PI"}, {}, PITOOL_BIN);
  const std::string window = find_window(*program, "pitool");
  if (window.empty()) return;
  // Fit: 2/3 of the picture's size, 1067 x 800 in the middle. Each pixel
  // is one of the picture's pixels near where it falls.
  wait_for_shot(
      window,
      [&](const Shot& shot) {
        if (shot.width != 1280 || shot.height != 800) return false;
        for (int y = 0; y < 800; ++y)
          for (int x = 0; x < 1280; ++x) {
            const uint8_t* got = at(shot, x, y);
            const double px = (x - 106) * 1.5, py = y * 1.5;
            const bool black = (got[0] | got[1] | got[2]) == 0;  // the picture has no black
            if (px < -1 || px >= 1601) {
              if (!black) return false;
              continue;
            }
            if (black && (px < 1 || px >= 1599)) continue;  // the edge may fall either way
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy)
              for (int dx = -1; dx <= 1 && !near; ++dx) {
                const int sx = std::clamp(int(px) + dx, 0, 1599),
                          sy = std::clamp(int(py) + dy, 0, 1199);
                near = std::equal(got, got + 3, at(big, sx, sy));
              }
            if (!near) return false;
          }
        return true;
      },
      "the whole picture fitted");

  type(window, "asterisk");  // 1:1
  press(window, "Left", 3);
  press(window, "Up", 3);
  wait_for_shot(
      window, [&](const Shot& s) { return shows_part(s, big, 0, 0); }, "the top left");
  press(window, "Right", 4);
  wait_for_shot(
      window, [&](const Shot& s) { return shows_part(s, big, 320, 0); }, "the top right");
  press(window, "Down", 4);
  wait_for_shot(
      window, [&](const Shot& s) { return shows_part(s, big, 320, 400); }, "the bottom right");
  // A drag moves the picture with the pointer: 200 to the right and 100
  // down shows 200 and 100 pixels further left and up.
  mouse(window, "mousemove --window " + window + " 600 500 mousedown 1 mousemove --window " +
                    window + " 700 550 mousemove --window " + window + " 800 600 mouseup 1");
  wait_for_shot(
      window, [&](const Shot& s) { return shows_part(s, big, 120, 300); }, "the part dragged to");
  // The wheel zooms in about the pointer: the pixel under it stays.
  const Shot before = wait_for_shot(
      window, [&](const Shot& s) { return shows_part(s, big, 120, 300); }, "");
  mouse(window, "mousemove --window " + window + " 333 222 click 4");
  wait_for_shot(
      window,
      [&](const Shot& s) {
        return s.width == 1280 && !shows_part(s, big, 120, 300) &&
               std::equal(at(s, 333, 222), at(s, 333, 222) + 3, at(before, 333, 222));
      },
      "a zoom about the pointer");
  // Zoomed in as far as it goes, the window keeps its size.
  press(window, "plus", 12);
  wait_for_shot(
      window, [&](const Shot& s) { return s.width == 1280 && s.height == 800; }, "the same size");

  // The small picture: whole factors only, 4 x 192 = 768 in the middle.
  type(window, "space");
  wait_for_shot(
      window,
      [&](const Shot& shot) {
        if (shot.width != 1280 || shot.height != 800) return false;
        for (int y = 0; y < 800; ++y)
          for (int x = 0; x < 1280; ++x) {
            const bool inside = x >= 256 && x < 1024 && y >= 16 && y < 784;
            const uint8_t black[3] = {0, 0, 0};
            const uint8_t* want = inside ? at(small, (x - 256) / 4, (y - 16) / 4) : black;
            if (!std::equal(want, want + 3, at(shot, x, y))) return false;
          }
        return true;
      },
      "the small picture centred");
  // The screen view: mekto /D's frame; + stops at the largest size that
  // fits the display (1280 x 1024: twice 640 x 400).
  type(window, "Tab");
  expect_window_shows(window, 1);
  press(window, "plus", 4);
  expect_window_shows(window, 1);
  // The view chosen holds for the next picture (and round the end).
  type(window, "space");
  type(window, "space");
  expect_window_shows(window, 1);
  type(window, "q");
  EXPECT_EQ(program->finish().exit_code, 0);
}

// Natural order and wrapping at the ends, the thumbnail grid (Enter opens
// the picture chosen), Delete's question and the trash, y and the
// clipboard.
TEST_F(ViewerWindowTest, OrderGridTrashAndClipboard) {
  if (tool_path("xprop").empty()) GTEST_SKIP() << "xprop is not installed";
  if (tool_path("xclip").empty()) GTEST_SKIP() << "xclip is not installed";
  fs::create_directories(work_ / "pics");
  const char* samples[] = {"sunset", "shapes", "emblem"};
  const char* names[] = {"P10.PI", "P2.PI", "P1.PI"};
  for (int i = 0; i < 3; ++i) pitool(std::string("sample ") + samples[i] + " pics/" + names[i]);
  const std::string dash = " \xE2\x80\x94 ";
  auto title_of = [&](const char* name, int n, const char* size) {
    return std::string(name) + dash + std::to_string(n) + " of 3" + dash + size + ", 16 colours";
  };
  const std::string p1 = title_of("P1.PI", 1,
                                  "192\xC3\x97"
                                  "192");
  const std::string p2 = title_of("P2.PI", 2,
                                  "640\xC3\x97"
                                  "400");
  const std::string p10 = title_of("P10.PI", 3,
                                   "640\xC3\x97"
                                   "400");

  auto program =
      window_run({"view", "pics"}, {"XDG_DATA_HOME=" + (work_ / "data").string()}, PITOOL_BIN);
  const std::string window = find_window(*program, "pitool");
  if (window.empty()) return;
  EXPECT_EQ(wait_for_title(window, p1), p1);
  for (const auto& [key, want] : {std::pair{"Right", p2}, std::pair{"Right", p10},
                                  std::pair{"Right", p1}, std::pair{"Left", p10}}) {
    type(window, key);
    EXPECT_EQ(wait_for_title(window, want), want) << key;
  }

  // The grid: thumbnails as pitool thumbnail makes them, the one chosen
  // first; Right chooses the next, Enter opens it.
  type(window, "g");
  const std::string grid = "thumbnails" + dash + "3 of 3" + dash + "P10.PI";
  EXPECT_EQ(wait_for_title(window, grid), grid);
  pitool("thumbnail -s 120 pics/P1.PI t1.png");
  png::Image thumbnail;
  std::string error;
  ASSERT_TRUE(png::read((work_ / "t1.png").c_str(), &thumbnail, &error)) << error;
  // Cells of 136 pixels, nine across the 1280, the first at 28; P1.PI's
  // 120 x 120 thumbnail in the middle of the first.
  wait_for_shot(
      window,
      [&](const Shot& shot) {
        for (int y = 0; y < 120; ++y)
          if (!std::equal(at(thumbnail, 0, y), at(thumbnail, 0, y) + 360, at(shot, 28 + 8, 8 + y)))
            return false;
        return true;
      },
      "the first thumbnail");
  type(window, "Home");
  type(window, "Right");
  type(window, "Return");
  EXPECT_EQ(wait_for_title(window, p2), p2);

  // y: the path on the clipboard.
  type(window, "y");
  const std::string want_path = fs::canonical(work_ / "pics" / "P2.PI").string();
  std::string clipboard;
  for (int i = 0; i < 100 && clipboard != want_path; ++i) {
    clipboard =
        e2e::run_command("DISPLAY=" + display_.name() + " xclip -o -selection clipboard").second;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(clipboard, want_path);

  // Delete asks; n keeps the file, y moves it into the trash.
  type(window, "Delete");
  type(window, "n");
  type(window, "Right");
  EXPECT_EQ(wait_for_title(window, p10), p10);
  EXPECT_TRUE(fs::exists(work_ / "pics" / "P10.PI"));
  type(window, "Delete");
  type(window, "y");
  // The last file gone, the one before it is shown.
  const std::string after = "P2.PI" + dash + "2 of 2" + dash +
                            "640\xC3\x97"
                            "400, 16 colours";
  EXPECT_EQ(wait_for_title(window, after), after);
  EXPECT_FALSE(fs::exists(work_ / "pics" / "P10.PI"));
  EXPECT_TRUE(fs::exists(work_ / "data" / "Trash" / "files" / "P10.PI"));
  const std::string info =
      e2e::read_whole_file((work_ / "data" / "Trash" / "info" / "P10.PI.trashinfo").string());
  EXPECT_NE(info.find("Path=" + fs::canonical(work_).string() + "/pics/P10.PI\n"),
            std::string::npos)
      << info;
  type(window, "q");
  EXPECT_EQ(program->finish().exit_code, 0);
}

}  // namespace
