// The bundled sample pictures, drawn procedurally so that the repository
// holds their recipe as well as their bytes: a dithered sunset, flat-colour
// shapes, a text screen, a 200-line night skyline and an emblem with a
// position record and a transparent colour.
#include <cctype>
#include <cmath>
#include <cstring>

#include "pitool/samples.h"

namespace {

// A picture being drawn: one palette index per pixel, row after row from the top. The draw
// functions paint back to front, later shapes covering earlier ones, and hand the result over with
// take_canvas.
struct Canvas {
  int width;
  int height;
  std::vector<uint8_t> pixels;

  Canvas(int w, int h, uint8_t background)
      : width(w), height(h), pixels(size_t(w) * h, background) {}
  void set(int x, int y, uint8_t c) {
    // Pixels off the canvas are dropped. The shapes rely on this: skyline buildings start left of
    // the edge and run past the right one.
    if (x >= 0 && y >= 0 && x < width && y < height) pixels[size_t(y) * width + x] = c;
  }
  uint8_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
  void rect(int x0, int y0, int x1, int y1, uint8_t c) {  // x1, y1 exclusive
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) set(x, y, c);
  }
  void disc(double cx, double cy, double r, uint8_t c) {
    // The box is one pixel wider on each side because int() cuts off fractions. A pixel belongs to
    // the disc when its centre does: at cx 320 and r 112, x runs from 208 to 431, an even 224
    // pixels.
    for (int y = int(cy - r) - 1; y <= int(cy + r) + 1; ++y)
      for (int x = int(cx - r) - 1; x <= int(cx + r) + 1; ++x)
        if ((x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy) <= r * r)
          set(x, y, c);
  }
};

// 4 x 4 ordered dithering: a level between two colours becomes a pattern.
constexpr uint8_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Colour for `level` (0 .. ramp_size - 1, fractional) on a ramp of colours.
uint8_t dithered(const uint8_t* ramp, int ramp_size, double level, int x, int y) {
  if (level <= 0) return ramp[0];
  // Also keeps ramp[step + 1] below inside the ramp, as step is then at most ramp_size - 2.
  if (level >= ramp_size - 1) return ramp[ramp_size - 1];
  int step = int(level);
  double fraction = level - step;
  // The fraction decides how many of the 16 cells take the next colour. At level 2.5 it gives 8,
  // which exceeds thresholds 0.5 to 7.5, so 8 cells get ramp[3] and the other 8 ramp[2]. The cell
  // depends on x and y alone, so areas dithered separately with the same levels join without a
  // seam.
  return fraction * 16 > kBayer[y & 3][x & 3] + 0.5 ? ramp[step + 1] : ramp[step];
}

// A fixed mixing of position and seed in wrapping 32-bit arithmetic, used in place of a random
// generator so that a sample comes out the same on each run. Different seeds give unrelated
// patterns for the same pixel.
uint32_t hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  // The shifts bring high bits down into the low ones, which the callers' remainders such as % 900
  // depend on.
  return h ^ (h >> 15);
}

// Taking the array by reference keeps its full size: sizeof palette is 48 bytes here, where a
// pointer parameter would give the size of a pointer. Components run from 0 to 15.
void set_palette(PiPicture* picture, const uint8_t (&palette)[16][3]) {
  std::memcpy(picture->palette, palette, sizeof palette);
}

// Moves the pixels by swapping, without a copy, so the canvas holds the picture's former pixels
// afterwards. It has to come after the last drawing on the canvas.
void take_canvas(PiPicture* picture, Canvas& canvas) {
  picture->width = uint16_t(canvas.width);
  picture->height = uint16_t(canvas.height);
  picture->pixels.swap(canvas.pixels);
}

