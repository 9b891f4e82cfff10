// The real program showing and confirming pictures: modes D, G and K with
// options C and T, keys on standard input, every key wait's screen taken by
// the png: presenter and compared with the screen these pictures must give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/text.h"
#include "pc98/font.h"
#include "pc98/machine.h"
#include "present/png.h"
#include "support/pi_test_files.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/test_name.h"

namespace fs = std::filesystem;

namespace {

using Palette = std::array<std::array<uint8_t, 3>, 16>;

// A picture of one colour and the Pi file that holds it.
struct Picture {
  pi_test::SolidPicture pi;
  Palette palette() const {
    Palette p;
    for (int i = 0; i < 16; ++i)
      for (int c = 0; c < 3; ++c) p[i][c] = pi.palette[i][c];
    return p;
  }
};

Picture make_picture(int width, int height, uint8_t colour, int x, int y, int palette_seed,
                     const std::string& comment = "") {
  Picture p;
  p.pi.width = width;
  p.pi.height = height;
  p.pi.colour = colour;
  p.pi.x = x;
  p.pi.y = y;
  p.pi.comment = comment;
  for (int i = 0; i < 16; ++i) {
    p.pi.palette[i][0] = uint8_t((i + palette_seed) & 15);
    p.pi.palette[i][1] = uint8_t((15 - i + palette_seed) & 15);
    p.pi.palette[i][2] = uint8_t((palette_seed * 3) & 15);
  }
  return p;
}

// The whole screen, 640 x 400, of colour 9; a small one of colour 3 at
// (64, 40) from its position record, with a palette of its own.
const Picture kLarge = make_picture(640, 400, 9, -1, -1, 0, "large");
const Picture kSmall = make_picture(64, 32, 3, 64, 40, 5);

// A GRA file of a picture: its own leading text up to the first 0x1A, the
// rest as a Pi file has it behind the comment.
std::string gra_bytes(const Picture& p) {
  const std::string pi = pi_test::pi_bytes(p.pi);
  return "GRA picture " + pi.substr(2 + p.pi.comment.size());
}

// What the converter makes of it: its own signature and comment, then the
// GRA bytes from the 0x1A on with the dummy comment's end, mode, aspect
// ratio and plane count set to 0, 0, 0, 0, 4.
std::string converted_bytes(const Picture& p) {
  const std::string pi = pi_test::pi_bytes(p.pi);
  std::string out("PiUser:MEKTO USER\r\n\0\x1a", 21);
  out += std::string("\0\0\0\0\x04", 5);
  out += pi.substr(2 + p.pi.comment.size() + 6);
  return out;
}

// The screen as a .vram dump holds it: both pages' planes, then the palette.
class Screen {
 public:
  Screen() : bytes_(pc98::kVramDumpBytes, 0) {}
  // Lines below the 400 of page 0 go on at the top of page 1.
  void paint(const Picture& p) {
    const int x0 = p.pi.x < 0 ? 0 : p.pi.x, y0 = p.pi.y < 0 ? 0 : p.pi.y;
    for (int y = y0; y < y0 + p.pi.height; ++y)
      for (int x = x0; x < x0 + p.pi.width; ++x)
        set_pixel(y < 400 ? 0 : 1, x, y % 400, p.pi.colour);
  }
  void clear_page0() {
    std::fill(bytes_.begin(), bytes_.begin() + 4 * pc98::kPlaneBytes, uint8_t(0));
  }
  // A fresh screen with `p` painted and its palette at `tone`.
  static Screen showing(const Picture& p, int tone) {
    Screen screen;
    screen.paint(p);
    screen.palette(p, tone);
    return screen;
  }
  void palette(const Picture& p, int tone) {
    uint8_t* out = bytes_.data() + 8 * pc98::kPlaneBytes;
    for (int i = 0; i < 16; ++i)
      for (int c = 0; c < 3; ++c)
        out[3 * i + c] = uint8_t(std::min(15, p.pi.palette[i][c] * tone / 100));
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void set_pixel(int page, int x, int y, uint8_t colour) {
    const uint32_t offset = uint32_t(y) * 80 + uint32_t(x) / 8;
    const uint8_t bit = uint8_t(0x80 >> (x & 7));
    for (int plane = 0; plane < 4; ++plane) {
      uint8_t& byte = bytes_[(page * 4 + plane) * pc98::kPlaneBytes + offset];
      byte = (colour >> plane) & 1 ? uint8_t(byte | bit) : uint8_t(byte & ~bit);
    }
  }
  std::vector<uint8_t> bytes_;
};

// Texts as the program prints them (Shift-JIS).
const std::string kSetUp = "\x1b[2J\x1b[>5h\x1b[>1h";
const std::string kClosingShow = "\x1b[>5l\x1b[>1l";
const std::string kClear = "\x1b[2J";
const std::string kConvertedComment("User:MEKTO USER\r\n\0", 18);
// Pi ファイルではありません
const std::string kNotPi =
    "Pi \x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\n";

// \x1b[2J %s を変換しますか ［Ｙ／Ｎ］\n\x1b[>5h
std::string question(const std::string& name) {
  return "\x1b[2J " + name +
         " \x82\xf0\x95\xcf\x8a\xb7\x82\xb5\x82\xdc\x82\xb7\x82\xa9 "
         "\x81\x6d\x82\x78\x81\x5e\x82\x6d\x81\x6e\n\x1b[>5h";
}
// " %-12s : を作成しました\n"
std::string created(const std::string& name) {
  std::string padded = name;
  padded.resize(12, ' ');
  return " " + padded + " : \x82\xf0\x8d\xec\x90\xac\x82\xb5\x82\xdc\x82\xb5\x82\xbd\n";
}
// "\n %d 個のファイルを変換しました\n"
std::string converted_count(int count) {
  return "\n " + std::to_string(count) +
         " \x8c\xc2\x82\xcc\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x95\xcf\x8a\xb7\x82\xb5\x82"
         "\xdc\x82\xb5\x82\xbd\n";
}

class ScreenE2eTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) scratch_.keep();
  }

  void write(const std::string& name, const std::string& bytes) {
    fs::create_directories((work_ / name).parent_path());
    ASSERT_TRUE(pi_test::write_file((work_ / name).string(), bytes));
  }

  e2e::ProgramResult mekto(std::vector<std::string> args, const std::string& keys,
                           std::vector<std::string> env = {}) {
    e2e::ProgramOptions options;
    options.args = std::move(args);
    options.stdin_data = keys;
    options.cwd = work_.string();
    options.env = {"MEKTO_SCREEN=png:" + (work_ / "frames").string(), "MEKTO_CONSOLE=sjis", "TMP",
                   "TEMP"};
    options.env.insert(options.env.end(), env.begin(), env.end());
    return e2e::run_program(MEKTO_BIN, options);
  }

  // The files in the work directory (frames aside), as paths below it.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(work_)) {
      if (!entry.is_regular_file()) continue;
      std::string name = fs::relative(entry.path(), work_).string();
      if (name.rfind("frames/", 0) != 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  void expect_frames(const std::vector<Screen>& screens) {
    for (size_t i = 0; i < screens.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%04zu.vram", i + 1);
      const std::string dump = e2e::read_whole_file((work_ / "frames" / name).string());
      ASSERT_EQ(dump.size(), pc98::kVramDumpBytes) << name;
      const auto& want = screens[i].bytes();
      auto mismatch =
          std::mismatch(want.begin(), want.end(), reinterpret_cast<const uint8_t*>(dump.data()));
      if (mismatch.first != want.end()) {
        const size_t at = size_t(mismatch.first - want.begin());
        ADD_FAILURE() << name << ": first difference at byte " << at << " (page "
                      << at / (4 * pc98::kPlaneBytes) << "), want " << int(*mismatch.first)
                      << ", have " << int(*mismatch.second);
      }
    }
    char after[32];
    std::snprintf(after, sizeof after, "%04zu.vram", screens.size() + 1);
    EXPECT_FALSE(fs::exists(work_ / "frames" / after)) << "more key waits than expected";
  }

  test_support::ScratchDir scratch_{"screen_e2e_" + test_support::running_test_name(true)};
  const fs::path work_ = scratch_.path();
};

