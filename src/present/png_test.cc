#include "present/png.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"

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
  const std::vector<uint8_t> rgb = {255, 0,  0,  0, 255, 0, 0,   0,   255,
                                    17,  34, 51, 0, 0,   0, 255, 255, 255};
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
      for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = uint8_t((i * 7 + i / 3) % c.palette_size);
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
        EXPECT_EQ(image.indices, indices)
            << c.palette_size << " entries, width " << width << ", level " << level;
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
  EXPECT_EQ(error, "cannot open: No such file or directory");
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
  EXPECT_EQ(error, "damaged PNG file: Read Error");
  EXPECT_EQ(image.width, 0);
  std::remove(whole.c_str());
  std::remove(cut.c_str());
}

// A PNG of any colour type, depth and interlace, written by libpng itself
// from 8-bit samples (`sample(x, y, channel)`; an index for a palette
// file): 16-bit files hold each sample in the high byte, files of 1, 2 or
// 4 bits its top bits.
struct WrittenPng {
  int colour_type;
  int depth;
  bool interlaced;
  int transparent_grey = -1;  // a tRNS colour (grey or red = green = blue), or none
  int palette_size = 0;
  int transparent_entries = 0;  // palette entries given an alpha (tRNS)
};

uint8_t sample(const WrittenPng& w, uint32_t x, uint32_t y, int channel) {
  if (w.colour_type == PNG_COLOR_TYPE_PALETTE)
    return uint8_t((x + 3 * y) % uint32_t(w.palette_size));
  const unsigned value = (x * 37 + y * 59 + unsigned(channel) * 83) & 0xFF;
  if (w.depth >= 8) return uint8_t(value);
  const unsigned levels = (1u << w.depth) - 1;
  return uint8_t((value >> (8 - w.depth)) * (255 / levels));  // every bit repeated, as expanded
}

