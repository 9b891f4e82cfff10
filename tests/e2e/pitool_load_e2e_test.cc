// `pitool load`: one load with the loader's whole interface, run as the real
// program. Each case gives a file, options and a starting screen; the test
// works out the planes and palette registers the load must leave (pixels at
// their place, transparent ones keeping the screen below, the palette at the
// last tone sent) and compares them with the .vram file that pitool writes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "pi/pi_encode.h"
#include "support/pitool_test.h"

namespace {

namespace fs = std::filesystem;

// Checks a load by building the expected video memory in the test and comparing it byte for byte
// with pitool's dump. A Case describes one load; run_case encodes its picture, runs pitool, then
// draws the same picture into a Screen with set_pixel and send_palette. The model must start from
// the same screen as the program, so a busy start is written to a file before anything is drawn on
// it. The later tests check the printed output, the result codes, refused options and the PNG.
constexpr size_t kPlane = 32768;
// Two pages of four planes, then 16 palette entries of three bytes: 2 * 4 * 32768 + 48 = 262192
// bytes.
constexpr size_t kVramBytes = 2 * 4 * kPlane + 48;

struct Screen {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kVramBytes, 0);
  // Planes lie one after another, page by page: plane(1, 2) starts at (4 + 2) * 32768 = 196608.
  uint8_t* plane(int page, int p) { return bytes.data() + (size_t(page) * 4 + size_t(p)) * kPlane; }
  uint8_t* palette() { return bytes.data() + 8 * kPlane; }
  // Draws on page 0 only, with 80 bytes (640 pixels) a line and the leftmost pixel in the top bit.
  // Pixel (13, 2) is byte 2 * 80 + 1 = 161, bit 0x04. There is no clipping: an x of 640 or more
  // would land on the next line.
  void set_pixel(int x, int y, uint8_t colour) {
    const size_t offset = size_t(y) * 80 + size_t(x) / 8;
    const uint8_t bit = uint8_t(0x80 >> (x & 7));
    for (int p = 0; p < 4; ++p) {
      uint8_t& byte = plane(0, p)[offset];
      // Bit p of the colour goes to plane p. Zero bits must be cleared too, as a busy screen may
      // have them set: colour 5 sets planes 0 and 2 and clears 1 and 3.
      byte = (colour >> p & 1) ? byte | bit : byte & ~bit;
    }
  }
};

// A screen that is not blank: every byte of every plane differs, and the
// palette registers hold something of their own.
Screen busy_screen() {
  Screen screen;
  // i * 37 alone repeats every 256 bytes and would make all eight planes alike. The i / 8191 term
  // shifts them apart: plane 1 begins with 4, plane 2 with 8.
  for (size_t i = 0; i < 8 * kPlane; ++i) screen.bytes[i] = uint8_t(i * 37 + i / 8191);
  for (int i = 0; i < 48; ++i) screen.palette()[i] = uint8_t((i * 5) & 15);
  return screen;
}

PiPicture noise_picture(uint16_t width, uint16_t height, uint32_t seed) {
  std::mt19937 random(seed);
  PiPicture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(size_t(width) * height);
  // Six pixels in seven draw from colours 0 to 3 and the rest from all 16, so low colours dominate
  // but high ones still occur.
  for (uint8_t& p : picture.pixels) p = uint8_t(random() % 7 == 0 ? random() & 15 : random() & 3);
  // The palette does not depend on the seed, and its components stay within 0 to 15: entry 3 is 3,
  // 12, 5.
  for (int i = 0; i < 16; ++i) {
    picture.palette[i][0] = uint8_t(i);
    picture.palette[i][1] = uint8_t(15 - i);
    picture.palette[i][2] = uint8_t((i * 7) & 15);
  }
  return picture;
}