// A 5 x 7 font: each glyph is seven rows of five bits, the leftmost pixel
// in bit 4.
struct Glyph {
  char c;
  uint8_t rows[7];
};
// Capitals, digits, some marks and a single small letter, x, which serves "640 x 400" and the
// window's close box. A new text with other characters needs glyphs here, or they stay blank.
constexpr Glyph kFont[] = {
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'B', {30, 17, 17, 30, 17, 17, 30}},
    {'C', {14, 17, 16, 16, 16, 17, 14}}, {'D', {30, 17, 17, 17, 17, 17, 30}},
    {'E', {31, 16, 16, 30, 16, 16, 31}}, {'F', {31, 16, 16, 30, 16, 16, 16}},
    {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}},
    {'I', {14, 4, 4, 4, 4, 4, 14}},      {'J', {7, 2, 2, 2, 2, 18, 12}},
    {'K', {17, 18, 20, 24, 20, 18, 17}}, {'L', {16, 16, 16, 16, 16, 16, 31}},
    {'M', {17, 27, 21, 21, 17, 17, 17}}, {'N', {17, 17, 25, 21, 19, 17, 17}},
    {'O', {14, 17, 17, 17, 17, 17, 14}}, {'P', {30, 17, 17, 30, 16, 16, 16}},
    {'Q', {14, 17, 17, 17, 21, 18, 13}}, {'R', {30, 17, 17, 30, 20, 18, 17}},
    {'S', {15, 16, 16, 14, 1, 1, 30}},   {'T', {31, 4, 4, 4, 4, 4, 4}},
    {'U', {17, 17, 17, 17, 17, 17, 14}}, {'V', {17, 17, 17, 17, 17, 10, 4}},
    {'W', {17, 17, 17, 21, 21, 21, 10}}, {'X', {17, 17, 10, 4, 10, 17, 17}},
    {'Y', {17, 17, 10, 4, 4, 4, 4}},     {'Z', {31, 1, 2, 4, 8, 16, 31}},
    {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},
    {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {31, 2, 4, 2, 1, 17, 14}},
    {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},
    {'6', {6, 8, 16, 30, 17, 17, 14}},   {'7', {31, 1, 2, 4, 8, 8, 8}},
    {'8', {14, 17, 17, 14, 17, 17, 14}}, {'9', {14, 17, 17, 15, 1, 2, 12}},
    {'.', {0, 0, 0, 0, 0, 12, 12}},      {',', {0, 0, 0, 0, 12, 4, 8}},
    {':', {0, 12, 12, 0, 12, 12, 0}},    {'-', {0, 0, 0, 31, 0, 0, 0}},
    {'!', {4, 4, 4, 4, 4, 0, 4}},        {'\'', {12, 4, 8, 0, 0, 0, 0}},
    {'(', {2, 4, 8, 8, 8, 4, 2}},        {')', {8, 4, 2, 2, 2, 4, 8}},
    {'/', {0, 1, 2, 4, 8, 16, 0}},       {'x', {0, 0, 17, 10, 4, 10, 17}},
};

const Glyph* find_glyph(char c) {
  for (const Glyph& g : kFont)
    if (g.c == c) return &g;
  return nullptr;
}

// Text in cells of (6 * sx) x (8 * sy) pixels; returns the x after it.
int draw_text(Canvas& canvas, int x, int y, const char* text, uint8_t colour, int sx = 1,
              int sy = 2) {
  // The step is in the loop's head, so a character without a glyph, such as the space, still takes
  // up its cell. "AB" at x 46 with sx 2 puts A at 46 and B at 58, and returns 70.
  for (; *text; ++text, x += 6 * sx) {
    const Glyph* g = find_glyph(*text);
    if (!g) continue;
    // Each font pixel becomes a block of sx by sy. In 'L' the first row is 16, only bit 4, so just
    // column 0 is filled. With the default sy of 2 a glyph is 14 pixels high in a cell of 16.
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (g->rows[row] >> (4 - col) & 1)
          canvas.rect(x + col * sx, y + row * sy, x + (col + 1) * sx, y + (row + 1) * sy, colour);
  }
  return x;
}

