// Decoding of the compressed stream by the loader: whole pictures written
// bit by bit and drawn by a load, where the ring, the block reads and the
// end of the picture can be seen. (The codes one by one are tested with the
// decoding loop, in pi/.)
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decoder.h"
#include "support/load_fixture.h"

using pi_test::BitWriter;
using pi_test::ColourLists;
using pi_test::Header;

namespace {

std::string ones(int n) { return std::string(size_t(n), '1'); }
std::string zeros(int n) { return std::string(size_t(n), '0'); }

// ---------------------------------------------------------------- pictures

class DecodeTest : public LoadFixture {
 protected:
  // Loads a picture whose coded stream is `bits`, with a header that has no
  // palette and `comment_length` comment bytes (the header is 18 bytes
  // more), in a buffer of `length` bytes.
  int16_t load_stream(const BitWriter& bits, int width, int height, size_t comment_length = 0,
                      uint16_t length = kViewerBuffer, size_t padding = 0) {
    Header header;
    header.mode = 0x80;
    header.width = uint16_t(width);
    header.height = uint16_t(height);
    header.comment = std::string(comment_length, 'c');
    std::vector<uint8_t> body = bits.bytes();
    body.resize(body.size() + padding, 0);
    return load(pi_test::pi_file(header, body), 0, 0, 100, 0, length);
  }

