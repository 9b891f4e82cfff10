// pitool as a user runs it: info, topng, frompng and togra on real files,
// round trips (PNG -> Pi -> PNG, and Pi -> GRA -> mekto -> PNG) for pictures
// of many sizes and for the real picture, and one clear line per error with
// the other files still done.
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "present/png.h"
#include "support/pitool_test.h"

namespace {

namespace fs = std::filesystem;

struct Indexed {
  int width = 0, height = 0;
  std::vector<uint8_t> indices;
  uint8_t palette[16][3] = {};
};

Indexed random_picture(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  Indexed picture;
  picture.width = width;
  picture.height = height;
  picture.indices.resize(size_t(width) * height);
  for (size_t i = 0; i < picture.indices.size(); ++i) {
    const size_t x = i % size_t(width), y = i / size_t(width);
    picture.indices[i] = random() % 3 ? uint8_t((x / 5 + y / 3 + seed) & 15) : uint8_t(random() & 15);
  }
  for (auto& entry : picture.palette)
    for (uint8_t& c : entry) c = uint8_t((random() & 15) * 17);
  return picture;
}

class Pitool : public test_support::PitoolTest {
 protected:
  Pitool() : PitoolTest("pitool_e2e") {}
  e2e::ProgramResult pitool(std::vector<std::string> args) { return run_pitool(std::move(args), "utf8"); }
  // mekto converts NAME.GRA in the test's directory into OUT/NAME.PI.
  void mekto_convert(const std::string& name) {
    fs::create_directories(dir_ / "OUT");
    e2e::ProgramOptions options;
    options.args = {name, "OUT"};
    options.cwd = dir_.string();
    options.env = {"MEKTO_CONSOLE=sjis", "MEKTO_SCREEN=none"};
    e2e::ProgramResult r = e2e::run_program(MEKTO_BIN, options);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  void write_png(const std::string& name, const Indexed& picture) {
    ASSERT_TRUE(png::write_indexed(path(name).c_str(), picture.indices.data(), picture.width,
                                   picture.height, picture.palette, 16));
  }
  // topng's output is the picture: the same indices and the same palette.
  void expect_png_is(const std::string& name, const Indexed& picture, const std::string& what) {
    png::Image image = read_png(name);
    ASSERT_TRUE(image.indexed) << what;
    ASSERT_EQ(image.width, picture.width) << what;
    ASSERT_EQ(image.height, picture.height) << what;
    EXPECT_TRUE(image.indices == picture.indices) << what << ": indices differ";
    ASSERT_EQ(image.palette.size(), 48u) << what;
    for (int i = 0; i < 16; ++i)
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(image.palette[3 * i + c], picture.palette[i][c]) << what << ": entry " << i;
  }
};

size_t lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

TEST_F(Pitool, UsageAndVersion) {
  e2e::ProgramResult r = pitool({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("Usage: pitool", 0), 0u);
  r = pitool({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("pitool ", 0), 0u);
  r = pitool({"topng", "--help"});
  EXPECT_EQ(r.exit_code, 0);
  r = pitool({"info", "--", "--help"});  // a file of that name
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "pitool: --help: No such file or directory\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"paint"}, {"topng", "--colour", "x.PI"}, {"topng"}, {"frompng", "a.png"},
           {"topng", "--tone", "3OO", "x.PI"}, {"frompng", "a.png", "b.PI", "--pos", "1"},
           {"frompng", "a.png", "b.PI", "--transparent", "16"}, {"sample", "moon", "x.PI"},
           {"topng", "--screen", "--no-aspect", "x.PI"}}) {
    r = pitool(args);
    EXPECT_EQ(r.exit_code, 2) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("pitool: "), std::string::npos);
  }
}

TEST_F(Pitool, FrompngThenTopngGivesBackTheSamePicture) {
  const int sizes[][2] = {{8, 1}, {8, 401}, {9, 7}, {17, 3}, {639, 13}, {640, 400},
                          {641, 5}, {1280, 1}, {1280, 401}, {1001, 2}};
  uint32_t seed = 1;
  for (const auto& size : sizes) {
    const std::string what = std::to_string(size[0]) + "x" + std::to_string(size[1]);
    Indexed picture = random_picture(size[0], size[1], seed++);
    write_png("IN.png", picture);
    e2e::ProgramResult r = pitool({"frompng", "IN.png", "PIC.PI"});
    ASSERT_EQ(r.exit_code, 0) << what << ": " << r.err;
    r = pitool({"topng", "PIC.PI"});
    ASSERT_EQ(r.exit_code, 0) << what << ": " << r.err;
    expect_png_is("PIC.png", picture, what);
  }
}

TEST_F(Pitool, TograThenMektoThenTopngGivesBackTheSamePicture) {
  const int sizes[][2] = {{8, 1}, {9, 401}, {333, 5}, {640, 400}, {1280, 3}, {1280, 401}};
  uint32_t seed = 50;
  for (const auto& size : sizes) {
    const std::string what = std::to_string(size[0]) + "x" + std::to_string(size[1]);
    Indexed picture = random_picture(size[0], size[1], seed++);
    write_png("IN.png", picture);
    ASSERT_EQ(pitool({"frompng", "IN.png", "PIC.PI"}).exit_code, 0) << what;
    e2e::ProgramResult r = pitool({"togra", "PIC.PI", "PIC.GRA", "--lead", std::string(size_t(seed), 'L')});
    ASSERT_EQ(r.exit_code, 0) << what << ": " << r.err;
    mekto_convert("PIC.GRA");
    r = pitool({"topng", "OUT/PIC.PI"});
    ASSERT_EQ(r.exit_code, 0) << what << ": " << r.err;
    expect_png_is("PIC.png", picture, what);
  }
}

TEST_F(Pitool, TwoHundredLinePicturesKeepTheirAspectThroughMekto) {
  Indexed picture = random_picture(64, 20, 7);
  write_png("IN.png", picture);
  ASSERT_EQ(pitool({"frompng", "IN.png", "WIDE.PI", "--aspect", "2,1"}).exit_code, 0);
  ASSERT_EQ(pitool({"togra", "WIDE.PI", "WIDE.GRA"}).exit_code, 0);
  mekto_convert("WIDE.GRA");
  // Lines doubled unless --no-aspect.
  ASSERT_EQ(pitool({"topng", "OUT/WIDE.PI"}).exit_code, 0);
  png::Image doubled = read_png("WIDE.png");
  ASSERT_EQ(doubled.height, 40);
  for (int y = 0; y < 40; ++y)
    EXPECT_TRUE(std::equal(doubled.indices.begin() + y * 64, doubled.indices.begin() + y * 64 + 64,
                           picture.indices.begin() + (y / 2) * 64));
  ASSERT_EQ(pitool({"topng", "OUT/WIDE.PI", "--no-aspect"}).exit_code, 0);
  expect_png_is("WIDE.png", picture, "--no-aspect");
}

TEST_F(Pitool, RgbPngTakesItsColoursInTheirOrder) {
  const uint8_t colours[3][3] = {{250, 10, 128}, {0, 0, 0}, {17, 34, 51}};
  std::vector<uint8_t> rgb;
  const int width = 16, height = 2;
  for (int i = 0; i < width * height; ++i) rgb.insert(rgb.end(), colours[i / 11], colours[i / 11] + 3);
  ASSERT_TRUE(png::write_rgb(path("RGB.png").c_str(), rgb.data(), width, height));
  ASSERT_EQ(pitool({"frompng", "RGB.png", "RGB.PI"}).exit_code, 0);
  ASSERT_EQ(pitool({"topng", "RGB.PI"}).exit_code, 0);
  png::Image image = read_png("RGB.png");
  ASSERT_TRUE(image.indexed);
  for (int i = 0; i < width * height; ++i) EXPECT_EQ(image.indices[size_t(i)], i / 11);
  // Components rounded to four bits, shown as c * 17.
  const uint8_t rounded[3][3] = {{255, 17, 136}, {0, 0, 0}, {17, 34, 51}};
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(image.palette[size_t(3 * k + c)], rounded[k][c]);
}

TEST_F(Pitool, FrompngOptionsReachTheHeader) {
  write_png("IN.png", random_picture(32, 8, 3));
  ASSERT_EQ(pitool({"frompng", "IN.png", "OPT.PI", "--comment", "テスト", "--pos", "10,20",
                    "--transparent", "3", "--aspect", "2,1"})
                .exit_code,
            0);
  e2e::ProgramResult r = pitool({"info", "--json", "OPT.PI"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"comment\": \"テスト\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"aspect\": [2, 1]"), std::string::npos);
  EXPECT_NE(r.out.find("{\"type\": \"position\", \"x\": 10, \"y\": 20}"), std::string::npos);
  EXPECT_NE(r.out.find("{\"type\": \"transparent\", \"colour\": 3}"), std::string::npos);
  EXPECT_NE(r.out.find("\"width\": 32, \"height\": 8"), std::string::npos);
  EXPECT_NE(r.out.find("\"load_result\": 0"), std::string::npos);
  // The comment is stored as Shift-JIS.
  std::string file = e2e::read_whole_file(path("OPT.PI"));
  EXPECT_EQ(file.substr(0, 9), "Pi\x83\x65\x83\x58\x83\x67\x1a");
}

TEST_F(Pitool, InfoOnTheRealPictureAndASample) {
  const std::string real = std::string(MEKTO_CORPUS_DIR) + "/E004.PI";
  const std::string sample = std::string(MEKTO_SOURCE_DIR) + "/samples/EMBLEM.GRA";
  e2e::ProgramResult r = pitool({"info", real, sample});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* expected :
       {"  format:         Pi\n", "  machine code:   \"WIN*\" (57 49 4E 2A)\n", "  size:           480 x 288\n",
        "  aspect:         1, 1 (400-line screen)\n", "  loader:         0 drawn\n",
        "  format:         GRA, read through the converter's header rewrite\n",
        "  comment:        \"User:MEKTO USER\\r\\n\\x00\"\n", "    position:     x 224, y 104\n",
        "    transparent:  colour 0\n", " 15:FFF"})
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  r = pitool({"info", "--json", real});
  EXPECT_EQ(r.out.front(), '[');
  EXPECT_NE(r.out.find("\"palette\": [[0, 15, 0], [0, 0, 0], [0, 15, 0]"), std::string::npos);
  EXPECT_NE(r.out.find("\"load_message\": \"drawn\"}\n]\n"), std::string::npos);
}