// A sunset over mountains and water: gradients with ordered dithering.
void draw_sunset(PiPicture* picture) {
  static const uint8_t palette[16][3] = {{0, 0, 0},   {1, 1, 4},    {3, 1, 6},    {6, 2, 7},
                                         {10, 3, 7},  {13, 5, 6},   {15, 8, 4},   {15, 11, 3},
                                         {15, 14, 6}, {15, 15, 11}, {5, 2, 6},    {2, 1, 3},
                                         {1, 2, 5},   {3, 5, 9},    {15, 15, 15}, {9, 4, 8}};
  set_palette(picture, palette);
  const int w = 640, h = 400, horizon = 262;
  Canvas canvas(w, h, 0);
  const uint8_t sky[] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int y = 0; y < horizon; ++y)
    for (int x = 0; x < w; ++x) {
      // The exponent above 1 holds the dark colours longer at the top. Halfway down, at y 131, t
      // is about 0.39 and the level about 2.82, so 13 of 16 cells take colour 4 and the rest
      // colour 3.
      double t = std::pow(double(y) / horizon, 1.35);
      canvas.set(x, y, dithered(sky, 8, t * 7.2, x, y));
    }
  // Stars, about one pixel in 900, so some 78 in this band. They come before the sun and the
  // mountains, which then cover those behind them.
  for (int y = 0; y < 110; ++y)
    for (int x = 0; x < w; ++x)
      if (hash(x, y, 1) % 900 == 0) canvas.set(x, y, y < 60 ? 14 : 9);
  // The sun, cut by widening bands towards the horizon.
  const double sun_x = 410, sun_y = 232, sun_r = 78;
  // From the top of the sun downwards: light yellow to orange.
  const uint8_t sun_ramp[] = {9, 8, 7, 6};
  for (int y = int(sun_y - sun_r); y < horizon; ++y) {
    double below = y - (sun_y - 48);
    // Lines skipped here leave the sky showing through. A gap starts every 12 lines and grows with
    // the depth: at y 196 it is 2 lines high, at y 256 it is 6 and reaches the horizon.
    if (below > 0 && std::fmod(below, 12.0) < 1.0 + below / 16.0) continue;
    for (int x = int(sun_x - sun_r); x <= int(sun_x + sun_r); ++x) {
      double dx = x - sun_x, dy = y - sun_y;
      // The level is 0 at the sun's top and would be 3.4 at its bottom; the horizon cuts the disc
      // off at about 2.3.
      if (dx * dx + dy * dy <= sun_r * sun_r)
        canvas.set(x, y, dithered(sun_ramp, 4, (y - (sun_y - sun_r)) / (2 * sun_r) * 3.4, x, y));
    }
  }
  for (int x = 0; x < w; ++x) {
    // Heights of two mountain ranges in this column. Sines of unrelated lengths are added so that
    // the outline does not visibly repeat; a smaller value is a higher peak.
    double far =
        196 + 22 * std::sin(x / 53.0) + 13 * std::sin(x / 21.0 + 1.3) + 5 * std::sin(x / 7.3);
    double near =
        236 + 16 * std::sin(x / 71.0 + 2.0) + 8 * std::sin(x / 29.0 + 0.4) + 3 * std::sin(x / 11.0);
    // One pass paints both ranges: colour 10 from the far outline down to the near one, 11 below
    // that. Where the near range stands higher than the far one, the column is all 11 and starts
    // at the far outline.
    for (int y = int(far); y < horizon; ++y) canvas.set(x, y, y < near ? 10 : 11);
  }
  // Water: darker towards the viewer, the sun's light in broken streaks.
  const uint8_t water[] = {13, 12, 1};
  for (int y = horizon; y < h; ++y) {
    double depth = double(y - horizon) / (h - horizon);
    // Half the width of the reflection, from 78 at the horizon to about 35 at the bottom edge.
    double half = sun_r * (1.0 - 0.55 * depth);
    for (int x = 0; x < w; ++x) {
      uint8_t c = dithered(water, 3, depth * 2.3, x, y);
      double dx = std::fabs(x - sun_x);
      // Two lines in five carry light. The sine moves the edge between 0.2 and 1.0 of that half
      // width, which makes the streaks ragged.
      bool streak = (y - horizon) % 5 < 2 && dx < half * (0.6 + 0.4 * std::sin(y * 0.7 + x * 0.02));
      // The middle third or so is the brighter yellow, the rest of the streak a darker one.
      if (streak) c = dx < half * 0.35 ? 8 : 7;
      canvas.set(x, y, c);
    }
  }
  take_canvas(picture, canvas);
}

