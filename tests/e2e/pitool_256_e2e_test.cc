// pitool with 256-colour Pi files: trees that mix them with 16-colour,
// damaged and other files, what info says, the PNG's palette and note,
// frompng --colours 256, thumbnails, and the commands that refuse them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "pi/pi256.h"
#include "pi/pi_encode.h"
#include "present/png.h"
#include "support/pitool_test.h"

namespace {

namespace fs = std::filesystem;

// The same size and seed give the same pixels and palette, so a test can encode the picture and
// later compare what pitool made with the original. The pixels are drawn from the generator before
// the palette, so a change of width or height changes the palette as well.
Pi256Picture picture_256(uint16_t width, uint16_t height, uint32_t seed) {
  std::mt19937 random(seed);
  Pi256Picture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(size_t(width) * height);
  for (size_t i = 0; i < picture.pixels.size(); ++i)
    picture.pixels[i] =
        random() % 4 ? uint8_t(i % width / 2 * 7 + i / width + seed) : uint8_t(random());
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) picture.palette[i][c] = uint8_t(random());
  return picture;
}

// A failed encode is recorded but does not stop the caller, since EXPECT_EQ goes on. The string is
// built from the byte range, so zero bytes survive and tests can cut it with substr or patch
// single bytes.
std::string encoded_256(const Pi256Picture& picture) {
  std::vector<uint8_t> file;
  EXPECT_EQ(pi256_encode(picture, &file), Pi256Ok);
  return std::string(file.begin(), file.end());
}

// The mask keeps each pixel within the 16 colours: at width 64, pixel 70 is (23 + 1) & 15 = 8. The
// palette stays as PiPicture sets it up.
std::string encoded_16(uint16_t width, uint16_t height) {
  PiPicture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(size_t(width) * height);
  for (size_t i = 0; i < picture.pixels.size(); ++i)
    picture.pixels[i] = uint8_t((i / 3 + i / width) & 15);
  std::vector<uint8_t> file;
  EXPECT_EQ(encode_pi(picture, &file), PiEncodeOk);
  return std::string(file.begin(), file.end());
}

class Pitool256 : public test_support::PitoolTest {
 protected:
  Pitool256() : PitoolTest("pitool_256") {}
  // Reads a PNG that pitool wrote and compares size, indices and palette exactly. A failed ASSERT
  // leaves only this helper, so the calling test still runs on.
  void expect_picture(const std::string& png_name, const Pi256Picture& picture) {
    png::Image image = read_png(png_name);
    ASSERT_TRUE(image.indexed) << png_name;
    EXPECT_EQ(image.width, picture.width);
    EXPECT_EQ(image.height, picture.height);
    EXPECT_EQ(image.indices, picture.pixels) << png_name;
    // The size is checked first because memcmp reads 256 entries of 3 bytes, 768 in all, from the
    // PNG's palette.
    ASSERT_EQ(image.palette.size(), 768u);
    EXPECT_EQ(std::memcmp(image.palette.data(), picture.palette, 768), 0) << png_name;
  }
};