TEST_F(Pitool, RealPictureAsPngMatchesItsReferenceAndComesBack) {
  const std::string real = std::string(MEKTO_CORPUS_DIR) + "/E004.PI";
  ASSERT_EQ(pitool({"topng", real}).exit_code, 0);
  png::Image ours = read_png("E004.png");
  png::Image reference;
  std::string error;
  ASSERT_TRUE(png::read((std::string(MEKTO_CORPUS_DIR) + "/E004PI.PNG").c_str(), &reference, &error));
  ASSERT_EQ(ours.width, reference.width);
  ASSERT_EQ(ours.height, reference.height);
  size_t wrong = 0;
  for (size_t i = 0; i < size_t(ours.width) * ours.height; ++i)
    for (int c = 0; c < 3; ++c) wrong += ours.rgb[3 * i + c] / 17 != reference.rgb[3 * i + c] >> 4;
  EXPECT_EQ(wrong, 0u);

  Indexed picture;
  picture.width = ours.width;
  picture.height = ours.height;
  picture.indices = ours.indices;
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) picture.palette[i][c] = ours.palette[size_t(3 * i + c)];
  ASSERT_EQ(pitool({"frompng", "E004.png", "AGAIN.PI"}).exit_code, 0);
  ASSERT_EQ(pitool({"topng", "AGAIN.PI"}).exit_code, 0);
  expect_png_is("AGAIN.png", picture, "E004 through frompng");
  EXPECT_LT(fs::file_size(dir_ / "AGAIN.PI"), fs::file_size(real));
  ASSERT_EQ(pitool({"togra", real, "E004.GRA"}).exit_code, 0);
  mekto_convert("E004.GRA");
  ASSERT_EQ(pitool({"topng", "OUT/E004.PI"}).exit_code, 0);
  expect_png_is("E004.png", picture, "E004 through togra and mekto");
}

