// Pictures encoded by the Pi encoder and read back through the project's
// loader come back pixel for pixel, at every size the loader draws; GRA
// files made by pi_to_gra come back through the converter's header rewrite;
// the samples are sound.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "convert/convert.h"
#include "piload/piload.h"
#include "pitool/pi_files.h"
#include "pitool/picture.h"
#include "pitool/samples.h"
#include "support/corpus.h"
#include "support/scratch_dir.h"

namespace {

enum class Kind { Noise, Stripes, Dither, Sparse, Flat, Halves };

PiPicture make_picture(uint16_t width, uint16_t height, Kind kind, uint32_t seed) {
  std::mt19937 random(seed);
  PiPicture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(size_t(width) * height);
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    const int x = int(i % width), y = int(i / width);
    uint8_t c = 0;
    switch (kind) {
      case Kind::Noise: c = uint8_t(random() & 15); break;
      case Kind::Stripes: c = uint8_t((x / 7 + y / 5) & 3); break;
      case Kind::Dither: c = ((x + y) & 1) ? uint8_t(5 + (y * 4 / height)) : 9; break;
      case Kind::Sparse:
        c = random() % 23 == 0 ? uint8_t(random() & 15) : uint8_t(y * 16 / height);
        break;
      case Kind::Flat: c = 12; break;
      case Kind::Halves: c = x < 640 ? 1 : 2; break;
    }
    picture.pixels[i] = c;
  }
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) picture.palette[i][c] = uint8_t((i * (c + 3) + seed) & 15);
  return picture;
}

std::vector<uint8_t> encoded(const PiPicture& picture) {
  std::vector<uint8_t> file;
  EXPECT_EQ(encode_pi(picture, &file), PiEncodeOk);
  return file;
}

void expect_same_picture(const PiPicture& loaded, const PiPicture& original,
                         const std::string& what) {
  ASSERT_EQ(loaded.width, original.width) << what;
  ASSERT_EQ(loaded.height, original.height) << what;
  size_t first_difference = 0;
  while (first_difference < original.pixels.size() &&
         loaded.pixels[first_difference] == original.pixels[first_difference])
    ++first_difference;
  EXPECT_EQ(first_difference, original.pixels.size())
      << what << ": first wrong pixel at x " << first_difference % original.width << ", y "
      << first_difference / original.width;
  if (original.has_palette) {
    EXPECT_EQ(std::memcmp(loaded.palette, original.palette, sizeof original.palette), 0) << what;
  }
}

TEST(LoadPicture, EveryShapeComesBackThroughTheLoader) {
  const uint16_t widths[] = {8, 9, 15, 16, 17, 100, 479, 639, 640, 641, 1001, 1279, 1280};
  const uint16_t heights[] = {1, 2, 3, 5, 64, 401};
  uint32_t seed = 1;
  for (uint16_t w : widths)
    for (uint16_t h : heights)
      for (Kind kind : {Kind::Noise, Kind::Sparse, Kind::Dither}) {
        PiPicture picture = make_picture(w, h, kind, seed++);
        LoadedPicture loaded;
        ASSERT_EQ(load_picture(encoded(picture), &loaded), LoadOk) << w << "x" << h;
        expect_same_picture(
            loaded.picture, picture,
            std::to_string(w) + "x" + std::to_string(h) + " kind " + std::to_string(int(kind)));
      }
}

TEST(LoadPicture, TallPicturesComeBackStripByStrip) {
  struct Case {
    uint16_t width, height;
    Kind kind;
  };
  // Wide ones past line 800 too, where page 1 holds the strips before:
  // stripes that repeat every 400 lines, and a picture whose right part is
  // of one colour and its left part of another, leave the most in doubt.
  const Case cases[] = {{640, 800, Kind::Sparse},   {320, 1203, Kind::Noise},
                        {1280, 850, Kind::Sparse},  {33, 4000, Kind::Stripes},
                        {800, 401, Kind::Flat},     {641, 1203, Kind::Stripes},
                        {900, 1650, Kind::Sparse},  {1280, 2001, Kind::Flat},
                        {1280, 1301, Kind::Halves}, {641, 2002, Kind::Halves}};
  for (const Case& c : cases) {
    PiPicture picture = make_picture(c.width, c.height, c.kind, c.height);
    LoadedPicture loaded;
    ASSERT_EQ(load_picture(encoded(picture), &loaded), LoadOk);
    expect_same_picture(loaded.picture, picture,
                        std::to_string(c.width) + "x" + std::to_string(c.height));
  }
}

