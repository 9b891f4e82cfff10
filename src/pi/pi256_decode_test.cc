// The 256-colour decoder on hand-made files, one rule of the format each,
// on the format's worked example, and against a plain model of it on
// random bit streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "pi/pi256.h"
#include "support/pi256_test_files.h"

namespace {

using pi256_test::Bits;
using pi256_test::Header;
using pi256_test::Lists;

std::vector<uint8_t> hex(std::initializer_list<int> bytes) { return {bytes.begin(), bytes.end()}; }

int16_t decode(const std::vector<uint8_t>& file, Pi256Picture* picture,
               Pi256Decoding* decoding = nullptr) {
  return pi256_decode(file.data(), file.size(), picture, decoding);
}

TEST(Pi256Decode, TheWorkedExampleDecodesAsWritten) {
  Header h;
  h.width = 6;
  h.height = 2;
  auto set = [&](int entry, int r, int g, int b) {
    h.palette[3 * entry] = uint8_t(r);
    h.palette[3 * entry + 1] = uint8_t(g);
    h.palette[3 * entry + 2] = uint8_t(b);
  };
  set(5, 0xFF, 0xFF, 0xFF);
  set(9, 0x00, 0x00, 0xFF);
  set(200, 0xFF, 0x80, 0x00);
  const std::vector<uint8_t> file =
      pi256_test::file(h, hex({0x7F, 0xEE, 0x20, 0xFF, 0xE3, 0xE0, 0x4D}));
  ASSERT_EQ(file.size(), 793u);
  Pi256Picture picture;
  Pi256Decoding decoding;
  ASSERT_EQ(decode(file, &picture, &decoding), Pi256Ok);
  EXPECT_EQ(decoding.layout.data_offset, 786u);
  EXPECT_EQ(decoding.data_bits_used, 56u);
  const std::vector<uint8_t> row = {5, 5, 5, 5, 9, 200};
  std::vector<uint8_t> expected = row;
  expected.insert(expected.end(), row.begin(), row.end());
  EXPECT_EQ(picture.pixels, expected);
  EXPECT_TRUE(picture.has_palette);
  EXPECT_EQ(picture.palette[200][0], 0xFF);
  EXPECT_EQ(picture.palette[200][1], 0x80);
  EXPECT_EQ(picture.palette[9][2], 0xFF);
  EXPECT_EQ(std::memcmp(picture.palette, h.palette.data(), 768), 0);
}

TEST(Pi256Decode, TheLinesAboveStayAsTheFirstPairFilledThem) {
  // w 4, h 2: first pair 0, 255; a copy from 3 back, then one line up.
  Header h;
  h.width = 4;
  h.height = 2;
  Pi256Picture picture;
  ASSERT_EQ(decode(pi256_test::file(h, hex({0xBC, 0x68})), &picture), Pi256Ok);
  EXPECT_EQ(picture.pixels, (std::vector<uint8_t>{255, 0, 0, 255, 255, 0, 0, 255}));
}

// A file whose codes are written by `write` with the lists kept in step,
// and the pixels they must give.
struct Case {
  const char* name;
  uint16_t width, height;
  std::vector<uint8_t> data;
  std::vector<uint8_t> pixels;
};

// Pixels 0, 0 as the first pair (index 0 twice in list 0), then a copy of
// one pair from position 0, then `pairs` as one colour run.
Case run_case(const char* name, uint16_t width, uint16_t height, const std::vector<uint8_t>& pixels,
              bool last_code = true) {
  Bits bits;
  Lists lists;
  bits.colour_index(lists.take(0, 0));
  bits.colour_index(lists.take(0, 0));
  bits.position(0);
  bits.length(1);
  bits.position(0);
  for (size_t i = 2; i < pixels.size(); i += 2) {
    if (i > 2) bits.put(1, 1);
    bits.colour_index(lists.take(pixels[i - 1], pixels[i]));
    if (i + 1 < pixels.size() || last_code)
      bits.colour_index(lists.take(pixels[i], i + 1 < pixels.size() ? pixels[i + 1] : 0));
  }
  return {name, width, height, bits.bytes(), pixels};
}

std::vector<uint8_t> every_index_picture() {
  // Colours that need every index 0-255 in turn: each pixel's colour is
  // entry j of the list of the pixel before, as the lists then stand.
  Lists lists;
  std::vector<uint8_t> p = {0, 0};
  for (unsigned j = 0; j < 256; ++j) p.push_back(uint8_t(lists.at(p.back(), j)));
  for (unsigned j = 256; j-- > 0;) p.push_back(uint8_t(lists.at(p.back(), j)));
  return p;  // 514 pixels
}

TEST(Pi256Decode, HandMadeFilesDecodeToTheirPixels) {
  std::vector<Case> cases;
  {
    std::vector<uint8_t> p = every_index_picture();
    cases.push_back(
        run_case("every colour index, every group, move-to-front", 2, uint16_t(p.size() / 2), p));
  }
  {
    // Bit strings of the groups' ends, read from the starting list 0.
    Bits bits;
    bits.put("1 0  1 0");         // first pair 0, 0
    bits.put("00 0");             // position 0, one pair
    bits.put("00");               // a run
    bits.put("1 1");              // index 1 in list 0: 255
    bits.put("0111111 1111111");  // index 255 in list 255: 0
    bits.put("1");
    bits.put("0110001");         // index 9 in list 0 (255, 0, 254, ...): 247
    bits.put("0111110 000000");  // index 64 in list 247: 183
    bits.put("0");
    cases.push_back({"group ends as bit strings", 6, 1, bits.bytes(), {0, 0, 255, 0, 247, 183}});
  }
  {
    // Every position code and both sources of position 0, at width 8: a
    // first line of distinct colours, then copies.
    Bits bits;
    Lists lists;
    std::vector<uint8_t> p = {10, 10};
    bits.colour_index(lists.take(0, 10));
    bits.colour_index(lists.take(10, 10));
    bits.position(0);  // 10 10 before: two back
    bits.length(1);
    bits.position(0);  // a run: 20 30 40 50 60 70
    for (uint8_t c = 20; c <= 70; c += 20) {
      if (c > 20) bits.put(1, 1);
      bits.colour_index(lists.take(p.back(), c));
      bits.colour_index(lists.take(c, uint8_t(c + 10)));
      p.push_back(c);
      p.push_back(uint8_t(c + 10));
    }
    bits.put(0, 1);
    auto copy = [&](unsigned position, size_t d, uint64_t pairs) {
      if (position == 0) d = p[p.size() - 1] == p[p.size() - 2] ? 2 : 4;
      bits.position(position);
      bits.length(pairs);
      for (uint64_t k = 0; k < 2 * pairs; ++k) p.push_back(p[p.size() - d]);
    };
    copy(1, 8, 4);   // line 1 = line 0
    copy(3, 7, 1);   // one up, one right
    copy(4, 9, 2);   // one up, one left: 9 back reaches line 0
    copy(0, 4, 1);   // two or four back, as the pixels before are
    copy(2, 16, 4);  // two up: line 0 again
    const size_t lines = p.size() / 8;
    cases.push_back({"every position code", 8, uint16_t(lines), bits.bytes(), p});
  }
  {
    // Width 4: position 1 (4 back) right after position 0 (also 4 back) is
    // a copy, since codes are compared, not distances.
    Bits bits;
    Lists lists;
    bits.colour_index(lists.take(0, 1));
    bits.colour_index(lists.take(1, 2));  // lines above: 1 2 1 2
    bits.position(0);                     // 1 2 differ: 4 back
    bits.length(2);                       // 1 2 1 2
    bits.position(1);                     // a copy, not a run
    bits.length(2);
    cases.push_back(
        {"repeat rule compares codes at width 4", 4, 2, bits.bytes(), {1, 2, 1, 2, 1, 2, 1, 2}});
  }
  {
    // Past 2^17 pairs: 131,072 and 131,200 pairs in one copy.
    for (uint32_t pairs : {131072u, 131200u}) {
      Bits bits;
      bits.put("11 10");  // first pair 255, 255
      bits.position(0);
      bits.length(pairs);
      const uint16_t width = pairs == 131072u ? 1024 : 1025;
      cases.push_back({pairs == 131072u ? "a copy of 2^17 pairs" : "a copy of 131,200 pairs", width,
                       256, bits.bytes(), std::vector<uint8_t>(size_t(width) * 256, 255)});
    }
  }
  {
    std::vector<uint8_t> p = {0, 0, 3, 4, 5, 6, 7, 8, 9};  // 3 x 3: the last pair is one pixel
    cases.push_back(run_case("odd count, final colour code written", 3, 3, p, true));
    cases.push_back(run_case("odd count, final colour code absent", 3, 3, p, false));
    // A copy cut short at the end: 5 x 1, one pair then three pairs of 2 back.
    Bits bits;
    bits.put("10 10");
    bits.position(0);
    bits.length(3);
    cases.push_back({"odd count, copy cut short", 5, 1, bits.bytes(), {0, 0, 0, 0, 0}});
  }
  {
    // A length code of 70 ones: longer than the bit window, and far more
    // pairs than any picture; the copy ends with the picture.
    Bits bits;
    bits.put("10 10");
    bits.position(0);
    for (int k = 0; k < 70; ++k) bits.put(1, 1);
    bits.put(0, 1);
    bits.put(0, 35);
    bits.put(0, 35);
    cases.push_back({"a length code of 70 ones", 5, 3, bits.bytes(), std::vector<uint8_t>(15, 0)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Header h;
    h.width = c.width;
    h.height = c.height;
    std::vector<uint8_t> data = c.data;
    data.push_back(0xA5);  // bytes after the data are ignored
    Pi256Picture picture;
    Pi256Decoding decoding;
    ASSERT_EQ(decode(pi256_test::file(h, data), &picture, &decoding), Pi256Ok);
    EXPECT_EQ(picture.pixels, c.pixels);
    EXPECT_EQ(decoding.pixels_decoded, c.pixels.size());
    EXPECT_EQ(pi256_test::model_decode(c.data, c.width, c.height), c.pixels);
  }
}

TEST(Pi256Decode, HeaderFieldsAreReadAndSkippedAsStored) {
  Bits bits;
  bits.put("10 10 00 0");  // 0 0 then one pair copied: 2 x 2 of colour 0... and a copy
  bits.position(1);
  bits.length(1);
  const std::vector<uint8_t> data = bits.bytes();
  struct HeaderCase {
    const char* name;
    Header header;
  };
  std::vector<HeaderCase> cases;
  Header h;
  h.width = 2;
  h.height = 2;
  h.palette[3 * 0] = 0x12;
  cases.push_back({"plain", h});
  Header comment = h;
  comment.comment = std::string("ab\0cd", 5);
  comment.dummy_comment = "xyz";
  cases.push_back({"comment holding 0x00, dummy comment", comment});
  Header extension = h;
  extension.extension = {1, 0, 5, 0, 7, 2, 0x1A, 0, 0, 3, 0xFF};
  cases.push_back({"extension data", extension});
  Header ratio = h;
  ratio.aspect[0] = 2;
  ratio.aspect[1] = 1;
  ratio.machine_code[0] = 'X';
  cases.push_back({"2:1 pixels", ratio});
  Header no_palette = h;
  no_palette.mode = 0x80;
  cases.push_back({"no palette", no_palette});
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pi256Picture picture;
    Pi256Decoding decoding;
    ASSERT_EQ(decode(pi256_test::file(c.header, data), &picture, &decoding), Pi256Ok);
    EXPECT_EQ(picture.pixels, std::vector<uint8_t>(4, 0));
    EXPECT_EQ(picture.comment, c.header.comment);
    EXPECT_EQ(picture.dummy_comment, c.header.dummy_comment);
    EXPECT_EQ(picture.extension, c.header.extension);
    EXPECT_EQ(picture.aspect[0], c.header.aspect[0]);
    EXPECT_EQ(picture.aspect[1], c.header.aspect[1]);
    EXPECT_EQ(picture.machine_code[0], c.header.machine_code[0]);
    EXPECT_EQ(picture.has_palette, !(c.header.mode & 0x80));
    if (picture.has_palette) {
      EXPECT_EQ(picture.palette[0][0], 0x12);
    }
  }
}

TEST(Pi256Decode, ThePlaceholderPaletteSplitsColoursIntoGGGRRRBB) {
  uint8_t palette[256][3];
  pi256_placeholder_palette(palette);
  EXPECT_EQ(palette[0][0] + palette[0][1] + palette[0][2], 0);
  const uint8_t green[3] = {0, 255, 0}, red[3] = {255, 0, 0}, blue[3] = {0, 0, 255};
  EXPECT_EQ(std::memcmp(palette[0xE0], green, 3), 0);
  EXPECT_EQ(std::memcmp(palette[0x1C], red, 3), 0);
  EXPECT_EQ(std::memcmp(palette[0x03], blue, 3), 0);
  const uint8_t mixed[3] = {73, 36, 170};  // GGG 001, RRR 010, BB 10
  EXPECT_EQ(std::memcmp(palette[0b00101010], mixed, 3), 0);
  EXPECT_EQ(palette[255][0] & palette[255][1] & palette[255][2], 255);
}

TEST(Pi256Decode, BadHeadersAreRefusedWithTheirReason) {
  Header h;
  h.width = 2;
  h.height = 2;
  const std::vector<uint8_t> good = pi256_test::file(h, hex({0xA0, 0x00}));
  Pi256Picture picture;
  struct Refusal {
    const char* name;
    std::vector<uint8_t> file;
    int16_t result;
  };
  std::vector<Refusal> cases;
  cases.push_back({"PI", good, Pi256NotPi});
  cases.back().file[1] = 'I';
  cases.push_back({"empty", {}, Pi256NotPi});
  for (size_t cut : {3ul, 5ul, 14ul, 17ul, 100ul, 785ul})
    cases.push_back({"header cut", std::vector<uint8_t>(good.begin(), good.begin() + long(cut)),
                     Pi256HeaderCut});
  Header four = h;
  four.planes = 4;
  cases.push_back({"4 planes", pi256_test::file(four, {0}), Pi256NotEightPlanes});
  Header empty = h;
  empty.width = 0;
  cases.push_back({"width 0", pi256_test::file(empty, {0}), Pi256EmptySize});
  Header huge = h;
  huge.width = huge.height = 65535;
  cases.push_back({"65535 x 65535", pi256_test::file(huge, {0}), Pi256TooLarge});
  Header extension = h;
  extension.extension.resize(40);
  std::vector<uint8_t> long_extension = pi256_test::file(extension, {});
  long_extension.resize(30);
  cases.push_back({"extension past the end", long_extension, Pi256HeaderCut});
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.file, &picture), c.result);
    EXPECT_STRNE(pi256_result_text(c.result), "unknown result");
  }
  // A caller's smaller limit.
  EXPECT_EQ(pi256_decode(good.data(), good.size(), &picture, nullptr, 3), Pi256TooLarge);
}