TEST_F(Pitool, ScreenIsWhatMektoShows) {
  const std::string real = std::string(MEKTO_CORPUS_DIR) + "/E004.PI";
  ASSERT_EQ(pitool({"topng", real}).exit_code, 0);
  png::Image picture = read_png("E004.png");
  for (const char* tone : {"100", "50"}) {
    ASSERT_EQ(pitool({"topng", real, "--screen", "--tone", tone, "-o", "."}).exit_code, 0);
    png::Image screen = read_png("E004.png");
    ASSERT_EQ(screen.width, 640);
    ASSERT_EQ(screen.height, 400);
    EXPECT_TRUE(screen.indexed);  // its 16 colours, indexed
    const int t = std::atoi(tone);
    auto shown = [&](uint8_t component) { return uint8_t(component / 17 * t / 100 * 17); };
    // Inside the picture its colours; outside it the cleared screen, colour 0.
    for (int y : {0, 100, 287})
      for (int x : {0, 250, 479}) {
        size_t i = size_t(y) * 480 + size_t(x), s = size_t(y) * 640 + size_t(x);
        for (int c = 0; c < 3; ++c)
          EXPECT_EQ(screen.rgb[3 * s + c], shown(picture.palette[3 * picture.indices[i] + size_t(c)]));
      }
    for (int c = 0; c < 3; ++c) EXPECT_EQ(screen.rgb[3 * (399 * 640 + 639) + size_t(c)], shown(picture.palette[size_t(c)]));
  }
}

TEST_F(Pitool, SamplesConvertAndShowAsTheyShould) {
  ASSERT_EQ(pitool({"topng", std::string(MEKTO_SOURCE_DIR) + "/samples/SKYLINE.GRA"}).exit_code, 0);
  png::Image skyline = read_png("SKYLINE.png");
  EXPECT_EQ(skyline.width, 640);
  EXPECT_EQ(skyline.height, 400);
  ASSERT_EQ(pitool({"sample", "shapes", "SHAPES.PI"}).exit_code, 0);
  e2e::ProgramResult r = pitool({"info", "SHAPES.PI"});
  EXPECT_NE(r.out.find("640 x 400"), std::string::npos);
  ASSERT_EQ(pitool({"sample", "SHAPES", "UPPER.PI"}).exit_code, 0);  // named as its file
  EXPECT_EQ(e2e::read_whole_file(path("UPPER.PI")), e2e::read_whole_file(path("SHAPES.PI")));
}