TEST(LoadPicture, HeaderFieldsDoNotChangeThePixels) {
  PiPicture picture = make_picture(200, 50, Kind::Sparse, 3);
  picture.comment = "\x83\x65\x83\x58\x83\x67";  // テスト
  picture.dummy_comment = "dummy";
  picture.aspect[0] = 2;
  picture.aspect[1] = 1;
  // The file's position and transparent colour are the viewer's business:
  // the picture is read at 0, 0 with every pixel drawn.
  picture.records = {pi_position_record(600, 390), pi_transparent_record(picture.pixels[0])};
  LoadedPicture loaded;
  ASSERT_EQ(load_picture(encoded(picture), &loaded), LoadOk);
  expect_same_picture(loaded.picture, picture, "with header fields");
  EXPECT_EQ(loaded.header.comment, picture.comment);
  EXPECT_EQ(loaded.header.records.size(), 2u);
}

TEST(LoadPicture, NoPaletteMeansTheDefaultOne) {
  PiPicture picture = make_picture(64, 8, Kind::Stripes, 4);
  picture.has_palette = false;
  LoadedPicture loaded;
  ASSERT_EQ(load_picture(encoded(picture), &loaded), LoadOk);
  expect_same_picture(loaded.picture, picture, "no palette");
  EXPECT_EQ(std::memcmp(loaded.picture.palette, DefaultPalette, sizeof loaded.picture.palette), 0);
}

TEST(LoadPicture, TheLoadersRefusalsComeThrough) {
  std::vector<uint8_t> not_pi = {'P', 'I', 0x1A, 0, 0, 0, 0, 4};
  LoadedPicture loaded;
  EXPECT_EQ(load_picture(not_pi, &loaded), LoadNotPi);
  std::vector<uint8_t> file = encoded(make_picture(16, 4, Kind::Flat, 5));
  file[7] = 8;  // plane count
  EXPECT_EQ(load_picture(file, &loaded), LoadUnsupported);
}

TEST(LoadPicture, HugeClaimedSizesAreRefusedNotReadForDays) {
  // A header that claims 1280 x 65535 over a few bytes of data.
  std::vector<uint8_t> file = encoded(make_picture(1280, 2, Kind::Flat, 6));
  PiHeaderInfo header;
  ASSERT_EQ(read_pi_header(file.data(), file.size(), &header), PiHeaderOk);
  file[header.data_offset - 48 - 2] = 0xFF;
  file[header.data_offset - 48 - 1] = 0xFF;
  LoadedPicture loaded;
  EXPECT_EQ(load_picture(file, &loaded), kLoadPictureTooLarge);
  EXPECT_STREQ(load_picture_result_text(kLoadPictureTooLarge),
               "too large to read back through the loader");
  EXPECT_STREQ(load_picture_result_text(LoadNotPi), "not a Pi file");
}

TEST(LoadPicture, RealPictureReencodedIsSmallerAndTheSame) {
  SKIP_WITHOUT_CORPUS();
  std::vector<uint8_t> original;
  std::string error;
  ASSERT_TRUE(read_whole_file(std::string(MEKTO_CORPUS_DIR) + "/E004.PI", &original, &error));
  LoadedPicture first;
  ASSERT_EQ(load_picture(original, &first), LoadOk);
  std::vector<uint8_t> ours = encoded(first.picture);
  LoadedPicture second;
  ASSERT_EQ(load_picture(ours, &second), LoadOk);
  expect_same_picture(second.picture, first.picture, "E004 re-encoded");
  // The period encoder's file is 23768 bytes; ours is about 98.9 % of it.
  EXPECT_LE(ours.size() * 100, original.size() * 99);
}

