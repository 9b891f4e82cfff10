// pitool with hostile names, links and limits: names reach the terminal
// escaped, inputs behind links to pseudo files are passed over, the output
// tree never leaves its folder, long paths work, and no command writes over
// its input or loses a PNG on a closed standard output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <random>

#include "pi/pi_encode.h"
#include "present/png.h"
#include "support/pitool_test.h"

namespace {

namespace fs = std::filesystem;

std::string small_pi(uint32_t seed) {
  std::mt19937 random(seed);
  PiPicture picture;
  picture.width = 32;
  picture.height = 8;
  picture.pixels.resize(32 * 8);
  for (uint8_t& pixel : picture.pixels) pixel = uint8_t(random() & 15);
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) picture.palette[i][c] = uint8_t((i + c + seed) & 15);
  std::vector<uint8_t> file;
  EXPECT_EQ(encode_pi(picture, &file), PiEncodeOk);
  return std::string(file.begin(), file.end());
}

class PitoolSafety : public test_support::PitoolTest {
 protected:
  PitoolSafety() : PitoolTest("pitool_safety") {}
};

// No byte of a name that a terminal acts on (ESC, BEL, CR, the other
// control bytes) reaches standard error raw; each is shown as info shows it.
TEST_F(PitoolSafety, ErrorLinesEscapeTheControlBytesOfNames) {
  const std::string name = "a\x1b]0;owned\x07\x1b[2J\rb.PI";
  const std::string shown = "a\\x1B]0;owned\\x07\\x1B[2J\\rb.PI";
  write(name, "not a picture");
  write("GOOD.PI", small_pi(1));
  struct Case {
    std::vector<std::string> args;
    std::string line;  // what standard error holds
  };
  const Case cases[] = {
      {{"topng", name, "-o", "out"}, "pitool: " + shown + ": not a Pi file\n"},
      {{"togra", name, "x.GRA"}, "pitool: " + shown + ": not a Pi file\n"},
      {{"frompng", name, "x.PI"}, "pitool: " + shown + ": not a PNG file\n"},
      {{"load", "GOOD.PI", "--vram-in", name},
       "pitool: " + shown + ": cannot read a .vram file of 262192 bytes\n"},
      {{"topng", "--tone", name, "GOOD.PI"},
       "pitool: --tone takes a whole number, as mekto /T does, not '" + shown +
           "'\nTry 'pitool --help'.\n"},
  };
  for (const Case& c : cases) {
    e2e::ProgramResult r = pitool(c.args);
    EXPECT_NE(r.exit_code, 0) << c.args[0];
    EXPECT_EQ(r.err, c.line) << c.args[0];
  }
}

// load writes its .vram and PNG files beside the input, never over it.
TEST_F(PitoolSafety, LoadDoesNotWriteOverItsInput) {
  const std::string good = small_pi(2);
  write("GOOD.PI", good);
  for (const char* option : {"--vram-out", "--png"}) {
    e2e::ProgramResult r = pitool({"load", "GOOD.PI", option, "./GOOD.PI"});
    EXPECT_EQ(r.exit_code, 1) << option;
    EXPECT_EQ(r.err, "pitool: ./GOOD.PI: is the input itself; it is not replaced\n") << option;
    EXPECT_EQ(read("GOOD.PI"), good) << option;
  }
}

// A PNG that cannot reach standard output is a failed run, not a lost one.
TEST_F(PitoolSafety, ClosedStandardOutputIsAFailure) {
  write("GOOD.PI", small_pi(3));
  e2e::ProgramResult r = shell("\"$PITOOL\" topng GOOD.PI -o - >&-; echo \"status $?\" >&2");
  EXPECT_EQ(r.err, "pitool: standard output: cannot write: Bad file descriptor\nstatus 1\n");
}

