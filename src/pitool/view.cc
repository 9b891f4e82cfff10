// The viewer's list and keys. The list holds names only: a folder of any
// size opens at once, and each file is read when it is shown (or passed
// over, when next or previous meets a file that is not a picture).
#include "view.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "command_line.h"
#include "picture_tree.h"
#include "view_page.h"
#include "dos/console.h"
#include "dos/dos.h"
#include "host/os.h"
#include "host/process.h"
#include "present/presenter.h"
#include "present/viewer.h"

namespace {

namespace fs = std::filesystem;

constexpr int kToneStep = 10;

struct ViewOptions {
  bool recursive = false;
  long slideshow_ms = -1;  // -1: no slideshow
  long start = 0;          // -n, from 1; 0 when not given
  uint16_t tone = 100;
};

int read_view_options(const Arguments& args, ViewOptions* options) {
  for (const auto& [name, value] : args.options) {
    long number = 0;
    if (name == "-r" || name == "--recursive") {
      options->recursive = true;
    } else if (name == "-s") {
      char* end = nullptr;
      const double seconds = std::strtod(value.c_str(), &end);
      if (value.empty() || *end || !(seconds > 0) || seconds > 86400)
        return usage_error("-s takes the seconds each picture is shown, such as 3 or 0.5, not '%s'",
                           value.c_str());
      options->slideshow_ms = long(seconds * 1000 + 0.5);
    } else if (name == "-n") {
      if (!parse_number(value.c_str(), 1, 1L << 30, &number))
        return usage_error("-n takes the number of the first picture shown, from 1, not '%s'",
                           value.c_str());
      options->start = number;
    } else if (name == "--tone" && !parse_tone(value.c_str(), &options->tone)) {
      return usage_error("--tone takes a whole number, as mekto /T does, not '%s'", value.c_str());
    }
  }
  if (args.operands.empty()) return usage_error("view: no file or folder given");
  return 0;
}

// The files to show, and where to start: a folder gives its Pi and GRA
// files in name order; one file named alone opens its folder at that file,
// as a file manager's double click expects.
struct ViewList {
  std::vector<std::string> paths;
  size_t start = 0;
};

void build_list(const std::vector<std::string>& operands, bool recursive, ViewList* list) {
  std::vector<Job> jobs;
  TreeCounts counts;
  std::error_code error;
  if (operands.size() == 1 && operands[0] != "-" && !fs::is_directory(operands[0], error)) {
    const fs::path named = operands[0];
    const fs::path folder = named.has_parent_path() ? named.parent_path() : fs::path(".");
    add_tree(folder.string(), false, &jobs, &counts);
    size_t at = 0;
    while (at < jobs.size() && fs::path(jobs[at].path).filename() < named.filename()) ++at;
    if (at == jobs.size() || fs::path(jobs[at].path).filename() != named.filename())
      jobs.insert(jobs.begin() + long(at), Job{operands[0], ""});
    else
      jobs[at].path = operands[0];  // as typed, for the messages
    list->start = at;
  } else {
    for (const std::string& operand : operands) {
      // "-" is a picture on standard input, read once.
      if (operand != "-" && fs::is_directory(operand, error))
        add_tree(operand, recursive, &jobs, &counts);
      else
        jobs.push_back(Job{operand, ""});
    }
  }
  for (Job& job : jobs) list->paths.push_back(std::move(job.path));
}

class Viewer {
 public:
  Viewer(ViewList list, const ViewOptions& options)
      : list_(std::move(list)), slideshow_ms_(options.slideshow_ms) {
    view_.tone = options.tone;
  }

  int run(size_t start) {
    at_ = start;
    load(at_);
    for (Step step = Step::Redraw;;) {
      if (step == Step::Redraw) show();
      int key = input_ended_ ? view_keys::kTimedOut : view_keys::read_key(slideshow_ms_);
      if (key == view_keys::kEndOfInput && slideshow_ms_ >= 0) {
        // Keys from a file that has ended: the slideshow plays to its last
        // picture, then the viewer ends.
        input_ended_ = true;
        key = view_keys::kTimedOut;
      }
      if (input_ended_) host::os.sleep_ms(slideshow_ms_);
      const size_t before = at_;
      step = handle(key);
      if (step == Step::Quit || (input_ended_ && at_ == before)) return 0;
    }
  }

 private:
  // Reads the file of the list's `index`; standard input can be read only
  // once, so its picture is kept.
  void read_page(size_t index, PageFile* file) {
    const std::string& path = list_.paths[index];
    if (path == "-" && stdin_page_.path == "-") {
      *file = stdin_page_;
      return;
    }
    read_page_file(path, file);
    if (path == "-") stdin_page_ = *file;
  }

  void load(size_t index) {
    at_ = index;
    read_page(index, &page_);
  }

  // Next and previous pass over files that are no pictures, and names
  // that stand for no file at all (a FIFO put there after the listing is
  // never read, so the viewer cannot be held by it).
  static bool passed_over(PageKind kind) {
    return kind == PageKind::NotPi || kind == PageKind::NotFile;
  }

  // The page at `index` would be passed over by next and previous; when it
  // would not, it becomes the page shown.
  bool passed_over(size_t index) {
    if (index == at_) return passed_over(page_.kind);
    PageFile probe;
    read_page(index, &probe);
    if (passed_over(probe.kind)) return true;
    at_ = index;
    page_ = std::move(probe);
    return false;
  }

