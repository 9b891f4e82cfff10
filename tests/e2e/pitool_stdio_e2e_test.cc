// pitool's "-" as standard input or output for every file it reads or
// writes, frompng's handling of transparency, and topng's word about -r
// for a folder of folders.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/pitool_test.h"

namespace {

namespace fs = std::filesystem;

class PitoolStdio : public test_support::PitoolTest {
 protected:
  PitoolStdio() : PitoolTest("pitool_stdio_e2e") {}

  // An RGBA PNG: `pixels` are 0xRRGGBBAA, `width` a row.
  void write_rgba(const std::string& name, int width, const std::vector<uint32_t>& pixels) {
    const int height = int(pixels.size()) / width;
    FILE* file = std::fopen(path(name).c_str(), "wb");
    ASSERT_TRUE(file);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c)
          row[size_t(x) * 4 + c] = uint8_t(pixels[size_t(y * width + x)] >> (24 - 8 * c));
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
  }
};

// Each command with "-" in place of a file gives the same bytes as with
// the file, and leaves no file named "-".
TEST_F(PitoolStdio, DashIsStandardInputOrOutputEverywhere) {
  ASSERT_EQ(pitool({"sample", "sunset", "S.PI"}).exit_code, 0);
  ASSERT_EQ(pitool({"topng", "S.PI", "-o", "."}).exit_code, 0);
  ASSERT_EQ(pitool({"frompng", "S.png", "F.PI"}).exit_code, 0);
  ASSERT_EQ(pitool({"togra", "S.PI", "S.GRA"}).exit_code, 0);
  ASSERT_EQ(pitool({"thumbnail", "S.PI", "T.png"}).exit_code, 0);
  struct Case {
    std::vector<std::string> args;
    std::string input;   // a file whose bytes go to standard input
    std::string output;  // the file whose bytes standard output must hold, or the file written
  };
  const Case cases[] = {
      {{"frompng", "-", "F2.PI"}, "S.png", "F.PI"}, {{"frompng", "S.png", "-"}, "", "F.PI"},
      {{"togra", "S.PI", "-"}, "", "S.GRA"},        {{"togra", "-", "G2.GRA"}, "S.PI", "S.GRA"},
      {{"thumbnail", "S.PI", "-"}, "", "T.png"},    {{"thumbnail", "-", "T2.png"}, "S.PI", "T.png"},
  };
  for (const Case& c : cases) {
    const auto run = pitool(c.args, c.input.empty() ? "" : read(c.input));
    EXPECT_EQ(run.exit_code, 0) << c.args[0] << " " << c.args[1] << ": " << run.err;
    const std::string& out = c.args[2];
    EXPECT_EQ(out == "-" ? run.out : read(out), read(c.output)) << c.args[0] << " " << c.args[1];
    EXPECT_FALSE(fs::exists(path("-"))) << c.args[0] << " wrote a file named -";
  }
}

constexpr uint32_t kRed = 0xFF0000FF, kBlue = 0x0000FFFF, kClear = 0x00000000;

// Fully transparent pixels take one colour that the picture does not use,
// named on standard error, or the one --transparent names, whose record
// makes the loader leave them out; in 256 colours, which have no such
// record, the unused one.
TEST_F(PitoolStdio, FullyTransparentPixelsTakeOneUnusedColour) {
  std::vector<uint32_t> pixels;
  for (int i = 0; i < 64; ++i) pixels.push_back(i % 3 == 0 ? kClear : i % 3 == 1 ? kRed : kBlue);
  write_rgba("clear.png", 8, pixels);
  struct Case {
    std::vector<std::string> options;
    int colour;
    bool named;
  };
  for (const Case& c : {Case{{}, 2, true}, Case{{"--transparent", "7"}, 7, false},
                        Case{{"--colours", "256"}, 2, true}}) {
    std::vector<std::string> args = {"frompng", "clear.png", "C.PI"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto run = pitool(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err.find("colour " + std::to_string(c.colour)) != std::string::npos, c.named)
        << run.err;
    ASSERT_EQ(pitool({"topng", "C.PI", "-o", "back"}).exit_code, 0);
    const png::Image back = read_png("back/C.png");
    ASSERT_EQ(back.indices.size(), pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
      if (pixels[i] != kClear) continue;
      ASSERT_EQ(back.indices[i], c.colour) << "pixel " << i;
    }
    const std::string info = pitool({"info", "C.PI"}).out;
    EXPECT_EQ(info.find("ransparent") != std::string::npos, !c.named) << info;
  }
}

TEST_F(PitoolStdio, TransparencyWithoutAPiFormIsRefusedWithAdvice) {
  std::vector<uint32_t> partial(64, kRed);
  partial[5] = 0xFF000080;
  write_rgba("partial.png", 8, partial);
  std::vector<uint32_t> full;
  for (int i = 0; i < 64; ++i) full.push_back(i < 16 ? 0x11111100u * uint32_t(i) | 0xFF : kClear);
  write_rgba("sixteen.png", 8, full);
  std::vector<uint32_t> two(64, kRed);
  two[0] = kClear;
  write_rgba("two.png", 8, two);
  std::vector<uint32_t> all_256;
  for (uint32_t i = 0; i < 256 + 16; ++i) all_256.push_back(i < 256 ? i << 8 | 0xFF : kClear);
  write_rgba("all-256.png", 16, all_256);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"frompng", "partial.png", "X.PI"}, "1 pixels are partly transparent"},
      {{"frompng", "partial.png", "X.PI"}, "-alpha remove"},
      {{"frompng", "sixteen.png", "X.PI"}, "none is left for its 48 transparent pixels"},
      {{"frompng", "two.png", "X.PI", "--transparent", "0"},
       "--transparent 0: the picture's opaque"},
      {{"frompng", "partial.png", "X.PI", "--colours", "256"}, "1 pixels are partly transparent"},
      {{"frompng", "all-256.png", "X.PI", "--colours", "256"},
       "none is left for its 16 transparent pixels"},
  };
  for (const Case& c : cases) {
    const auto run = pitool(c.args);
    EXPECT_EQ(run.exit_code, 1) << c.args[1];
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(path("X.PI")));
  }
}

// A folder that holds only folders: without -r nothing is taken, and the
// call says that -r is needed instead of reporting success.
TEST_F(PitoolStdio, TopngOfAFolderOfFoldersAsksForRecursive) {
  fs::create_directories(path("pics/a"));
  fs::create_directories(path("pics/b"));
  ASSERT_EQ(pitool({"sample", "emblem", "pics/a/E.PI"}).exit_code, 0);
  const auto run = pitool({"topng", "pics", "-o", "out"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("2 folders not entered: give -r"), std::string::npos) << run.err;
  const auto recursive = pitool({"topng", "-r", "pics", "-o", "out"});
  EXPECT_EQ(recursive.exit_code, 0) << recursive.err;
  EXPECT_EQ(recursive.err.find("folders not entered"), std::string::npos) << recursive.err;
}

}  // namespace