TEST(Pi256Decode, ACutFileSaysWhereItsDataEndsAndKeepsWhatCameBefore) {
  // 4 x 3: first pair 1, 2; a copy of two pairs from 4 back; a run of
  // two pairs; then a copy of line 1 -- cut at each byte.
  Bits bits;
  Lists lists;
  bits.colour_index(lists.take(0, 1));
  bits.colour_index(lists.take(1, 2));
  bits.position(0);
  bits.length(2);
  bits.position(0);
  bits.colour_index(lists.take(2, 100));
  bits.colour_index(lists.take(100, 101));
  bits.put(1, 1);
  bits.colour_index(lists.take(101, 102));
  bits.colour_index(lists.take(102, 103));
  bits.put(0, 1);
  bits.position(1);
  bits.length(2);
  const std::vector<uint8_t> data = bits.bytes();
  const std::vector<uint8_t> whole = {1, 2, 1, 2, 100, 101, 102, 103, 100, 101, 102, 103};
  Header h;
  h.width = 4;
  h.height = 3;
  for (size_t keep = 0; keep < data.size(); ++keep) {
    SCOPED_TRACE(keep);
    std::vector<uint8_t> cut(data.begin(), data.begin() + long(keep));
    Pi256Picture picture;
    Pi256Decoding decoding;
    ASSERT_EQ(decode(pi256_test::file(h, cut), &picture, &decoding), Pi256DataCut);
    ASSERT_EQ(picture.pixels.size(), whole.size());
    ASSERT_LT(decoding.pixels_decoded, whole.size());
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + long(decoding.pixels_decoded),
                           picture.pixels.begin()));
    EXPECT_TRUE(std::all_of(picture.pixels.begin() + long(decoding.pixels_decoded),
                            picture.pixels.end(), [](uint8_t c) { return c == 0; }));
  }
  // 7 bits of the first code: nothing decoded. All but the last copy: 8.
  Pi256Picture picture;
  Pi256Decoding decoding;
  std::vector<uint8_t> most(data.begin(), data.end() - 1);
  ASSERT_EQ(decode(pi256_test::file(h, most), &picture, &decoding), Pi256DataCut);
  EXPECT_EQ(decoding.pixels_decoded, 8u);
  ASSERT_EQ(decode(pi256_test::file(h, data), &picture, &decoding), Pi256Ok);
  EXPECT_EQ(picture.pixels, whole);
}

TEST(Pi256Decode, RandomBitStreamsDecodeAsThePlainModelDoes) {
  std::mt19937 random(256);
  int whole = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const uint16_t width = uint16_t(2 + random() % 40);
    const uint16_t height = uint16_t(1 + random() % 12);
    std::vector<uint8_t> data(random() % 200);
    for (uint8_t& b : data) b = uint8_t(random() % 3 ? random() : (random() % 2 ? 0xFF : 0x00));
    Header h;
    h.width = width;
    h.height = height;
    Pi256Picture picture;
    const int16_t result = decode(pi256_test::file(h, data), &picture);
    const std::vector<uint8_t> model = pi256_test::model_decode(data, width, height);
    SCOPED_TRACE(trial);
    if (model.empty()) {
      EXPECT_EQ(result, Pi256DataCut);
    } else {
      ++whole;
      ASSERT_EQ(result, Pi256Ok);
      EXPECT_EQ(picture.pixels, model);
    }
  }
  EXPECT_GT(whole, 100);
}

}  // namespace