  // Every line of a picture the same.
  static std::vector<uint8_t> repeat_line(const std::vector<uint8_t>& line, int height) {
    std::vector<uint8_t> out;
    for (int i = 0; i < height; ++i) out.insert(out.end(), line.begin(), line.end());
    return out;
  }
};

TEST_F(DecodeTest, FirstPositionZeroCopiesFromTheAlternatingPrimer) {
  for (auto [c1, c2] : {std::pair{7, 7}, std::pair{3, 5}}) {
    BitWriter bits;
    ColourLists lists;
    lists.pair(&bits, 0, unsigned(c1), unsigned(c2));
    bits.position(0);
    bits.length(16);
    ASSERT_EQ(load_stream(bits, 8, 4), LoadOk);
    const std::vector<uint8_t> line = {uint8_t(c1), uint8_t(c2), uint8_t(c1), uint8_t(c2),
                                       uint8_t(c1), uint8_t(c2), uint8_t(c1), uint8_t(c2)};
    EXPECT_TRUE(drawn_at(0, 0, 8, 4, repeat_line(line, 4))) << c1 << "," << c2;
  }
}

TEST_F(DecodeTest, PositionZeroCopiesTwoBackAfterTwoEqualPixelsElseFourBack) {
  for (bool equal : {true, false}) {
    BitWriter bits;
    ColourLists lists;
    lists.pair(&bits, 0, 3, 5);
    bits.position(1);
    bits.length(1);    // 3 5
    bits.position(1);  // a repeat: colour run
    lists.pair(&bits, 5, 9, equal ? 9 : 4);
    bits.put("0");
    bits.position(0);
    bits.length(14);
    fill_vram(0);
    ASSERT_EQ(load_stream(bits, 8, 4), LoadOk);
    std::vector<uint8_t> picture;
    if (equal) {
      picture.assign(8 * 4, 9);
      picture[0] = 3;
      picture[1] = 5;
    } else {
      picture = repeat_line({3, 5, 9, 4, 3, 5, 9, 4}, 4);
    }
    EXPECT_TRUE(drawn_at(0, 0, 8, 4, picture)) << (equal ? "two back" : "four back");
  }
}

TEST_F(DecodeTest, RepeatedPositionStartsAColourRunAndItsZeroBitEndsIt) {
  BitWriter bits;
  ColourLists lists;
  lists.pair(&bits, 0, 1, 2);
  bits.position(1);
  bits.length(1);
  bits.position(1);  // repeat: a run of three pairs
  lists.pair(&bits, 2, 3, 4);
  bits.put("1");
  lists.pair(&bits, 4, 5, 6);
  bits.put("1");
  lists.pair(&bits, 6, 7, 8);
  bits.put("0");
  bits.position(1);  // after the run: a copy again
  bits.length(12);
  ASSERT_EQ(load_stream(bits, 8, 4), LoadOk);
  EXPECT_TRUE(drawn_at(0, 0, 8, 4, repeat_line({1, 2, 3, 4, 5, 6, 7, 8}, 4)));
}

TEST_F(DecodeTest, PositionZeroTwiceIsARepeatWhicheverSourceTheFirstUsed) {
  BitWriter bits;
  ColourLists lists;
  lists.pair(&bits, 0, 7, 7);
  bits.position(0);  // two back, since 7 7 precede
  bits.length(1);
  bits.position(0);  // still a repeat of position 0
  lists.pair(&bits, 7, 1, 2);
  bits.put("0");
  bits.position(1);
  bits.length(14);
  ASSERT_EQ(load_stream(bits, 8, 4), LoadOk);
  EXPECT_TRUE(drawn_at(0, 0, 8, 4, repeat_line({7, 7, 1, 2, 7, 7, 7, 7}, 4)));
}

TEST_F(DecodeTest, NarrowWidthsTakeASharedDistanceForARepeat) {
  // Position 0 is held as 4 back; at width 3 position 4, at 4 position 1 and
  // at 5 position 3 lie 4 back too, so after position 0 they start a run.
  for (auto [width, sharing] : {std::pair{3, 4u}, std::pair{4, 1u}, std::pair{5, 3u}}) {
    BitWriter bits;
    ColourLists lists;
    lists.pair(&bits, 0, 1, 2);
    bits.position(0);
    bits.length(1);
    bits.position(sharing);  // a run, not a copy
    lists.pair(&bits, 2, 5, 6);
    bits.put("0");
    bits.position(2);
    bits.length(uint32_t(2 * width - 2));
    fill_vram(0);
    ASSERT_EQ(load_stream(bits, width, 4), LoadOk) << width;
    std::vector<uint8_t> ring;
    for (int i = 0; i < 2 * width; ++i) ring.push_back(i % 2 == 0 ? 1 : 2);
    for (uint8_t c : {1, 2, 5, 6}) ring.push_back(c);
    while (ring.size() < size_t(6 * width)) ring.push_back(ring[ring.size() - size_t(2 * width)]);
    EXPECT_TRUE(
        drawn_at(0, 0, width, 4, std::vector<uint8_t>(ring.begin() + 2 * width, ring.end())))
        << width;
  }
}

TEST_F(DecodeTest, CopyOf65536PairsEndsExactlyThere) {
  BitWriter bits;
  ColourLists lists;
  lists.pair(&bits, 0, 3, 5);
  bits.position(1);
  bits.put((ones(16) + "0" + zeros(16)).c_str());  // 65,536 pairs
  bits.position(1);                                // a run of colour 9 for the other 1024 pairs
  for (int i = 0; i < 1024; ++i) {
    lists.pair(&bits, i == 0 ? 5 : 9, 9, 9);
    bits.put(i < 1023 ? "1" : "0");
  }
  ASSERT_EQ(load_stream(bits, 640, 208), LoadOk);
  std::vector<uint8_t> want(640 * 208, 9);
  for (size_t i = 0; i < 131072; ++i) want[i] = (i & 1) ? 5 : 3;
  EXPECT_TRUE(drawn_at(0, 0, 640, 208, want));
}

TEST_F(DecodeTest, CopyGoesOnAcrossTheEndOfTheRing) {
  BitWriter bits;
  ColourLists lists;
  lists.pair(&bits, 0, 1, 2);
  bits.position(1);
  bits.length(1);
  bits.position(1);
  lists.pair(&bits, 2, 3, 4);
  bits.put("1");
  lists.pair(&bits, 4, 5, 6);
  bits.put("0");
  bits.position(1);
  bits.length(20);  // the ring fills after 13 of these
  bits.position(2);
  bits.length(9);
  ASSERT_EQ(load_stream(bits, 8, 8), LoadOk);
  EXPECT_TRUE(drawn_at(0, 0, 8, 8, repeat_line({1, 2, 3, 4, 5, 6, 1, 2}, 8)));
}

TEST_F(DecodeTest, LengthThatFillsTheRingDrawsBeforeTheNextCodeIsRead) {
  // 66-byte blocks; a header of 61 bytes puts the first 32 bits of the
  // stream, which fill the ring exactly, at block offsets 61-64, and the next
  // position code at the start of the block's last byte. Taking that byte
  // reads the next block: the four lines are drawn before it.
  auto stream = [](bool rest) {
    BitWriter bits;
    ColourLists lists;
    lists.pair(&bits, 0, 1, 2);  // 12 bits
    bits.position(1);
    bits.length(1);  // 3 bits
    bits.position(1);
    lists.pair(&bits, 2, 2, 0);  // 2 + 5 bits
    bits.put("0");
    bits.position(1);
    bits.length(14);  // 9 bits: the ring is full
    EXPECT_EQ(bits.bit_count(), 32u);
    if (rest) {
      bits.position(2);
      bits.length(16);
    }
    return bits;
  };
  const std::vector<uint8_t> line = {1, 2, 2, 0, 1, 2, 1, 2};
  dos::dos_hooks.read_fault_countdown = 2;
  dos::dos_hooks.read_fault_code = dos::kErrReadFault;
  EXPECT_EQ(load_stream(stream(true), 8, 8, 43, 8098), dos::kErrReadFault);
  EXPECT_EQ(work_area()->lines_left, 4);
  EXPECT_TRUE(drawn_at(0, 0, 8, 4, repeat_line(line, 4)));

  fill_vram(0);
  EXPECT_EQ(load_stream(stream(true), 8, 8, 43, 8098), LoadOk);
  EXPECT_TRUE(drawn_at(0, 0, 8, 8, repeat_line(line, 8)));
}

TEST_F(DecodeTest, TakingTheLastByteOfABlockReadsTheNextAtOnce) {
  // 19 bits fill a 4-line picture; in 66-byte blocks they take three
  // bytes. Ending in the block's last byte, that byte is taken and the next
  // block read although no bit of it is needed; one byte earlier, not.
  BitWriter bits;
  ColourLists lists;
  lists.pair(&bits, 0, 7, 7);
  bits.position(0);
  bits.length(16);
  ASSERT_EQ(bits.bit_count(), 19u);
  dos::dos_hooks.read_fault_countdown = 2;
  dos::dos_hooks.read_fault_code = dos::kErrReadFault;
  EXPECT_EQ(load_stream(bits, 8, 4, 63 - 18, 8098), dos::kErrReadFault);  // bytes 63-65
  EXPECT_EQ(work_area()->lines_left, 4);
  dos::dos_hooks.read_fault_countdown = 2;
  dos::dos_hooks.read_fault_code = dos::kErrReadFault;
  EXPECT_EQ(load_stream(bits, 8, 4, 62 - 18, 8098), LoadOk);  // bytes 62-64
  dos::dos_hooks.read_fault_countdown = 0;
  EXPECT_EQ(load_stream(bits, 8, 4, 63 - 18, 8098), LoadOk);
}

TEST_F(DecodeTest, HeaderEndingAtTheBlockEndTakesTheDataFromTheNextBlock) {
  BitWriter bits;
  ColourLists lists;
  lists.pair(&bits, 0, 7, 2);
  bits.position(0);
  bits.length(16);
  dos::dos_hooks.read_fault_countdown = 2;
  dos::dos_hooks.read_fault_code = dos::kErrReadFault;
  EXPECT_EQ(load_stream(bits, 8, 4, 66 - 18, 8098), dos::kErrReadFault);
  EXPECT_EQ(work_area()->lines_left, 4);
  EXPECT_EQ(load_stream(bits, 8, 4, 66 - 18, 8098), LoadOk);
  EXPECT_TRUE(drawn_at(0, 0, 8, 4, repeat_line({7, 2, 7, 2, 7, 2, 7, 2}, 4)));
}

TEST_F(DecodeTest, FiveLinePictureDecodesEightAndDrawsFive) {
  const std::vector<uint8_t> eight = pattern(8, 8, 3);
  Header header;
  header.width = 8;
  header.height = 5;
  const auto file = pi_test::pi_file(header, pi_test::colour_code_body(8, 8, eight));
  fill_vram(0x5A);
  ASSERT_EQ(load(file), LoadOk);
  EXPECT_TRUE(drawn_at(0, 0, 8, 5, eight));
  for (int line = 5; line < 8; ++line)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(pixel(0, x, line), ((0x5A >> (7 - x)) & 1) ? 15u : 0u) << line;
  // Rows 2-5 of the ring hold lines 4-7, all decoded; rows 0-1 lines 6-7.
  const uint8_t* ring = work_area()->line_ring;
  for (int row = 0; row < 6; ++row) {
    const int line = row < 2 ? 6 + row : 2 + row;
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(ring[8 * row + x], eight[size_t(8 * line + x)] << 4) << "row " << row;
  }
}

TEST_F(DecodeTest, FileCutShortIsDrawnWholeFromTheBlocksOlderBytes) {
  const std::vector<uint8_t> pixels = pattern(16, 16, 5);
  Header header;
  header.width = 16;
  header.height = 16;
  const std::vector<uint8_t> full = picture_file(16, 16, pixels, header);
  const size_t header_size = pi_test::header_bytes(header).size();
  for (size_t keep : {size_t(0), size_t(7), (full.size() - header_size) / 2}) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + long(header_size + keep));
    for (uint16_t length : {uint16_t(8098), kViewerBuffer}) {
      ASSERT_EQ(load(cut, -1, -1, 100, 0, length), LoadOk) << keep << " " << length;
      EXPECT_EQ(work_area()->lines_left, 0);
    }
  }
  // The lines whose codes were all in the file come out right.
  std::vector<uint8_t> cut(full.begin(), full.end() - 20);
  ASSERT_EQ(load(cut), LoadOk);
  std::vector<uint8_t> first_lines(pixels.begin(), pixels.begin() + 16 * 8);
  EXPECT_TRUE(drawn_at(0, 0, 16, 8, first_lines));
}

