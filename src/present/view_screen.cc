/*
 * Holds the one view state and turns it into RGB bytes. The show functions and set_overlay only
 * store what to show; compose draws it later, at the size it is given. No output size is kept, so
 * the zoom and pan calls must be given the size compose will use. Placement is worked out in one
 * place, for drawing and for the commands alike, and the commands compare it before and after to
 * report whether the view changed. While fit is set, the stored scale and centre are ignored; the
 * first zoom or pan replaces them with the fitted values.
 */
#include "present/view_screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pc98/font.h"

namespace view_screen {
namespace {

State current;

// The zoom steps, output pixels a picture pixel.
constexpr double kZoomSteps[] = {1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6, 1.0 / 4, 1.0 / 3, 1.0 / 2,
                                 2.0 / 3,  1,        1.5,     2,       3,       4,       6,
                                 8,        12,       16,      24,      32};
// Equal to the last of the steps. fit_scale stops here too: a 10 x 10 picture in 1280 x 800 shows
// at 32, not at 80.
constexpr double kMaxZoom = 32;
// A key's pan: an eighth of the output, at least 16 pixels.
constexpr int kPanFraction = 8;

int shown_width() { return current.picture.width; }
// Zoom and placement count rows after repetition: 200 lines shown twice are 400 high. A repeat
// below 1 counts as 1.
int shown_height() { return current.picture.height * std::max(1, current.picture.line_repeat); }

double effective_scale(int width, int height) {
  return current.fit ? fit_scale(current.picture, width, height) : current.scale;
}

// One axis: where the picture's first pixel lands.
int axis_start(int output, double size, double centre, double scale) {
  // A picture that fits ignores the centre and stands in the middle: 150 shown pixels in 200 start
  // at 25.
  if (size <= output) return int(std::floor((output - size) / 2));
  // Centre 500 at scale 1 in an output of 400 gives 200 - 500 = -300. Since size exceeds output
  // here, the lower bound of the clamp is below 0, and neither end of the picture can come inside
  // the output's edge.
  const double start = output / 2.0 - centre * scale;
  return int(std::floor(std::clamp(start, output - size, 0.0)));
}

// Leaves fit for a scale of its own, the picture where fit showed it.
void take_zoom(int width, int height) {
  if (!current.fit) return;
  // Read while fit is still set, since placement would otherwise use the old scale and centre.
  const Placement at = placement(width, height);
  current.fit = false;
  current.scale = at.scale;
  // The inverse of axis_start: the picture's point at the output's middle. A picture 200 wide,
  // fitted at 2 in 400, has left 0 and so centre 200 / 2 = 100.
  current.centre_x = (width / 2.0 - at.left) / at.scale;
  current.centre_y = (height / 2.0 - at.top) / at.scale;
}

// The centre kept inside the picture, so that a pan past an edge is not
// stored up.
void clamp_centre(int width, int height) {
  const double scale = current.scale;
  const double half_w = width / 2.0 / scale, half_h = height / 2.0 / scale;
  const double w = shown_width(), h = shown_height();
  // At scale 1 an output of 400 has half_w 200, so a picture 1000 wide keeps its centre from 200
  // to 800. The fitting case is taken out first: for a picture smaller than the output half_w
  // would exceed w - half_w, and std::clamp needs its bounds in order.
  current.centre_x = w * scale <= width ? w / 2 : std::clamp(current.centre_x, half_w, w - half_w);
  current.centre_y = h * scale <= height ? h / 2 : std::clamp(current.centre_y, half_h, h - half_h);
}

// Left and top are whole output pixels, so a pan of less than one may count as no change although
// the centre has kept the fraction.
bool same(const Placement& a, const Placement& b) {
  return a.scale == b.scale && a.left == b.left && a.top == b.top;
}

// Sets the zoom to `scale` with the picture's point under output (x, y)
// kept there.
bool zoom_to(double scale, double x, double y, int width, int height) {
  if (!current.picture.pixels) return false;
  take_zoom(width, height);
  const Placement before = placement(width, height);
  scale = std::clamp(scale, kZoomSteps[0], kMaxZoom);
  // The picture's point under (x, y), then the centre that puts it back there at the new scale.
  // From scale 2 to 3 about x = 101 in an output of 400, with left 0: px is 50.5 and the centre
  // 50.5 + 99 / 3 = 83.5. The new left is -51, and x = 101 still falls on picture column 50.
  const double px = (x - before.left) / before.scale, py = (y - before.top) / before.scale;
  current.scale = scale;
  current.centre_x = px + (width / 2.0 - x) / scale;
  current.centre_y = py + (height / 2.0 - y) / scale;
  // Near an edge, or where the picture fits, this takes precedence over keeping the point in
  // place.
  clamp_centre(width, height);
  return !same(before, placement(width, height));
}

// The scale need not be a step, as a fitted one often is not: from 0.8 it goes up to 1 or down to
// 2/3. The margin of a thousandth keeps a scale that differs from a step only by rounding from
// getting that same step back.
double next_step(double scale, int direction) {
  if (direction > 0) {
    for (double step : kZoomSteps)
      if (step > scale * 1.001) return step;
    return kMaxZoom;
  }
  for (int i = int(std::size(kZoomSteps)) - 1; i >= 0; --i)
    if (kZoomSteps[i] < scale / 1.001) return kZoomSteps[i];
  return kZoomSteps[0];
}

// UTF-8 to code points; a byte that starts no character stands for itself.
std::vector<uint32_t> code_points(const std::string& text) {
  std::vector<uint32_t> codes;
  for (size_t i = 0; i < text.size();) {
    const uint8_t lead = uint8_t(text[i]);
    int length = lead < 0x80         ? 1
                 : (lead >> 5) == 6  ? 2
                 : (lead >> 4) == 14 ? 3
                 : (lead >> 3) == 30 ? 4
                                     : 0;
    // A stray byte, or a character cut off by the end of the text, gives one code and moves on one
    // byte, so the loop ends and reads nothing past the text.
    if (length == 0 || i + size_t(length) > text.size()) {
      codes.push_back(lead);
      ++i;
      continue;
    }
    // The mask drops the length bits of the lead. For E2 80 94 the length is 3, 0x7F >> 3 is 0x0F
    // and leaves 2, and the two following bytes add six bits each: 0x2014.
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) code = code << 6 | (uint8_t(text[i + size_t(k)]) & 0x3F);
    codes.push_back(code);
    i += size_t(length);
  }
  return codes;
}

// Margin, padding and glyph height are in font pixels; draw_overlay multiplies them by its font
// scale.
constexpr int kOverlayMargin = 6;
constexpr int kOverlayPadding = 4;
constexpr int kGlyphHeight = 16;

// Used to measure a line before the box is drawn; a code without a glyph counts as 8 wide.
int glyph_width(uint32_t code) {
  int width = 8;
  if (!font::glyph(code, &width)) return 8;
  return width;
}

// `at` counts pixels, not bytes: a pixel is one byte with a palette and three without.
const uint8_t* pixel_colour(const Picture& picture, size_t at) {
  return picture.palette ? picture.palette[picture.pixels[at]] : picture.pixels + at * 3;
}

// Draws one output pixel a thumbnail pixel and repeats lines, with no resizing. Pixels outside the
// output are skipped, so left and top may be negative.
void scale_thumbnail_into(const Picture& thumbnail, uint8_t* rgb, int width, int height, int left,
                          int top) {
  const int repeat = std::max(1, thumbnail.line_repeat);
  for (int y = 0; y < thumbnail.height * repeat; ++y) {
    const int oy = top + y;
    if (oy < 0 || oy >= height) continue;
    for (int x = 0; x < thumbnail.width; ++x) {
      const int ox = left + x;
      if (ox < 0 || ox >= width) continue;
      std::memcpy(rgb + (size_t(oy) * size_t(width) + size_t(ox)) * 3,
                  pixel_colour(thumbnail, size_t(y / repeat) * size_t(thumbnail.width) + size_t(x)),
                  3);
    }
  }
}

void fill(uint8_t* rgb, int width, int height, int left, int top, int w, int h, uint8_t value) {
  for (int y = std::max(0, top); y < std::min(height, top + h); ++y)
    for (int x = std::max(0, left); x < std::min(width, left + w); ++x)
      std::memset(rgb + (size_t(y) * size_t(width) + size_t(x)) * 3, value, 3);
}

// Cells run row by row, and those past the last whole row are not drawn. An output of 640 x 400
// takes 4 columns and 2 rows of 136, with left (640 - 544) / 2 = 48, so cell 5 stands at (184,
// 136).
void compose_grid(int width, int height, uint8_t* rgb) {
  int columns = 0, rows = 0;
  grid_shape(width, height, &columns, &rows);
  const int left = (width - columns * kGridCell) / 2;
  for (int i = 0; i < current.cell_count && i < columns * rows; ++i) {
    const GridCell& cell = current.cells[i];
    const int x = left + (i % columns) * kGridCell, y = (i / columns) * kGridCell;
    // Drawn before the thumbnail, so that it shows around it, and before the test for pixels, so
    // that an empty cell can still be seen as selected.
    if (cell.selected) fill(rgb, width, height, x + 2, y + 2, kGridCell - 4, kGridCell - 4, 0x60);
    const Picture& t = cell.thumbnail;
    if (!t.pixels) continue;
    const int th = t.height * std::max(1, t.line_repeat);
    scale_thumbnail_into(t, rgb, width, height, x + (kGridCell - t.width) / 2,
                         y + (kGridCell - th) / 2);
  }
}

}  // namespace

