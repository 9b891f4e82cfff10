// What a collection viewer (pitool view) shows, whichever presenter shows
// it: the machine's screen (the screen view, as mekto /D shows a picture),
// the picture alone fitted, zoomed and panned (the picture view), or a grid
// of thumbnails; and lines of its own text laid over any of them on a dark
// box. The presenters compose it at their own size: the window at its
// size, png: frames at 640 x 400, the terminal through chafa.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace view_screen {

// A picture by its own pixels, `width` x `height`, each line shown
// `line_repeat` times (2 for a 200-line picture): colour numbers into a
// palette of 256 RGB entries, or RGB itself where `palette` is nullptr.
struct Picture {
  const uint8_t* pixels = nullptr;
  const uint8_t (*palette)[3] = nullptr;
  int width = 0;
  int height = 0;
  int line_repeat = 1;
};

enum class Mode : uint8_t { Screen, Picture, Grid };

// A cell of the grid: a thumbnail (at most kGridThumbnail pixels on its
// longer side), empty for a file that shows none.
constexpr int kGridThumbnail = 120;
constexpr int kGridCell = kGridThumbnail + 16;
struct GridCell {
  Picture thumbnail;
  bool selected = false;
};

// The state shown next. The pointers stay the caller's and must live until
// the next change.
struct State {
  bool active = false;  // a viewer shows through it (png: frames are then the viewer's)
  Mode mode = Mode::Screen;
  Picture picture;
  const GridCell* cells = nullptr;
  int cell_count = 0;
  std::vector<std::string> overlay;  // UTF-8 lines, on a dark box at the top left
  // The picture view's zoom: fit to the output, or `scale` output pixels a
  // picture pixel with the picture's point (centre_x, centre_y), in shown
  // pixels, at the output's centre.
  bool fit = true;
  double scale = 1;
  double centre_x = 0;
  double centre_y = 0;
};
State& state();

// The screen view: the machine's screen as it stands.
void show_screen();
// The picture view of `picture`, fitted to the output again unless
// `keep_zoom` (the same picture drawn again, at another tone).
void show_picture(const Picture& picture, bool keep_zoom);
void show_grid(const GridCell* cells, int count);
void set_overlay(std::vector<std::string> lines);

// The picture view's keys and mouse, for an output of width x height.
enum class Command : uint8_t { ZoomIn, ZoomOut, Fit, Actual, PanLeft, PanRight, PanUp, PanDown };
// False when it changes nothing (a pan where the picture fits, a zoom at
// its limit).
bool command(Command command, int width, int height);
// Zooms in (steps > 0) or out about the output point (x, y), as the mouse
// wheel asks.
bool zoom_at(int steps, int x, int y, int width, int height);
// Moves the picture by (dx, dy) output pixels, as a drag does.
bool pan_by(double dx, double dy, int width, int height);
// Whether the picture overflows the output across (horizontal) or down.
bool overflows(bool horizontal, int width, int height);

// Where the picture stands in an output of width x height: its top left
// corner and the output pixels a picture pixel takes (the lines repeated
// counted in the picture's height).
struct Placement {
  double scale;
  int left;
  int top;
};
Placement placement(int width, int height);
// The scale at which the picture fits: by whole factors when it is smaller
// than the output, so that its pixels stay square and sharp, scaled down
// when it is larger.
double fit_scale(const Picture& picture, int width, int height);

// The picture view or the grid, composed into `rgb` (width x height x 3),
// overlay included.
void compose(int width, int height, uint8_t* rgb);
// The overlay alone, drawn over `rgb` (width x height x 3), its glyphs
// `font_scale` output pixels a font pixel.
void draw_overlay(uint8_t* rgb, int width, int height, int font_scale);
// The grid's columns and rows in an output of width x height.
void grid_shape(int width, int height, int* columns, int* rows);

}  // namespace view_screen
