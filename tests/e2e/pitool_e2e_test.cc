// pitool as a user runs it: info, topng, frompng and togra on real files,
// round trips (PNG -> Pi -> PNG, and Pi -> GRA -> mekto -> PNG) for pictures
// of many sizes and for the real picture, and one clear line per error with
// the other files still done.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "pitool_fixture.h"
#include "present/png.h"
#include "support/corpus.h"
#include "support/pitool_test.h"

namespace {

using namespace pitool_e2e;

// Exit codes carry the meaning here: 0 for help and version, 1 for a file that cannot be handled,
// 2 for a command line that is wrong in itself.
TEST_F(Pitool, UsageAndVersion) {
  e2e::ProgramResult r = pitool({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  // rfind with start position 0 can match at the very beginning and nowhere else, so this is a
  // prefix test; the rest of the text may change freely.
  EXPECT_EQ(r.out.rfind("Usage: pitool", 0), 0u);
  r = pitool({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("pitool ", 0), 0u);
  r = pitool({"topng", "--help"});
  EXPECT_EQ(r.exit_code, 0);
  r = pitool({"info", "--", "--help"});  // a file of that name
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "pitool: --help: No such file or directory\n");
  // None of the files named below exist, so exit code 2 also shows that the arguments are judged
  // before a file is opened, which would give 1. "3OO" is spelled with two letters O, and 16 is
  // one past the last colour, as a picture of 16 colours numbers them 0 to 15.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"paint"},
                                             {"topng", "--colour", "x.PI"},
                                             {"topng"},
                                             {"frompng", "a.png"},
                                             {"topng", "--tone", "3OO", "x.PI"},
                                             {"frompng", "a.png", "b.PI", "--pos", "1"},
                                             {"frompng", "a.png", "b.PI", "--transparent", "16"},
                                             {"sample", "moon", "x.PI"},
                                             {"topng", "--screen", "--no-aspect", "x.PI"}}) {
    r = pitool(args);
    // The first case has no arguments at all, so args[0] must not be touched for it.
    EXPECT_EQ(r.exit_code, 2) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("pitool: "), std::string::npos);
  }
}

// Windows' commands say so here, and change nothing.
TEST_F(Pitool, RegisterAndUnregisterAreWindowsCommands) {
  // The commands are known ones, so the answer is 1 and not the 2 that an unknown command such as
  // "paint" gets.
  for (const char* command : {"register", "unregister"}) {
    const e2e::ProgramResult r = pitool({command});
    EXPECT_EQ(r.exit_code, 1) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(r.err, std::string("pitool: ") + command +
                         ": a command for Windows: this system's desktops take the file types "
                         "from the installed files (cmake --install, the Debian package)\n")
        << command;
  }
}

TEST_F(Pitool, FrompngThenTopngGivesBackTheSamePicture) {
  // Widths of 8, 640 and 1280 are multiples of 8, while 9, 17, 639, 641 and 1001 leave part of a
  // byte over; heights run from a single line to 401, one past a 400-line screen.
  const int sizes[][2] = {{8, 1},     {8, 401}, {9, 7},    {17, 3},     {639, 13},
                          {640, 400}, {641, 5}, {1280, 1}, {1280, 401}, {1001, 2}};
  uint32_t seed = 1;
  for (const auto& size : sizes) {
    const std::string what = std::to_string(size[0]) + "x" + std::to_string(size[1]);
    Indexed picture = random_picture(size[0], size[1], seed++);
    write_png("IN.png", picture);
    e2e::ProgramResult r = pitool({"frompng", "IN.png", "PIC.PI"});
    // The file names are the same for each size, so a failed step has to end the test: going on
    // would compare the new picture with the PNG left by the size before it.
    ASSERT_EQ(r.exit_code, 0) << what << ": " << r.err;
    // Without -o the PNG goes to the working directory under the input's name with its ending
    // changed, so PIC.PI gives PIC.png.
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
    // The seed doubles as the length of the lead, so each size is also converted with a different
    // one. It was already raised when the picture was made: the first size, with seed 50, gets 51
    // letters, and the sixth gets 56.
    e2e::ProgramResult r =
        pitool({"togra", "PIC.PI", "PIC.GRA", "--lead", std::string(size_t(seed), 'L')});
    ASSERT_EQ(r.exit_code, 0) << what << ": " << r.err;
    // mekto's result is read from OUT/PIC.PI. topng drops that directory when it names its PNG,
    // which is why the comparison below looks for PIC.png in the working directory.
    mekto_convert("PIC.GRA");
    r = pitool({"topng", "OUT/PIC.PI"});
    ASSERT_EQ(r.exit_code, 0) << what << ": " << r.err;
    expect_png_is("PIC.png", picture, what);
  }
}