// --- mode D -----------------------------------------------------------------

TEST_F(ScreenE2eTest, ModeDShowsEachPictureOverThePreviousOne) {
  write("A.PI", pi_test::pi_bytes(kLarge.pi));
  write("B.PI", pi_test::pi_bytes(kSmall.pi));
  auto run = mekto({"/D", "*"}, "xy");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kSetUp + "large" + kClear + kClear + kClosingShow);

  const Screen first = Screen::showing(kLarge, 100);
  Screen second = first;
  second.paint(kSmall);
  second.palette(kSmall, 100);
  expect_frames({first, second});
  EXPECT_EQ(files(), (std::vector<std::string>{"A.PI", "B.PI"}));
}

TEST_F(ScreenE2eTest, ModeDWithClearAndToneShowsEachPictureAloneDimmed) {
  write("A.PI", pi_test::pi_bytes(kLarge.pi));
  write("B.PI", pi_test::pi_bytes(kSmall.pi));
  // Esc does not stop the walk in mode D; after the input ends, keys are Esc.
  auto run = mekto({"-c", "/t50", "/D", "*.PI"}, "\x1b");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kSetUp + "large" + kClear + kClear + kClosingShow);

  const Screen first = Screen::showing(kLarge, 50), second = Screen::showing(kSmall, 50);
  expect_frames({first, second});
}

