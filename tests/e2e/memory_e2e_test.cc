// The real programs when memory or the font file is not what they expect: a
// failed allocation anywhere ends mekto and pitool with exit code 200 and
// the clean-up of an interrupt (a /K run puts the user's old file back),
// MEKTO_FONT naming a device, a FIFO or a huge file is refused at once, and
// pitool looks at a file's size and header before it sets memory aside.
// Address-space limits need a build without AddressSanitizer, which
// reserves far more address space than any such limit allows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/gra_files.h"
#include "support/run_program.h"
#include "support/sanitized.h"
#include "support/scratch_dir.h"
#include "support/test_sjis.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

using test_support::entries;
using test_support::read_file;
using test_support::write_file;

// A file of `size` bytes of 'A': no glyph, no picture.
void write_filler(const fs::path& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  const std::string block(1 << 16, 'A');
  for (size_t left = size; left > 0; left -= std::min(left, block.size()))
    out.write(block.data(), std::streamsize(std::min(left, block.size())));
}

// A sparse file of `size` bytes that begins with `head`: its size costs no
// disk.
void write_sparse(const fs::path& path, const Bytes& head, uintmax_t size) {
  write_file(path, head);
  fs::resize_file(path, size);
}

// A 16-bit grey PNG of one shade, `width` x `height`, made a row at a time
// (a few hundred kilobytes on disk however large its picture).
void write_grey_16_png(const fs::path& path, uint32_t width, uint32_t height) {
  std::string file("\x89PNG\r\n\x1a\n", 8);
  auto chunk = [&](const char* type, const std::string& data) {
    const std::string body = type + data;
    for (uint32_t value : {uint32_t(data.size())})
      for (int i = 0; i < 4; ++i) file += char(value >> (24 - 8 * i));
    file += body;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    for (int i = 0; i < 4; ++i) file += char(crc >> (24 - 8 * i));
  };
  std::string header;
  for (uint32_t value : {width, height})
    for (int i = 0; i < 4; ++i) header += char(value >> (24 - 8 * i));
  header += std::string("\x10\x00\x00\x00\x00", 5);  // 16 bits, grey, no interlace
  chunk("IHDR", header);
  z_stream zip{};
  ASSERT_EQ(deflateInit(&zip, 9), Z_OK);
  std::vector<uint8_t> row(1 + size_t(width) * 2, 0x80);
  row[0] = 0;  // no filter
  std::string compressed;
  uint8_t out[1 << 16];
  for (uint32_t y = 0; y <= height; ++y) {
    zip.next_in = row.data();
    zip.avail_in = y < height ? uInt(row.size()) : 0;
    do {
      zip.next_out = out;
      zip.avail_out = sizeof out;
      deflate(&zip, y < height ? Z_NO_FLUSH : Z_FINISH);
      compressed.append(reinterpret_cast<char*>(out), sizeof out - zip.avail_out);
    } while (zip.avail_out == 0);
  }
  deflateEnd(&zip);
  chunk("IDAT", compressed);
  chunk("IEND", "");
  write_file(path, Bytes(file.begin(), file.end()));
}

class MemoryTest : public testing::Test {
 protected:
  // `program` with its arguments, under an address-space limit of
  // `limit_kb` (0: none), with `env` on top of the defaults.
  e2e::ProgramResult run(const char* program, const std::vector<std::string>& args, long limit_kb,
                         const std::vector<std::string>& env = {}, int timeout = 60) {
    e2e::ProgramOptions options;
    options.cwd = dir_.string();
    options.env = {"MEKTO_CONSOLE=sjis", "TMP", "TEMP", "MEKTO_HEAP_LIMIT"};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.timeout_seconds = timeout;
    options.args = {"-c",
                    "ulimit -v " + (limit_kb ? std::to_string(limit_kb) : "unlimited") +
                        " && exec \"$0\" \"$@\"",
                    program};
    options.args.insert(options.args.end(), args.begin(), args.end());
    return e2e::run_program("/bin/sh", options);
  }

  test_support::ScratchDir scratch_{"mekto_memory"};
  const fs::path dir_ = scratch_.path();
};

// Under option K the old file is kept aside while the question waits; the
// text screen's font is read then, and its 15 MB do not fit: "not enough
// memory", exit code 200, and the old file back in its place.
TEST_F(MemoryTest, FailedAllocationAtTheQuestionPutsTheOldFileBack) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit stops AddressSanitizer itself";
  write_file(dir_ / "A.GRA", test_support::gra(5000, 5));
  fs::create_directory(dir_ / "out");
  const Bytes old = {'m', 'i', 'n', 'e'};
  write_file(dir_ / "out" / "A.PI", old);
  write_filler(dir_ / "big.hex", size_t(15) << 20);
  const e2e::ProgramResult result =
      run(MEKTO_BIN, {"/K", "A", "out"}, 20000, {"MEKTO_SCREEN=png:frames", "MEKTO_FONT=big.hex"});
  EXPECT_EQ(result.exit_code, 200) << result.err;
  EXPECT_TRUE(result.out.ends_with(sjis("メモリが足りません。\n"))) << result.out;
  EXPECT_EQ(entries(dir_ / "out"), std::vector<std::string>{"A.PI"});
  EXPECT_EQ(read_file(dir_ / "out" / "A.PI"), old);
}

