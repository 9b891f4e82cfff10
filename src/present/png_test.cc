/*
 * Checks PNG encoding, writing and reading by round trips: pixels or indices go out through the
 * encoder, the file is read back, and its pixels, indices, palette and header bytes are compared
 * with the input. A second group builds its files chunk by chunk with zlib, independently of the
 * encoder, so that the reader also meets interlaced, 16-bit and transparent files. There one
 * formula for a sample's value serves both the writing and the expected result, so the two have to
 * change together. The tests share one scratch directory, and those that need corpus pictures
 * start with the corpus skip macro.
 */
#include "present/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"

namespace {

// The directory is a local static: the first call makes it and later calls share it, so a name
// used twice means the same file.
std::string temp_path(const char* name) {
  static const test_support::ScratchDir directory("mekto-png");
  return directory.file(name);
}

// The overload with an error code does not throw; a path that cannot be examined counts as absent.
bool exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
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
  // The index's low byte goes to red and the rest to green, so all 257 pixels differ: pixel 0 is
  // (0, 0, 9) and pixel 256 is (0, 1, 9).
  for (size_t p = 0; p < 257; ++p) {
    rgb[3 * p] = uint8_t(p);
    rgb[3 * p + 1] = uint8_t(p >> 8);
    rgb[3 * p + 2] = 9;
  }
  for (int colours : {257, 256}) {
    // The last pixel becomes a copy of the first, which leaves 256 colours, as many as a palette
    // can hold. It changes the picture in place, so 257 has to come first in the loop.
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
      // Both forms have depth 8: for RGB it counts the bits of a sample, for 256 colours the bits
      // of an index.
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
  // Sizes on both sides of each limit: 1 bit reaches 2 entries, 2 bits reach 4, 4 bits reach 16,
  // and one entry more takes the next depth.
  const Case cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 4}, {16, 4}, {17, 8}, {256, 8}};
  uint8_t palette[256][3];
  // Falling greys, so that an index never equals its colour's value: entry 0 is 255 and entry 255
  // is 0.
  for (int i = 0; i < 256; ++i) palette[i][0] = palette[i][1] = palette[i][2] = uint8_t(255 - i);
  // Widths that leave part of the last byte of a row unused.
  for (const Case& c : cases) {
    // At 1 bit, 13 pixels take 2 bytes with 3 bits left over; at 4 bits they take 7 bytes with 4
    // bits left over.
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
        // The copy in memory is checked for its depth, the file on disk for its contents.
        ASSERT_TRUE(png::write_indexed(path.c_str(), indices.data(), width, height, palette,
                                       c.palette_size, level));
        png::Image image;
        ASSERT_TRUE(png::read(path.c_str(), &image, nullptr));
        EXPECT_EQ(image.indices, indices)
            << c.palette_size << " entries, width " << width << ", level " << level;
        // The palette keeps its own length and is not filled up to the depth's limit: 5 entries at
        // 4 bits give 15 bytes, not 48.
        EXPECT_EQ(image.palette.size(), size_t(c.palette_size) * 3);
        std::remove(path.c_str());
      }
    }
  }
  const uint8_t one[1] = {0};
  std::vector<uint8_t> file;
  // An index of 8 bits cannot reach a 257th entry, and zlib's levels end at 9, so both calls must
  // be refused.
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
    // The character is kept as an int: in a byte, 0xFF could not be told from EOF and the copy
    // could stop early.
    for (int c; (c = std::fgetc(file)) != EOF;) on_disk.push_back(uint8_t(c));
    std::fclose(file);
  }
  std::remove(path.c_str());
  std::vector<uint8_t> in_memory;
  ASSERT_TRUE(png::encode_rgb(rgb.data(), 2, 2, &in_memory));
  EXPECT_EQ(in_memory, on_disk);
  // The vector still holds the file encoded above, so finding it empty afterwards shows that a
  // refused picture clears the output.
  EXPECT_FALSE(png::encode_rgb(rgb.data(), 0, 2, &in_memory));
  EXPECT_TRUE(in_memory.empty());
}