void write_png_with_libpng(const std::string& path, const WrittenPng& w, uint32_t width,
                           uint32_t height) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(file);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, w.depth, w.colour_type,
               w.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> entries;
  for (int i = 0; i < w.palette_size; ++i)
    entries.push_back(png_color{uint8_t(i * 40), uint8_t(255 - i * 30), uint8_t(i * 7)});
  std::vector<png_byte> entry_alpha;
  for (int i = 0; i < w.transparent_entries; ++i) entry_alpha.push_back(png_byte(i * 100));
  if (w.palette_size) png_set_PLTE(png, info, entries.data(), w.palette_size);
  if (w.transparent_entries)
    png_set_tRNS(png, info, entry_alpha.data(), w.transparent_entries, nullptr);
  png_color_16 colour{};
  if (w.transparent_grey >= 0) {
    // As the samples are written: at 16 bits, the low byte too.
    const int grey = w.transparent_grey;
    const uint16_t value =
        uint16_t(w.depth == 16 ? grey << 8 | (grey ^ 0x5A) : grey >> (8 - std::min(w.depth, 8)));
    colour.gray = colour.red = colour.green = colour.blue = value;
    png_set_tRNS(png, info, nullptr, 0, &colour);
  }
  png_write_info(png, info);
  const int channels = png_get_channels(png, info);
  const size_t row_bytes = (size_t(width) * channels * w.depth + 7) / 8;
  std::vector<uint8_t> pixels(row_bytes * height, 0);
  std::vector<png_bytep> rows;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = &pixels[y * row_bytes];
    rows.push_back(row);
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        const uint8_t value = sample(w, x, y, c);
        const size_t at = size_t(x) * channels + size_t(c);
        if (w.depth == 16) {
          row[2 * at] = value;
          row[2 * at + 1] = uint8_t(value ^ 0x5A);  // dropped by the reader
        } else if (w.depth == 8) {
          row[at] = value;
        } else {
          const unsigned code =
              w.colour_type == PNG_COLOR_TYPE_PALETTE ? value : value >> (8 - w.depth);
          const size_t bit = at * size_t(w.depth);
          row[bit / 8] |= uint8_t(code << (8 - w.depth - bit % 8));
        }
      }
  }
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// Every colour type and depth, interlaced or not, reads as the same 8-bit
// RGB, alpha and indices, decoded a row at a time into the image.
TEST(Png, EveryKindOfFileReadsAsItsEightBitPicture) {
  const WrittenPng cases[] = {
      {PNG_COLOR_TYPE_RGB, 8, false},
      {PNG_COLOR_TYPE_RGB, 8, true},
      {PNG_COLOR_TYPE_RGB, 16, false},
      {PNG_COLOR_TYPE_RGB, 16, true},
      {PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
      {PNG_COLOR_TYPE_RGB_ALPHA, 8, true},
      {PNG_COLOR_TYPE_RGB_ALPHA, 16, true},
      {PNG_COLOR_TYPE_GRAY, 1, true},
      {PNG_COLOR_TYPE_GRAY, 2, false},
      {PNG_COLOR_TYPE_GRAY, 4, true},
      {PNG_COLOR_TYPE_GRAY, 8, false},
      {PNG_COLOR_TYPE_GRAY, 16, true},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 8, true},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 16, false},
      {PNG_COLOR_TYPE_RGB, 8, true, 0x6C},
      {PNG_COLOR_TYPE_GRAY, 16, false, 0x6C},
      {PNG_COLOR_TYPE_PALETTE, 8, true, -1, 200},
      {PNG_COLOR_TYPE_PALETTE, 2, false, -1, 4, 3},
      {PNG_COLOR_TYPE_PALETTE, 4, true, -1, 9, 9},
  };
  const uint32_t width = 13, height = 11;  // odd, so that every Adam7 pass is partial
  for (const WrittenPng& w : cases) {
    SCOPED_TRACE("colour type " + std::to_string(w.colour_type) + ", " + std::to_string(w.depth) +
                 " bits" + (w.interlaced ? ", interlaced" : ""));
    const std::string path = temp_path("kind.png");
    write_png_with_libpng(path, w, width, height);
    png::Image image;
    std::string error;
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(file);
    ASSERT_TRUE(png::read(file, &image, &error)) << error;
    std::fclose(file);
    ASSERT_EQ(image.width, int(width));
    ASSERT_EQ(image.height, int(height));
    const bool palette = w.colour_type == PNG_COLOR_TYPE_PALETTE;
    const bool grey = (w.colour_type & PNG_COLOR_MASK_COLOR) == 0;
    const bool alpha_channel = (w.colour_type & PNG_COLOR_MASK_ALPHA) != 0;
    const bool has_alpha = alpha_channel || w.transparent_grey >= 0 || w.transparent_entries > 0;
    EXPECT_EQ(image.indexed, palette);
    ASSERT_EQ(image.alpha.size(), has_alpha ? size_t(width) * height : 0u);
    size_t wrong = 0;
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const size_t p = size_t(y) * width + x;
        uint8_t rgb[3];
        uint8_t alpha = 255;
        if (palette) {
          const uint8_t index = sample(w, x, y, 0);
          wrong += image.indices[p] != index;
          rgb[0] = uint8_t(index * 40);
          rgb[1] = uint8_t(255 - index * 30);
          rgb[2] = uint8_t(index * 7);
          if (index < w.transparent_entries) alpha = uint8_t(index * 100);
        } else {
          for (int c = 0; c < 3; ++c) rgb[c] = sample(w, x, y, grey ? 0 : c);
          if (alpha_channel) alpha = sample(w, x, y, grey ? 1 : 3);
          const bool all_grey = rgb[0] == w.transparent_grey && rgb[1] == w.transparent_grey &&
                                rgb[2] == w.transparent_grey;
          if (w.transparent_grey >= 0) alpha = all_grey ? 0 : 255;
        }
        wrong += std::memcmp(&image.rgb[3 * p], rgb, 3) != 0;
        if (has_alpha) wrong += image.alpha[p] != alpha;
      }
    EXPECT_EQ(wrong, 0u);
  }
}

// Links planted where a PNG goes, at its name or at the temporary name a
// writer of this process would once have used, are never written through:
// the one at the name is replaced by the new file.
TEST(Png, WriterReplacesPlantedLinksNeverFollowsThem) {
  const test_support::ScratchDir directory("mekto-png-links");
  const std::vector<uint8_t> kept = {'k', 'e', 'e', 'p'};
  const std::string victim = directory.file("victim"), other = directory.file("other");
  for (const std::string& path : {victim, other}) test_support::write_file(path, kept);
  const std::string out = directory.file("out.png");
  ASSERT_EQ(::symlink(victim.c_str(), out.c_str()), 0);
  const std::string old_temporary = out + ".tmp-" + std::to_string(::getpid());
  ASSERT_EQ(::symlink(other.c_str(), old_temporary.c_str()), 0);
  const uint8_t rgb[3] = {1, 2, 3};
  ASSERT_TRUE(png::write_rgb(out.c_str(), rgb, 1, 1));
  EXPECT_EQ(test_support::read_file(victim), kept);
  EXPECT_EQ(test_support::read_file(other), kept);
  struct stat info;
  ASSERT_EQ(::lstat(out.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  png::Image image;
  std::string error;
  EXPECT_TRUE(png::read(out.c_str(), &image, &error)) << error;
}

}  // namespace