// Each bad file gives one line on standard error and exit code 1; the good
// files of the same call are still done.
TEST_F(Pitool, ErrorsAreOneLineEachAndTheRestIsDone) {
  write_png("GOOD.png", random_picture(16, 4, 9));
  ASSERT_EQ(pitool({"frompng", "GOOD.png", "GOOD.PI"}).exit_code, 0);
  write("TEXT.PI", "just some text\n");
  e2e::ProgramResult r = pitool({"topng", "MISSING.PI", "TEXT.PI", "GOOD.PI"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines(r.err), 2u) << r.err;
  EXPECT_NE(r.err.find("pitool: MISSING.PI: No such file or directory\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("pitool: TEXT.PI: not a Pi file\n"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "GOOD.png"));

  r = pitool({"info", "TEXT.PI", "GOOD.PI", "MISSING.PI"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines(r.err), 2u) << r.err;
  EXPECT_NE(r.out.find("GOOD.PI\n"), std::string::npos);

  // A device that never ends and a directory are refused, not read.
  fs::create_directory(dir_ / "DIR.PI");
  ASSERT_EQ(::mkfifo(path("FIFO.PI").c_str(), 0644), 0);  // no writer: reads as empty, no wait
  r = pitool({"info", "/dev/zero", "DIR.PI", "FIFO.PI", "GOOD.PI"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "pitool: /dev/zero: not a file\npitool: DIR.PI: is a directory\n"
            "pitool: FIFO.PI: not a Pi file\n");
  EXPECT_NE(r.out.find("GOOD.PI\n"), std::string::npos);

  // Unwritable output.
  r = pitool({"topng", "GOOD.PI", "-o", "GOOD.PI/SUB"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find("pitool: GOOD.PI/SUB: cannot make the directory: "), std::string::npos) << r.err;
  r = pitool({"frompng", "GOOD.png", "NO_SUCH_DIR/X.PI"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines(r.err), 1u) << r.err;
  r = pitool({"togra", "GOOD.PI", "NO_SUCH_DIR/X.GRA"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines(r.err), 1u) << r.err;

  // More than 16 colours, counted at 4 bits a component: the count is named
  // with a way to reduce them, and nothing is written.
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 40; ++i) rgb.insert(rgb.end(), {uint8_t(i % 16 * 17), uint8_t(i / 16 * 17), 7});
  ASSERT_TRUE(png::write_rgb(path("MANY.png").c_str(), rgb.data(), 20, 2));
  r = pitool({"frompng", "MANY.png", "MANY.PI"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "pitool: MANY.png: the picture has 40 colours at 4 bits a component; a Pi picture holds "
            "at most 16 (reduce them first, e.g. pngquant 16 IN.png, or ImageMagick: convert IN.png "
            "-colors 16 OUT.png)\n");
  EXPECT_FALSE(fs::exists(dir_ / "MANY.PI"));
  r = pitool({"frompng", "MISSING.png", "X.PI"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "pitool: MISSING.png: cannot open: No such file or directory\n");
  r = pitool({"frompng", "TEXT.PI", "X.PI"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "pitool: TEXT.PI: not a PNG file\n");
  // A command never writes over its own input.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"frompng", "GOOD.png", "GOOD.png"}, {"togra", "GOOD.PI", "./GOOD.PI"}}) {
    const std::string before = e2e::read_whole_file(path(args[1]));
    r = pitool(args);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.err, "pitool: " + args[2] + ": is the input itself; it is not replaced\n");
    EXPECT_EQ(e2e::read_whole_file(path(args[1])), before) << args[0];
  }
  r = pitool({"togra", "TEXT.PI", "X.GRA"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "pitool: TEXT.PI: not a Pi file\n");
}

// A backslash is part of a file name, for every command: with a directory
// "q" beside it, "q\z.PI" is still one file in the working directory.
TEST_F(Pitool, BackslashesArePartOfTheName) {
  write_png("IN.png", random_picture(16, 4, 11));
  fs::create_directories(dir_ / "q");
  const std::string name = "q\\z.PI";
  e2e::ProgramResult r = pitool({"frompng", "IN.png", name});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(dir_ / name));
  EXPECT_FALSE(fs::exists(dir_ / "q" / "z.PI"));
  r = pitool({"info", name});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  loader:         0 drawn\n"), std::string::npos) << r.out;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"load", name}, {"load", name, "--counted"}}) {
    r = pitool(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("result 0 width 16 height 4 ", 0), 0u) << args.back() << ": " << r.out;
  }
  r = pitool({"togra", name, "q\\z.GRA"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(dir_ / "q\\z.GRA"));
}

// True when some file in `directory` has a name that ends with `suffix`.
bool has_file_ending(const fs::path& directory, const std::string& suffix) {
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return true;
  }
  return false;
}

// SIGINT or SIGTERM while pitool reads pictures back through the loader:
// the run ends with 130, and nothing is left behind, neither in the
// temporary directory (the loader reads the bytes from memory) nor a
// hidden half-written file beside the outputs.
TEST_F(Pitool, InterruptsLeaveNoFilesBehind) {
  write_png("IN.png", random_picture(1280, 401, 21));
  ASSERT_EQ(pitool({"frompng", "IN.png", "WIDE.PI"}).exit_code, 0);
  fs::remove(dir_ / "IN.png");  // so that a PNG here is one that the run wrote
  const fs::path temporary = dir_ / "tmp";
  struct Case {
    std::vector<std::string> args;
    int signal_number;
  };
  const Case cases[] = {{{"topng"}, SIGTERM}, {{"topng", "--screen"}, SIGINT}, {{"info"}, SIGTERM},
                        {{"info", "--json"}, SIGINT}};
  for (const Case& c : cases) {
    const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    fs::create_directories(temporary);
    e2e::ProgramOptions options;
    options.args = c.args;
    // Names of their own, so that topng writes (and loads) every one.
    for (int i = 0; i < 200; ++i) {
      const std::string name = "W" + std::to_string(i) + ".PI";
      if (!fs::exists(dir_ / name)) fs::create_symlink("WIDE.PI", dir_ / name);
      options.args.push_back(name);
    }
    options.cwd = dir_.string();
    options.env = {"TMPDIR=" + temporary.string()};
    e2e::Program program(PITOOL_BIN, options);
    // Until the run is under way: a file done (or the run has ended).
    bool seen = false;
    while (!seen && program.running()) {
      seen = has_file_ending(dir_, ".png") || !program.output_so_far().empty();
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(seen) << what << ": the run ended before a file was done";
    ::kill(program.pid(), c.signal_number);
    e2e::ProgramResult r = program.finish();
    EXPECT_EQ(r.exit_code, 130) << what << ": " << r.err;
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(temporary))
      left.push_back(entry.path().filename().string());
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_))
      if (entry.path().filename().string()[0] == '.') left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << what << ": left " << left.size() << " files, such as " << left.front();
    fs::remove_all(temporary);
    for (int i = 0; i < 200; ++i) fs::remove(dir_ / ("W" + std::to_string(i) + ".png"));
  }
}

// The loader is handed each file's bytes from memory: a temporary
// directory that is missing or not a directory changes nothing.
TEST_F(Pitool, NeedsNoTemporaryDirectory) {
  write_png("IN.png", random_picture(16, 4, 12));
  ASSERT_EQ(pitool({"frompng", "IN.png", "PIC.PI"}).exit_code, 0);
  write("PLAIN", "x");
  for (const std::string& directory : {path("NO_SUCH_DIR"), path("PLAIN")}) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"topng", "PIC.PI"}, {"topng", "--screen", "PIC.PI"}, {"info", "PIC.PI"}}) {
      e2e::ProgramOptions options;
      options.args = args;
      options.cwd = dir_.string();
      options.env = {"TMPDIR=" + directory};
      e2e::ProgramResult r = e2e::run_program(PITOOL_BIN, options);
      const std::string what = args[0] + " " + args[1] + " with " + directory;
      EXPECT_EQ(r.exit_code, 0) << what << ": " << r.err;
      EXPECT_EQ(r.err, "") << what;
      if (args[0] == "topng") {
        EXPECT_TRUE(fs::is_regular_file(dir_ / "PIC.png")) << what;
        fs::remove(dir_ / "PIC.png");
      }
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "NO_SUCH_DIR"));
}

// topng never lets one output replace another of the same call, nor an
// input; a missing -o directory is made, an empty one is bad usage.
TEST_F(Pitool, TopngOutputNamesAreChecked) {
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  write_png("IN.png", random_picture(16, 4, 31));
  write_png("OTHER.png", random_picture(24, 2, 32));
  ASSERT_EQ(pitool({"frompng", "IN.png", "a/X.PI"}).exit_code, 0);
  ASSERT_EQ(pitool({"frompng", "OTHER.png", "b/X.PI"}).exit_code, 0);
  ASSERT_EQ(pitool({"togra", "b/X.PI", "X.GRA"}).exit_code, 0);
  ASSERT_EQ(pitool({"frompng", "IN.png", "SELF.png"}).exit_code, 0);  // a Pi file named .png
  const std::string self = e2e::read_whole_file(path("SELF.png"));

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> errors;  // each a line of standard error, in order
  };
  const Case cases[] = {
      {{"topng", "a/X.PI", "b/X.PI", "X.GRA", "-o", "t"},
       1,
       {"pitool: b/X.PI: t/X.png: would overwrite the PNG just written from a/X.PI",
        "pitool: X.GRA: t/X.png: would overwrite the PNG just written from a/X.PI"}},
      {{"topng", "a/X.PI", "-o", "new/deeper"}, 0, {}},
      {{"topng", "SELF.png"}, 1, {"pitool: SELF.png: its PNG name ./SELF.png is the file itself; it is not replaced"}},
      {{"topng", "a/X.PI", "-o", ""}, 2, {"pitool: -o takes a directory, not an empty name", "Try 'pitool --help'."}},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    e2e::ProgramResult r = pitool(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << what << r.err;
    std::string expected;
    for (const std::string& line : c.errors) expected += line + "\n";
    EXPECT_EQ(r.err, expected) << what;
  }
  // The first input's PNG is kept, the missing directories were made, the
  // input named like its PNG is untouched.
  png::Image image = read_png("t/X.png");
  EXPECT_EQ(image.width, 16);
  EXPECT_TRUE(fs::exists(dir_ / "new" / "deeper" / "X.png"));
  EXPECT_EQ(e2e::read_whole_file(path("SELF.png")), self);
}

// pitool run by the shell line, which names it "$0" and its arguments "$@".
e2e::ProgramResult pitool_through_shell(const std::string& cwd, const std::string& shell_line,
                                        std::vector<std::string> args) {
  e2e::ProgramOptions options;
  options.args = {"-c", shell_line, PITOOL_BIN};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.cwd = cwd;
  return e2e::run_program("/bin/sh", options);
}

// Standard output that takes nothing: exit code 1 and one message.
TEST_F(Pitool, FailedWritesToStandardOutputAreReported) {
  write_png("IN.png", random_picture(16, 4, 41));
  ASSERT_EQ(pitool({"frompng", "IN.png", "PIC.PI"}).exit_code, 0);
  std::vector<std::string> many = {"info"};
  for (int i = 0; i < 50; ++i) many.push_back("PIC.PI");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"info", "PIC.PI"}, {"info", "--json", "PIC.PI"}, many, {"load", "PIC.PI"},
           {"--help"}, {"--version"}}) {
    e2e::ProgramResult r = pitool_through_shell(dir_.string(), "exec \"$0\" \"$@\" >/dev/full", args);
    EXPECT_EQ(r.exit_code, 1) << args[0] << " " << args.size();
    EXPECT_EQ(r.err, "pitool: standard output: cannot write: No space left on device\n")
        << args[0] << " " << args.size();
  }
}

