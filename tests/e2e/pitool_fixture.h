// pitool's end-to-end tests' fixture: random indexed pictures, and pitool
// and mekto run in the test's directory.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "present/png.h"
#include "support/pitool_test.h"

namespace pitool_e2e {

namespace fs = std::filesystem;

// Makes repeatable indexed pictures from a seed and checks what the programs write against them. A
// test can build an Indexed, save it with write_png, run pitool and hand the result to
// expect_png_is; mekto_convert supplies Pi files made from GRA files. The helpers share the test's
// directory, and indices holds one byte a pixel, row after row.
struct Indexed {
  int width = 0, height = 0;
  std::vector<uint8_t> indices;
  uint8_t palette[16][3] = {};
};

inline Indexed random_picture(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  Indexed picture;
  picture.width = width;
  picture.height = height;
  picture.indices.resize(size_t(width) * height);
  for (size_t i = 0; i < picture.indices.size(); ++i) {
    const size_t x = i % size_t(width), y = i / size_t(width);
    // About two pixels in three follow a pattern of 5 x 3 blocks and the rest are noise. With seed
    // 0, x 12 and y 7 give 12/5 + 7/3 = 4.
    picture.indices[i] =
        random() % 3 ? uint8_t((x / 5 + y / 3 + seed) & 15) : uint8_t(random() & 15);
  }
  // A 4-bit level times 17 repeats its nibble, 10 giving 170 (0xAA), so no entry loses anything
  // when cut to 4 bits.
  for (auto& entry : picture.palette)
    for (uint8_t& c : entry) c = uint8_t((random() & 15) * 17);
  return picture;
}

class Pitool : public test_support::PitoolTest {
 protected:
  Pitool() : PitoolTest("pitool_e2e") {}
  // mekto converts NAME.GRA in the test's directory into OUT/NAME.PI.
  void mekto_convert(const std::string& name) {
    fs::create_directories(dir_ / "OUT");
    e2e::ProgramOptions options;
    options.args = {name, "OUT"};
    options.cwd = dir_.string();
    options.env = {"MEKTO_CONSOLE=sjis", "MEKTO_SCREEN=none"};
    e2e::ProgramResult r = e2e::run_program(MEKTO_BIN, options);
    // A failed ASSERT leaves only this helper; the calling test goes on.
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
    // The loop below reads up to index 47, so a shorter palette must stop here.
    ASSERT_EQ(image.palette.size(), 48u) << what;
    for (int i = 0; i < 16; ++i)
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(image.palette[3 * i + c], picture.palette[i][c]) << what << ": entry " << i;
  }
};

inline size_t lines(const std::string& text) {
  return size_t(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace pitool_e2e
