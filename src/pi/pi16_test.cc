// 16-colour files decoded from memory into rows: the pictures that coded
// files hold, the refusals of the header, and how a decode ends when the
// file does (blocks read on over their older bytes, or a hard end).
#include "pi/pi16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/pi_test_writer.h"

using pi_test::Header;

namespace {

// One byte per pixel, each a colour number from 0 to 15, line by line. The same size and seed give
// the same pixels, so a test can keep the result as the expected picture.
std::vector<uint8_t> pattern(int width, int height, unsigned seed) {
  std::vector<uint8_t> pixels(size_t(width) * size_t(height));
  uint32_t state = seed * 2654435761u + 1;
  for (auto& p : pixels) {
    state = state * 1103515245u + 12345u;
    // Bits 16 to 19 are taken because the low bits of a generator modulo 2^32 repeat after a few
    // steps; the lowest one merely alternates.
    p = uint8_t((state >> 16) & 15);
  }
  return pixels;
}

std::vector<uint8_t> file_of(int width, int height, const std::vector<uint8_t>& pixels,
                             bool copies = true, Header header = {}) {
  // The size arguments replace whatever size the caller's header holds; its other fields, such as
  // palette and mode, go into the file as given.
  header.width = uint16_t(width);
  header.height = uint16_t(height);
  return pi_test::pi_file(header, copies ? pi_test::copying_body(width, height, pixels)
                                         : pi_test::colour_code_body(width, height, pixels));
}

// The source points into `file` and owns nothing, so the vector must outlive each decode that uses
// it. Several tests below count on the default block of 256 bytes.
Pi16Source source_of(const std::vector<uint8_t>& file, size_t block_size = 256) {
  Pi16Source source;
  source.bytes = file.data();
  source.size = file.size();
  source.block_size = block_size;
  return source;
}

TEST(Pi16Decode, CodedPicturesComeBackPixelForPixel) {
  struct Case {
    int width, height;
    bool copies;
  };
  // Widths 3 and 1280 are the ends of the accepted range; 2 and 1281 are refused below. Rows are
  // decoded in groups of four, so heights such as 5 or 9 end inside a group, and `lines` must
  // still equal the height.
  const Case cases[] = {{3, 1, false},   {5, 5, true},    {8, 4, false},  {33, 7, true},
                        {640, 12, true}, {641, 9, false}, {1280, 6, true}};
  for (const Case& c : cases)
    for (size_t block : {size_t(256), size_t(20640)}) {
      SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", blocks of " << block);
      const std::vector<uint8_t> pixels = pattern(c.width, c.height, unsigned(c.width));
      const std::vector<uint8_t> file = file_of(c.width, c.height, pixels, c.copies);
      Pi16Picture decoded;
      ASSERT_EQ(pi16_decode(source_of(file, block), &decoded), Pi16Ok);
      EXPECT_EQ(decoded.width, c.width);
      EXPECT_EQ(decoded.height, c.height);
      EXPECT_EQ(decoded.lines, c.height);
      EXPECT_EQ(decoded.pixels, pixels);
      // With the last argument false the stream is decoded for its line count alone, and no pixels
      // are kept.
      Pi16Picture counted;
      ASSERT_EQ(pi16_decode(source_of(file, block), &counted, false), Pi16Ok);
      EXPECT_TRUE(counted.pixels.empty());
      EXPECT_EQ(counted.lines, c.height);
    }
}

TEST(Pi16Decode, BothLoopsDecodeTheSame) {
  const std::vector<uint8_t> pixels = pattern(200, 40, 9);
  const std::vector<uint8_t> file = file_of(200, 40, pixels);
  Pi16Picture fast, plain;
  Pi16Source source = source_of(file);
  ASSERT_EQ(pi16_decode(source, &fast), Pi16Ok);
  source.plain_decoder = true;
  ASSERT_EQ(pi16_decode(source, &plain), Pi16Ok);
  EXPECT_EQ(plain.pixels, fast.pixels);
}

TEST(Pi16Decode, PaletteIsTheLoadersHighFourBitsOrTheDefault) {
  Header header;
  // The low four bits hold 0, 5 or 10 and never carry into the high four, so all three channels
  // must come back as k: for k = 3, c = 2 the byte is 58 = 0x3A, which gives 3.
  for (int k = 0; k < 16; ++k)
    for (int c = 0; c < 3; ++c) header.palette[k][c] = uint8_t(k * 16 + c * 5);
  const std::vector<uint8_t> pixels = pattern(8, 4, 1);
  Pi16Picture decoded;
  const std::vector<uint8_t> with = file_of(8, 4, pixels, false, header);
  ASSERT_EQ(pi16_decode(source_of(with), &decoded), Pi16Ok);
  for (int k = 0; k < 16; ++k)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(decoded.palette[k][c], k) << k << " " << c;
  header.mode = kPiModeNoPalette;
  const std::vector<uint8_t> without = file_of(8, 4, pixels, false, header);
  // `decoded` still holds the palette of the first decode, so the comparison fails unless this
  // decode writes the default over it. The pixels would differ if the coded data were started at
  // the wrong byte.
  ASSERT_EQ(pi16_decode(source_of(without), &decoded), Pi16Ok);
  EXPECT_EQ(std::memcmp(decoded.palette, kPiDefaultPalette, sizeof decoded.palette), 0);
  EXPECT_EQ(decoded.pixels, pixels);
}