// The comment goes into a tEXt chunk, before the pixels, which it leaves
// as they are.
TEST(Png, CommentIsATextChunkBeforeThePixels) {
  const uint8_t palette[2][3] = {{0, 0, 0}, {250, 240, 230}};
  const std::vector<uint8_t> indices = {0, 1, 1, 0, 1, 0};
  std::vector<uint8_t> file;
  ASSERT_TRUE(
      png::encode_indexed_with_comment(indices.data(), 3, 2, palette, 2, "made by hand", &file));
  // The zero between keyword and text is added by itself, because a string made from a literal
  // ends at the first zero. The search covers the chunk from its type onwards.
  const std::string text = std::string("tEXtComment") + '\0' + "made by hand";
  const auto at = std::search(file.begin(), file.end(), text.begin(), text.end());
  ASSERT_NE(at, file.end());
  const std::string image_data = "IDAT";
  EXPECT_LT(at, std::search(file.begin(), file.end(), image_data.begin(), image_data.end()));
  // The chunk's length and its CRC (of its type and data) around it.
  const size_t start = size_t(at - file.begin());
  // The length stands in the four bytes before the type; without them the subtractions below would
  // wrap around.
  ASSERT_GE(start, 4u);
  const uint32_t length = uint32_t(file[start - 4]) << 24 | uint32_t(file[start - 3]) << 16 |
                          uint32_t(file[start - 2]) << 8 | file[start - 1];
  // A chunk's length leaves out its type: the text here is 24 bytes, 4 of type, 8 of keyword and
  // zero, and 12 of comment, so the length is 20.
  EXPECT_EQ(length, text.size() - 4);
  const uint32_t crc = uint32_t(::crc32(0, &file[start], uInt(text.size())));
  // Makes sure that the four CRC bytes exist before they are read.
  ASSERT_GE(file.size(), start + text.size() + 4);
  const uint8_t* stored = &file[start + text.size()];
  EXPECT_EQ(
      uint32_t(stored[0]) << 24 | uint32_t(stored[1]) << 16 | uint32_t(stored[2]) << 8 | stored[3],
      crc);
  const std::string path = temp_path("comment.png");
  test_support::write_file(path, file);
  png::Image image;
  std::string error;
  ASSERT_TRUE(png::read(path.c_str(), &image, &error)) << error;
  EXPECT_EQ(image.indices, indices);
  std::remove(path.c_str());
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
  // Pixel 3 has index 3, so its colour is at bytes 9 to 11 of the RGB data.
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
  // The palette has one entry, so 0 is its sole valid index and 1 lies just past the end.
  const uint8_t bad_index[1] = {1};
  // Nothing creates the directory "none", so the file cannot be opened for writing.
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
  // The raw picture is 12288 bytes, so the buffer has ample room for the file; the resize then
  // trims it to what was read.
  std::vector<uint8_t> bytes(100000);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
  std::fclose(in);
  FILE* out = std::fopen(cut.c_str(), "wb");
  // Half the file still has its signature and header, so the reader accepts the start and runs out
  // of bytes later, which gives the message expected below.
  std::fwrite(bytes.data(), 1, bytes.size() / 2, out);
  std::fclose(out);
  EXPECT_FALSE(png::read(cut.c_str(), &image, &error));
  EXPECT_EQ(error, "damaged PNG file: Read Error");
  // A failed read hands back an empty image, not the part it had read.
  EXPECT_EQ(image.width, 0);
  std::remove(whole.c_str());
  std::remove(cut.c_str());
}

// A PNG of any colour type, depth and interlace, written here with zlib
// from 8-bit samples (`sample(x, y, channel)`; an index for a palette
// file): 16-bit files hold each sample in the high byte, files of 1, 2 or
// 4 bits its top bits. Unfiltered rows, Adam7's passes when interlaced.
constexpr int kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgbAlpha = 6;
// Bits within the colour type: RGB with alpha is 2 + 4 = 6. The palette type, 3, has the colour
// bit too, so it does not count as grey.
constexpr int kMaskColour = 2, kMaskAlpha = 4;

// The case table fills these fields by position, so their order matters. A palette file needs a
// palette size above zero, since the sample formula divides by it.
struct WrittenPng {
  int colour_type;
  int depth;
  bool interlaced;
  int transparent_grey = -1;  // a tRNS colour (grey or red = green = blue), or none
  int palette_size = 0;
  int transparent_entries = 0;  // palette entries given an alpha (tRNS)
};

// The value depends on the position and channel alone, so the writer and the check get the same
// one in whatever order the passes visit the pixels.
uint8_t sample(const WrittenPng& w, uint32_t x, uint32_t y, int channel) {
  if (w.colour_type == kPalette) return uint8_t((x + 3 * y) % uint32_t(w.palette_size));
  const unsigned value = (x * 37 + y * 59 + unsigned(channel) * 83) & 0xFF;
  if (w.depth >= 8) return uint8_t(value);
  // 255 divides evenly by the highest code of 1, 2 and 4 bits (1, 3 and 15). At 2 bits, 0xB7 gives
  // code 2, and 2 * 85 = 170, or 0xAA.
  const unsigned levels = (1u << w.depth) - 1;
  return uint8_t((value >> (8 - w.depth)) * (255 / levels));  // every bit repeated, as expanded
}