State& state() { return current; }

void show_screen() {
  current.active = true;
  current.mode = Mode::Screen;
}

void show_picture(const Picture& picture, bool keep_zoom) {
  current.active = true;
  current.mode = Mode::Picture;
  current.picture = picture;
  // A kept centre is in shown picture pixels, so it marks the same place only in a picture of the
  // same size.
  if (!keep_zoom) current.fit = true;
}

void show_grid(const GridCell* cells, int count) {
  current.active = true;
  current.mode = Mode::Grid;
  current.cells = cells;
  current.cell_count = count;
}

// The show functions leave the overlay alone, so it stays through a change of view; an empty list
// removes it.
void set_overlay(std::vector<std::string> lines) { current.overlay = std::move(lines); }

double fit_scale(const Picture& picture, int width, int height) {
  const int h = picture.height * std::max(1, picture.line_repeat);
  // A scale of 1 for an empty picture or output keeps zero out of the divisions by scale
  // elsewhere.
  if (picture.width <= 0 || h <= 0 || width <= 0 || height <= 0) return 1;
  const double scale = std::min(double(width) / picture.width, double(height) / h);
  // 100 x 50 in 300 x 200 gives the smaller of 3 and 4; a ratio of 2.5 becomes 2. Below 1 the
  // ratio stays exact, as rounding down would give 0.
  return scale >= 1 ? std::min(std::floor(scale), kMaxZoom) : scale;
}