// Flat-colour shapes on a paper ground, black bars between them.
void draw_shapes(PiPicture* picture) {
  static const uint8_t palette[16][3] = {{0, 0, 0},   {15, 14, 11}, {13, 2, 2},  {1, 4, 11},
                                         {15, 12, 1}, {1, 9, 5},    {15, 7, 1},  {2, 2, 6},
                                         {14, 9, 10}, {7, 11, 14},  {10, 10, 9}, {15, 15, 15},
                                         {8, 1, 2},   {12, 13, 8},  {4, 3, 3},   {6, 8, 4}};
  set_palette(picture, palette);
  const int w = 640, h = 400;
  Canvas canvas(w, h, 1);
  canvas.rect(0, 0, 150, 120, 2);
  canvas.rect(470, 300, w, h, 3);
  canvas.rect(470, 0, w, 120, 4);
  canvas.rect(0, 300, 150, h, 13);
  canvas.rect(158, 308, 300, h, 10);
  // Rings and discs.
  canvas.disc(320, 205, 112, 7);
  // A disc in the paper colour over the one of radius 112 leaves a ring 16 pixels wide.
  canvas.disc(320, 205, 96, 1);
  canvas.disc(320, 205, 70, 6);
  canvas.disc(356, 178, 30, 4);
  canvas.disc(540, 210, 52, 8);
  canvas.disc(540, 210, 26, 12);
  // A triangle and a stepped pyramid.
  for (int y = 150; y < 292; ++y) {
    // Whole-number division widens the triangle from 1 pixel at y 150 to 123 at y 291, where half
    // is 61.
    int half = (y - 150) * 62 / 142;
    canvas.rect(75 - half, y, 75 + half + 1, y + 1, 5);
  }
  // Each step is 12 pixels narrower on both sides and sits directly on the one below: x 490 to 620
  // at the bottom, 538 to 572 at the top.
  for (int step = 0; step < 5; ++step)
    canvas.rect(490 + step * 12, 372 - step * 14, 620 - step * 12, 386 - step * 14, 9);
  // Black bars.
  canvas.rect(150, 0, 158, h, 0);
  canvas.rect(462, 0, 470, h, 0);
  // Painted after the discs, as the big ring reaches from y 93 to 316 and these two bars are meant
  // to run across it.
  canvas.rect(0, 120, w, 128, 0);
  canvas.rect(0, 292, w, 300, 0);
  canvas.rect(300, 300, 306, h, 0);
  // Thin lines that cross the ring.
  for (int i = 0; i < 3; ++i) canvas.rect(180 + i * 14, 140, 184 + i * 14, 288, 14);
  // Two pixels thick and rising to the right by one line for each five columns, from y 250 at x
  // 170 to y 195 at x 449.
  for (int x = 170; x < 450; ++x)
    canvas.set(x, 250 - (x - 170) / 5, 0), canvas.set(x, 251 - (x - 170) / 5, 0);
  take_canvas(picture, canvas);
}