int channels_of(int colour_type) {
  switch (colour_type) {
    case kRgb: return 3;
    case kGreyAlpha: return 2;
    case kRgbAlpha: return 4;
    default: return 1;
  }
}

void put_chunk(std::vector<uint8_t>* file, const char* type, const std::vector<uint8_t>& data) {
  const uint32_t length = uint32_t(data.size());
  for (int i = 0; i < 4; ++i) file->push_back(uint8_t(length >> (24 - 8 * i)));
  // Taken after the length is written, since the CRC covers the type and the data but not the
  // length. It is an index because the vector may move as it grows.
  const size_t start = file->size();
  file->insert(file->end(), type, type + 4);
  file->insert(file->end(), data.begin(), data.end());
  const uint32_t crc = uint32_t(::crc32(0, &(*file)[start], uInt(file->size() - start)));
  for (int i = 0; i < 4; ++i) file->push_back(uint8_t(crc >> (24 - 8 * i)));
}

// Returns nothing because ASSERT_EQ can stand only in a void function; if it fails, this function
// returns without writing the file.
void write_test_png(const std::string& path, const WrittenPng& w, uint32_t width, uint32_t height) {
  const int channels = channels_of(w.colour_type);
  // Each pass's rows (one pass when not interlaced), each a filter byte of
  // none and the samples packed at the file's depth.
  struct Pass {
    // The first column and row of the pass, then the steps between its columns and rows.
    uint32_t x0, y0, dx, dy;
  };
  // At 13 by 11, the first pass takes columns 0 and 8 of rows 0 and 8: four pixels.
  const Pass adam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  const Pass whole[] = {{0, 0, 1, 1}};
  std::vector<uint8_t> raw;
  for (const Pass& pass :
       w.interlaced ? std::vector<Pass>(adam7, adam7 + 7) : std::vector<Pass>(whole, whole + 1)) {
    // A pass without pixels has no rows in the file, not even their filter bytes.
    if (pass.x0 >= width || pass.y0 >= height) continue;
    for (uint32_t y = pass.y0; y < height; y += pass.dy) {
      raw.push_back(0);
      std::vector<uint8_t> row;
      // Counts from zero for each row, because a packed row starts on a whole byte.
      size_t bit = 0;
      for (uint32_t x = pass.x0; x < width; x += pass.dx)
        for (int c = 0; c < channels; ++c) {
          const uint8_t value = sample(w, x, y, c);
          if (w.depth == 16) {
            row.push_back(value);
            row.push_back(uint8_t(value ^ 0x5A));  // dropped by the reader
          } else if (w.depth == 8) {
            row.push_back(value);
          } else {
            // An index is already the code to store; other samples were spread to 8 bits, and
            // their top bits give the code back: 0xAA at 2 bits is 2.
            const unsigned code = w.colour_type == kPalette ? value : value >> (8 - w.depth);
            if (bit % 8 == 0) row.push_back(0);
            // The first sample goes into the highest bits: at 2 bits, the third has bit = 4 and is
            // shifted by 8 - 2 - 4 = 2.
            row.back() |= uint8_t(code << (8 - w.depth - bit % 8));
            bit += size_t(w.depth);
          }
        }
      raw.insert(raw.end(), row.begin(), row.end());
    }
  }
  std::vector<uint8_t> file = {137, 80, 78, 71, 13, 10, 26, 10};
  std::vector<uint8_t> header;
  for (uint32_t value : {width, height})
    for (int i = 0; i < 4; ++i) header.push_back(uint8_t(value >> (24 - 8 * i)));
  // After the depth and colour type come the compression and filter methods, both 0, and the
  // interlace flag, which completes the 13 bytes.
  header.insert(header.end(),
                {uint8_t(w.depth), uint8_t(w.colour_type), 0, 0, uint8_t(w.interlaced ? 1 : 0)});
  put_chunk(&file, "IHDR", header);
  if (w.palette_size) {
    std::vector<uint8_t> entries;
    for (int i = 0; i < w.palette_size; ++i)
      entries.insert(entries.end(), {uint8_t(i * 40), uint8_t(255 - i * 30), uint8_t(i * 7)});
    put_chunk(&file, "PLTE", entries);
  }
  // The alphas are 0, 100, 200 and then 44, since 300 wraps in a byte. This chunk has to follow
  // the palette it refers to.
  if (w.transparent_entries) {
    std::vector<uint8_t> entry_alpha;
    for (int i = 0; i < w.transparent_entries; ++i) entry_alpha.push_back(uint8_t(i * 100));
    put_chunk(&file, "tRNS", entry_alpha);
  }
  if (w.transparent_grey >= 0) {
    // As the samples are written: at 16 bits, the low byte too.
    const int grey = w.transparent_grey;
    // For 0x6C this gives 0x6C36 at 16 bits and 0x6C at 8; for 0xAA at 2 bits it gives 2.
    const uint16_t value =
        uint16_t(w.depth == 16 ? grey << 8 | (grey ^ 0x5A) : grey >> (8 - std::min(w.depth, 8)));
    // The chunk holds two bytes a channel whatever the depth: one value for grey, three equal ones
    // for RGB.
    std::vector<uint8_t> colour;
    for (int c = 0; c < ((w.colour_type & kMaskColour) ? 3 : 1); ++c)
      colour.insert(colour.end(), {uint8_t(value >> 8), uint8_t(value)});
    put_chunk(&file, "tRNS", colour);
  }
  uLongf packed_size = ::compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(packed_size);
  // The size goes in as the room available and comes back as the bytes used, to which the buffer
  // is then cut.
  ASSERT_EQ(::compress2(packed.data(), &packed_size, raw.data(), uLong(raw.size()), 9), Z_OK);
  packed.resize(packed_size);
  put_chunk(&file, "IDAT", packed);
  put_chunk(&file, "IEND", {});
  test_support::write_file(path, file);
}