TEST_F(ScreenE2eTest, ModeDReportsAFileThatIsNotPiAndStillWaits) {
  write("A.PI", pi_test::pi_bytes(kSmall.pi));
  write("B.PI", "PI" + std::string(100, '\x1a'));
  auto run = mekto({"/T70", "/D", "*"}, "");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kSetUp + kClear + kClear + kNotPi + kClosingShow);

  // Nothing drawn; the palette the loader still holds is sent at the tone.
  const Screen shown = Screen::showing(kSmall, 70);
  expect_frames({shown, shown});
}

// --- mode G -----------------------------------------------------------------

TEST_F(ScreenE2eTest, ModeGShowsConvertedPicturesAndLeavesNoTemporaryFile) {
  write("A.GRA", gra_bytes(kLarge));
  write("B.GRA", gra_bytes(kSmall));
  fs::create_directories(work_ / "tmp");
  // The first key goes on to the next file; after a later file any key but
  // code 1 ends the program at once, without the closing output.
  auto run = mekto({"/G", "/C", "/T70", "*"}, "ab", {"TMP=tmp"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kSetUp + kConvertedComment + kClear + kConvertedComment + kClear);

  const Screen first = Screen::showing(kLarge, 70), second = Screen::showing(kSmall, 70);
  expect_frames({first, second});
  EXPECT_EQ(files(), (std::vector<std::string>{"A.GRA", "B.GRA"}));
  EXPECT_TRUE(fs::is_empty(work_ / "tmp"));
}

TEST_F(ScreenE2eTest, ModeGWithKeyOneGoesOnToTheClosingOutput) {
  write("A.GRA", gra_bytes(kLarge));
  write("B.GRA", gra_bytes(kSmall));
  fs::create_directories(work_ / "temp");
  auto run = mekto({"/G", "A*", "B.GRA"}, "\x01", {"TEMP=temp"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kSetUp + kConvertedComment + kClear + kClosingShow);
  const Screen shown = Screen::showing(kLarge, 100);
  expect_frames({shown});
  EXPECT_EQ(files(), (std::vector<std::string>{"A.GRA", "B.GRA"}));
  EXPECT_TRUE(fs::is_empty(work_ / "temp"));
}

// --- option K ---------------------------------------------------------------

TEST_F(ScreenE2eTest, OptionKKeepsOnYesDeletesOnNoKeepsOnEscape) {
  const Picture third = make_picture(128, 64, 6, 0, 8, 9);
  write("A.GRA", gra_bytes(kLarge));
  write("B.GRA", gra_bytes(kSmall));
  write("C.GRA", gra_bytes(third));
  fs::create_directories(work_ / "out");
  // A: x (asked again), y. B: n. C: Esc, which after the first file ends
  // the program without the count line.
  auto run = mekto({"/K", "/T80", "*.GRA", "out"}, "xyn\x1b");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kConvertedComment + kClear + question("A.PI") + question("A.PI") +
                         created("A.PI") + kConvertedComment + kClear + question("B.PI") +
                         kConvertedComment + kClear + question("C.PI"));

  // The confirmation shows at 40 %, whatever the tone option says, and the
  // screen is cleared after every answer.
  const Screen a = Screen::showing(kLarge, 40), b = Screen::showing(kSmall, 40),
               c = Screen::showing(third, 40);
  expect_frames({a, a, b, c});
  EXPECT_EQ(files(), (std::vector<std::string>{"A.GRA", "B.GRA", "C.GRA", "out/A.PI", "out/C.PI"}));
  EXPECT_EQ(e2e::read_whole_file((work_ / "out/A.PI").string()), converted_bytes(kLarge));
  EXPECT_EQ(e2e::read_whole_file((work_ / "out/C.PI").string()), converted_bytes(third));
}

// N refuses the new file, not the one that was there: converting over an
// older file, or a file onto itself, and answering N leaves the old one.
TEST_F(ScreenE2eTest, OptionKNoPutsBackTheFileThatWasThere) {
  const std::string older = "an older A.PI";
  write("A.GRA", gra_bytes(kLarge));
  write("out/A.PI", older);
  auto refused = mekto({"/K", "A", "out"}, "n");
  EXPECT_EQ(refused.exit_code, 0) << refused.err;
  EXPECT_EQ(e2e::read_whole_file((work_ / "out" / "A.PI").string()), older);
  auto kept = mekto({"/K", "A", "out"}, "y");
  EXPECT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_NE(e2e::read_whole_file((work_ / "out" / "A.PI").string()), older);
  EXPECT_EQ(files(), (std::vector<std::string>{"A.GRA", "out/A.PI"}));

  const std::string own = gra_bytes(kSmall);
  write("B.PI", own);
  auto in_place = mekto({"/K", "B.PI", "."}, "n");
  EXPECT_EQ(in_place.exit_code, 0) << in_place.err;
  EXPECT_EQ(e2e::read_whole_file((work_ / "B.PI").string()), own);
  EXPECT_EQ(files(), (std::vector<std::string>{"A.GRA", "B.PI", "out/A.PI"}));
}

TEST_F(ScreenE2eTest, OptionKWithClearShowsPageOneOnTheSpaceBar) {
  // 440 lines: the last 40 go to the top of page 1.
  const Picture tall = make_picture(640, 440, 12, -1, -1, 2);
  write("A.GRA", gra_bytes(kSmall));
  write("B.GRA", gra_bytes(tall));
  fs::create_directories(work_ / "out");
  // A: Enter. B: space, N (only ends the view), Y.
  auto run = mekto({"/K", "/C", "/T30", "*.GRA", "out"}, "\r NY");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kConvertedComment + kClear + question("A.PI") + created("A.PI") +
                         kConvertedComment + kClear + question("B.PI") + question("B.PI") +
                         created("B.PI") + converted_count(2));

  const Screen a = Screen::showing(kSmall, 40);
  Screen b, view;
  b.paint(tall);
  view = b;
  b.palette(tall, 40);
  view.palette(tall, 100);
  expect_frames({a, b, view, b});
  EXPECT_EQ(files(), (std::vector<std::string>{"A.GRA", "B.GRA", "out/A.PI", "out/B.PI"}));
}