// A text screen: a window with a title bar and lines of text.
void draw_document(PiPicture* picture) {
  static const uint8_t palette[16][3] = {{0, 0, 0},   {0, 0, 8},  {15, 15, 15}, {12, 12, 12},
                                         {6, 6, 6},   {1, 5, 12}, {12, 1, 1},   {0, 8, 3},
                                         {14, 14, 9}, {3, 3, 10}, {9, 9, 9},    {0, 11, 13},
                                         {15, 12, 0}, {4, 4, 12}, {13, 6, 0},   {1, 1, 1}};
  set_palette(picture, palette);
  const int w = 640, h = 400;
  Canvas canvas(w, h, 1);
  // Desktop pattern.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (((x + y) & 3) == 0 && (x & 1) == 0) canvas.set(x, y, 9);
  // Eight pixels right of and below the window, which is painted over it next, so only the right
  // and bottom strips stay visible.
  canvas.rect(44, 36, 608, 380, 15);  // shadow
  canvas.rect(36, 28, 600, 372, 2);
  canvas.rect(36, 28, 600, 50, 5);
  canvas.rect(36, 50, 600, 52, 4);
  draw_text(canvas, 46, 32, "MEKTO SAMPLE - README.DOC", 2, 2, 2);
  canvas.rect(570, 32, 590, 46, 3);
  draw_text(canvas, 575, 32, "x", 0, 2, 2);

  static const char* const kLines[] = {
      "THIS PICTURE IS A PC-9801 STYLE TEXT SCREEN.",
      "IT TESTS FINE DETAIL: LETTERS, RULES AND SMALL MARKS.",
      "",
      "1. CONVERT: MEKTO TURNS GRA FILES INTO PI FILES.",
      "2. VIEW: OPTION D SHOWS PI FILES, OPTION G GRA FILES.",
      "3. KEEP: OPTION K ASKS Y/N FOR EVERY NEW FILE.",
      "",
      "THE SCREEN IS 640 x 400 PIXELS IN 16 COLOURS,",
      "CHOSEN FROM 4096 BY THE ANALOGUE PALETTE.",
      "",
      "PRESS ANY KEY FOR THE NEXT PICTURE!",
  };
  int y = 64;
  for (const char* line : kLines) {
    // The colon ends the heading of a numbered line and is drawn with it.
    const char* mark = std::strchr(line, ':');
    // Both tests are needed: "IT TESTS FINE DETAIL:" has a colon too, but no digit in front, and
    // stays in one colour.
    if (mark && line[0] >= '1' && line[0] <= '9') {
      std::string head(line, size_t(mark - line + 1));
      // draw_text returns where the heading ended, and the rest follows there: "1. CONVERT:" is 11
      // cells of 6 pixels, so the text goes on at x 122.
      int x = draw_text(canvas, 56, y, head.c_str(), 6);
      draw_text(canvas, x, y, mark + 1, 0);
    } else {
      // Of the lines that come here only the last one, "PRESS ANY KEY", starts with P; it gets
      // colour 7.
      draw_text(canvas, 56, y, line, line[0] == 'P' ? 7 : 0);
    }
    // Empty strings in the list draw nothing but still move down a line. The 11 entries end at y
    // 278; a twelfth would start at 284 and run into the rule at 292.
    y += 20;
  }
  // A rule, a progress bar and a row of icons.
  canvas.rect(56, 292, 580, 294, 4);
  canvas.rect(56, 304, 376, 322, 4);
  canvas.rect(58, 306, 374, 320, 2);
  // 30 blocks with gaps of two pixels cover 240 of the bar's 316 inner pixels, about the 75
  // percent written beside it.
  for (int x = 60; x < 300; x += 8) canvas.rect(x, 308, x + 6, 318, 11);
  draw_text(canvas, 388, 306, "75 PERCENT", 0);
  const uint8_t icons[] = {6, 12, 7, 13, 14};
  for (int i = 0; i < 5; ++i) {
    int x0 = 60 + i * 56;
    canvas.rect(x0, 332, x0 + 40, 362, 3);
    canvas.rect(x0 + 4, 336, x0 + 36, 358, icons[i]);
    canvas.disc(x0 + 20, 347, 6, 8);
  }
  take_canvas(picture, canvas);
}

