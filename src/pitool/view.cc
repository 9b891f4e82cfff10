// The viewer's list and keys. The list holds names only: a folder of any
// size opens at once, and each file is read when it is shown (or passed
// over, when next or previous meets a file that is not a picture).
#include "view.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "command_line.h"
#include "dos/console.h"
#include "dos/dos.h"
#include "host/os.h"
#include "host/path_names.h"
#include "host/process.h"
#include "host/viewer_host.h"
#include "pc98/text_screen.h"
#include "picture_tree.h"
#include "present/presenter.h"
#include "present/view_screen.h"
#include "present/viewer.h"
#include "thumbnail.h"
#include "view_order.h"
#include "view_page.h"

namespace {

using view_screen::Command;

constexpr int kToneStep = 10;
// PageUp and PageDown move by this part of the list (at least one).
constexpr size_t kPageFraction = 20;

struct ViewOptions {
  bool recursive = false;
  long slideshow_ms = -1;  // -1: no slideshow
  long start = 0;          // -n, from 1; 0 when not given
  uint16_t tone = 100;
  ViewOrder order = ViewOrder::Natural;
  bool reverse = false;
  bool wrap = true;
  bool screen_view = false;  // start in the screen view
};

int read_view_options(const Arguments& args, ViewOptions* options) {
  for (const auto& [name, value] : args.options) {
    long number = 0;
    if (name == "-r" || name == "--recursive") {
      options->recursive = true;
    } else if (name == "--reverse") {
      options->reverse = true;
    } else if (name == "--no-wrap") {
      options->wrap = false;
    } else if (name == "--screen") {
      options->screen_view = true;
    } else if (name == "--sort") {
      if (!parse_view_order(value, &options->order))
        return usage_error("--sort takes name, natural, mtime or size, not '%s'", value.c_str());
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
// files in the order asked for; one file named alone opens its folder at
// that file, as a file manager's double click expects. Files named one by
// one keep the order given.
struct ViewList {
  std::vector<std::string> paths;
  size_t start = 0;
};

std::vector<std::string> folder_paths(const std::string& folder, bool recursive,
                                      const ViewOptions& options) {
  std::vector<Job> jobs;
  TreeCounts counts;
  add_tree(folder, recursive, &jobs, &counts);
  std::vector<std::string> paths;
  for (Job& job : jobs) paths.push_back(std::move(job.path));
  sort_view_list(&paths, options.order, options.reverse);
  return paths;
}

// A path's last name, and its folder ("." when it names none): "a//b/X.PI"
// is in "a//b", "/X.PI" in "/".
std::string last_name(const std::string& path) { return path.substr(host::last_name_start(path)); }
std::string folder_of(const std::string& path) {
  size_t end = host::last_name_start(path);
  if (end == 0) return ".";
  // The separators before the name go, but for a root's own ("/", "C:\\").
  while (end > 1 && host::last_name_start(path.substr(0, end - 1)) == end - 1) --end;
  return path.substr(0, end);
}

void build_list(const std::vector<std::string>& operands, const ViewOptions& options,
                ViewList* list) {
  if (operands.size() == 1 && operands[0] != "-" && !is_directory(operands[0])) {
    const std::string named = last_name(operands[0]);
    list->paths = folder_paths(folder_of(operands[0]), false, options);
    size_t at = 0;
    while (at < list->paths.size() && last_name(list->paths[at]) != named) ++at;
    if (at == list->paths.size()) {
      // Not listed (not a Pi or GRA name, or no regular file): put where
      // its name would stand.
      at = 0;
      while (at < list->paths.size() &&
             (options.order == ViewOrder::Name ? last_name(list->paths[at]) < named
                                               : natural_less(last_name(list->paths[at]), named)))
        ++at;
      list->paths.insert(list->paths.begin() + long(at), operands[0]);
    } else {
      list->paths[at] = operands[0];  // as typed, for the messages
    }
    list->start = at;
    return;
  }
  for (const std::string& operand : operands) {
    // "-" is a picture on standard input, read once.
    if (operand != "-" && is_directory(operand)) {
      for (std::string& path : folder_paths(operand, options.recursive, options))
        list->paths.push_back(std::move(path));
    } else {
      list->paths.push_back(operand);
    }
  }
}

// A thumbnail of the grid, made when its cell is first shown.
struct GridThumbnail {
  Thumbnail thumbnail;
  bool made = false;
};

class Viewer {
 public:
  Viewer(ViewList list, const ViewOptions& options)
      : list_(std::move(list)),
        slideshow_ms_(options.slideshow_ms),
        wrap_(options.wrap),
        picture_view_(!options.screen_view) {
    view_.tone = options.tone;
    place_ = view_keys::place();
    window_ = view_keys::window_controls();
  }

  int run(size_t start) {
    at_ = start;
    load(at_);
    for (Step step = Step::Redraw;;) {
      if (step == Step::Redraw || step == Step::Refresh) show();
      const bool timed = slideshow_ms_ >= 0 && !paused_ && !grid_ && !question_;
      int key =
          input_ended_ ? view_keys::kTimedOut : view_keys::read_key(timed ? slideshow_ms_ : -1);
      if (key == view_keys::kEndOfInput && slideshow_ms_ >= 0 && !paused_) {
        // Keys from a file that has ended: the slideshow plays to its last
        // picture, then the viewer ends.
        input_ended_ = true;
        key = view_keys::kTimedOut;
      }
      if (input_ended_) host::os.sleep_ms(slideshow_ms_);
      const size_t before = at_;
      step = question_ ? answer(key) : grid_ ? handle_grid(key) : handle(key);
      if (step == Step::Quit || (input_ended_ && at_ == before) || list_.paths.empty()) return 0;
    }
  }

 private:
  // What a key asks for: the viewer's end, the page read or composed
  // again, the same page shown again (its view changed), or nothing more.
  enum class Step { Quit, Redraw, Refresh, Nothing };

  // Reads the file of the list's `index`; standard input can be read only
  // once, so its picture is kept.
  void read_page(size_t index, PageFile* file) {
    const std::string& path = list_.paths[index];
    if (path == "-" && stdin_page_.path == "-") {
      *file = stdin_page_;
      return;
    }
    // The picture's pixels are read back for either view: the switch
    // between them is then immediate.
    read_page_file(path, file, true);
    if (path == "-") stdin_page_ = *file;
  }

  void load(size_t index) {
    at_ = index;
    read_page(index, &page_);
    fresh_page_ = true;
  }

  static bool passed_over(PageKind kind) {
    return kind == PageKind::NotPi || kind == PageKind::NotFile;
  }

  // Next and previous pass over files that are no pictures, and names
  // that stand for no file at all (a FIFO put there after the listing is
  // never read, so the viewer cannot be held by it). The file's first
  // bytes and size tell most of them, so that a huge file that is no
  // picture costs no more than a small one; only a file that may be a
  // picture is read whole, and it becomes the page shown.
  bool passed_over(size_t index) {
    if (index == at_) return passed_over(page_.kind);
    PageKind kind;
    if (certainly_no_picture(list_.paths[index], &kind)) return true;
    PageFile probe;
    read_page(index, &probe);
    if (passed_over(probe.kind)) return true;
    at_ = index;
    page_ = std::move(probe);
    fresh_page_ = true;
    return false;
  }

  // Moves from `from` by `step` to the first page that is not passed over,
  // round the ends when wrapping (each file looked at once at most);
  // stays where it is when there is none.
  void move(long from, long step) {
    const long count = long(list_.paths.size());
    for (long tried = 0, i = from; tried < count; ++tried, i += step) {
      if (i < 0 || i >= count) {
        if (!wrap_) return;
        i = (i + count) % count;
      }
      if (!passed_over(size_t(i))) return;
    }
  }

  // The keys this presenter can serve, as the key list shows them.
  std::vector<std::string> key_lines() const {
    const bool window = place_ == view_keys::Place::Window;
    const bool terminal = place_ == view_keys::Place::Terminal;
    std::vector<std::string> lines = {
        "next  Space Right n        previous  Backspace Left p",
        "first Home  last End       PageUp PageDown  a twentieth of the list",
        "tone  [ up  ] down         i  comment and header     r  reload",
        "h     slideshow pause      Delete  to the trash (asks y/n)",
    };
    lines.push_back("Tab   the picture alone / the PC-98 screen");
    if (!terminal) {
      lines.push_back("+ -   zoom   * 1:1   / = fit         arrows pan when it is larger");
      lines.push_back("g     thumbnails (arrows choose, Enter opens)");
    }
    if (window) {
      lines.push_back("f     full screen (or a double click)   y  copy the path");
      lines.push_back("mouse: drag pans, the wheel zooms   a  4:3 monitor (screen view)");
    }
    lines.push_back("?     these keys               q Esc  quit");
    return lines;
  }

  void output_size(int* width, int* height) const { view_keys::view_output_size(width, height); }

  // Shows the page in the view chosen; a page just read is fitted to the
  // window again, a page shown again keeps its zoom.
  void show() {
    std::vector<std::string> lines;
    if (grid_) {
      show_grid();
      lines = view_.keys ? key_lines() : std::vector<std::string>();
    } else {
      const bool has_picture = page_picture(page_, view_.tone, &picture_, palette_);
      if (picture_view_ && has_picture) {
        view_screen::show_picture(picture_, !fresh_page_);
      } else {
        draw_page(page_, view_.tone);
        view_screen::show_screen();
      }
      lines = page_lines(page_, view_, key_lines());
      if (picture_view_ && !has_picture && page_drawn(page_.kind) && !view_.keys)
        lines.push_back("no picture to show alone: " + page_.picture_16_problem +
                        " (Tab: the screen view)");
    }
    fresh_page_ = false;
    if (question_) lines = {question_text_};
    if (!message_.empty()) lines.push_back(message_);
    message_.clear();
    view_screen::set_overlay(std::move(lines));

    const std::string title =
        grid_ ? grid_title() : page_title(page_, view_, at_ + 1, list_.paths.size());
    if (window_) {
      window_->set_title(title.c_str());
      window_->show();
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

  bool picture_shown() const {
    return picture_view_ && view_screen::state().mode == view_screen::Mode::Picture;
  }

  // A zoom or pan of the picture view; true when it changed the view.
  bool view_command(Command command) {
    if (!picture_shown()) return false;
    int width = 0, height = 0;
    output_size(&width, &height);
    return view_screen::command(command, width, height);
  }

  bool overflows(bool horizontal) {
    if (!picture_shown()) return false;
    int width = 0, height = 0;
    output_size(&width, &height);
    return view_screen::overflows(horizontal, width, height);
  }

  Step refresh_if(bool changed) { return changed ? Step::Refresh : Step::Nothing; }

  void ask(const std::string& text) {
    question_ = true;
    question_text_ = text;
  }

  // The answer to the trash's question: y moves the file, any other key
  // keeps it.
  Step answer(int key) {
    question_ = false;
    if (key == view_keys::kResized || key == view_keys::kTimedOut) {
      question_ = true;
      return key == view_keys::kResized ? Step::Refresh : Step::Nothing;
    }
    if (key != 'y' && key != 'Y') {
      message_ = "kept";
      return Step::Refresh;
    }
    std::string trashed_as, error;
    const std::string path = list_.paths[at_];
    const std::string name = shown_name(path);
    if (!viewer_host::move_to_trash(path, &trashed_as, &error)) {
      message_ = "not moved to the trash: " + error;
      return Step::Refresh;
    }
    list_.paths.erase(list_.paths.begin() + long(at_));
    thumbnails_.clear();
    if (list_.paths.empty()) return Step::Quit;
    if (at_ >= list_.paths.size()) at_ = list_.paths.size() - 1;
    load(at_);
    message_ = name + " moved to the trash";
    return Step::Redraw;
  }

  void copy_path() {
    const std::string path = list_.paths[at_];
    if (path == "-" || !window_ || !window_->set_clipboard) return;
    char absolute_bytes[host::kPathCapacity];
    const std::string absolute =
        host::os.absolute_path(path.c_str(), absolute_bytes, sizeof absolute_bytes) == 0
            ? absolute_bytes
            : path;
    message_ = window_->set_clipboard(absolute.c_str())
                   ? "copied: " + pc98::name_as_utf8(absolute.data(), absolute.size())
                   : std::string("the clipboard refused it");
  }

  Step handle(int key) {
    const long at = long(at_);
    const long last = long(list_.paths.size()) - 1;
    const long page = long(std::max<size_t>(1, list_.paths.size() / kPageFraction));
    switch (key) {
      case view_keys::kEndOfInput:
      case 'q':
      case dos::kKeyEscape: return Step::Quit;
      case dos::kKeyControlC: host::exit_interrupted();
      case view_keys::kResized: return Step::Refresh;
      case view_keys::kTimedOut:
        // The slideshow loops, unless wrapping is off or the keys have
        // ended (then it ends on the last).
        if (at == last && (!wrap_ || input_ended_)) return Step::Nothing;
        move(at + 1, 1);
        break;
      case view_keys::kKeyRight:
        if (overflows(true)) return refresh_if(view_command(Command::PanRight));
        move(at + 1, 1);
        break;
      case view_keys::kKeyLeft:
        if (overflows(true)) return refresh_if(view_command(Command::PanLeft));
        move(at - 1, -1);
        break;
      case view_keys::kKeyUp: return refresh_if(view_command(Command::PanUp));
      case view_keys::kKeyDown: return refresh_if(view_command(Command::PanDown));
      case ' ':
      case 'n': move(at + 1, 1); break;
      case dos::kKeyBackspace:
      case 'p': move(at - 1, -1); break;
      // A jump stops at the ends rather than wrap round.
      case view_keys::kKeyPageDown:
        if (at < last) move(std::min(last, at + page), 1);
        break;
      case view_keys::kKeyPageUp:
        if (at > 0) move(std::max(0L, at - page), -1);
        break;
      case view_keys::kKeyHome: move(0, 1); break;
      case view_keys::kKeyEnd: move(last, -1); break;
      case 'r': load(at_); break;
      case 'i':
        view_.info = !view_.info;
        view_.keys = false;
        return Step::Refresh;
      case '?': view_.keys = !view_.keys; return Step::Refresh;
      case '[': change_tone(kToneStep); return Step::Refresh;
      case ']': change_tone(-kToneStep); return Step::Refresh;
      case 'h':
        if (slideshow_ms_ < 0) return Step::Nothing;
        paused_ = !paused_;
        message_ = paused_ ? "slideshow paused (h goes on)" : "slideshow goes on";
        return Step::Refresh;
      case dos::kKeyTab:
        picture_view_ = !picture_view_;
        fresh_page_ = true;
        return Step::Refresh;
      case 'g':
        if (place_ == view_keys::Place::Terminal) return Step::Nothing;
        grid_ = true;
        grid_first_ = at_;
        return Step::Refresh;
      case view_keys::kKeyDel:
        if (list_.paths[at_] == "-") return Step::Nothing;
        ask("Move " + shown_name(list_.paths[at_]) + " to the trash?  y: yes   any other key: no");
        return Step::Refresh;
      case 'y': copy_path(); return Step::Refresh;
      case 'f':
        if (window_) window_->toggle_fullscreen();
        return window_ ? Step::Refresh : Step::Nothing;
      case '+':
        if (picture_view_) return refresh_if(view_command(Command::ZoomIn));
        if (window_) window_->set_zoom(window_->zoom() + 1);
        return Step::Refresh;
      case '-':
        if (picture_view_) return refresh_if(view_command(Command::ZoomOut));
        if (window_ && window_->zoom() > 1) window_->set_zoom(window_->zoom() - 1);
        return Step::Refresh;
      case '*': return refresh_if(view_command(Command::Actual));
      case '/': return refresh_if(view_command(Command::Fit));
      case '=':
        if (picture_view_) return refresh_if(view_command(Command::Fit));
        if (window_) window_->set_zoom(0);
        return Step::Refresh;
      case 'a':
        monitor_aspect_ = !monitor_aspect_;
        if (window_) window_->set_monitor_aspect(monitor_aspect_);
        return Step::Refresh;
      default: return Step::Nothing;
    }
    return Step::Redraw;
  }

  // --- the thumbnail grid

  std::string grid_title() const {
    return "thumbnails \xE2\x80\x94 " + std::to_string(at_ + 1) + " of " +
           std::to_string(list_.paths.size()) + " \xE2\x80\x94 " + shown_name(list_.paths[at_]);
  }

  const Thumbnail* thumbnail_of(size_t index) {
    GridThumbnail& cell = thumbnails_[index];
    if (cell.made) return cell.thumbnail.rgb.empty() ? nullptr : &cell.thumbnail;
    cell.made = true;
    PageKind kind;
    if (certainly_no_picture(list_.paths[index], &kind)) return nullptr;
    PageFile file;
    read_page(index, &file);
    if (file.kind == PageKind::Colours256) {
      uint8_t palette[256][3];
      palette_256_at_tone(file.picture_256, view_.tone, palette);
      make_thumbnail(file.picture_256.pixels, file.picture_256.width, file.picture_256.height,
                     palette, shows_lines_twice(file.picture_256.aspect),
                     view_screen::kGridThumbnail, &cell.thumbnail);
    } else if (file.has_picture_16) {
      make_thumbnail(file.picture_16, shows_lines_twice(file.header), view_screen::kGridThumbnail,
                     &cell.thumbnail);
    }
    return cell.thumbnail.rgb.empty() ? nullptr : &cell.thumbnail;
  }

  void show_grid() {
    int width = 0, height = 0, columns = 0, rows = 0;
    output_size(&width, &height);
    view_screen::grid_shape(width, height, &columns, &rows);
    const size_t cells = size_t(columns) * size_t(rows);
    // The rows shown follow the selection.
    size_t first = grid_first_ / size_t(columns) * size_t(columns);
    if (at_ < first) first = at_ / size_t(columns) * size_t(columns);
    if (at_ >= first + cells) first = (at_ / size_t(columns) - size_t(rows) + 1) * size_t(columns);
    grid_first_ = first;
    // Only the thumbnails in sight are kept.
    for (auto it = thumbnails_.begin(); it != thumbnails_.end();)
      it = it->first < first || it->first >= first + cells ? thumbnails_.erase(it) : std::next(it);
    grid_cells_.clear();
    for (size_t i = first; i < first + cells && i < list_.paths.size(); ++i) {
      view_screen::GridCell cell;
      if (const Thumbnail* t = thumbnail_of(i))
        cell.thumbnail = {t->rgb.data(), nullptr, t->width, t->height, 1};
      cell.selected = i == at_;
      grid_cells_.push_back(cell);
    }
    view_screen::show_grid(grid_cells_.data(), int(grid_cells_.size()));
  }

  Step handle_grid(int key) {
    int width = 0, height = 0, columns = 0, rows = 0;
    output_size(&width, &height);
    view_screen::grid_shape(width, height, &columns, &rows);
    const long count = long(list_.paths.size());
    long at = long(at_);
    switch (key) {
      case view_keys::kEndOfInput:
      case 'q': return Step::Quit;
      case dos::kKeyControlC: host::exit_interrupted();
      case dos::kKeyEnter:
      case 'g':
      case dos::kKeyEscape:
        grid_ = false;
        thumbnails_.clear();
        load(at_);
        return Step::Redraw;
      case view_keys::kKeyRight:
      case ' ':
      case 'n': at += 1; break;
      case view_keys::kKeyLeft:
      case dos::kKeyBackspace:
      case 'p': at -= 1; break;
      case view_keys::kKeyDown: at += columns; break;
      case view_keys::kKeyUp: at -= columns; break;
      case view_keys::kKeyPageDown: at += long(columns) * rows; break;
      case view_keys::kKeyPageUp: at -= long(columns) * rows; break;
      case view_keys::kKeyHome: at = 0; break;
      case view_keys::kKeyEnd: at = count - 1; break;
      case '?': view_.keys = !view_.keys; return Step::Refresh;
      case 'f':
        if (window_) window_->toggle_fullscreen();
        return Step::Refresh;
      case view_keys::kResized: return Step::Refresh;
      default: return Step::Nothing;
    }
    at_ = size_t(std::clamp(at, 0L, count - 1));
    return Step::Refresh;
  }

  ViewList list_;
  long slideshow_ms_;
  bool wrap_;
  bool picture_view_;
  view_keys::Place place_;
  const view_keys::WindowControls* window_ = nullptr;
  size_t at_ = 0;
  PageFile page_;
  bool fresh_page_ = true;
  PageFile stdin_page_;  // the picture read from standard input, once read
  PageView view_;
  view_screen::Picture picture_;
  uint8_t palette_[256][3] = {};
  bool monitor_aspect_ = false;
  bool input_ended_ = false;
  bool paused_ = false;
  bool question_ = false;
  std::string question_text_;
  std::string message_;  // one line shown with the next page, then gone
  bool grid_ = false;
  size_t grid_first_ = 0;
  std::map<size_t, GridThumbnail> thumbnails_;
  std::vector<view_screen::GridCell> grid_cells_;
};

}  // namespace

int command_view(int argc, char** argv) {
  Arguments args;
  std::string problem;
  if (!split_arguments(argc, argv, {"-s", "-n", "--tone", "--sort"},
                       {"-r", "--recursive", "--reverse", "--no-wrap", "--screen"}, &args,
                       &problem))
    return usage_error("%s", problem.c_str());
  ViewOptions options;
  if (int usage = read_view_options(args, &options)) return usage;
  ViewList list;
  build_list(args.operands, options, &list);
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
  // In the terminal a new size is drawn anew at once.
  if (view_keys::place() == view_keys::Place::Terminal) viewer_host::watch_terminal_size();
  const size_t start = list.start;
  const int status = Viewer(std::move(list), options).run(start);
  // The cursor and key line come back, as at the end of a mekto view.
  console::print(console::kShowModeClosing);
  if (!text_in_terminal) console::end_capture();
  presenter::shutdown();
  return status;
}