TEST_F(ScreenE2eTest, OptionKNoForTheFirstFileEndsTheWalk) {
  write("A.GRA", gra_bytes(kSmall));
  write("B.GRA", gra_bytes(kLarge));
  fs::create_directories(work_ / "out");
  auto run = mekto({"/K", "*.GRA", "out"}, "n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kConvertedComment + kClear + question("A.PI") + converted_count(0));
  const Screen a = Screen::showing(kSmall, 40);
  expect_frames({a});
  EXPECT_EQ(files(), (std::vector<std::string>{"A.GRA", "B.GRA"}));
}

}  // namespace

// --- presenters ---------------------------------------------------------------

namespace {

// The 25 rows of the text screen that a frame should show, as UTF-8: in
// each row an ASCII character takes one cell, any other two.
struct TextRows {
  std::vector<std::string> rows = std::vector<std::string>(25);
  std::string as_file() const {
    std::string out;
    for (const std::string& row : rows) out += row + "\n";
    return out;
  }
};

// Every pixel of frame `number`: the graphic page 0 of its .vram through
// its palette, and white where a glyph of `text` is lit (none when
// `with_text` is false: the font was missing).
void expect_frame_picture(const fs::path& frames, int number, const TextRows& text,
                          bool with_text = true) {
  char name[16];
  std::snprintf(name, sizeof name, "%04d", number);
  const std::string dump = e2e::read_whole_file((frames / (std::string(name) + ".vram")).string());
  ASSERT_EQ(dump.size(), pc98::kVramDumpBytes);
  png::Image image;
  std::string error;
  ASSERT_TRUE(png::read((frames / (std::string(name) + ".png")).c_str(), &image, &error)) << error;
  ASSERT_EQ(image.width, 640);
  ASSERT_EQ(image.height, 400);
  std::vector<bool> lit(640 * 400, false);
  if (with_text) {
    for (int row = 0; row < 25; ++row) {
      const std::string& line = text.rows[size_t(row)];
      int column = 0;
      for (size_t at = 0; at < line.size();) {
        uint32_t code = 0;
        ASSERT_TRUE(text::next_utf8_character(reinterpret_cast<const uint8_t*>(line.data()),
                                              line.size(), &at, &code))
            << "row " << row << " is not UTF-8";
        const int cells = code < 0x80 ? 1 : 2;
        int width = 0;
        const uint8_t* glyph = font::glyph(code, &width);
        ASSERT_TRUE(glyph || code == ' ') << "no glyph for U+" << std::hex << code;
        for (int y = 0; glyph && y < 16; ++y)
          for (int x = 0; x < std::min(width, 8 * cells); ++x)
            if (glyph[2 * y + x / 8] & (0x80 >> (x % 8)))
              lit[size_t(row * 16 + y) * 640 + size_t(column * 8 + x)] = true;
        column += cells;
      }
    }
  }
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(dump.data());
  const uint8_t* palette = bytes + 8 * pc98::kPlaneBytes;
  long differences = 0;
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 640; ++x) {
      const size_t offset = size_t(y) * 80 + size_t(x) / 8;
      int index = 0;
      for (int plane = 0; plane < 4; ++plane)
        index |= ((bytes[plane * pc98::kPlaneBytes + offset] >> (7 - x % 8)) & 1) << plane;
      for (int c = 0; c < 3; ++c) {
        const int want = lit[size_t(y) * 640 + size_t(x)] ? 255 : palette[3 * index + c] * 17;
        differences += image.rgb[(size_t(y) * 640 + size_t(x)) * 3 + size_t(c)] != want;
      }
    }
  }
  EXPECT_EQ(differences, 0) << "frame " << name;
}

}  // namespace