// A night skyline on the 200-line screen: each line is shown twice.
void draw_skyline(PiPicture* picture) {
  static const uint8_t palette[16][3] = {{0, 0, 1},   {1, 1, 4},    {2, 1, 6},    {4, 2, 7},
                                         {7, 3, 7},   {2, 2, 3},    {3, 3, 4},    {4, 4, 6},
                                         {15, 13, 5}, {15, 15, 12}, {12, 12, 13}, {1, 3, 5},
                                         {8, 6, 9},   {15, 9, 2},   {6, 10, 14},  {15, 15, 15}};
  set_palette(picture, palette);
  // Pixels twice as high as wide, so that 200 lines fill the height of 400.
  picture->aspect[0] = 2;
  picture->aspect[1] = 1;
  const int w = 640, h = 200, street = 170;
  Canvas canvas(w, h, 0);
  const uint8_t sky[] = {0, 1, 2, 3, 4};
  for (int y = 0; y < street; ++y)
    for (int x = 0; x < w; ++x) canvas.set(x, y, dithered(sky, 5, double(y) / street * 4.3, x, y));
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < w; ++x)
      if (hash(x, y, 7) % 500 == 0) canvas.set(x, y, hash(x, y, 8) % 3 ? 10 : 15);
  // A crescent moon: a disc with a smaller one of sky taken out of it.
  canvas.disc(520, 40, 22, 9);
  // The bite is a circle of radius 20 around (530, 34), filled by the sky's own formula. The same
  // levels at the same positions give the same pattern, so no edge shows against the sky around
  // it.
  for (int y = 10; y < 70; ++y)
    for (int x = 500; x < 560; ++x)
      if ((x - 530) * (x - 530) + (y - 34) * (y - 34) <= 400)
        canvas.set(x, y, dithered(sky, 5, double(y) / street * 4.3, x, y));
  // Buildings, back row then front row, with lit windows.
  for (int row = 0; row < 2; ++row) {
    uint8_t body = row == 0 ? 6 : 5;
    int x = row == 0 ? -10 : -30;
    int n = 0;
    while (x < w) {
      // One hash value sets up a whole building from separate parts of its bits: width 28 to 73,
      // roof line, an aerial on about one in four, and the gap of 0 to 5 after it.
      uint32_t r = hash(uint32_t(n++), uint32_t(row), 11);
      int bw = 28 + int(r % 46);
      // Back buildings start at y 40 to 99, front ones at 75 to 134, so the back row looks over
      // the front one.
      int top = (row == 0 ? 40 : 75) + int((r >> 8) % 60);
      canvas.rect(x, top, x + bw, street, body);
      if ((r >> 16) % 4 == 0) canvas.rect(x + bw / 2 - 1, top - 14, x + bw / 2 + 1, top, body);
      // Windows of 3 x 3 pixels on a grid 7 high and 6 wide, two in five of them lit; dark ones
      // are simply not drawn. Whether one is lit depends on its place on the screen and on the
      // row, about one lit window in seven being orange.
      for (int wy = top + 6; wy + 3 < street - 4; wy += 7)
        for (int wx = x + 4; wx + 3 < x + bw - 3; wx += 6)
          if (hash(uint32_t(wx), uint32_t(wy), 13 + row) % 5 < 2)
            canvas.rect(wx, wy, wx + 3, wy + 3, hash(uint32_t(wx), uint32_t(wy), 5) % 7 ? 8 : 13);
      // At least 28 pixels are added each time, so the loop reaches the right edge.
      x += bw + int((r >> 24) % 6);
    }
  }
  // The street with lamps and their reflections.
  canvas.rect(0, street, w, h, 11);
  canvas.rect(0, street, w, street + 2, 7);
  for (int x = 20; x < w; x += 80) {
    canvas.rect(x, 150, x + 2, street, 12);
    canvas.rect(x - 3, 148, x + 5, 151, 9);
    // Dashes on every third line, six pixels wide under each lamp post.
    for (int y = street + 4; y < h; y += 3) canvas.rect(x - 2, y, x + 4, y + 1, 14);
  }
  take_canvas(picture, canvas);
}