// pi_to_gra, then the converter's rewrite: the same picture, and for
// pictures that the converter's fixed fields do not suit, their own mode
// and aspect.
TEST(GraFiles, ConverterGivesBackTheSamePicture) {
  struct Case {
    const char* what;
    bool has_palette;
    uint8_t aspect0, aspect1;
    const char* dummy;
  };
  const Case cases[] = {
      {"plain", true, 0, 0, ""},
      {"200 lines", true, 2, 1, ""},
      {"no palette", false, 0, 0, "d"},
      {"long dummy", true, 0, 0, "a dummy comment of a good many characters, forty or more"},
  };
  for (const Case& c : cases)
    for (size_t lead_length : {0, 1, 5, 40, 57, 58, 59, 61, 62, 63, 64, 100, 127, 200}) {
      PiPicture picture = make_picture(48, 9, Kind::Sparse, uint32_t(lead_length));
      picture.has_palette = c.has_palette;
      picture.aspect[0] = c.aspect0;
      picture.aspect[1] = c.aspect1;
      picture.dummy_comment = c.dummy;
      picture.records = {pi_position_record(8, 16)};
      std::string lead(lead_length, 'L');
      std::vector<uint8_t> gra, pi;
      std::string error;
      ASSERT_TRUE(pi_to_gra(encoded(picture), lead, &gra, &error)) << error;
      ASSERT_NE(gra.size(), 0u);
      EXPECT_NE(std::string(gra.begin(), gra.begin() + 2), "Pi");
      const std::string what = std::string(c.what) + ", lead " + std::to_string(lead_length);
      ASSERT_TRUE(gra_to_pi(gra, &pi)) << what;
      EXPECT_EQ(std::memcmp(pi.data(), PiHeaderLead, sizeof PiHeaderLead), 0) << what;
      LoadedPicture loaded;
      ASSERT_EQ(load_picture(pi, &loaded), LoadOk) << what;
      expect_same_picture(loaded.picture, picture, what);
      EXPECT_EQ(loaded.header.aspect[0], c.aspect0) << what;
      EXPECT_EQ(loaded.header.aspect[1], c.aspect1) << what;
      EXPECT_EQ(loaded.header.has_palette, c.has_palette) << what;
      EXPECT_EQ(loaded.header.planes, 4) << what;
      EXPECT_EQ(loaded.header.records.size(), 1u) << what;
      // Its content says GRA where its dummy comment is spaces alone.
      EXPECT_EQ(looks_like_gra(gra.data(), gra.size()), c.dummy[0] == '\0') << what;
    }
}

// The GRA file type's rule, at its edges: fixed bytes behind a 0x1A at
// offsets 0 to 1023, with 0 to 62 spaces before the 0x00.
TEST(GraFiles, ContentRuleOfTheFileType) {
  // lead, spaces, the bytes from the 0x00 on
  auto file = [](size_t lead, size_t spaces, const std::string& from_zero) {
    std::string bytes(lead, 'L');
    bytes += '\x1a';
    bytes += std::string(spaces, ' ');
    bytes += from_zero;
    return bytes;
  };
  const std::string fields4("\0\xff\xff\xff\x04PC98", 9), fields8("\0\0\x02\x01\x08", 5);
  struct Case {
    const char* what;
    std::string bytes;
    bool gra;
  };
  const Case cases[] = {
      {"empty dummy, 4 planes", file(0, 0, fields4), true},
      {"8 planes", file(30, 0, fields8), true},
      {"62 spaces", file(1, 62, fields4), true},
      {"63 spaces", file(1, 63, fields4), false},
      {"0x1A at 1023", file(1023, 62, fields4), true},
      {"0x1A at 1024", file(1024, 0, fields4), false},
      {"planes 5", file(3, 2, std::string("\0\0\0\0\x05", 5)), false},
      {"planes 0", file(3, 0, std::string("\0\0\0\0\0", 5)), false},
      {"ends before its planes", file(3, 0, std::string("\0\0\0\0", 4)), false},
      {"a dummy comment of text", file(3, 0, "d" + fields4), false},
      {"0x00 before the 0x1A", "Pi notes" + std::string(1, '\0') + " text \x1a" + fields4.substr(1),
       false},
      {"a later 0x1A fits", file(5, 0, "x\x1a" + fields4), true},
  };
  for (const Case& c : cases) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
    EXPECT_EQ(looks_like_gra(bytes, c.bytes.size()), c.gra) << c.what;
  }
}