// At the question the frame shows its glyphs in white over the dimmed
// picture, and NNNN.txt holds its text; the .vram stays the graphics alone.
TEST_F(ScreenE2eTest, FrameAtTheQuestionShowsTheTextLayerOverThePicture) {
  std::string error;
  ASSERT_TRUE(font::load(font::kDefaultPath, &error))
      << font::kDefaultPath << ": " << error << " (scripts/install-deps.sh installs unifont)";
  write("A.GRA", gra_bytes(kLarge));
  fs::create_directories(work_ / "out");
  for (const char* console : {"MEKTO_CONSOLE=sjis", "MEKTO_CONSOLE=utf8"}) {
    fs::remove_all(work_ / "frames");
    fs::remove(work_ / "out" / "A.PI");
    auto run = mekto({"/K", "A", "out"}, "xy", {console});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    TextRows question;
    question.rows[0] = " A.PI を変換しますか ［Ｙ／Ｎ］";
    for (int frame = 1; frame <= 2; ++frame) {
      char name[16];
      std::snprintf(name, sizeof name, "%04d.txt", frame);
      EXPECT_EQ(e2e::read_whole_file((work_ / "frames" / name).string()), question.as_file())
          << console;
      expect_frame_picture(work_ / "frames", frame, question);
    }
    const Screen a = Screen::showing(kLarge, 40);
    expect_frames({a, a});
  }
}