// What the palette registers hold after the palette is sent at `tone`.
void send_palette(Screen* screen, const uint8_t (*palette)[3], unsigned tone, bool eight_colours) {
  // Only the low byte of the tone counts. Each call computes all 48 registers from the picture's
  // palette and not from their present values, so after several calls the last tone alone decides.
  tone &= 0xFF;
  for (int k = 0; k < 16; ++k) {
    uint8_t* reg = screen->palette() + 3 * k;
    const uint8_t r = palette[k][0], g = palette[k][1], b = palette[k][2];
    if (!eight_colours) {
      // Tone is a percentage, rounded down and capped at 15: at 120, 12 becomes 14 and 15 stops at
      // 15; at 45, 7 becomes 3.
      for (int c = 0; c < 3; ++c) reg[c] = uint8_t(std::min(15u, palette[k][c] * tone / 100));
      continue;
    }
    // The weights add up to 128, so level runs from 0 to 1984 / 256 = 7 and 7 - level cannot wrap
    // below zero. Entry (3, 12, 5) gives 1153 / 256 = 4.
    const unsigned level = (64 + 38 * r + 75 * g + 15 * b) / 256;
    // The scale is inverted, so the brightest entry gives 0. Level 4 gives 3 at tone 100, which
    // turns red and blue on, but 3 * 60 / 100 = 1 at tone 60, which leaves only blue.
    const unsigned v = (7 - level) * tone / 100;
    reg[0] = v & 2 ? 15 : 0;
    reg[1] = v & 4 ? 15 : 0;
    reg[2] = v & 1 ? 15 : 0;
  }
}

// The table below fills these fields by position, so a new field belongs at the end. A nonzero
// result means that the screen must stay exactly as it began.
struct Case {
  const char* what;
  PiPicture picture;
  std::vector<std::string> options;
  bool busy_start = false;  // start from a .vram file of busy_screen()
  int16_t result = 0;
  int draw_x = 0, draw_y = 0;           // where the picture lands
  // -1 equals no pixel value, so every pixel is drawn.
  int transparent = -1;                 // colour left undrawn
  // An empty list means the palette is not sent and the registers keep their starting values.
  std::vector<unsigned> tones = {100};  // tones the palette is sent at, in order
  bool eight_colours = false;
  const char* line = nullptr;  // the first line of standard output
};

class PitoolLoad : public test_support::PitoolTest {
 protected:
  PitoolLoad() : PitoolTest("pitool_load") {}
  std::string pi_file(const PiPicture& picture) {
    std::vector<uint8_t> bytes;
    // EXPECT is needed here because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(encode_pi(picture, &bytes), PiEncodeOk);
    return write("PICTURE.PI", bytes);
  }
  e2e::ProgramResult pitool(std::vector<std::string> args, const char* console = "sjis") {
    return run_pitool(std::move(args), console);
  }

  void run_case(const Case& c) {
    SCOPED_TRACE(c.what);
    Screen expected = c.busy_start ? busy_screen() : Screen();
    std::vector<std::string> args = {"load", pi_file(c.picture)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // Must run before the drawing below, while expected still holds the untouched starting screen.
    if (c.busy_start) args.insert(args.end(), {"--vram-in", write("IN.vram", expected.bytes)});
    args.insert(args.end(), {"--vram-out", (dir_ / "OUT.vram").string()});
    e2e::ProgramResult run = pitool(args);
    // The program exits with 0 even when the loader reports an error; the error shows in the
    // result line checked below.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    if (c.line) {
      EXPECT_EQ(run.out.substr(0, run.out.find('\n')), c.line);
    }
    // rfind from position 0 tests for a prefix. The space after the number keeps result 2 from
    // matching 20.
    EXPECT_EQ(run.out.rfind("result " + std::to_string(c.result) + " ", 0), 0u) << run.out;

    if (c.result == 0) {
      const PiPicture& p = c.picture;
      for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
          uint8_t colour = p.pixels[size_t(y) * p.width + x];
          if (colour != c.transparent) expected.set_pixel(c.draw_x + x, c.draw_y + y, colour);
        }
      // Runs through the tones in the order the program sends them; for 30, 120, 45 the registers
      // end at 45.
      for (unsigned tone : c.tones) send_palette(&expected, p.palette, tone, c.eight_colours);
    }
    std::string dumped = e2e::read_whole_file((dir_ / "OUT.vram").string());
    // The size must match first, since the loop below indexes dumped up to kVramBytes.
    ASSERT_EQ(dumped.size(), kVramBytes);
    size_t first = 0;
    while (first < kVramBytes && uint8_t(dumped[first]) == expected.bytes[first]) ++first;
    // Plane 8 in this message means the palette registers: byte 262150 is plane 8, offset 6, the
    // red of entry 2.
    EXPECT_EQ(first, kVramBytes) << "first difference at byte " << first << " (plane "
                                 << first / kPlane << ", offset " << first % kPlane << ")";
  }
};