// A reader that stops early: exit status 141, as SIGPIPE gives, and no message.
TEST_F(Pitool, AReaderThatGoesAwayEndsTheRunQuietly) {
  write_png("IN.png", random_picture(16, 4, 42));
  ASSERT_EQ(pitool({"frompng", "IN.png", "PIC.PI"}).exit_code, 0);
  for (const char* format : {"", "--json"}) {
    // Far more than a pipe holds, so that pitool still writes after head ends.
    std::vector<std::string> args = {"info"};
    if (*format) args.push_back(format);
    for (int i = 0; i < 400; ++i) args.push_back("PIC.PI");
    e2e::ProgramResult r = pitool_through_shell(
        dir_.string(), "{ \"$0\" \"$@\"; echo \"status $?\" >&2; } | head -1", args);
    EXPECT_EQ(r.exit_code, 0) << format;
    EXPECT_EQ(lines(r.out), 1u) << format;
    EXPECT_EQ(r.err, "status 141\n") << format;
  }
}

// info --json: one entry per file, in order, failures included; always
// valid UTF-8 (bytes that are not shown as U+FFFD). Text info escapes the
// control characters of file names.
TEST_F(Pitool, InfoEntriesLineUpWithFilesAndAreSafeText) {
  write_png("IN.png", random_picture(16, 4, 51));
  const std::string odd = "bad\xFF\xC0\xE3\x81.PI";  // not UTF-8
  const std::string control = "esc\x1b[31m\x07.PI";
  for (const std::string& name : {std::string("GOOD.PI"), odd, control})
    ASSERT_EQ(pitool({"frompng", "IN.png", name}).exit_code, 0);
  write("TEXT.PI", "just text\n");

  e2e::ProgramResult r = pitool({"info", "--json", "GOOD.PI", "MISSING.PI", "TEXT.PI", odd, control});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines(r.err), 2u) << r.err;
  const std::string replacement = "\xEF\xBF\xBD";
  const std::vector<std::string> in_order = {
      "[{\"file\": \"GOOD.PI\", ",
      ",\n{\"file\": \"MISSING.PI\", \"error\": \"No such file or directory\"},\n",
      "{\"file\": \"TEXT.PI\", \"error\": \"not a Pi file\"},\n",
      "{\"file\": \"bad" + replacement + replacement + replacement + replacement + ".PI\", \"format\"",
      "{\"file\": \"esc\\u001B[31m\\u0007.PI\", \"format\"",
      "\"load_message\": \"drawn\"}\n]\n"};
  size_t at = 0;
  for (const std::string& part : in_order) {
    size_t found = r.out.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << " after offset " << at << " in\n" << r.out;
    at = found + part.size();
  }
  for (char c : r.out) EXPECT_FALSE(c == '\xFF' || c == '\xC0' || c == '\x1b' || c == '\x07');

  r = pitool({"info", control});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("esc\\x1B[31m\\x07.PI\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

// A file without a palette (mode bit 7): info names and lists the default
// palette that the loader uses instead.
TEST_F(Pitool, InfoShowsTheDefaultPaletteOfAFileWithoutOne) {
  write_png("IN.png", random_picture(16, 4, 61));
  ASSERT_EQ(pitool({"frompng", "IN.png", "PAL.PI"}).exit_code, 0);
  std::string file = e2e::read_whole_file(path("PAL.PI"));
  const size_t mode = file.find('\0', file.find('\x1a')) + 1;
  ASSERT_EQ(file[mode + 9], '\0');  // no machine data
  ASSERT_EQ(file[mode + 10], '\0');
  file[mode] = char(file[mode] | 0x80);
  file.erase(mode + 15, 48);  // the palette after width and height
  write("NOPAL.PI", file);

  e2e::ProgramResult r = pitool({"info", "NOPAL.PI"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* expected :
       {"  mode:           0x80 (no palette: the default one)\n",
        "  palette:        the default one (none in the file):\n                  0:000  1:007  2:700",
        "  7:777\n                  8:000  9:00F 10:F00", "15:FFF\n", "  loader:         0 drawn\n"})
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  r = pitool({"info", "--json", "NOPAL.PI"});
  EXPECT_NE(r.out.find("\"has_palette\": false"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"palette\": [[0, 0, 0], [0, 0, 7], [7, 0, 0], [7, 0, 7]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[15, 15, 15]],"), std::string::npos) << r.out;
}

// load reads *.GRA through the header rewrite, as info and topng do; a file
// that the loader cannot open is still a load (exit code 0, its result
// line) but is named on standard error.
TEST_F(Pitool, LoadRewritesGraFilesAndNamesMissingOnes) {
  write_png("IN.png", random_picture(24, 6, 71));
  ASSERT_EQ(pitool({"frompng", "IN.png", "PIC.PI"}).exit_code, 0);
  ASSERT_EQ(pitool({"togra", "PIC.PI", "PIC.GRA"}).exit_code, 0);
  write("TEXT.GRA", std::string(200, 'x'));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out_start, err;
  };
  const Case cases[] = {
      {{"load", "PIC.GRA"}, 0, "result 0 width 24 height 6 ", ""},
      {{"load", "PIC.GRA", "--counted"}, 0, "result 0 width 24 height 6 ", ""},
      {{"load", "MISSING.GRA"}, 0, "result 2 ", "pitool: MISSING.GRA: file not found\n"},
      {{"load", "MISSING.PI"}, 0, "result 2 ", "pitool: MISSING.PI: file not found\n"},
      {{"load", "NO_DIR/X.PI"}, 0, "result 3 ", "pitool: NO_DIR/X.PI: path not found\n"},
      {{"load", "TEXT.GRA"}, 1, "",
       "pitool: TEXT.GRA: not a GRA file that the converter takes (no 0x1A before its last block)\n"},
  };
  const std::string as_pi = pitool({"load", "PIC.PI"}).out;
  for (const Case& c : cases) {
    e2e::ProgramResult r = pitool(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1];
    EXPECT_EQ(r.out.rfind(c.out_start, 0), 0u) << c.args[1] << ": " << r.out;
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
  EXPECT_EQ(pitool({"load", "PIC.GRA"}).out.substr(0, as_pi.find('\n')), as_pi.substr(0, as_pi.find('\n')));
}

// frompng: a repeated --pos or --transparent gives one record, the last; a
// position that the loader would refuse is bad usage naming the limit;
// numbers with leading zeros are decimal.
TEST_F(Pitool, FrompngRecordOptions) {
  write_png("IN.png", random_picture(16, 4, 81));
  struct Case {
    std::vector<std::string> options;
    int exit_code;
    std::string records;  // the "records" list of info --json, or a part of the error
  };
  const Case cases[] = {
      {{"--pos", "1,2", "--pos", "30,40"}, 0, "[{\"type\": \"position\", \"x\": 30, \"y\": 40}]"},
      {{"--transparent", "3", "--pos", "8,9", "--transparent", "5"},
       0,
       "[{\"type\": \"transparent\", \"colour\": 5}, {\"type\": \"position\", \"x\": 8, \"y\": 9}]"},
      {{"--pos", "08,080", "--transparent", "09"}, 0,
       "[{\"type\": \"position\", \"x\": 8, \"y\": 80}, {\"type\": \"transparent\", \"colour\": 9}]"},
      {{"--pos", "0x10,0"}, 0, "[{\"type\": \"position\", \"x\": 16, \"y\": 0}]"},
      {{"--pos", "383,409"}, 0, "[{\"type\": \"position\", \"x\": 383, \"y\": 409}]"},  // offset 32767
      {{"--pos", "384,409"}, 2, "VRAM offset 32768 "},
      {{"--pos", "0,410"}, 2, "VRAM offset 32800 (y * 80 + x / 8, in 16 bits); the loader takes at most 32767"},
      {{"--pos", "1000,409"}, 2, "VRAM offset 32845"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"frompng", "IN.png", "REC.PI"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string what;
    for (const std::string& o : c.options) what += o + " ";
    fs::remove(dir_ / "REC.PI");
    e2e::ProgramResult r = pitool(args);
    ASSERT_EQ(r.exit_code, c.exit_code) << what << r.err;
    if (c.exit_code != 0) {
      EXPECT_NE(r.err.find(c.records), std::string::npos) << what << r.err;
      EXPECT_FALSE(fs::exists(dir_ / "REC.PI")) << what;
      continue;
    }
    r = pitool({"info", "--json", "REC.PI"});
    EXPECT_NE(r.out.find("\"records\": " + c.records + ",\n"), std::string::npos) << what << r.out;
    EXPECT_NE(r.out.find("\"load_result\": 0"), std::string::npos) << what << r.out;
  }
}

// A thumbnail is topng's picture (lines doubled for a 200-line one) scaled
// down to the size asked for, never enlarged, from Pi and GRA files alike;
// what it cannot do is one line and no file.
TEST_F(Pitool, ThumbnailsFitTheSizeAndKeepThePicture) {
  for (const char* name : {"emblem", "skyline", "shapes"})
    ASSERT_EQ(pitool({"sample", name, std::string(name) + ".PI"}).exit_code, 0) << name;
  ASSERT_EQ(pitool({"togra", "emblem.PI", "emblem.GRA"}).exit_code, 0);
  ASSERT_EQ(pitool({"topng", "emblem.PI", "skyline.PI", "-o", "full"}).exit_code, 0);

  struct Case {
    std::vector<std::string> options;
    std::string input;
    int width, height;
    std::string same_as;  // a topng PNG that the thumbnail equals, pixel for pixel
  };
  const Case cases[] = {
      {{}, "shapes.PI", 256, 160, ""},
      {{"-s", "128"}, "skyline.PI", 128, 80, ""},   // 640 x 200, lines doubled
      {{"-s", "640"}, "skyline.PI", 640, 400, "full/skyline.png"},
      {{"-s", "100"}, "emblem.PI", 100, 100, ""},
      {{"-s", "1000"}, "emblem.PI", 192, 192, "full/emblem.png"},  // never enlarged
      {{"-s", "1000"}, "emblem.GRA", 192, 192, "full/emblem.png"},
      {{"-s", "0x40"}, "emblem.GRA", 64, 64, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"thumbnail"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {c.input, "thumb.png"});
    const std::string what = c.input + " " + (c.options.empty() ? "" : c.options.back());
    fs::remove(dir_ / "thumb.png");
    e2e::ProgramResult r = pitool(args);
    ASSERT_EQ(r.exit_code, 0) << what << r.err;
    EXPECT_EQ(r.out + r.err, "") << what;
    png::Image thumb = read_png("thumb.png");
    EXPECT_EQ(thumb.width, c.width) << what;
    EXPECT_EQ(thumb.height, c.height) << what;
    if (!c.same_as.empty()) {
      EXPECT_TRUE(thumb.rgb == read_png(c.same_as).rgb) << what;
    }
  }

  write("TEXT.PI", "just some text\n");
  struct Failure {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  const Failure failures[] = {
      {{}, 2, "pitool: thumbnail takes IN and OUT.png\n"},
      {{"emblem.PI"}, 2, "pitool: thumbnail takes IN and OUT.png\n"},
      {{"-s", "0", "emblem.PI", "out.png"}, 2, "pitool: -s takes a size from 1 to 4096 pixels, not '0'\n"},
      {{"-s", "4097", "emblem.PI", "out.png"}, 2, "not '4097'"},
      {{"-s", "big", "emblem.PI", "out.png"}, 2, "not 'big'"},
      {{"emblem.PI", "out.png", "-s"}, 2, "pitool: option -s needs a value\n"},
      {{"MISSING.PI", "out.png"}, 1, "pitool: MISSING.PI: No such file or directory\n"},
      {{"TEXT.PI", "out.png"}, 1, "pitool: TEXT.PI: not a Pi file\n"},
      {{"emblem.PI", "no/such/out.png"}, 1, "pitool: no/such/out.png: cannot write: "},
      {{"emblem.PI", "emblem.PI"}, 1, "pitool: emblem.PI: is the input itself; it is not replaced\n"},
  };
  for (const Failure& f : failures) {
    std::vector<std::string> args = {"thumbnail"};
    args.insert(args.end(), f.args.begin(), f.args.end());
    std::string what;
    for (const std::string& a : f.args) what += a + " ";
    e2e::ProgramResult r = pitool(args);
    EXPECT_EQ(r.exit_code, f.exit_code) << what << r.err;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_NE(r.err.find(f.message), std::string::npos) << what << r.err;
    EXPECT_EQ(r.err.rfind("pitool: ", 0), 0u) << what << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.png")) << what;
  }
  EXPECT_EQ(pitool({"info", "emblem.PI"}).exit_code, 0) << "the input itself is kept";
}

}  // namespace