// Mode D clears the text screen after each load: with no message the frame
// is the graphic page alone, and an empty text screen.
TEST_F(ScreenE2eTest, FrameInModeDWithoutMessageIsTheGraphicPage) {
  write("A.PI", pi_test::pi_bytes(kLarge.pi));
  write("B.PI", "PI but not a Pi file");
  auto run = mekto({"/D", "*"}, "xy");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  expect_frame_picture(work_ / "frames", 1, TextRows{});
  EXPECT_EQ(e2e::read_whole_file((work_ / "frames" / "0001.txt").string()), TextRows{}.as_file());
  TextRows not_pi;
  not_pi.rows[0] = "Pi ファイルではありません";
  EXPECT_EQ(e2e::read_whole_file((work_ / "frames" / "0002.txt").string()), not_pi.as_file());
  std::string error;
  if (font::load(font::kDefaultPath, &error)) expect_frame_picture(work_ / "frames", 2, not_pi);
}

// Without the font the presenter says so once, naming the package, and
// shows the graphics alone; the run goes on.
TEST_F(ScreenE2eTest, MissingFontShowsTheGraphicsAlone) {
  write("A.GRA", gra_bytes(kLarge));
  fs::create_directories(work_ / "out");
  auto run = mekto({"/K", "A", "out"}, "xy", {"MEKTO_FONT=" + (work_ / "no-font.hex").string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find("unifont"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::exists(work_ / "out" / "A.PI"));
  TextRows question;
  question.rows[0] = " A.PI を変換しますか ［Ｙ／Ｎ］";
  for (int frame = 1; frame <= 2; ++frame)
    expect_frame_picture(work_ / "frames", frame, question, false);
  EXPECT_EQ(e2e::read_whole_file((work_ / "frames" / "0002.txt").string()), question.as_file());
}

// Links planted at a frame's names are replaced by the frame's files; what
// they point to is left alone.
TEST_F(ScreenE2eTest, FramesReplacePlantedLinksWithoutFollowingThem) {
  write("A.PI", pi_test::pi_bytes(kLarge.pi));
  write("victim.vram", "keep me");
  write("victim.txt", "keep me too");
  fs::create_directories(work_ / "frames");
  fs::create_symlink(work_ / "victim.vram", work_ / "frames" / "0001.vram");
  fs::create_symlink(work_ / "victim.txt", work_ / "frames" / "0001.txt");
  fs::create_symlink(work_ / "missing", work_ / "frames" / "0002.vram");
  auto run = mekto({"/D", "A"}, "");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(e2e::read_whole_file((work_ / "victim.vram").string()), "keep me");
  EXPECT_EQ(e2e::read_whole_file((work_ / "victim.txt").string()), "keep me too");
  EXPECT_FALSE(fs::exists(work_ / "missing"));
  for (const char* name : {"0001.vram", "0001.txt", "0001.png"})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work_ / "frames" / name))) << name;
  EXPECT_EQ(fs::file_size(work_ / "frames" / "0001.vram"), pc98::kVramDumpBytes);
  // Nothing else is left in the directory: no temporary file.
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(work_ / "frames"))
    entries += !entry.path().empty();
  EXPECT_EQ(entries, 4);  // the three files and the dangling 0002.vram
}

// The presenter starts at the first picture shown: a run that shows none
// works with a presenter that could not start, and leaves no frames.
TEST_F(ScreenE2eTest, APresenterStartsOnlyWhenAPictureIsShown) {
  write("A.GRA", gra_bytes(kLarge));
  fs::create_directories(work_ / "out");
  const std::vector<std::string> no_display = {"MEKTO_SCREEN=window", "DISPLAY", "WAYLAND_DISPLAY"};
  auto converted = mekto({"A", "out"}, "", no_display);
  EXPECT_EQ(converted.exit_code, 0) << converted.err;
  EXPECT_EQ(converted.err, "");
  EXPECT_TRUE(fs::exists(work_ / "out" / "A.PI"));

  auto usage = mekto({}, "");
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_FALSE(fs::exists(work_ / "frames"));

  auto shown = mekto({"/D", "out\\A"}, "", no_display);
  EXPECT_EQ(shown.exit_code, 2);
  EXPECT_NE(shown.err, "");
}

// A console setting that names no mode is refused, as an unknown screen is.
TEST_F(ScreenE2eTest, UnknownConsoleSettingIsRefused) {
  auto run = mekto({}, "", {"MEKTO_CONSOLE=shift_jis"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "MEKTO_CONSOLE=shift_jis: unknown console (use utf8 or sjis)\n");
  EXPECT_EQ(mekto({}, "", {"MEKTO_CONSOLE=SJIS"}).exit_code, 1);  // the usage text
}