// An emblem drawn at a position of its own, colour 0 around it transparent.
void draw_emblem(PiPicture* picture) {
  static const uint8_t palette[16][3] = {{0, 0, 0},    {15, 12, 3},  {11, 7, 1}, {6, 3, 0},
                                         {2, 4, 11},   {4, 7, 14},   {1, 2, 6},  {15, 15, 15},
                                         {13, 13, 14}, {13, 2, 3},   {8, 1, 2},  {15, 14, 9},
                                         {3, 9, 4},    {10, 10, 10}, {5, 5, 5},  {15, 9, 5}};
  set_palette(picture, palette);
  const int size = 192;
  const double c = size / 2.0;
  // Colour 0 has to stay the background, as the transparent record at the end names it.
  Canvas canvas(size, size, 0);
  const uint8_t gold[] = {11, 1, 2, 3};
  const uint8_t blue[] = {5, 4, 6};
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      double dx = x + 0.5 - c, dy = y + 0.5 - c, r = std::sqrt(dx * dx + dy * dy);
      // Corners outside the emblem keep colour 0.
      if (r > 94) continue;
      // Light from the upper left.
      double light = (dx + dy) / (2 * 94) + 0.5;
      if (r > 80) canvas.set(x, y, dithered(gold, 4, light * 3.2, x, y));
      else if (r > 76) canvas.set(x, y, 3);
      else canvas.set(x, y, dithered(blue, 3, light * 2.2 + r / 200, x, y));
    }
  // A five-pointed star: the polygon of its ten corners.
  const double pi = 3.14159265358979;
  double corner_x[10], corner_y[10];
  for (int i = 0; i < 10; ++i) {
    // Starts straight up, as y grows downwards, and turns by 36 degrees: even corners are the
    // points at radius 62, odd ones the notches at 25. The first lies at (96, 38), since the star
    // sits 4 pixels below the centre.
    double a = -pi / 2 + i * pi / 5, r = i % 2 ? 25 : 62;
    corner_x[i] = c + r * std::cos(a);
    corner_y[i] = c + 4 + r * std::sin(a);
  }
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      double px = x + 0.5, py = y + 0.5;
      bool inside = false;
      // Even-odd rule: each edge that a line from the pixel to the right crosses flips the answer.
      // j trails i and starts at 9, which closes the polygon. The first test passes only when the
      // two corners lie on different sides of py, so their heights differ and the division never
      // has a zero below it.
      for (int i = 0, j = 9; i < 10; j = i++)
        if ((corner_y[i] > py) != (corner_y[j] > py) &&
            px < corner_x[j] +
                     (corner_x[i] - corner_x[j]) * (py - corner_y[j]) / (corner_y[i] - corner_y[j]))
          inside = !inside;
      if (inside) canvas.set(x, y, px < c ? 7 : 8);
    }
  // Rivets on the ring.
  for (int i = 0; i < 12; ++i) {
    double a = i * pi / 6;
    // Radius 87 is the middle of the gold ring, which lies between 80 and 94.
    canvas.disc(c + 87 * std::cos(a), c + 87 * std::sin(a), 3, 7);
  }
  take_canvas(picture, canvas);
  // The position centres the emblem on a 640 x 400 screen: (640 - 192) / 2 is 224 and (400 - 192)
  // / 2 is 104.
  picture->records = {pi_position_record(224, 104), pi_transparent_record(0)};
}

struct Sample {
  const char* name;
  void (*draw)(PiPicture*);
};
// The one list that both sample_names and make_sample read; a new draw function becomes available
// by an entry here.
constexpr Sample kSamples[] = {
    {"sunset", draw_sunset},   {"shapes", draw_shapes}, {"document", draw_document},
    {"skyline", draw_skyline}, {"emblem", draw_emblem},
};

}  // namespace

std::vector<std::string> sample_names() {
  std::vector<std::string> names;
  for (const Sample& s : kSamples) names.push_back(s.name);
  return names;
}

namespace {

bool same_name_any_case(const std::string& name, const char* sample) {
  // With the lengths equal, the loop below can index both strings up to the same end.
  if (name.size() != std::strlen(sample)) return false;
  // The casts matter: std::tolower is undefined for negative values, which a plain char above 127
  // can be.
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) !=
        std::tolower(static_cast<unsigned char>(sample[i])))
      return false;
  return true;
}

}  // namespace

// Names in any case: the samples' files are SUNSET.GRA and so on.
bool make_sample(const std::string& name, PiPicture* picture) {
  for (const Sample& s : kSamples)
    if (same_name_any_case(name, s.name)) {
      *picture = PiPicture();
      // Drawn on a fresh picture, since the draw functions set only what they need: just the
      // skyline sets an aspect and just the emblem sets records, and earlier values would
      // otherwise stay.
      s.draw(picture);
      return true;
    }
  // Nothing matched, and *picture is as the caller left it.
  return false;
}