Placement placement(int width, int height) {
  const double scale = effective_scale(width, height);
  const double w = shown_width() * scale, h = shown_height() * scale;
  const double cx = current.fit ? shown_width() / 2.0 : current.centre_x;
  const double cy = current.fit ? shown_height() / 2.0 : current.centre_y;
  return {scale, axis_start(width, w, cx, scale), axis_start(height, h, cy, scale)};
}

bool overflows(bool horizontal, int width, int height) {
  const double scale = effective_scale(width, height);
  return horizontal ? shown_width() * scale > width : shown_height() * scale > height;
}

bool command(Command command, int width, int height) {
  if (!current.picture.pixels) return false;
  const Placement before = placement(width, height);
  // In output pixels, so a key moves the view equally far at any zoom: 160 across for a width of
  // 1280.
  const int step_x = std::max(16, width / kPanFraction),
            step_y = std::max(16, height / kPanFraction);
  switch (command) {
    case Command::ZoomIn:
      return zoom_to(next_step(before.scale, 1), width / 2.0, height / 2.0, width, height);
    case Command::ZoomOut:
      return zoom_to(next_step(before.scale, -1), width / 2.0, height / 2.0, width, height);
    case Command::Actual: return zoom_to(1, width / 2.0, height / 2.0, width, height);
    case Command::Fit: current.fit = true; return !same(before, placement(width, height));
    // Panning left uncovers what lies to the left, so the picture itself moves right.
    case Command::PanLeft: return pan_by(step_x, 0, width, height);
    case Command::PanRight: return pan_by(-step_x, 0, width, height);
    case Command::PanUp: return pan_by(0, step_y, width, height);
    case Command::PanDown: return pan_by(0, -step_y, width, height);
  }
  return false;
}

bool zoom_at(int steps, int x, int y, int width, int height) {
  if (!current.picture.pixels || steps == 0) return false;
  double scale = placement(width, height).scale;
  // The steps are walked first and applied in one zoom, so the point is held once: two steps in
  // from 2 pass 3 and end at 4.
  for (int i = 0; i < std::abs(steps); ++i) scale = next_step(scale, steps > 0 ? 1 : -1);
  return zoom_to(scale, x, y, width, height);
}

bool pan_by(double dx, double dy, int width, int height) {
  if (!current.picture.pixels) return false;
  const Placement before = placement(width, height);
  // Must come before the divisions below, since current.scale is not the scale shown while fit is
  // set.
  take_zoom(width, height);
  // The centre moves against the drag: 30 output pixels to the right at scale 3 take 10 off
  // centre_x.
  current.centre_x -= dx / current.scale;
  current.centre_y -= dy / current.scale;
  clamp_centre(width, height);
  return !same(before, placement(width, height));
}

void grid_shape(int width, int height, int* columns, int* rows) {
  *columns = std::max(1, width / kGridCell);
  *rows = std::max(1, height / kGridCell);
}