// Every colour type and depth, interlaced or not, reads as the same 8-bit
// RGB, alpha and indices, decoded a row at a time into the image.
TEST(Png, EveryKindOfFileReadsAsItsEightBitPicture) {
  const WrittenPng cases[] = {
      {kRgb, 8, false},
      {kRgb, 8, true},
      {kRgb, 16, false},
      {kRgb, 16, true},
      {kRgbAlpha, 8, false},
      {kRgbAlpha, 8, true},
      {kRgbAlpha, 16, true},
      {kGrey, 1, true},
      {kGrey, 2, false},
      {kGrey, 4, true},
      {kGrey, 8, false},
      {kGrey, 16, true},
      {kGreyAlpha, 8, true},
      {kGreyAlpha, 16, false},
      {kRgb, 8, true, 0x6C},
      {kGrey, 16, false, 0x6C},
      {kGrey, 8, true, 0x6C},
      {kGrey, 2, false, 0xAA},
      {kRgb, 16, false, 0x6C},
      {kPalette, 8, true, -1, 200},
      {kPalette, 2, false, -1, 4, 3},
      {kPalette, 4, true, -1, 9, 9},
  };
  const uint32_t width = 13, height = 11;  // odd, so that every Adam7 pass is partial
  for (const WrittenPng& w : cases) {
    SCOPED_TRACE("colour type " + std::to_string(w.colour_type) + ", " + std::to_string(w.depth) +
                 " bits" + (w.interlaced ? ", interlaced" : ""));
    const std::string path = temp_path("kind.png");
    write_test_png(path, w, width, height);
    png::Image image;
    std::string error;
    // This test reads through an open stream, where the others pass a path; the stream remains the
    // caller's to close.
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(file);
    ASSERT_TRUE(png::read(file, &image, &error)) << error;
    std::fclose(file);
    ASSERT_EQ(image.width, int(width));
    ASSERT_EQ(image.height, int(height));
    const bool palette = w.colour_type == kPalette;
    const bool grey = (w.colour_type & kMaskColour) == 0;
    const bool alpha_channel = (w.colour_type & kMaskAlpha) != 0;
    const bool has_alpha = alpha_channel || w.transparent_grey >= 0 || w.transparent_entries > 0;
    EXPECT_EQ(image.indexed, palette);
    // Without transparency in the file, the alpha must be empty. The size is asserted because the
    // loop below indexes it.
    ASSERT_EQ(image.alpha.size(), has_alpha ? size_t(width) * height : 0u);
    // Differences are counted and checked once, so a broken case gives one message instead of one
    // for each of its 143 pixels.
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
          // Entries past the end of the transparency list stay opaque: with 4 entries and 3
          // alphas, index 3 keeps 255.
          if (index < w.transparent_entries) alpha = uint8_t(index * 100);
        } else {
          for (int c = 0; c < 3; ++c) rgb[c] = sample(w, x, y, grey ? 0 : c);
          // Alpha follows the colour samples, so it is channel 1 after grey and channel 3 after
          // RGB, as the writer lays them out.
          if (alpha_channel) alpha = sample(w, x, y, grey ? 1 : 3);
          // In the 8-bit and 16-bit grey files, pixel (4, 8) matches: 4 * 37 + 8 * 59 = 620, which
          // is 0x6C in a byte. In the RGB files a pixel's channels differ, so none matches in all
          // three and the picture stays opaque.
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

}  // namespace