// pitool reads a whole input into memory: one that does not fit is the
// same exit, and no output file is left behind.
TEST_F(MemoryTest, PitoolFailedAllocationIsExit200) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit stops AddressSanitizer itself";
  write_filler(dir_ / "BIG.GRA", size_t(40) << 20);
  fs::create_directory(dir_ / "png");
  const e2e::ProgramResult result = run(PITOOL_BIN, {"topng", "BIG.GRA", "-o", "png"}, 40000);
  EXPECT_EQ(result.exit_code, 200);
  EXPECT_EQ(result.err, "pitool: not enough memory\n");
  EXPECT_TRUE(entries(dir_ / "png").empty());
}

// A font that is no regular file, or larger than any font, is refused with
// one line and no wait; the run goes on without the text screen's glyphs.
// (The limit keeps a run that reads /dev/zero from taking the machine's
// memory.)
TEST_F(MemoryTest, FontThatIsNoFontFileIsRefusedAtOnce) {
  write_file(dir_ / "A.GRA", test_support::gra(5000, 5));
  fs::create_directory(dir_ / "out");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.hex").c_str(), 0600), 0);
  write_filler(dir_ / "huge.hex", (size_t(16) << 20) + 1);
  struct Case {
    std::string font;
    std::string reason;
  } const cases[] = {{"/dev/zero", "not a regular file"},
                     {(dir_ / "fifo.hex").string(), "not a regular file"},
                     {"huge.hex", "larger than 16 MB, not a font"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font);
    fs::remove_all(dir_ / "frames");
    const e2e::ProgramResult result = run(MEKTO_BIN, {"/K", "A", "out"}, kSanitized ? 0 : 2000000,
                                          {"MEKTO_SCREEN=png:frames", "MEKTO_FONT=" + c.font}, 20);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "MEKTO_SCREEN=png:frames: no font for the text screen (" + c.font + ": " +
                              c.reason +
                              "; install the Debian package unifont), showing the "
                              "graphic screen alone\n");
    EXPECT_TRUE(fs::exists(dir_ / "frames" / "0001.png"));
  }
}

// Sizes first: a file larger than any picture file is refused from its size
// and one that does not begin with "Pi" from its first bytes, neither read
// whole, so that the viewer passes both over (and info names them) within
// a memory limit that reading them would pass.
TEST_F(MemoryTest, PitoolPassesOverLargeFilesWithoutReadingThem) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit stops AddressSanitizer itself";
  fs::create_directory(dir_ / "pics");
  ASSERT_EQ(run(PITOOL_BIN, {"sample", "sunset", "pics/1.PI"}, 0).exit_code, 0);
  ASSERT_EQ(run(PITOOL_BIN, {"sample", "emblem", "pics/4.PI"}, 0).exit_code, 0);
  const Bytes picture = read_file(dir_ / "pics" / "1.PI");
  write_sparse(dir_ / "pics" / "2.PI", Bytes(picture.begin(), picture.begin() + 200),
               uintmax_t(2) << 30);
  write_sparse(dir_ / "pics" / "3.PI", {}, uintmax_t(200) << 20);
  const long limit_kb = 200000;

  e2e::ProgramResult result = run(PITOOL_BIN, {"info", "pics/2.PI", "pics/3.PI"}, limit_kb);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "pitool: pics/2.PI: larger than 256 MB, not a picture file\n"
            "pitool: pics/3.PI: not a Pi file\n");

  // Space passes over both to 4.PI, p back to 1.PI; the keys' end ends it.
  result = run("/bin/sh", {"-c", "printf ' p' | exec \"$0\" view pics", PITOOL_BIN}, limit_kb,
               {"MEKTO_SCREEN=png:frames", "MEKTO_CONSOLE=utf8"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const std::string dash = " \xE2\x80\x94 ";
  EXPECT_EQ(result.out, "1.PI" + dash + "1 of 4" + dash +
                            "640\xC3\x97"
                            "400, 16 colours\n" +
                            "4.PI" + dash + "4 of 4" + dash +
                            "192\xC3\x97"
                            "192, 16 colours\n" +
                            "1.PI" + dash + "1 of 4" + dash +
                            "640\xC3\x97"
                            "400, 16 colours\n");
}

// frompng holds a 16-bit PNG at 8 bits a channel, its rows decoded one at a
// time: an 8192 x 8192 grey picture takes the 192 MB of its RGB and the 64
// MB of its indices, within a limit that the 16-bit rows' copy on top of
// them would pass.
TEST_F(MemoryTest, FrompngHoldsASixteenBitPngAtEightBitsAChannel) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit stops AddressSanitizer itself";
  write_grey_16_png(dir_ / "grey.png", 8192, 8192);
  const e2e::ProgramResult result =
      run(PITOOL_BIN, {"frompng", "--colours", "256", "grey.png", "GREY.PI"}, 340000);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const e2e::ProgramResult info = run(PITOOL_BIN, {"info", "GREY.PI"}, 0);
  EXPECT_NE(info.out.find("size:           8192 x 8192"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("0:808080"), std::string::npos) << info.out;
}

}  // namespace