  // Moves from `from` by `step` to the first page that is not passed over;
  // stays where it is when there is none.
  void move(long from, long step) {
    for (long i = from; i >= 0 && i < long(list_.paths.size()); i += step)
      if (!passed_over(size_t(i))) return;
  }

  void show() {
    draw_page(page_, view_);
    const std::string title = page_title(page_, view_, at_ + 1, list_.paths.size());
    if (const view_keys::WindowControls* window = view_keys::window_controls()) {
      window->set_title(title.c_str());
      window->show();
      return;
    }
    presenter::key_wait();
    // No window: the title goes out as a line of its own (in the terminal,
    // below the picture), not into the text layer.
    const std::string line = title + "\n";
    (void)host::os.write(host::kStandardOutput, line.data(), line.size());
  }

  void change_tone(int step) {
    const int tone = int(uint8_t(view_.tone)) + step;
    view_.tone = uint16_t(tone < 0 ? 0 : tone > 255 ? 255 : tone);
  }

  // What a key asks for: the viewer's end, the page drawn again, or nothing
  // more (the window's own changes, a key without a meaning).
  enum class Step { Quit, Redraw, Nothing };
  Step handle(int key) {
    const view_keys::WindowControls* window = view_keys::window_controls();
    const long at = long(at_);
    const long last = long(list_.paths.size()) - 1;
    switch (key) {
      case view_keys::kEndOfInput:
      case 'q':
      case dos::kKeyEscape:
        return Step::Quit;
      case dos::kKeyControlC:
        host::exit_interrupted();
      case view_keys::kTimedOut:
        if (at == last) return Step::Nothing;  // the slideshow stays on the last
        move(at + 1, 1);
        break;
      case ' ': case 'n': case view_keys::kKeyRight: case view_keys::kKeyPageDown:
        move(at + 1, 1);
        break;
      case dos::kKeyBackspace: case 'p': case view_keys::kKeyLeft: case view_keys::kKeyPageUp:
        move(at - 1, -1);
        break;
      case view_keys::kKeyHome:
        move(0, 1);
        break;
      case view_keys::kKeyEnd:
        move(last, -1);
        break;
      case 'r':
        load(at_);
        break;
      case 'i':
        view_.info = !view_.info;
        view_.keys = false;
        break;
      case '?':
        view_.keys = !view_.keys;
        break;
      case '[':
        change_tone(kToneStep);
        break;
      case ']':
        change_tone(-kToneStep);
        break;
      case 'f':
        if (window) window->toggle_fullscreen();
        return Step::Nothing;
      case '+':
        if (window) window->set_zoom(window->zoom() + 1);
        return Step::Nothing;
      case '-':
        if (window && window->zoom() > 1) window->set_zoom(window->zoom() - 1);
        return Step::Nothing;
      case '=':
        if (window) window->set_zoom(0);
        return Step::Nothing;
      case 'a':
        monitor_aspect_ = !monitor_aspect_;
        if (window) window->set_monitor_aspect(monitor_aspect_);
        return Step::Nothing;
      default:
        return Step::Nothing;
    }
    return Step::Redraw;
  }

  ViewList list_;
  long slideshow_ms_;
  size_t at_ = 0;
  PageFile page_;
  PageFile stdin_page_;  // the picture read from standard input, once read
  PageView view_;
  bool monitor_aspect_ = false;
  bool input_ended_ = false;
};

}  // namespace

int command_view(int argc, char** argv) {
  Arguments args;
  std::string problem;
  if (!split_arguments(argc, argv, {"-s", "-n", "--tone"}, {"-r", "--recursive"}, &args, &problem))
    return usage_error("%s", problem.c_str());
  ViewOptions options;
  if (int usage = read_view_options(args, &options)) return usage;
  ViewList list;
  build_list(args.operands, options.recursive, &list);
  if (list.paths.empty()) {
    error_line("view: no Pi or GRA files in %s", args.operands[0].c_str());
    return kExitFailed;
  }
  if (options.start > 0) list.start = size_t(options.start - 1);
  if (list.start >= list.paths.size()) list.start = list.paths.size() - 1;

  const presenter::ScreenChoice screen = presenter::screen_setting().choice;
  if (!presenter::init()) return kExitUsage;
  if (screen == presenter::ScreenChoice::Default && !presenter::has_window() &&
      !host::os.is_terminal(host::kStandardOutput)) {
    error_line("view: no display and no terminal to show the pictures in");
    return kExitUsage;
  }
  // The text layer reaches standard output only where the terminal shows
  // it; in a window or png: frames it is the screen's own.
  const bool png_or_none =
      screen == presenter::ScreenChoice::Png || screen == presenter::ScreenChoice::None;
  const bool text_in_terminal =
      !view_keys::window_controls() && !png_or_none && host::os.is_terminal(host::kStandardOutput);
  if (!text_in_terminal) console::begin_capture();
  const size_t start = list.start;
  const int status = Viewer(std::move(list), options).run(start);
  // The cursor and key line come back, as at the end of a mekto view.
  console::print(console::kShowModeClosing);
  if (!text_in_terminal) console::end_capture();
  presenter::shutdown();
  return status;
}
