#include "present/png.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "support/corpus.h"

namespace {

std::string temp_path(const char* name) {
  static const test_support::ScratchDir directory("mekto-png");
  return directory.file(name);
}

bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

TEST(Png, RgbRoundTrip) {
  const std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255,
                                    17, 34, 51, 0, 0, 0, 255, 255, 255};
  const std::string path = temp_path("rgb.png");
  ASSERT_TRUE(png::write_rgb(path.c_str(), rgb.data(), 3, 2));
  png::Image image;
  std::string error;
  ASSERT_TRUE(png::read(path.c_str(), &image, &error)) << error;
  EXPECT_EQ(image.width, 3);
  EXPECT_EQ(image.height, 2);
  EXPECT_EQ(image.rgb, rgb);
  // Six colours: written indexed, in the order they first appear.
  EXPECT_TRUE(image.indexed);
  EXPECT_EQ(image.indices, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5}));
  std::remove(path.c_str());
}

// The bit depth byte of an encoded file's header.
int bit_depth(const std::vector<uint8_t>& file) { return file.size() > 24 ? file[24] : -1; }

TEST(Png, RgbOfMoreThan256ColoursStaysRgb) {
  // 257 colours, then the same picture with one colour fewer.
  std::vector<uint8_t> rgb(257 * 3);
  for (size_t p = 0; p < 257; ++p) {
    rgb[3 * p] = uint8_t(p);
    rgb[3 * p + 1] = uint8_t(p >> 8);
    rgb[3 * p + 2] = 9;
  }
  for (int colours : {257, 256}) {
    if (colours == 256) std::memcpy(&rgb[256 * 3], &rgb[0], 3);
    std::vector<uint8_t> file;
    for (int level : {png::kLevelFast, png::kLevelDefault}) {
      ASSERT_TRUE(png::encode_rgb(rgb.data(), 257, 1, &file, level));
      const std::string path = temp_path("colours.png");
      test_support::write_file(path, file);
      png::Image image;
      ASSERT_TRUE(png::read(path.c_str(), &image, nullptr));
      EXPECT_EQ(image.rgb, rgb) << colours << " colours, level " << level;
      EXPECT_EQ(image.indexed, colours == 256) << colours;
      EXPECT_EQ(bit_depth(file), 8);
      std::remove(path.c_str());
    }
  }
}

TEST(Png, IndexedAtTheSmallestDepthForItsPaletteAtEveryLevel) {
  struct Case {
    int palette_size;
    int depth;
  };
  const Case cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 4}, {16, 4}, {17, 8}, {256, 8}};
  uint8_t palette[256][3];
  for (int i = 0; i < 256; ++i) palette[i][0] = palette[i][1] = palette[i][2] = uint8_t(255 - i);
  // Widths that leave part of the last byte of a row unused.
  for (const Case& c : cases) {
    for (int width : {1, 7, 13}) {
      const int height = 5;
      std::vector<uint8_t> indices(size_t(width) * height);
      for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t((i * 7 + i / 3) % c.palette_size);
      for (int level = 0; level <= 9; level += 3) {
        std::vector<uint8_t> file;
        ASSERT_TRUE(png::encode_indexed(indices.data(), width, height, palette, c.palette_size,
                                        &file, level));
        EXPECT_EQ(bit_depth(file), c.depth) << c.palette_size << " entries";
        const std::string path = temp_path("depth.png");
        ASSERT_TRUE(png::write_indexed(path.c_str(), indices.data(), width, height, palette,
                                       c.palette_size, level));
        png::Image image;
        ASSERT_TRUE(png::read(path.c_str(), &image, nullptr));
        EXPECT_EQ(image.indices, indices) << c.palette_size << " entries, width " << width
                                          << ", level " << level;
        EXPECT_EQ(image.palette.size(), size_t(c.palette_size) * 3);
        std::remove(path.c_str());
      }
    }
  }
  const uint8_t one[1] = {0};
  std::vector<uint8_t> file;
  EXPECT_FALSE(png::encode_indexed(one, 1, 1, palette, 257, &file));
  EXPECT_FALSE(png::encode_indexed(one, 1, 1, palette, 2, &file, 10));
  EXPECT_TRUE(file.empty());
}

