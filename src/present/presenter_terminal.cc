// The terminal presenter: the displayed page drawn into the terminal by
// libchafa, with kitty, iTerm2 or sixel graphics when the terminal has
// them, else with coloured block characters. The picture takes the top of
// the terminal; the program's text scrolls in a region of its own below it.
// MEKTO_TERMINAL=kitty|sixel|symbols overrides the method detected (auto,
// the default, keeps it), MEKTO_TERMINAL_SIZE=COLSxROWS the terminal's size.
#include <chafa.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos/console.h"
#include "host/os.h"
#include "host/viewer_host.h"
#include "pc98/machine.h"
#include "present/view_screen.h"
#include "presenter_backends.h"

namespace presenter {
namespace {

constexpr int kWidth = pc98::kScreenWidth;
constexpr int kHeight = pc98::kScreenHeight;
// How long a terminal may take to answer a query: local terminals answer
// within a few milliseconds, and one that never answers costs no more.
constexpr int kAnswerMs = 150;

ChafaTermInfo* term_info = nullptr;
ChafaPixelMode pixel_mode = CHAFA_PIXEL_MODE_SYMBOLS;
ChafaCanvasMode canvas_mode = CHAFA_CANVAS_MODE_TRUECOLOR;
bool started = false;

// The layout in force: terminal size and the rows the picture takes.
int layout_columns = 0;
int layout_rows = 0;
int picture_rows = 0;
int cell_width = 0;
int cell_height = 0;

// MEKTO_TERMINAL_SIZE, when given.
int fixed_columns = 0;
int fixed_rows = 0;

bool drawn = false;
uint32_t drawn_changes = 0;
uint8_t frame[kWidth * kHeight * 3];

void write_all(const char* data, size_t length) {
  while (length > 0) {
    const int64_t n = host::os.write(host::kStandardOutput, data, length);
    if (n == -EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= size_t(n);
  }
}

void write_text(const char* text) { write_all(text, std::strlen(text)); }

void write_format(const char* format, int a, int b) {
  char sequence[32];
  int n = std::snprintf(sequence, sizeof sequence, format, a, b);
  if (n > 0) write_all(sequence, size_t(n));
}

// The rows below the picture scroll on their own, and with origin mode on
// the console's "home" is the top of that region.
void set_text_region() {
  write_format("\x1b[%d;%dr", picture_rows + 1, layout_rows);
  write_text("\x1b[?6h");
}

void measure(int* columns, int* rows, int* width, int* height) {
  host::TerminalSize size;
  if (!host::os.terminal_size(host::kStandardOutput, &size) || size.columns == 0 ||
      size.rows == 0) {
    size.columns = 80;
    size.rows = 24;
  }
  if (fixed_columns > 0) {
    // A cell size measured for another grid would not fit this one.
    if (size.columns != fixed_columns || size.rows != fixed_rows)
      size.width_pixels = size.height_pixels = 0;
    size.columns = fixed_columns;
    size.rows = fixed_rows;
  }
  *columns = size.columns;
  *rows = size.rows;
  if (size.width_pixels > 0 && size.height_pixels > 0) {
    *width = size.width_pixels / size.columns;
    *height = size.height_pixels / size.rows;
  }
  if (*width <= 0 || *height <= 0) {
    *width = 10;  // the usual cell of a terminal font, twice as high as wide
    *height = 20;
  }
}

// Follows the terminal's size: a new size gives a new split.
void update_layout() {
  int columns, rows, width = 0, height = 0;
  measure(&columns, &rows, &width, &height);
  if (columns == layout_columns && rows == layout_rows && picture_rows > 0) return;
  // A new size: what was drawn for the old one goes.
  if (layout_columns > 0) write_text("\x1b[?6l\x1b[r\x1b[H\x1b[2J");
  layout_columns = columns;
  layout_rows = rows;
  cell_width = width;
  cell_height = height;
  const int text_rows = rows >= 12 ? 4 : rows >= 4 ? 2 : 0;
  picture_rows = rows - text_rows;
  if (text_rows > 0) set_text_region();
}

// The picture to draw: the machine's screen, or a viewer's picture alone
// with its lines repeated as it shows them.
std::vector<uint8_t> picture_pixels;
const uint8_t* source_pixels(int* width, int* height) {
  const view_screen::State& view = view_screen::state();
  if (view.active && view.mode == view_screen::Mode::Picture && view.picture.pixels &&
      view.picture.width > 0 && view.picture.height > 0) {
    const view_screen::Picture& p = view.picture;
    const int repeat = std::max(1, p.line_repeat);
    *width = p.width;
    *height = p.height * repeat;
    const size_t row = size_t(p.width) * 3;
    picture_pixels.resize(row * size_t(*height));
    for (int y = 0; y < *height; ++y) {
      uint8_t* out = picture_pixels.data() + size_t(y) * row;
      const size_t first = size_t(y / repeat) * size_t(p.width);
      if (!p.palette) {
        std::memcpy(out, p.pixels + first * 3, row);
        continue;
      }
      for (int x = 0; x < p.width; ++x)
        std::memcpy(out + size_t(x) * 3, p.palette[p.pixels[first + size_t(x)]], 3);
    }
    return picture_pixels.data();
  }
  pc98::render_rgb(frame);
  *width = kWidth;
  *height = kHeight;
  return frame;
}

// The UTF-8 text cut to `columns` cells (wide characters take two).
std::string cut_to_columns(const std::string& text, int columns) {
  int used = 0;
  size_t at = 0;
  while (at < text.size()) {
    const uint8_t lead = uint8_t(text[at]);
    const size_t length = lead < 0x80    ? 1
                          : lead >= 0xF0 ? 4
                          : lead >= 0xE0 ? 3
                          : lead >= 0xC0 ? 2
                                         : 1;
    const int width = lead >= 0xE0 ? 2 : 1;  // CJK and the like, where the text has them
    if (used + width > columns) break;
    used += width;
    at += length;
  }
  return text.substr(0, std::min(at, text.size()));
}

// A viewer's lines over the top of the picture, each on its own row,
// white on black so that they read over any picture.
void draw_overlay() {
  const view_screen::State& view = view_screen::state();
  if (!view.active) return;
  int row = 1;
  for (const std::string& line : view.overlay) {
    if (row > picture_rows) break;
    write_format("\x1b[%d;%dH", row++, 1);
    write_text("\x1b[0;37;40m ");
    const std::string shown = cut_to_columns(line, layout_columns - 2);
    write_all(shown.data(), shown.size());
    write_text(" \x1b[0m");
  }
}

void draw() {
  update_layout();
  int source_width = 0, source_height = 0;
  const uint8_t* source = source_pixels(&source_width, &source_height);
  gint canvas_columns = layout_columns;
  gint canvas_rows = picture_rows;
  chafa_calc_canvas_geometry(source_width, source_height, &canvas_columns, &canvas_rows,
                             float(cell_width) / float(cell_height), TRUE, FALSE);
  if (canvas_columns < 1 || canvas_rows < 1) return;

  ChafaSymbolMap* symbols = chafa_symbol_map_new();
  chafa_symbol_map_add_by_tags(symbols,
                               ChafaSymbolTags(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
  ChafaCanvasConfig* config = chafa_canvas_config_new();
  chafa_canvas_config_set_geometry(config, canvas_columns, canvas_rows);
  chafa_canvas_config_set_cell_geometry(config, cell_width, cell_height);
  chafa_canvas_config_set_pixel_mode(config, pixel_mode);
  chafa_canvas_config_set_canvas_mode(config, canvas_mode);
  chafa_canvas_config_set_symbol_map(config, symbols);
  ChafaCanvas* canvas = chafa_canvas_new(config);

  chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGB8, source, source_width, source_height,
                               source_width * 3);
  GString* picture = chafa_canvas_print(canvas, term_info);

  // The console's text goes out first, so that it and the picture keep
  // their order; the cursor and origin mode come back afterwards.
  console::flush();
  write_text(
      "\x1b"
      "7\x1b[?6l");
  if (pixel_mode == CHAFA_PIXEL_MODE_KITTY) write_text("\x1b_Ga=d\x1b\\");
  if (pixel_mode == CHAFA_PIXEL_MODE_SYMBOLS) {
    // Each row at its own place: line feeds would scroll under some modes.
    int row = 1;
    const char* line = picture->str;
    while (*line && row <= canvas_rows) {
      const char* end = std::strchr(line, '\n');
      size_t length = end ? size_t(end - line) : std::strlen(line);
      write_format("\x1b[%d;%dH", row, 1);
      write_all(line, length);
      write_text("\x1b[0m\x1b[K");
      ++row;
      line = end ? end + 1 : line + length;
    }
  } else {
    write_text("\x1b[H");
    write_all(picture->str, picture->len);
    write_text("\x1b[0m");
  }
  draw_overlay();
  write_text(
      "\x1b"
      "8");

  g_string_free(picture, TRUE);
  chafa_canvas_unref(canvas);
  chafa_canvas_config_unref(config);
  chafa_symbol_map_unref(symbols);
  drawn = true;
  drawn_changes = pc98::machine.changes;
}

// The best way of drawing that the terminal reports.
void choose_modes() {
  if (chafa_term_info_have_seq(term_info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1)) {
    pixel_mode = CHAFA_PIXEL_MODE_KITTY;
  } else if (chafa_term_info_have_seq(term_info, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE)) {
    pixel_mode = CHAFA_PIXEL_MODE_ITERM2;
  } else if (chafa_term_info_have_seq(term_info, CHAFA_TERM_SEQ_BEGIN_SIXELS)) {
    pixel_mode = CHAFA_PIXEL_MODE_SIXELS;
  } else {
    pixel_mode = CHAFA_PIXEL_MODE_SYMBOLS;
  }
  if (chafa_term_info_have_seq(term_info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT)) {
    canvas_mode = CHAFA_CANVAS_MODE_TRUECOLOR;
  } else if (chafa_term_info_have_seq(term_info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256)) {
    canvas_mode = CHAFA_CANVAS_MODE_INDEXED_240;
  } else if (chafa_term_info_have_seq(term_info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_16)) {
    canvas_mode = CHAFA_CANVAS_MODE_INDEXED_16;
  } else {
    canvas_mode = CHAFA_CANVAS_MODE_FGBG_BGFG;
  }
}

// MEKTO_TERMINAL and MEKTO_TERMINAL_SIZE; false, with a message, for a
// value that means nothing. `*method_fixed` tells whether `*method` was set.
bool read_settings(bool* method_fixed, ChafaPixelMode* method) {
  *method_fixed = false;
  fixed_columns = fixed_rows = 0;
  if (const char* name = std::getenv("MEKTO_TERMINAL"); name && *name) {
    *method_fixed = true;
    if (std::strcmp(name, "kitty") == 0) {
      *method = CHAFA_PIXEL_MODE_KITTY;
    } else if (std::strcmp(name, "sixel") == 0) {
      *method = CHAFA_PIXEL_MODE_SIXELS;
    } else if (std::strcmp(name, "symbols") == 0) {
      *method = CHAFA_PIXEL_MODE_SYMBOLS;
    } else if (std::strcmp(name, "auto") == 0) {
      *method_fixed = false;
    } else {
      std::fprintf(stderr, "MEKTO_TERMINAL=%s: use auto, kitty, sixel or symbols\n", name);
      return false;
    }
  }
  if (const char* size = std::getenv("MEKTO_TERMINAL_SIZE"); size && *size) {
    int columns = 0, rows = 0;
    char rest = 0;
    if (std::sscanf(size, "%dx%d%c", &columns, &rows, &rest) != 2 || columns < 1 ||
        columns > 1000 || rows < 1 || rows > 1000) {
      std::fprintf(stderr, "MEKTO_TERMINAL_SIZE=%s: use COLUMNSxROWS, such as 80x24\n", size);
      return false;
    }
    fixed_columns = columns;
    fixed_rows = rows;
  }
  return true;
}

// The sequence that starts a picture drawn with `method`; 0 for blocks.
ChafaTermSeq picture_sequence(ChafaPixelMode method) {
  if (method == CHAFA_PIXEL_MODE_KITTY) return CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1;
  if (method == CHAFA_PIXEL_MODE_SIXELS) return CHAFA_TERM_SEQ_BEGIN_SIXELS;
  return ChafaTermSeq(0);
}

// MEKTO_TERMINAL asks for a method whatever the terminal database says of
// this terminal (an xterm started with -ti vt340 draws sixels under
// TERM=xterm): the sequences it lacks come from chafa's full set. Colours
// are then sent whole, as the method carries them itself.
bool force_method(ChafaPixelMode method) {
  pixel_mode = method;
  const ChafaTermSeq needed = picture_sequence(method);
  if (!needed) return true;
  if (!chafa_term_info_have_seq(term_info, needed)) {
    ChafaTermInfo* fallback = chafa_term_db_get_fallback_info(chafa_term_db_get_default());
    chafa_term_info_supplement(term_info, fallback);
    chafa_term_info_unref(fallback);
  }
  if (!chafa_term_info_have_seq(term_info, needed)) {
    std::fprintf(stderr, "MEKTO_TERMINAL=%s: this build's chafa cannot write that method\n",
                 method == CHAFA_PIXEL_MODE_KITTY ? "kitty" : "sixel");
    return false;
  }
  canvas_mode = CHAFA_CANVAS_MODE_TRUECOLOR;
  return true;
}

bool start() {
  bool method_fixed = false;
  ChafaPixelMode method = CHAFA_PIXEL_MODE_SYMBOLS;
  if (!read_settings(&method_fixed, &method)) return false;
  gchar** environment = g_get_environ();
  term_info = chafa_term_db_detect(chafa_term_db_get_default(), environment);
  g_strfreev(environment);
  if (!term_info) {
    std::fprintf(stderr, "MEKTO_SCREEN=terminal: the terminal is not known\n");
    return false;
  }
  choose_modes();
  // A terminal that the database knows no graphics of may still draw
  // sixels: its answer to the device-attributes query says so (4 among
  // them). A method set by MEKTO_TERMINAL stands whatever it answers.
  if (!method_fixed && pixel_mode == CHAFA_PIXEL_MODE_SYMBOLS &&
      viewer_host::attributes_have_sixel(viewer_host::ask_terminal("\x1b[c", 'c', kAnswerMs))) {
    method_fixed = true;
    method = CHAFA_PIXEL_MODE_SIXELS;
  }
  if (method_fixed && !force_method(method)) {
    chafa_term_info_unref(term_info);
    term_info = nullptr;
    return false;
  }
  started = true;
  layout_columns = layout_rows = picture_rows = 0;
  drawn = false;
  console::flush();
  update_layout();
  return true;
}

// Whole screen scrolls again, origin mode off, the cursor at the bottom
// on a fresh line; the picture stays where it was drawn.
void stop() {
  if (!started) return;
  started = false;
  console::flush();
  write_text("\x1b[0m\x1b[?6l\x1b[r");
  write_format("\x1b[%d;%dH\r\n", layout_rows, 1);
  chafa_term_info_unref(term_info);
  term_info = nullptr;
}

void refresh() {
  if (started && drawn && pc98::machine.changes != drawn_changes) draw();
}

// Drawn at every wait: a clear of the text screen wipes the picture too.
void key_wait() {
  if (started) draw();
}

int read_key() { return -1; }

bool settings_ok() {
  bool method_fixed = false;
  ChafaPixelMode method = CHAFA_PIXEL_MODE_SYMBOLS;
  return read_settings(&method_fixed, &method);
}

const Backend terminal_presenter = {"terminal", start,    stop,    refresh,
                                    key_wait,   read_key, nullptr, settings_ok};

}  // namespace

const Backend* terminal_backend() { return &terminal_presenter; }

}  // namespace presenter