TEST_F(PitoolLoad, EveryOptionLeavesTheScreenItShould) {
  PiPicture plain = noise_picture(64, 16, 1);

  // The smallest header that carries a palette is 66 bytes: with a buffer
  // of 8098 bytes the blocks are 66 bytes, so the header ends exactly at
  // the first block's end and the data comes in many small blocks.
  PiPicture small_blocks = noise_picture(96, 40, 2);
  small_blocks.machine_code[0] = 'X';
  PiPicture long_header = small_blocks;
  // One byte of comment makes the header 67 bytes, one more than the first block holds; that case
  // expects -32 and an unchanged screen.
  long_header.comment = "c";

  PiPicture with_transparent = noise_picture(64, 16, 3);
  with_transparent.records = {pi_transparent_record(2)};
  PiPicture positioned = noise_picture(40, 12, 4);
  positioned.records = {pi_position_record(200, 300)};
  PiPicture lines_200 = noise_picture(32, 8, 5);
  lines_200.aspect[0] = 2;
  lines_200.aspect[1] = 1;

  // Busy starts show what a load must not touch: transparent pixels, unsent registers, or the
  // whole screen after an error. In the two align-skip cases 8099 - 2 leaves 8097 bytes, which
  // fails with -8, while 8100 - 2 leaves 8098, which is just enough.
  const Case cases[] = {
      {"defaults",
       plain,
       {},
       false,
       0,
       0,
       0,
       -1,
       {100},
       false,
       "result 0 width 64 height 16 x 0 y 0 transparent none mode 400"},
      {"66-byte blocks, header ending at the block's end",
       small_blocks,
       {"--buffer-len", "8098"},
       false,
       0,
       0,
       0,
       -1,
       {100}},
      {"66-byte blocks, header running past the first block",
       long_header,
       {"--buffer-len", "8098"},
       true,
       -32,
       0,
       0,
       -1,
       {}},
      {"buffer 2 bytes short of a boundary loses them",
       plain,
       {"--buffer-len", "8099", "--align-skip", "2"},
       true,
       -8,
       0,
       0,
       -1,
       {},
       false,
       "result -8 width 0 height 0 x 0 y 0 transparent none mode 400"},
      {"buffer 2 bytes short, 8098 left",
       plain,
       {"--buffer-len", "8100", "--align-skip", "2"},
       false,
       0,
       0,
       0,
       -1,
       {100}},
      {"x and y from the caller",
       positioned,
       {"--x", "13", "--y", "2"},
       true,
       0,
       13,
       2,
       -1,
       {100},
       false,
       "result 0 width 40 height 12 x 13 y 2 transparent none mode 400"},
      {"x and y from the file", positioned, {}, true, 0, 200, 300, -1, {100}},
      {"caller's transparent colour in the high byte",
       plain,
       {"--flags", "0x054F"},
       true,
       0,
       0,
       0,
       5,
       {100},
       false,
       "result 0 width 64 height 16 x 0 y 0 transparent 5 mode 400"},
      {"the file's transparent colour over --vram-in",
       with_transparent,
       {},
       true,
       0,
       0,
       0,
       2,
       {100},
       false,
       "result 0 width 64 height 16 x 0 y 0 transparent 2 mode 400"},
      {"high byte 0xFF: the file's transparent colour ignored",
       with_transparent,
       {"--flags", "0xFF0F"},
       true,
       0,
       0,
       0,
       -1,
       {100}},
      {"eight-colour palette", plain, {"--flags", "0x001F"}, false, 0, 0, 0, -1, {100}, true},
      {"eight-colour palette at tone 60",
       plain,
       {"--flags", "31", "--tone", "60"},
       false,
       0,
       0,
       0,
       -1,
       {60},
       true},
      {"tone, then the viewer's tones in order",
       plain,
       {"--tone", "30", "--then-tone", "120", "--then-tone", "45"},
       false,
       0,
       0,
       0,
       -1,
       {30, 120, 45}},
      {"palette not sent: the registers keep theirs",
       plain,
       {"--flags", "0x000E"},
       true,
       0,
       0,
       0,
       -1,
       {}},
      {"counted entry", plain, {"--counted"}, true, 0, 0, 0, -1, {100}},
      {"200-line picture",
       lines_200,
       {},
       false,
       0,
       0,
       0,
       -1,
       {100},
       false,
       "result 0 width 32 height 8 x 0 y 0 transparent none mode 200"},
      {"200-line picture without the display mode flag",
       lines_200,
       {"--flags", "0x0007"},
       false,
       0,
       0,
       0,
       -1,
       {100},
       false,
       "result 0 width 32 height 8 x 0 y 0 transparent none mode 400"},
  };
  // The cases reuse the same file names in one directory. A failed ASSERT ends only its own case,
  // and the trace names it.
  for (const Case& c : cases) run_case(c);
}