TEST(Png, EncodedInMemoryIsTheFileWrittenAndRefusesAnEmptyPicture) {
  const std::vector<uint8_t> rgb = {1, 2, 3, 40, 50, 60, 200, 100, 0, 9, 9, 9};
  const std::string path = temp_path("memory.png");
  ASSERT_TRUE(png::write_rgb(path.c_str(), rgb.data(), 2, 2));
  std::vector<uint8_t> on_disk;
  {
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    for (int c; (c = std::fgetc(file)) != EOF;) on_disk.push_back(uint8_t(c));
    std::fclose(file);
  }
  std::remove(path.c_str());
  std::vector<uint8_t> in_memory;
  ASSERT_TRUE(png::encode_rgb(rgb.data(), 2, 2, &in_memory));
  EXPECT_EQ(in_memory, on_disk);
  EXPECT_FALSE(png::encode_rgb(rgb.data(), 0, 2, &in_memory));
  EXPECT_TRUE(in_memory.empty());
}

TEST(Png, IndexedRoundTripKeepsIndicesAndPalette) {
  const uint8_t palette[4][3] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {10, 20, 30}};
  const std::vector<uint8_t> indices = {0, 1, 2, 3, 3, 2, 1, 0};
  const std::string path = temp_path("indexed.png");
  ASSERT_TRUE(png::write_indexed(path.c_str(), indices.data(), 4, 2, palette, 4));
  png::Image image;
  ASSERT_TRUE(png::read(path.c_str(), &image, nullptr));
  ASSERT_TRUE(image.indexed);
  EXPECT_EQ(image.indices, indices);  // entries 0 and 2 stay apart though equal
  EXPECT_EQ(image.palette, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 0, 0, 0, 10, 20, 30}));
  EXPECT_EQ(std::vector<uint8_t>(image.rgb.begin() + 9, image.rgb.begin() + 12),
            (std::vector<uint8_t>{10, 20, 30}));
  std::remove(path.c_str());
}

TEST(Png, ReadsAnRgbaFileAsRgb) {
  SKIP_WITHOUT_CORPUS();
  png::Image image;
  std::string error;
  ASSERT_TRUE(png::read(MEKTO_CORPUS_DIR "/E004PI.PNG", &image, &error)) << error;
  EXPECT_EQ(image.width, 480);
  EXPECT_EQ(image.height, 288);
  EXPECT_EQ(image.rgb.size(), 480u * 288u * 3u);
}

TEST(Png, FailuresLeaveNoFile) {
  const uint8_t rgb[3] = {1, 2, 3};
  const uint8_t palette[1][3] = {{0, 0, 0}};
  const uint8_t bad_index[1] = {1};
  const std::string missing_dir = temp_path("none") + "/a.png";
  EXPECT_FALSE(png::write_rgb(missing_dir.c_str(), rgb, 1, 1));
  const std::string path = temp_path("bad.png");
  EXPECT_FALSE(png::write_rgb(path.c_str(), rgb, 0, 1));
  EXPECT_FALSE(png::write_indexed(path.c_str(), bad_index, 1, 1, palette, 1));
  EXPECT_FALSE(exists(path));
}

TEST(Png, ReadRefusesWhatIsNoPng) {
  SKIP_WITHOUT_CORPUS();
  png::Image image;
  std::string error;
  EXPECT_FALSE(png::read(MEKTO_CORPUS_DIR "/E004.PI", &image, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(png::read(temp_path("missing.png").c_str(), &image, &error));
  // A PNG cut short is refused too.
  const std::string whole = temp_path("whole.png"), cut = temp_path("cut.png");
  std::vector<uint8_t> rgb(64 * 64 * 3, 7);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 31);
  ASSERT_TRUE(png::write_rgb(whole.c_str(), rgb.data(), 64, 64));
  FILE* in = std::fopen(whole.c_str(), "rb");
  std::vector<uint8_t> bytes(100000);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
  std::fclose(in);
  FILE* out = std::fopen(cut.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size() / 2, out);
  std::fclose(out);
  EXPECT_FALSE(png::read(cut.c_str(), &image, &error));
  EXPECT_EQ(image.width, 0);
  std::remove(whole.c_str());
  std::remove(cut.c_str());
}

}  // namespace