TEST_F(Pitool, TwoHundredLinePicturesKeepTheirAspectThroughMekto) {
  Indexed picture = random_picture(64, 20, 7);
  write_png("IN.png", picture);
  // The aspect is stored in the Pi header. It has to survive togra and mekto for the doubling
  // below to happen, since topng is given no option for it.
  ASSERT_EQ(pitool({"frompng", "IN.png", "WIDE.PI", "--aspect", "2,1"}).exit_code, 0);
  ASSERT_EQ(pitool({"togra", "WIDE.PI", "WIDE.GRA"}).exit_code, 0);
  mekto_convert("WIDE.GRA");
  // Lines doubled unless --no-aspect.
  ASSERT_EQ(pitool({"topng", "OUT/WIDE.PI"}).exit_code, 0);
  png::Image doubled = read_png("WIDE.png");
  // The loop reads 40 rows from the indices, so a shorter image would send it past their end.
  ASSERT_EQ(doubled.height, 40);
  // Rows 2n and 2n + 1 must both equal source row n: rows 0 and 1 are source row 0, rows 38 and 39
  // are source row 19.
  for (int y = 0; y < 40; ++y)
    EXPECT_TRUE(std::equal(doubled.indices.begin() + y * 64, doubled.indices.begin() + y * 64 + 64,
                           picture.indices.begin() + (y / 2) * 64));
  // The same file again, now with its stored 20 lines; this run replaces the doubled WIDE.png that
  // was read above.
  ASSERT_EQ(pitool({"topng", "OUT/WIDE.PI", "--no-aspect"}).exit_code, 0);
  expect_png_is("WIDE.png", picture, "--no-aspect");
}

TEST_F(Pitool, RgbPngTakesItsColoursInTheirOrder) {
  // Black is put second on purpose of the check: a palette sorted by value would move it to the
  // front, while numbering by first appearance leaves it at 1.
  const uint8_t colours[3][3] = {{250, 10, 128}, {0, 0, 0}, {17, 34, 51}};
  std::vector<uint8_t> rgb;
  const int width = 16, height = 2;
  // The 32 pixels form runs in scan order: 0 to 10 take colour 0, 11 to 21 colour 1, and 22 to 31
  // colour 2.
  for (int i = 0; i < width * height; ++i)
    rgb.insert(rgb.end(), colours[i / 11], colours[i / 11] + 3);
  ASSERT_TRUE(png::write_rgb(path("RGB.png").c_str(), rgb.data(), width, height));
  ASSERT_EQ(pitool({"frompng", "RGB.png", "RGB.PI"}).exit_code, 0);
  ASSERT_EQ(pitool({"topng", "RGB.PI"}).exit_code, 0);
  png::Image image = read_png("RGB.png");
  // RGB.png was the input and is now topng's output. The input was written as RGB, so an indexed
  // image confirms that the new file is the one being read.
  ASSERT_TRUE(image.indexed);
  for (int i = 0; i < width * height; ++i) EXPECT_EQ(image.indices[size_t(i)], i / 11);
  // Components rounded to four bits, shown as c * 17.
  const uint8_t rounded[3][3] = {{255, 17, 136}, {0, 0, 0}, {17, 34, 51}};
  // 250 / 17 is about 14.7 and becomes 15, shown as 255; 128 / 17 is about 7.5 and becomes 8,
  // shown as 136. The 10 tells rounding from cutting off the low bits: 10 / 17 is about 0.6 and
  // becomes 1, shown as 17, where 10 >> 4 would give 0.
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
  // The comment comes back in the encoding in which it was passed, although the file holds it in
  // another, so this covers the conversion in both directions.
  EXPECT_NE(r.out.find("\"comment\": \"テスト\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"aspect\": [2, 1]"), std::string::npos);
  EXPECT_NE(r.out.find("{\"type\": \"position\", \"x\": 10, \"y\": 20}"), std::string::npos);
  EXPECT_NE(r.out.find("{\"type\": \"transparent\", \"colour\": 3}"), std::string::npos);
  EXPECT_NE(r.out.find("\"width\": 32, \"height\": 8"), std::string::npos);
  // The loader itself must accept the header with both records in it, not just info's own reading
  // of it.
  EXPECT_NE(r.out.find("\"load_result\": 0"), std::string::npos);
  // The comment is stored as Shift-JIS.
  std::string file = e2e::read_whole_file(path("OPT.PI"));
  // Nine bytes: the two of "Pi", two for each of the three characters, and the 0x1A that ends the
  // comment.
  EXPECT_EQ(file.substr(0, 9), "Pi\x83\x65\x83\x58\x83\x67\x1a");
}