TEST_F(DecodeTest, StreamThatNeverGivesAPixelIsRefused) {
  // 66-byte blocks. The stream's last block repeats for ever once the file
  // has ended: all ones, an endless length code.
  Header header;
  const std::vector<uint8_t> head = pi_test::header_bytes(header);  // 66 bytes
  std::vector<uint8_t> all_ones = head;
  all_ones.resize(head.size() + 3 * 66, 0xFF);
  EXPECT_EQ(load(all_ones, -1, -1, 100, 0, 8098), LoadUnsupported);

  // Copies of length 0 (17 and more ones, then zero bits) at positions 1
  // and 2 in turn: a block of them after the primer, and a last block of
  // them that repeats.
  auto empty_copies = [](BitWriter* bits, int codes, int longer, int n) {
    for (int i = 0; i < codes; ++i) {
      bits->position(i % 2 == 0 ? 1 : 2);
      const int ones_count = n + (i < longer ? 1 : 0);
      bits->put((ones(ones_count) + "0" + zeros(ones_count)).c_str());
    }
  };
  BitWriter bits;
  ColourLists lists;
  lists.pair(&bits, 0, 1, 2);      // 12 bits
  empty_copies(&bits, 12, 0, 20);  // 12 x 43 bits
  ASSERT_EQ(bits.bit_count(), 66u * 8);
  empty_copies(&bits, 14, 5, 17);  // 5 x 39 + 9 x 37 bits
  ASSERT_EQ(bits.bit_count(), 2 * 66u * 8);
  std::vector<uint8_t> file = head;
  const auto body = bits.bytes();
  file.insert(file.end(), body.begin(), body.end());
  EXPECT_EQ(load(file, -1, -1, 100, 0, 8098), LoadUnsupported);
}