// The converter's comment holds a 0x00 before its 0x1A: every load that
// reads a wide picture back has to read the comment as the viewer does.
TEST(GraFiles, WideAndTallPicturesThroughTheConverter) {
  for (uint16_t height : {3, 401, 900}) {
    PiPicture picture = make_picture(1280, height, Kind::Sparse, height);
    std::vector<uint8_t> gra, pi;
    std::string error;
    ASSERT_TRUE(pi_to_gra(encoded(picture), "lead", &gra, &error)) << error;
    ASSERT_TRUE(gra_to_pi(gra, &pi));
    LoadedPicture loaded;
    ASSERT_EQ(load_picture(pi, &loaded), LoadOk) << height;
    expect_same_picture(loaded.picture, picture, "1280x" + std::to_string(height));
  }
}

// A name with a known extension says what the file is; any other name
// leaves it to the content, by the file type's rules.
TEST(GraFiles, OpenedByNameOrByContent) {
  SKIP_WITHOUT_CORPUS();
  test_support::ScratchDir scratch("gra_by_content");
  std::vector<uint8_t> skyline, e004_g, e004_pi;
  std::string error;
  ASSERT_TRUE(
      read_whole_file(std::string(MEKTO_SOURCE_DIR) + "/samples/SKYLINE.GRA", &skyline, &error));
  ASSERT_TRUE(read_whole_file(std::string(MEKTO_CORPUS_DIR) + "/E004.G", &e004_g, &error));
  ASSERT_TRUE(read_whole_file(std::string(MEKTO_CORPUS_DIR) + "/E004.PI", &e004_pi, &error));
  struct Case {
    const char* name;
    const std::vector<uint8_t>& bytes;
    bool from_gra;
  };
  const Case cases[] = {
      {"SKYLINE.GRA", skyline, true}, {"skyline", skyline, true},  {"skyline.dat", skyline, true},
      {"skyline.pi", skyline, false}, {"E004.G", e004_g, false},   {"E004.PI", e004_pi, false},
      {"e004", e004_pi, false},       {"e004.gra", e004_pi, true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(write_whole_file(scratch.file(c.name), c.bytes, &error)) << error;
    PiSource source;
    const bool opened = open_pi_source(scratch.file(c.name), &source, &error);
    // (E004's bytes named .gra begin with "Pi": the converter keeps them.)
    ASSERT_TRUE(opened) << c.name << ": " << error;
    EXPECT_EQ(source.from_gra, c.from_gra) << c.name;
    EXPECT_EQ(source.file_size, c.bytes.size()) << c.name;
    LoadedPicture loaded;
    const int16_t expected =
        std::string(c.name) == "E004.G" || std::string(c.name) == "skyline.pi" ? LoadNotPi : LoadOk;
    EXPECT_EQ(load_picture(source.bytes, &loaded), expected) << c.name;
  }
  // One far past the first bytes that tell what a file is: read whole.
  const PiPicture noise = make_picture(1280, 300, Kind::Noise, 3);
  std::vector<uint8_t> big;
  ASSERT_TRUE(pi_to_gra(encoded(noise), "lead\r\n", &big, &error)) << error;
  ASSERT_GT(big.size(), 200000u);
  ASSERT_TRUE(write_whole_file(scratch.file("big"), big, &error)) << error;
  PiSource source;
  ASSERT_TRUE(open_pi_source(scratch.file("big"), &source, &error)) << error;
  EXPECT_TRUE(source.from_gra);
  EXPECT_EQ(source.file_size, big.size());
  LoadedPicture loaded;
  ASSERT_EQ(load_picture(source.bytes, &loaded), LoadOk);
  expect_same_picture(loaded.picture, noise, "a big GRA file without an extension");
}

TEST(GraFiles, RewriteFollowsTheConverter) {
  // A file whose first 0x1A lies in its last block is not taken.
  std::vector<uint8_t> short_file(64, 'x');
  short_file[10] = 0x1A;
  std::vector<uint8_t> pi;
  EXPECT_FALSE(gra_to_pi(short_file, &pi));
  short_file.push_back(0);
  EXPECT_TRUE(gra_to_pi(short_file, &pi));
  EXPECT_EQ(pi.size(), 20u + 54u + 1u);
  std::vector<uint8_t> no_mark(500, 'x');
  EXPECT_FALSE(gra_to_pi(no_mark, &pi));
  std::string error;
  std::vector<uint8_t> gra;
  EXPECT_FALSE(pi_to_gra(encoded(make_picture(8, 1, Kind::Flat, 1)), "a\x1a", &gra, &error));
  EXPECT_FALSE(pi_to_gra(no_mark, "lead", &gra, &error));
}

TEST(Samples, EachIsAPictureOfAFewKilobytes) {
  ASSERT_EQ(sample_names().size(), 5u);
  for (const std::string& name : sample_names()) {
    PiPicture picture;
    ASSERT_TRUE(make_sample(name, &picture)) << name;
    std::vector<uint8_t> file = encoded(picture);
    EXPECT_GE(file.size(), 1000u) << name;
    EXPECT_LE(file.size(), 64000u) << name;
    LoadedPicture loaded;
    ASSERT_EQ(load_picture(file, &loaded), LoadOk) << name;
    expect_same_picture(loaded.picture, picture, name);
    // The same recipe draws the same picture every time.
    PiPicture again;
    make_sample(name, &again);
    EXPECT_EQ(again.pixels, picture.pixels) << name;
  }
  PiPicture none;
  EXPECT_FALSE(make_sample("nothing", &none));
}

// The files under samples/ are what their recipes draw. (A pixel or two
// may differ where another maths library rounds a sine differently; a
// changed recipe changes far more.)
TEST(Samples, BundledFilesMatchTheirRecipes) {
  struct Bundled {
    const char* file;
    const char* name;
    uint16_t width, height;
    uint8_t aspect0;
    size_t records;
  };
  const Bundled bundled[] = {{"SUNSET.GRA", "sunset", 640, 400, 0, 0},
                             {"SHAPES.GRA", "shapes", 640, 400, 0, 0},
                             {"DOCUMENT.GRA", "document", 640, 400, 0, 0},
                             {"SKYLINE.GRA", "skyline", 640, 200, 2, 0},
                             {"EMBLEM.GRA", "emblem", 192, 192, 0, 2}};
  for (const Bundled& b : bundled) {
    PiSource source;
    std::string error;
    ASSERT_TRUE(
        open_pi_source(std::string(MEKTO_SOURCE_DIR) + "/samples/" + b.file, &source, &error))
        << b.file << ": " << error;
    EXPECT_TRUE(source.from_gra);
    LoadedPicture loaded;
    ASSERT_EQ(load_picture(source.bytes, &loaded), LoadOk) << b.file;
    EXPECT_EQ(loaded.picture.width, b.width) << b.file;
    EXPECT_EQ(loaded.picture.height, b.height) << b.file;
    EXPECT_EQ(loaded.header.aspect[0], b.aspect0) << b.file;
    EXPECT_EQ(loaded.header.records.size(), b.records) << b.file;
    PiPicture recipe;
    ASSERT_TRUE(make_sample(b.name, &recipe));
    ASSERT_EQ(recipe.pixels.size(), loaded.picture.pixels.size());
    size_t different = 0;
    for (size_t i = 0; i < recipe.pixels.size(); ++i)
      different += recipe.pixels[i] != loaded.picture.pixels[i];
    EXPECT_LE(different, recipe.pixels.size() / 1000)
        << b.file << " differs from its recipe: run scripts/make_samples.sh";
    EXPECT_EQ(std::memcmp(recipe.palette, loaded.picture.palette, sizeof recipe.palette), 0)
        << b.file;
  }
}

TEST(Text, ShiftJisBothWays) {
  std::string sjis;
  ASSERT_TRUE(utf8_to_sjis("ファイル ABC", &sjis));
  EXPECT_EQ(sjis, "\x83\x74\x83\x40\x83\x43\x83\x8b ABC");
  EXPECT_EQ(sjis_to_utf8(sjis), "ファイル ABC");
  EXPECT_FALSE(utf8_to_sjis("\xF0\x9F\x98\x80", &sjis));  // an emoji has no Shift-JIS form
  EXPECT_EQ(sjis_to_utf8("A\x83"), "A\xEF\xBF\xBD");      // a lead byte cut off
}

TEST(Tone, PaletteAtTone) {
  uint8_t palette[16][3], out[16][3];
  for (int i = 0; i < 16; ++i) palette[i][0] = palette[i][1] = palette[i][2] = uint8_t(i);
  palette_at_tone(palette, 40, out);
  const uint8_t forty[16] = {0, 0, 0, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4, 5, 5, 6};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i][1], forty[i]);
  palette_at_tone(palette, 200, out);
  EXPECT_EQ(out[15][0], 15);  // clamped, as the palette registers hold it
  EXPECT_EQ(out[5][0], 10);
}

}  // namespace

