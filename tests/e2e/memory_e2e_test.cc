// The real programs when memory or the font file is not what they expect: a
// failed allocation anywhere ends mekto and pitool with exit code 200 and
// the clean-up of an interrupt (a /K run puts the user's old file back), and
// MEKTO_FONT naming a device, a FIFO or a huge file is refused at once.
// Address-space limits need a build without AddressSanitizer, which
// reserves far more address space than any such limit allows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/gra_files.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/test_sjis.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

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
    options.args = {"-c", "ulimit -v " + (limit_kb ? std::to_string(limit_kb) : "unlimited") +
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
                              c.reason + "; install the Debian package unifont), showing the "
                              "graphic screen alone\n");
    EXPECT_TRUE(fs::exists(dir_ / "frames" / "0001.png"));
  }
}

}  // namespace