TEST_F(DecodeTest, EmptyCopiesBetweenPixelsAreDecodedAsWritten) {
  BitWriter bits;
  ColourLists lists;
  lists.pair(&bits, 0, 1, 2);
  for (int i = 0; i < 5; ++i) {
    bits.position(i % 2 == 0 ? 1 : 2);
    bits.put((ones(17) + "0" + zeros(17)).c_str());
  }
  bits.position(4);  // not the last position: a copy, one line up and to the left
  bits.length(16);
  ASSERT_EQ(load_stream(bits, 8, 4), LoadOk);
  // Each pixel is the one 9 back, starting from the primer's two lines.
  std::vector<uint8_t> ring = repeat_line({1, 2, 1, 2, 1, 2, 1, 2}, 2);
  for (int i = 0; i < 32; ++i) ring.push_back(ring[ring.size() - 9]);
  EXPECT_TRUE(drawn_at(0, 0, 8, 4, std::vector<uint8_t>(ring.begin() + 16, ring.end())));
}

// Pictures of every kind of width and position, coded with colour codes,
// come back pixel for pixel.
TEST_F(DecodeTest, ColourCodedPicturesRoundTrip) {
  for (int width : {3, 4, 5, 6, 7, 9, 13, 16, 20, 31, 64, 479, 480, 640, 1280}) {
    for (int height : {1, 3, 4, 5, 9}) {
      for (int x : {0, 5, 13}) {
        const std::vector<uint8_t> pixels = pattern(width, height, unsigned(width * 31 + height));
        fill_vram(0);
        ASSERT_EQ(load(picture_file(width, height, pixels), int16_t(x), 7), LoadOk)
            << width << "x" << height << " at " << x;
        // Lines wider than the screen overlap the next; the last one stays whole.
        const int first = width > 640 ? height - 1 : 0;
        const std::vector<uint8_t> checked(pixels.begin() + long(first) * width, pixels.end());
        ASSERT_TRUE(drawn_at(x, 7 + first, width, height - first, checked))
            << width << "x" << height << " at " << x;
      }
    }
  }
}