// Files cut short are named as damaged wherever they are cut, also at a
// whole number of the decode's blocks (whose last block, read again, can
// complete the picture) and where what the padding decodes does not
// complete four lines (wide pictures): the line named is one whose lines
// before it are the whole file's wherever they were decoded, and no
// decoded line before it is wrong. Whole files, and files cut where no
// pixel depends on the bytes lost, are not named.
TEST(DataEnd, CutFilesAreNamedWhereverTheyAreCut) {
  struct Shape {
    uint16_t width, height;
    Kind kind;
  };
  const Shape shapes[] = {{1280, 40, Kind::Noise},   {1280, 40, Kind::Stripes},
                          {1280, 64, Kind::Sparse},  {640, 100, Kind::Noise},
                          {640, 100, Kind::Stripes}, {1000, 24, Kind::Sparse},
                          {1280, 12, Kind::Noise},   {64, 400, Kind::Noise}};
  for (const Shape& shape : shapes) {
    const PiPicture original = make_picture(shape.width, shape.height, shape.kind, 3);
    const std::vector<uint8_t> whole = encoded(original);
    const std::string what = std::to_string(shape.width) + " x " + std::to_string(shape.height) +
                             " kind " + std::to_string(int(shape.kind));
    DataEnd end;
    ASSERT_EQ(check_data_end(whole, &end), LoadOk) << what;
    EXPECT_FALSE(end.used_up) << what;
    // Every multiple of the block (256 bytes), and the sizes a few bytes
    // after each.
    std::vector<size_t> sizes;
    for (size_t size = 256; size < whole.size(); size += 256)
      for (size_t after : {0, 3, 17, 101}) sizes.push_back(size + after);
    size_t named = 0;
    for (size_t size : sizes) {
      if (size >= whole.size()) continue;
      const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(size));
      LoadedPicture loaded;
      ASSERT_EQ(load_picture(cut, &loaded), LoadOk) << what << ", " << size;
      ASSERT_EQ(check_data_end(cut, &end, &loaded), LoadOk) << what << ", " << size;
      const size_t width = shape.width;
      if (loaded.picture.pixels == original.pixels) {
        EXPECT_FALSE(end.used_up) << what << ", cut to " << size << " bytes, every pixel drawn";
        continue;
      }
      ++named;
      ASSERT_TRUE(end.used_up) << what << ", cut to " << size << " bytes: named intact";
      EXPECT_EQ(end.height, shape.height) << what << ", " << size;
      ASSERT_GE(end.line, 1) << what << ", " << size;
      ASSERT_LE(end.line, int(shape.height)) << what << ", " << size;
      const int decoded = std::min(loaded.whole.lines, int(shape.height));
      for (int line = 0; line < decoded; ++line) {
        const bool same = std::equal(original.pixels.begin() + long(line * width),
                                     original.pixels.begin() + long((line + 1) * width),
                                     loaded.picture.pixels.begin() + long(line * width));
        if (line + 1 < end.line) {
          ASSERT_TRUE(same) << what << ", cut to " << size << " bytes: line " << line + 1
                            << " is wrong, before line " << end.line;
        }
      }
    }
    EXPECT_GT(named, 0u) << what;
  }
}