// frompng reads the PNG's header first: a size that no Pi file can hold is
// refused before a single row is decoded, here one that claims 8192 x 8192
// over the data of one pixel.
TEST_F(PitoolSafety, FrompngRefusesAnOversizePngFromItsHeader) {
  const uint8_t palette[16][3] = {};
  const uint8_t pixel = 0;
  ASSERT_TRUE(png::write_indexed(path("tiny.png").c_str(), &pixel, 1, 1, palette, 16));
  struct Case {
    uint32_t width, height;
    std::string reason;
  };
  const Case cases[] = {
      {8192, 8192, "width 8192 is outside 8 to 1280 pixels"},
      {1280, 100000, "height 100000 is outside 1 to 65535 lines"},
  };
  for (const Case& c : cases) {
    std::string file = read("tiny.png");
    // The IHDR chunk: its width and height, then its checksum anew.
    for (int i = 0; i < 4; ++i) {
      file[size_t(16 + i)] = char(c.width >> (24 - 8 * i));
      file[size_t(20 + i)] = char(c.height >> (24 - 8 * i));
    }
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(file.data() + 12), 17);
    for (int i = 0; i < 4; ++i) file[size_t(29 + i)] = char(crc >> (24 - 8 * i));
    write("claim.png", file);
    e2e::ProgramResult r = pitool({"frompng", "claim.png", "OUT.PI"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "pitool: claim.png: " + c.reason + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "OUT.PI"));
  }
}

}  // namespace

namespace {

// Folders of the output tree are entered without following links: a link
// or a file in the way fails the files under it, and nothing lands
// outside the output directory.
TEST_F(PitoolSafety, TheOutputTreeStaysInsideItsFolder) {
  write("tree/sub/A.PI", small_pi(4));
  write("tree/sub/deeper/B.PI", small_pi(5));
  write("tree/file/C.PI", small_pi(6));
  write("tree/ok/D.PI", small_pi(7));
  fs::create_directories(dir_ / "out");
  fs::create_directories(dir_ / "elsewhere");
  fs::create_symlink("../elsewhere", dir_ / "out" / "sub");
  write("out/file", "in the way");
  e2e::ProgramResult r = pitool({"topng", "-r", "tree", "-o", "out"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "pitool: out/file: cannot make the directory: a file of that name is in the way\n"
            "pitool: out/sub: cannot make the directory: a link of that name is in the way\n"
            "pitool: out/sub: cannot make the directory: a link of that name is in the way\n"
            "pitool: 1 written, 3 failed, 0 skipped (not Pi or GRA files)\n");
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
  EXPECT_TRUE(fs::exists(dir_ / "out" / "ok" / "D.png"));
}

// A PNG that replaces another keeps the old one's permission bits, never
// set-UID, set-GID or sticky, and (where the run may set them, as root)
// its owner and group.
TEST_F(PitoolSafety, ReplacedFilesKeepOwnerAndOnlyPermissionBits) {
  write("A.PI", small_pi(8));
  ASSERT_EQ(pitool({"topng", "A.PI", "-o", "out"}).exit_code, 0);
  const std::string png = path("out/A.png");
  ASSERT_EQ(::chmod(png.c_str(), 06775), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(png.c_str(), 4321, 8765), 0);
  }
  ASSERT_EQ(pitool({"topng", "A.PI", "-o", "out"}).exit_code, 0);
  struct stat info;
  ASSERT_EQ(::stat(png.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0775u);
  if (root) {
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 8765u);
  }
}

// Paths as long as the host takes: a 1,048-byte output path and a tree
// deeper than 1,024 bytes are written, a file there is loaded; a name
// longer than the host allows gives that reason.
TEST_F(PitoolSafety, LongPathsWorkUpToTheHostsLimits) {
  const std::string folder = std::string(200, 'd');
  std::string deep = "tree";
  for (int i = 0; i < 6; ++i) deep += "/" + folder;
  write(deep + "/A.PI", small_pi(9));
  std::string long_out = "long";
  for (int i = 0; i < 5; ++i) long_out += "/" + folder;
  fs::create_directories(dir_ / long_out);
  long_out += "/" + std::string(1048 - long_out.size() - 4, 'n') + ".PI";
  ASSERT_EQ(long_out.size(), 1048u);
  e2e::ProgramResult r = pitool({"sample", "sunset", long_out});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / long_out));
  r = pitool({"topng", "-r", "tree", "-o", "out"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / ("out" + deep.substr(4)) / "A.png"));
  r = pitool({"load", deep + "/A.PI", "--vram-out", deep + "/A.vram"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("result 0 width 32 height 8 ", 0), 0u) << r.out << r.err;
  EXPECT_EQ(fs::file_size(dir_ / deep / "A.vram"), 262192u);
  const std::string too_long = std::string(300, 'x') + ".PI";
  r = pitool({"sample", "sunset", too_long});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "pitool: " + too_long + ": cannot write: File name too long\n");
}

}  // namespace