TEST(Pi16Decode, HeadersTheLoaderRefuses) {
  struct Case {
    const char* what;
    void (*change)(Header*);
    int16_t result;
  };
  // Each case changes one field of a fresh header, so the result can be laid to that field. The
  // lengths 300 and 400 are chosen to exceed the 256-byte block of source_of; a larger default
  // block would need larger values here.
  const Case cases[] = {
      {"signature", [](Header* h) { h->signature = "PI"; }, Pi16NotPi},
      {"8 planes", [](Header* h) { h->planes = 8; }, Pi16Unsupported},
      {"width 2", [](Header* h) { h->width = 2; }, Pi16Unsupported},
      {"width 1281", [](Header* h) { h->width = 1281; }, Pi16Unsupported},
      {"height 0", [](Header* h) { h->height = 0; }, Pi16Unsupported},
      {"longer than the first block", [](Header* h) { h->comment.assign(300, 'c'); },
       Pi16Unsupported},
      {"machine data past the block", [](Header* h) { h->machine_data_length = 400; },
       Pi16Unsupported},
  };
  for (const Case& c : cases) {
    Header header;
    c.change(&header);
    const std::vector<uint8_t> file = pi_test::pi_file(header, std::vector<uint8_t>(64, 0x55));
    Pi16Picture decoded;
    EXPECT_EQ(pi16_decode(source_of(file), &decoded), c.result) << c.what;
  }
}

// A file cut short: read on over the block's older bytes, every line is
// decoded; with a hard end the decode ends at the read after the short one,
// having seen the same bytes until then. With zeros after the file, its
// own lines come out whole.
TEST(Pi16Decode, FileCutShortEndsAsItsReadsSay) {
  const std::vector<uint8_t> pixels = pattern(64, 64, 4);
  const std::vector<uint8_t> whole = file_of(64, 64, pixels, false);
  const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(whole.size() / 2));
  Pi16Picture soft;
  ASSERT_EQ(pi16_decode(source_of(cut), &soft), Pi16Ok);
  EXPECT_EQ(soft.lines, 64);
  // Only the first 16 of 64 lines are held against the source picture: a quarter of the lines
  // against half of the file, which leaves a margin before the cut.
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.begin() + 16 * 64, soft.pixels.begin()));

  Pi16Source hard = source_of(cut);
  hard.end_fails = true;
  Pi16Picture decoded;
  ASSERT_EQ(pi16_decode(hard, &decoded), Pi16InputEnded);
  ASSERT_GT(decoded.lines, 16);
  EXPECT_LT(decoded.lines, 64);
  EXPECT_EQ(decoded.lines % 4, 0);
  const long kept = long(decoded.lines) * 64;
  // Compared with the soft decode and not with the source picture, since the last lines kept may
  // already come from older bytes in the block that the file filled only in part.
  EXPECT_TRUE(std::equal(soft.pixels.begin(), soft.pixels.begin() + kept, decoded.pixels.begin()));
  EXPECT_TRUE(std::all_of(decoded.pixels.begin() + kept, decoded.pixels.end(),
                          [](uint8_t p) { return p == 0; }));

  // Rounds the size up to whole blocks of 256: 1000 bytes become 1024, and 512 stay 512.
  hard.padded_size = (cut.size() + 255) / 256 * 256;
  ASSERT_EQ(pi16_decode(hard, &decoded), Pi16InputEnded);
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.begin() + 16 * 64, decoded.pixels.begin()));
}

TEST(Pi16Decode, StreamThatNeverGivesAPixelIsARunaway) {
  Header header;
  std::vector<uint8_t> all_ones = pi_test::header_bytes(header);
  // After the first colour codes and a position code, the ones form a length code whose closing
  // zero never comes. Three blocks' worth makes sure that whole blocks of ones follow the one with
  // the header, so reading on over older bytes past the end finds only ones too.
  all_ones.resize(all_ones.size() + 3 * 256, 0xFF);
  Pi16Picture decoded;
  EXPECT_EQ(pi16_decode(source_of(all_ones), &decoded), Pi16Runaway);
}

// The cut height stands in the header's block wherever it is read: in the
// header, which then ends the decode at that line.
TEST(Pi16Decode, CutHeightEndsThePictureThere) {
  const std::vector<uint8_t> pixels = pattern(16, 40, 2);
  const std::vector<uint8_t> file = file_of(16, 40, pixels);
  Pi16Source source = source_of(file);
  source.cut = true;
  // Nine is no multiple of four, so the cut falls inside a group of rows.
  source.cut_height = 9;
  Pi16Picture decoded;
  ASSERT_EQ(pi16_decode(source, &decoded), Pi16Ok);
  EXPECT_EQ(decoded.height, 9);
  EXPECT_EQ(decoded.lines, 9);
  // Pixels are stored line by line, so the cut picture must be a prefix of the full one.
  EXPECT_TRUE(std::equal(decoded.pixels.begin(), decoded.pixels.end(), pixels.begin()));
}

}  // namespace