// Pictures with structure, coded with copies from all five positions as an
// encoder would, come back pixel for pixel: copies across the ring's end,
// overlapping sources, the narrow widths where two positions share a
// distance.
TEST_F(DecodeTest, CopyCodedPicturesRoundTrip) {
  auto make = [](int kind, int width, int height) {
    std::vector<uint8_t> p(size_t(width) * size_t(height));
    uint32_t state = uint32_t(kind * 7919 + width * 31 + height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        state = state * 1103515245u + 12345u;
        uint8_t c;
        switch (kind) {
          case 0: c = uint8_t(((x / 7) + (y / 5)) % 3 + 4); break;            // flat blocks
          case 1: c = uint8_t(((x + y) & 1) ? 9 : 2); break;                  // checker dither
          case 2: c = uint8_t((x * 16 / width + ((x ^ y) & 1)) & 15); break;  // dithered ramp
          case 3: c = uint8_t((x + y) % 5 == 0 ? 15 : 1); break;              // diagonals
          case 4:
            c = uint8_t((state >> 16) % 3 == 0 ? (state >> 20) & 15 : 0);
            break;                                          // sparse noise
          default: c = uint8_t((state >> 16) & 15); break;  // noise
        }
        p[size_t(y) * size_t(width) + size_t(x)] = c;
      }
    return p;
  };
  for (int kind = 0; kind < 6; ++kind)
    for (int width : {3, 4, 5, 6, 8, 13, 64, 480, 640, 1280})
      for (int height : {1, 4, 7, 33}) {
        const auto pixels = make(kind, width, height);
        Header header;
        header.width = uint16_t(width);
        header.height = uint16_t(height);
        const auto file = pi_test::pi_file(header, pi_test::copying_body(width, height, pixels));
        fill_vram(0);
        ASSERT_EQ(load(file, 0, 2), LoadOk) << kind << " " << width << "x" << height;
        const int first = width > 640 ? height - 1 : 0;
        const std::vector<uint8_t> checked(pixels.begin() + long(first) * width, pixels.end());
        ASSERT_TRUE(drawn_at(0, 2 + first, width, height - first, checked))
            << kind << " " << width << "x" << height;
      }
}

// The decoding loop built for newer processors and the one for any x86-64
// leave the same VRAM and result on every stream: random bytes as coded
// data hold every kind of code (long and empty copies, runs across the
// ring's end, codes across block ends), at widths from 3 up, in small and
// large buffers.
TEST_F(DecodeTest, BothDecodingLoopsDrawTheSame) {
  if (!fast_decoder_available()) GTEST_SKIP() << "the processor has no x86-64-v3";
  std::mt19937 random(25);
  const int widths[] = {3, 4, 5, 6, 7, 8, 13, 32, 33, 64, 480, 640, 1280};
  const uint16_t lengths[] = {kViewerBuffer, 0x2000 + 64, 0x3000};
  for (int round = 0; round < 300; ++round) {
    const int width = widths[random() % std::size(widths)];
    const int height = 1 + int(random() % 60);
    Header header;
    header.width = uint16_t(width);
    header.height = uint16_t(height);
    std::vector<uint8_t> body(random() % 6000);
    // Mostly zero bits in some rounds: long copies and few runs.
    const uint32_t sparse = random() % 3 == 0 ? random() : ~0u;
    for (uint8_t& b : body) b = uint8_t(random() & sparse);
    const auto file = pi_test::pi_file(header, body);
    const uint16_t length = lengths[random() % std::size(lengths)];
    const int16_t x = int16_t(random() % 24);
    std::vector<uint8_t> drawn[2];
    int16_t result[2];
    for (int plain = 0; plain < 2; ++plain) {
      loader_hooks.plain_decoder = plain == 1;
      fill_vram(0x33);
      result[plain] = load(file, x, 3, 100, 0, length);
      const auto* planes = reinterpret_cast<const uint8_t*>(pc98::machine.planes);
      drawn[plain].assign(planes, planes + sizeof pc98::machine.planes);
    }
    loader_hooks = LoaderHooks{};
    ASSERT_EQ(result[0], result[1]) << "round " << round << ", " << width << "x" << height;
    ASSERT_TRUE(drawn[0] == drawn[1]) << "round " << round << ", " << width << "x" << height;
  }
}

}  // namespace