TEST_F(PitoolLoad, CommentIsWrittenAsTheConsoleShowsIt) {
  PiPicture picture = noise_picture(16, 4, 6);
  picture.comment = "\x83\x65\x83\x58\x83\x67";  // テスト
  const std::string file = pi_file(picture);
  const std::string line = "result 0 width 16 height 4 x 0 y 0 transparent none mode 400\n";
  // The comparison is exact: the comment follows the result line with no newline after it. The
  // sjis console gets the file's bytes unchanged, the utf8 one gets them converted.
  EXPECT_EQ(pitool({"load", file}, "sjis").out, line + picture.comment);
  EXPECT_EQ(pitool({"load", file}, "utf8").out, line + "テスト");
  EXPECT_EQ(pitool({"load", file, "--flags", "0x000B"}, "sjis").out, line);
}

TEST_F(PitoolLoad, EveryResultIsALoadThatRan) {
  std::vector<uint8_t> not_pi = {'P', 'I', 0x1A, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 8, 0, 1};
  const std::string missing = (dir_ / "MISSING.PI").string();
  // A GRA file whose status cannot be asked (a loop of links above it) is
  // the loader's to fail.
  fs::create_symlink("loop", dir_ / "loop");
  struct Run {
    std::vector<std::string> args;
    int16_t result;
  };
  // A missing file gives 2 and a folder that is missing or cannot be reached gives 3, the DOS
  // codes for file and path not found.
  const Run runs[] = {{{"load", write("NOTPI.PI", not_pi)}, -31},
                      {{"load", missing}, 2},
                      {{"load", missing, "--counted"}, 2},
                      {{"load", (dir_ / "none" / "X.PI").string()}, 3},
                      {{"load", (dir_ / "loop" / "X.GRA").string()}, 3}};
  for (const Run& run : runs) {
    e2e::ProgramResult r = pitool(run.args);
    EXPECT_EQ(r.exit_code, 0) << run.args[1];
    EXPECT_EQ(r.out.rfind("result " + std::to_string(run.result) + " ", 0), 0u) << r.out;
  }
}

TEST_F(PitoolLoad, BadOptionsAndAnUnreadableVramInFail) {
  const std::string file = pi_file(noise_picture(16, 4, 7));
  const std::vector<std::vector<std::string>> bad = {
      {"load"},
      {"load", file, "--align-skip", "16"},
      {"load", file, "--flags", "zz"},
      {"load", file, "--x", "40000"},
      {"load", file, "--buffer-len"},
      {"load", file, "--colour", "3"},
      {"load", file, "--vram-in", (dir_ / "NONE.vram").string()},
      {"load", file, "--vram-in", file},  // not the size of a .vram file
  };
  for (const auto& args : bad) {
    e2e::ProgramResult r = pitool(args);
    EXPECT_NE(r.exit_code, 0) << args.back();
    // Unlike a load that ran and failed, a refused call prints no result line at all.
    EXPECT_EQ(r.out, "") << args.back();
    EXPECT_NE(r.err, "") << args.back();
  }
}

TEST_F(PitoolLoad, PngIsTheDisplayedPage) {
  const std::string file = pi_file(noise_picture(16, 4, 8));
  const std::string png = (dir_ / "SCREEN.png").string();
  e2e::ProgramResult r = pitool({"load", file, "--png", png});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string bytes = e2e::read_whole_file(png);
  // A PNG signature is 8 bytes with the letters at bytes 1 to 3; this check also keeps substr
  // within the string.
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  // The folder none does not exist, so the load can run but its PNG cannot be written, and that
  // must fail the call.
  r = pitool({"load", file, "--png", (dir_ / "none" / "X.png").string()});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("cannot write"), std::string::npos);
}

}  // namespace