TEST_F(Pitool, InfoOnTheRealPictureAndASample) {
  SKIP_WITHOUT_CORPUS();
  const std::string real = std::string(MEKTO_CORPUS_DIR) + "/E004.PI";
  const std::string sample = std::string(MEKTO_SOURCE_DIR) + "/samples/EMBLEM.GRA";
  e2e::ProgramResult r = pitool({"info", real, sample});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The fragments come from both files' entries. Each is looked for in the whole output, so
  // neither their order nor the file they belong to is checked.
  for (const char* expected :
       {"  format:         Pi\n", "  machine code:   \"WIN*\" (57 49 4E 2A)\n",
        "  size:           480 x 288\n", "  aspect:         1, 1 (400-line screen)\n",
        "  loader:         0 drawn\n",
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
  SKIP_WITHOUT_CORPUS();
  const std::string real = std::string(MEKTO_CORPUS_DIR) + "/E004.PI";
  ASSERT_EQ(pitool({"topng", real}).exit_code, 0);
  png::Image ours = read_png("E004.png");
  png::Image reference;
  std::string error;
  ASSERT_TRUE(
      png::read((std::string(MEKTO_CORPUS_DIR) + "/E004PI.PNG").c_str(), &reference, &error));
  // One index walks both images below, so their sizes must agree first.
  ASSERT_EQ(ours.width, reference.width);
  ASSERT_EQ(ours.height, reference.height);
  size_t wrong = 0;
  // Both sides are brought down to four bits: ours are multiples of 17, so dividing gives the
  // level back, and the reference gives its top four bits. A reference value of 240 thus equals
  // our 255, both being level 15. Mismatches are counted rather than expected one by one, as a bad
  // picture could otherwise print hundreds of thousands of failures.
  for (size_t i = 0; i < size_t(ours.width) * ours.height; ++i)
    for (int c = 0; c < 3; ++c) wrong += ours.rgb[3 * i + c] / 17 != reference.rgb[3 * i + c] >> 4;
  EXPECT_EQ(wrong, 0u);

  // A copy in memory of the picture just checked against the reference. It is needed because the
  // last topng below writes E004.png anew.
  Indexed picture;
  picture.width = ours.width;
  picture.height = ours.height;
  picture.indices = ours.indices;
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) picture.palette[i][c] = ours.palette[size_t(3 * i + c)];
  ASSERT_EQ(pitool({"frompng", "E004.png", "AGAIN.PI"}).exit_code, 0);
  ASSERT_EQ(pitool({"topng", "AGAIN.PI"}).exit_code, 0);
  expect_png_is("AGAIN.png", picture, "E004 through frompng");
  // pitool's own packing of the picture must come out smaller than the file it started from.
  EXPECT_LT(fs::file_size(dir_ / "AGAIN.PI"), fs::file_size(real));
  ASSERT_EQ(pitool({"togra", real, "E004.GRA"}).exit_code, 0);
  mekto_convert("E004.GRA");
  ASSERT_EQ(pitool({"topng", "OUT/E004.PI"}).exit_code, 0);
  expect_png_is("E004.png", picture, "E004 through togra and mekto");
}

TEST_F(Pitool, ScreenIsWhatMektoShows) {
  SKIP_WITHOUT_CORPUS();
  const std::string real = std::string(MEKTO_CORPUS_DIR) + "/E004.PI";
  ASSERT_EQ(pitool({"topng", real}).exit_code, 0);
  // Read before the loop, since the --screen runs write to the same E004.png.
  png::Image picture = read_png("E004.png");
  for (const char* tone : {"100", "50"}) {
    ASSERT_EQ(pitool({"topng", real, "--screen", "--tone", tone, "-o", "."}).exit_code, 0);
    png::Image screen = read_png("E004.png");
    ASSERT_EQ(screen.width, 640);
    ASSERT_EQ(screen.height, 400);
    EXPECT_TRUE(screen.indexed);  // its 16 colours, indexed
    const int t = std::atoi(tone);
    // The component goes back to its level of 0 to 15, is scaled and cut to a whole level, then
    // widened again. At tone 50, 255 is level 15, which becomes 7 and shows as 119. Multiplying by
    // t before dividing by 100 matters: t / 100 alone would be 0 for 50.
    auto shown = [&](uint8_t component) { return uint8_t(component / 17 * t / 100 * 17); };
    // Inside the picture its colours; outside it the cleared screen, colour 0.
    for (int y : {0, 100, 287})
      for (int x : {0, 250, 479}) {
        // The same point has a different offset in each image, as a picture row is 480 pixels and
        // a screen row 640, with the picture at the top left. The last point, x 479 and y 287, is
        // pixel 138239 of the picture and 184159 of the screen.
        size_t i = size_t(y) * 480 + size_t(x), s = size_t(y) * 640 + size_t(x);
        for (int c = 0; c < 3; ++c)
          EXPECT_EQ(screen.rgb[3 * s + c],
                    shown(picture.palette[3 * picture.indices[i] + size_t(c)]));
      }
    // Pixel 255999, the bottom right corner of the screen, lies well outside the 480 x 288
    // picture.
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(screen.rgb[3 * (399 * 640 + 639) + size_t(c)], shown(picture.palette[size_t(c)]));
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
  // The sample's name is taken in either case, and the bytes must be identical to those of the
  // lower-case call.
  ASSERT_EQ(pitool({"sample", "SHAPES", "UPPER.PI"}).exit_code, 0);  // named as its file
  EXPECT_EQ(e2e::read_whole_file(path("UPPER.PI")), e2e::read_whole_file(path("SHAPES.PI")));
}

// Each bad file gives one line on standard error and exit code 1; the good
// files of the same call are still done.
TEST_F(Pitool, ErrorsAreOneLineEachAndTheRestIsDone) {
  write_png("GOOD.png", random_picture(16, 4, 9));
  ASSERT_EQ(pitool({"frompng", "GOOD.png", "GOOD.PI"}).exit_code, 0);
  write("TEXT.PI", "just some text\n");
  // The good file comes last, behind two failures, so a run that stopped at the first error would
  // not reach it.
  e2e::ProgramResult r = pitool({"topng", "MISSING.PI", "TEXT.PI", "GOOD.PI"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines(r.err), 2u) << r.err;
  EXPECT_NE(r.err.find("pitool: MISSING.PI: No such file or directory\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("pitool: TEXT.PI: not a Pi file\n"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "GOOD.png"));

  r = pitool({"info", "TEXT.PI", "GOOD.PI", "MISSING.PI"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines(r.err), 2u) << r.err;
  EXPECT_NE(r.out.find("GOOD.PI\n"), std::string::npos);

  // A device that never ends, a directory and a FIFO are refused, not read.
  fs::create_directory(dir_ / "DIR.PI");
  // Opening a FIFO for reading waits until something opens it for writing, and nothing here does,
  // so pitool has to refuse it by its type or this test would hang.
  ASSERT_EQ(::mkfifo(path("FIFO.PI").c_str(), 0644), 0);
  r = pitool({"info", "/dev/zero", "DIR.PI", "FIFO.PI", "GOOD.PI"});
  EXPECT_EQ(r.exit_code, 1);
  // The whole of standard error is compared, which also fixes the order of the messages to that of
  // the arguments.
  EXPECT_EQ(r.err,
            "pitool: /dev/zero: not a file\npitool: DIR.PI: is a directory\n"
            "pitool: FIFO.PI: a pipe, not a file (a picture from a pipe goes to standard input, "
            "as -)\n");
  EXPECT_NE(r.out.find("GOOD.PI\n"), std::string::npos);

  // Unwritable output.
  r = pitool({"topng", "GOOD.PI", "-o", "GOOD.PI/SUB"});
  // GOOD.PI is a regular file, so no directory can be made beneath it.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find("pitool: GOOD.PI/SUB: cannot make the directory: "), std::string::npos)
      << r.err;
  // Unlike topng's -o, the output name of frompng and togra does not bring a missing directory
  // into being.
  r = pitool({"frompng", "GOOD.png", "NO_SUCH_DIR/X.PI"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines(r.err), 1u) << r.err;
  r = pitool({"togra", "GOOD.PI", "NO_SUCH_DIR/X.GRA"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines(r.err), 1u) << r.err;

  // More than 16 colours, counted at 4 bits a component: the count is named
  // with a way to reduce them, and nothing is written.
  std::vector<uint8_t> rgb;
  // Red steps through the 16 levels and green moves up after each 16 pixels, so all 40 differ; the
  // last, i = 39, has red 119 and green 34. Multiples of 17 are exact four-bit levels, so no two
  // colours merge when they are reduced.
  for (int i = 0; i < 40; ++i)
    rgb.insert(rgb.end(), {uint8_t(i % 16 * 17), uint8_t(i / 16 * 17), 7});
  ASSERT_TRUE(png::write_rgb(path("MANY.png").c_str(), rgb.data(), 20, 2));
  r = pitool({"frompng", "MANY.png", "MANY.PI"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(
      r.err,
      "pitool: MANY.png: the picture has 40 colours at 4 bits a component; a Pi picture holds "
      "at most 16 (reduce them first, e.g. pngquant 16 IN.png, or ImageMagick: convert IN.png "
      "-colors 16 OUT.png), or write a 256-colour Pi file with --colours 256\n");
  EXPECT_FALSE(fs::exists(dir_ / "MANY.PI"));
  r = pitool({"frompng", "MISSING.png", "X.PI"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "pitool: MISSING.png: cannot open: No such file or directory\n");
  // The input is judged by its content: this file exists and can be read, but holds plain text.
  r = pitool({"frompng", "TEXT.PI", "X.PI"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "pitool: TEXT.PI: not a PNG file\n");
  // A command never writes over its own input.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"frompng", "GOOD.png", "GOOD.png"}, {"togra", "GOOD.PI", "./GOOD.PI"}}) {
    // args[1] is the input and args[2] the output. The second pair spells one file in two ways, so
    // comparing the names as text would not catch it.
    const std::string before = e2e::read_whole_file(path(args[1]));
    r = pitool(args);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    // The message gives the output name as it was typed, "./GOOD.PI" included.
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
  // With q in place, a backslash taken for a separator would put the file into q without an error,
  // and the check for q/z.PI would find it there.
  fs::create_directories(dir_ / "q");
  const std::string name = "q\\z.PI";
  e2e::ProgramResult r = pitool({"frompng", "IN.png", name});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(dir_ / name));
  EXPECT_FALSE(fs::exists(dir_ / "q" / "z.PI"));
  r = pitool({"info", name});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  loader:         0 drawn\n"), std::string::npos) << r.out;
  // Both ways of loading must open the name unchanged too; a name split at the backslash would not
  // lead to this 16 x 4 picture.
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

}  // namespace