void compose(int width, int height, uint8_t* rgb) {
  std::memset(rgb, 0, size_t(width) * size_t(height) * 3);
  // In Screen mode, or without pixels, neither branch runs and the output stays black under the
  // overlay.
  if (current.mode == Mode::Grid) {
    compose_grid(width, height, rgb);
  } else if (current.mode == Mode::Picture && current.picture.pixels) {
    const Placement at = placement(width, height);
    const Picture& p = current.picture;
    const int repeat = std::max(1, p.line_repeat);
    // Each output column and row takes the picture pixel under its left or
    // top edge: nearest, so that pixels stay sharp at any zoom.
    std::vector<int> columns(size_t(width), -1);
    for (int x = 0; x < width; ++x) {
      // Floor, not truncation: with left 25 and scale 3, x = 24 gives -1 and stays black, where
      // truncation would give 0 and smear the first column outwards.
      const long source = long(std::floor((x - at.left) / at.scale));
      if (source >= 0 && source < p.width) columns[size_t(x)] = int(source);
    }
    for (int y = 0; y < height; ++y) {
      const long shown_row = long(std::floor((y - at.top) / at.scale));
      if (shown_row < 0 || shown_row >= long(p.height) * repeat) continue;
      const size_t row = size_t(shown_row / repeat) * size_t(p.width);
      uint8_t* out = rgb + size_t(y) * size_t(width) * 3;
      if (p.palette) {
        const uint8_t* source = p.pixels + row;
        for (int x = 0; x < width; ++x) {
          const int column = columns[size_t(x)];
          if (column >= 0) std::memcpy(out + size_t(x) * 3, p.palette[source[column]], 3);
        }
      } else {
        const uint8_t* source = p.pixels + row * 3;
        for (int x = 0; x < width; ++x) {
          const int column = columns[size_t(x)];
          if (column >= 0) std::memcpy(out + size_t(x) * 3, source + size_t(column) * 3, 3);
        }
      }
    }
  }
  // 1280 x 800 gives 2; anything under 640 x 400 still gets 1.
  const int font_scale = std::max(1, std::min(width / 640, height / 400));
  draw_overlay(rgb, width, height, font_scale);
}

void draw_overlay(uint8_t* rgb, int width, int height, int font_scale) {
  if (current.overlay.empty()) return;
  const int line_height = (kGlyphHeight + 2) * font_scale;
  std::vector<std::vector<uint32_t>> lines;
  int widest = 0;
  for (const std::string& line : current.overlay) {
    lines.push_back(code_points(line));
    int w = 0;
    for (uint32_t code : lines.back()) w += glyph_width(code);
    widest = std::max(widest, w * font_scale);
  }
  const int margin = kOverlayMargin * font_scale, padding = kOverlayPadding * font_scale;
  const int box_right = std::min(width, margin + widest + 2 * padding);
  const int box_bottom = std::min(height, margin + int(lines.size()) * line_height + 2 * padding);
  // The box darkens what lies under it to a quarter, so that white text
  // reads over any picture.
  for (int y = margin; y < box_bottom; ++y)
    for (int x = margin; x < box_right; ++x)
      for (int c = 0; c < 3; ++c) {
        uint8_t& value = rgb[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)];
        value = uint8_t(value >> 2);
      }
  // Each line has two spare rows of font pixels; this puts one of them above the glyphs.
  int y0 = margin + padding + font_scale;
  for (const std::vector<uint32_t>& line : lines) {
    int x0 = margin + padding;
    for (uint32_t code : line) {
      int glyph_w = 8;
      const uint8_t* glyph = font::glyph(code, &glyph_w);
      // A code the font lacks shows as a question mark; if that is missing too, only its width is
      // left blank.
      if (!glyph) glyph = font::glyph('?', &glyph_w);
      if (glyph) {
        for (int gy = 0; gy < kGlyphHeight; ++gy)
          for (int gx = 0; gx < glyph_w; ++gx) {
            // A glyph row is two bytes, leftmost pixel in the high bit: gx = 9 tests 0x40 in the
            // second byte.
            if (!(glyph[gy * 2 + gx / 8] & (0x80 >> (gx % 8)))) continue;
            for (int sy = 0; sy < font_scale; ++sy)
              for (int sx = 0; sx < font_scale; ++sx) {
                // The box was already cut to the output, so clipping text to the box also keeps
                // writes inside `rgb`.
                const int x = x0 + gx * font_scale + sx, y = y0 + gy * font_scale + sy;
                if (x < box_right && y < box_bottom)
                  std::memset(rgb + (size_t(y) * size_t(width) + size_t(x)) * 3, 0xFF, 3);
              }
          }
      }
      x0 += glyph_w * font_scale;
    }
    y0 += line_height;
  }
}

}  // namespace view_screen