// Seven files go in. Four PNGs come out, and four files count as failed, because the two cut
// inside their data are counted both as written and as failed; notes.txt is the one skipped.
TEST_F(Pitool256, TopngOverAMixedTreeWritesEveryPictureItCanAndNamesTheRest) {
  const Pi256Picture wide = picture_256(333, 41, 1);
  const std::string file_256 = encoded_256(wide);
  write("tree/16.PI", encoded_16(64, 20));
  write("tree/deep/256.PI", file_256);
  // Cut inside the data: the first part of the picture is still written.
  write("tree/deep/CUT256.PI", file_256.substr(0, 786 + (file_256.size() - 786) / 2));
  write("tree/CUT16.PI", encoded_16(64, 20).substr(0, 66));
  // 300 bytes end inside the 768-byte palette that follows the 18 header bytes. Without a full
  // header there is no picture to draw, so no PNG is expected.
  write("tree/HEAD256.PI", file_256.substr(0, 300));
  write("tree/JUNK.PI", std::string("not a picture"));
  write("tree/notes.txt", std::string("hello"));
  e2e::ProgramResult r = pitool({"topng", "-r", "tree", "-o", "out"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("tree/CUT16.PI: data ends at byte 66, in line 1 of 20\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("tree/HEAD256.PI: the file ends inside its Pi header\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("tree/JUNK.PI: not a Pi file\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tree/deep/CUT256.PI: data ends at byte "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("4 written, 4 failed (2 of them damaged, written all the same), 1 skipped"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "out/16.png"));
  EXPECT_TRUE(fs::exists(dir_ / "out/CUT16.png"));
  EXPECT_FALSE(fs::exists(dir_ / "out/HEAD256.png"));
  EXPECT_FALSE(fs::exists(dir_ / "out/JUNK.png"));
  expect_picture("out/deep/256.png", wide);
  // What the cut file held comes out as in the whole file.
  png::Image cut = read_png("out/deep/CUT256.png");
  ASSERT_EQ(cut.indices.size(), wide.pixels.size());
  // The search for "in line " starts at this file's own message, because CUT16.PI's message holds
  // the same words. The 8 skips those characters, and atoi stops at the space after the number.
  const size_t line = r.err.find("CUT256.PI: data ends at byte ");
  const int data_line = std::atoi(r.err.c_str() + r.err.find("in line ", line) + 8);
  ASSERT_GT(data_line, 1);
  const size_t whole_lines = size_t(data_line - 1) * wide.width;
  EXPECT_TRUE(std::equal(wide.pixels.begin(), wide.pixels.begin() + long(whole_lines),
                         cut.indices.begin()));
}

TEST_F(Pitool256, InfoShowsTheHeaderAndPaletteAndAFileWithoutOneSaysSo) {
  Pi256Picture picture = picture_256(20, 10, 2);
  picture.comment = "two hundred";
  write("PAL.PI", encoded_256(picture));
  e2e::ProgramResult r = pitool({"info", "PAL.PI"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("planes:         8 (256 colours)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("size:           20 x 10"), std::string::npos);
  EXPECT_NE(r.out.find("\"two hundred\""), std::string::npos);
  char entry[32];
  // The last entry is looked for, as six hex digits after its number, which shows that the listing
  // reaches all the way to colour 255.
  std::snprintf(entry, sizeof entry, "255:%02X%02X%02X", picture.palette[255][0],
                picture.palette[255][1], picture.palette[255][2]);
  EXPECT_NE(r.out.find(entry), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("placeholder"), std::string::npos);

  // The encoder now leaves the palette out of the file, but the random colours stay in
  // picture.palette; they are replaced below before the PNG is compared.
  picture.has_palette = false;
  write("NOPAL.PI", encoded_256(picture));
  r = pitool({"info", "NOPAL.PI"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("no palette in the file; a placeholder palette is used"), std::string::npos)
      << r.out;
  r = pitool({"info", "--json", "NOPAL.PI", "PAL.PI"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"planes\": 8, \"colours\": 256"), std::string::npos) << r.out;
  EXPECT_NE(
      r.out.find("\"palette_note\": \"no palette in the file; a placeholder palette is used\""),
      std::string::npos);
  // With two files named, the JSON output is an array.
  EXPECT_EQ(r.out.front(), '[');

  // The PNG: the placeholder entries, and the note as a tEXt comment.
  r = pitool({"topng", "NOPAL.PI", "PAL.PI", "-o", "out"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  uint8_t placeholder[256][3];
  pi256_placeholder_palette(placeholder);
  std::memcpy(picture.palette, placeholder, 768);
  expect_picture("out/NOPAL.png", picture);
  // The length 65 is given because the keyword and the text of a tEXt chunk are parted by a zero
  // byte, at which a plain C string would end: 11 characters, the zero, then 53 of text.
  EXPECT_NE(read("out/NOPAL.png")
                .find(std::string(
                    "tEXtComment\0no palette in the file; a placeholder palette is used", 65)),
            std::string::npos);
  // PAL.PI has a palette, so there is nothing to note; its own comment, "two hundred", is not
  // carried into a tEXt chunk either.
  EXPECT_EQ(read("out/PAL.png").find("tEXt"), std::string::npos);
}

// The machine data's records, as the 16-colour loader would read them, in
// the text and in JSON alike; a plane count that is neither 4 nor 8, and a
// 256-colour header cut short, named with the file's error.
TEST_F(Pitool256, InfoListsEveryRecordAndNamesThePlanesOfFilesItCannotRead) {
  Pi256Picture picture = picture_256(20, 10, 4);
  // Two records of five bytes. Type 1 is followed by x and y, high byte first: 0, 16 and 0, 32.
  // Type 2 ends in the colour, 200.
  picture.extension = {1, 0, 16, 0, 32, 2, 0, 0, 0, 200};
  write("RECORDS.PI", encoded_256(picture));
  picture.extension.clear();
  std::string nine = encoded_256(picture);
  // Mode, aspect and planes follow the two comments' ends.
  nine[nine.find('\0', 2) + 4] = 9;
  write("NINE.PI", nine);
  // 14 bytes keep the plane count at byte 7 but stop just before the width, so the error can still
  // say that the file has 256 colours.
  write("CUT.PI", encoded_256(picture).substr(0, 14));
  struct Case {
    std::string file;
    int exit_code;
    // Each list holds parts that must occur somewhere in that output; an empty list asks nothing
    // of it.
    std::vector<std::string> text, json, err;
  };
  const Case cases[] = {
      {"RECORDS.PI",
       0,
       {"machine data:   10 bytes\n    position:     x 16, y 32\n    transparent:  colour 200\n"},
       {"\"records\": [{\"type\": \"position\", \"x\": 16, \"y\": 32}, "
        "{\"type\": \"transparent\", \"colour\": 200}]"},
       {}},
      {"NINE.PI",
       1,
       {"planes:         9 (neither 4, 16 colours, nor 8, 256 colours: not read further)\n"},
       {"\"planes\": 9,",
        "\"error\": \"9 planes: pitool reads 16-colour (4 planes) and 256-colour (8 "
        "planes) files only\""},
       {"pitool: NINE.PI: 9 planes: pitool reads 16-colour (4 planes) and 256-colour (8 planes) files only\n"}},
      {"CUT.PI", 1, {}, {"256 colours (8 planes)"}, {"256 colours (8 planes)\n"}},
  };
  for (const Case& c : cases) {
    e2e::ProgramResult text = pitool({"info", c.file}), json = pitool({"info", "--json", c.file});
    EXPECT_EQ(text.exit_code, c.exit_code) << c.file;
    EXPECT_EQ(json.exit_code, c.exit_code) << c.file;
    for (const std::string& part : c.text)
      EXPECT_NE(text.out.find(part), std::string::npos) << text.out;
    for (const std::string& part : c.json)
      EXPECT_NE(json.out.find(part), std::string::npos) << json.out;
    for (const std::string& part : c.err)
      EXPECT_NE(text.err.find(part), std::string::npos) << text.err;
    // As both forms must print the same errors, the parts looked for in the text form's errors
    // hold for JSON too.
    EXPECT_EQ(text.err, json.err) << c.file;
  }
  // No palette is made up for a plane count whose palette is not known.
  const e2e::ProgramResult nine_text = pitool({"info", "NINE.PI"});
  EXPECT_EQ(nine_text.out.find("palette:"), std::string::npos) << nine_text.out;
  EXPECT_EQ(pitool({"info", "--json", "NINE.PI"}).out.find("\"palette\""), std::string::npos);
}

TEST_F(Pitool256, TwoToOnePixelsHaveTheirLinesDoubledUnlessAskedNot) {
  Pi256Picture picture = picture_256(16, 5, 3);
  picture.aspect[0] = 2;
  picture.aspect[1] = 1;
  write("TALL.PI", encoded_256(picture));
  ASSERT_EQ(pitool({"topng", "TALL.PI", "-o", "doubled"}).exit_code, 0);
  ASSERT_EQ(pitool({"topng", "TALL.PI", "-o", "plain", "--no-aspect"}).exit_code, 0);
  expect_picture("plain/TALL.png", picture);
  png::Image doubled = read_png("doubled/TALL.png");
  ASSERT_EQ(doubled.height, 10);
  for (int y = 0; y < 10; ++y)
    EXPECT_TRUE(std::equal(doubled.indices.begin() + y * 16, doubled.indices.begin() + y * 16 + 16,
                           picture.pixels.begin() + (y / 2) * 16));
  ASSERT_EQ(pitool({"thumbnail", "-s", "8", "TALL.PI", "thumb.png"}).exit_code, 0);
  png::Image thumb = read_png("thumb.png");
  EXPECT_EQ(thumb.width, 8);
  // The thumbnail is scaled from the doubled picture: 16 x 10 at a longest side of 8 is 8 x 5.
  EXPECT_EQ(thumb.height, 5);
}

// Lines shown twice that would take the PNG past its 67,108,864 pixels are
// refused from the header, before the picture is decoded, with the way to
// have each line once; --no-aspect writes it.
TEST_F(Pitool256, TwoToOneLinesPastThePngLimitAreRefusedWithAdvice) {
  Pi256Picture picture;
  picture.width = 8192;
  picture.height = 4097;  // doubled: 8192 x 8194, just over the limit
  // One colour everywhere is enough, as only the size matters. The limit equals 8192 x 8192, so
  // the doubled picture is two lines over it, while the 4097 single lines fit.
  picture.pixels.assign(size_t(picture.width) * picture.height, 7);
  picture.aspect[0] = 2;
  picture.aspect[1] = 1;
  write("WIDE.PI", encoded_256(picture));
  e2e::ProgramResult r = pitool({"topng", "WIDE.PI", "-o", "doubled"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "pitool: WIDE.PI: 8192 x 4097 with its lines shown twice (2:1 pixels) is 8192 x 8194, "
            "more than the 67,108,864 pixels a PNG may have; --no-aspect writes each line once\n");
  EXPECT_FALSE(fs::exists(dir_ / "doubled" / "WIDE.png"));
  r = pitool({"topng", "WIDE.PI", "--no-aspect", "-o", "plain"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The size from the PNG's header: 8192 x 4097.
  const std::string png_file = read("plain/WIDE.png");
  ASSERT_GT(png_file.size(), 24u);
  // A PNG starts with 8 signature bytes, then the first chunk's length and type at 4 bytes each,
  // so width and height are at byte 16, high byte first: 0x2000 is 8192 and 0x1001 is 4097.
  EXPECT_EQ(png_file.substr(16, 8), std::string("\x00\x00\x20\x00\x00\x00\x10\x01", 8));
}

TEST_F(Pitool256, FrompngWritesTwoHundredAndFiftySixColoursWhenAsked) {
  // 200 colours in an indexed PNG.
  const int width = 50, height = 20;
  std::vector<uint8_t> indices(size_t(width) * height);
  // The 1000 pixels use each of the 200 colours five times. The first component alone makes the
  // entries distinct; the third wraps, so entry 100 has 300 - 256 = 44.
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t(i % 200);
  uint8_t palette[200][3];
  for (int i = 0; i < 200; ++i) {
    palette[i][0] = uint8_t(i);
    palette[i][1] = uint8_t(255 - i);
    palette[i][2] = uint8_t(i * 3);
  }
  ASSERT_TRUE(
      png::write_indexed(path("in.png").c_str(), indices.data(), width, height, palette, 200));
  e2e::ProgramResult r = pitool({"frompng", "in.png", "OUT16.PI"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("--colours 256"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "OUT16.PI"));
  r = pitool({"frompng", "--colours", "256", "--comment", "made", "in.png", "OUT.PI"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string file = read("OUT.PI");
  Pi256Picture back;
  // The file is decoded here directly, so frompng is checked without relying on topng.
  ASSERT_EQ(pi256_decode(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &back),
            Pi256Ok);
  EXPECT_EQ(back.pixels, indices);
  EXPECT_EQ(back.comment, "made");
  // sizeof palette is 600 bytes, so only the 200 entries that the PNG supplied are compared, not
  // the 56 after them.
  EXPECT_EQ(std::memcmp(back.palette, palette, sizeof palette), 0);
  // Back to PNG: the same indices and entries.
  ASSERT_EQ(pitool({"topng", "OUT.PI", "-o", "out"}).exit_code, 0);
  EXPECT_EQ(read_png("out/OUT.png").indices, indices);
  // One pixel wide, as the decoder reads it.
  const uint8_t column[5] = {3, 3, 199, 0, 3};
  ASSERT_TRUE(png::write_indexed(path("column.png").c_str(), column, 1, 5, palette, 200));
  r = pitool({"frompng", "--colours", "256", "column.png", "COLUMN.PI"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string one_wide = read("COLUMN.PI");
  ASSERT_EQ(pi256_decode(reinterpret_cast<const uint8_t*>(one_wide.data()), one_wide.size(), &back),
            Pi256Ok);
  EXPECT_EQ(back.pixels, std::vector<uint8_t>(column, column + 5));
  // Exit code 2 marks a call that is refused for its options, unlike the 1 above for a picture
  // that does not fit. Neither refused call may leave BAD.PI behind.
  r = pitool({"frompng", "--colours", "64", "in.png", "BAD.PI"});
  EXPECT_EQ(r.exit_code, 2);
  r = pitool({"frompng", "--colours", "256", "--pos", "1,2", "in.png", "BAD.PI"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_FALSE(fs::exists(dir_ / "BAD.PI"));
}

TEST_F(Pitool256, CommandsOfThe16ColourWorldRefuseThemWithAClearLine) {
  write("A.PI", encoded_256(picture_256(16, 4, 4)));
  // The part that all three messages share; each case's tail completes it, line end included.
  // Standard error is compared whole, so any further output fails the test.
  const std::string line =
      "pitool: A.PI: 256 colours (8 planes): mekto, its loader and the PC-98 screen "
      "take 16-colour files only";
  struct Case {
    std::vector<std::string> args;
    const char* tail;
    const char* output;
  };
  const Case cases[] = {
      {{"topng", "--screen", "A.PI", "-o", "out"}, "; --screen cannot show it\n", "out/A.png"},
      {{"togra", "A.PI", "A.GRA"}, "; a GRA file holds 16\n", "A.GRA"},
      {{"load", "A.PI", "--png", "screen.png"}, "\n", "screen.png"},
  };
  for (const Case& c : cases) {
    e2e::ProgramResult r = pitool(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[0];
    EXPECT_EQ(r.err, line + c.tail) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_FALSE(fs::exists(dir_ / c.output)) << c.args[0];
  }
}

}  // namespace
