// pitool view with the png: presenter and keys from standard input: each
// page is the frame that mekto /D (or /G for a GRA file) makes of that
// picture alone, the keys move as image viewers' keys do, bad files are
// shown or passed over and never end the viewer, and the end of input ends
// it with exit code 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/pitool_test.h"
#include "support/sanitized.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSamples[] = {"sunset", "shapes", "document", "skyline", "emblem"};
const std::string kDash = " \xE2\x80\x94 ";

class ViewTest : public test_support::PitoolTest {
 protected:
  ViewTest() : PitoolTest("view_e2e") {}

  // pics/1.PI .. pics/5.PI, the five sample pictures.
  void write_samples(const std::string& folder = "pics") {
    fs::create_directories(path(folder));
    for (int i = 0; i < 5; ++i) {
      const auto made =
          pitool({"sample", kSamples[i], folder + "/" + std::to_string(i + 1) + ".PI"});
      ASSERT_EQ(made.exit_code, 0) << made.err;
    }
  }

  // pitool view --screen ARGS (the screen view, whose frames are
  // mekto's) with `keys` on standard input, frames into `frames`.
  e2e::ProgramResult view(std::vector<std::string> args, const std::string& keys,
                          const std::string& frames = "frames") {
    args.insert(args.begin(), "--screen");
    return picture_view(args, keys, frames);
  }
  // pitool view ARGS, in the picture view unless ARGS say otherwise.
  e2e::ProgramResult picture_view(std::vector<std::string> args, const std::string& keys,
                                  const std::string& frames = "frames") {
    e2e::ProgramOptions options;
    options.args = {"view"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.cwd = dir_.string();
    options.env = {"MEKTO_CONSOLE=utf8", "MEKTO_SCREEN=png:" + path(frames)};
    options.stdin_data = keys;
    return e2e::run_program(PITOOL_BIN, options);
  }

  // The one frame that mekto makes of `pattern` (relative to the test's
  // directory) with `options` ("/D", "/T90"), as PNG bytes.
  std::string mekto_frame(const std::vector<std::string>& options, const std::string& pattern) {
    const std::string frames = path("mekto" + std::to_string(++mekto_runs_));
    e2e::ProgramOptions o;
    o.args = options;
    o.args.push_back(pattern);
    o.cwd = dir_.string();
    fs::create_directories(path("tmp"));
    o.env = {"MEKTO_CONSOLE=utf8", "MEKTO_SCREEN=png:" + frames, "TMP=tmp"};
    const e2e::ProgramResult run = e2e::run_program(MEKTO_BIN, o);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return e2e::read_whole_file(frames + "/0001.png");
  }

  std::string frame(int number, const char* extension = "png",
                    const std::string& frames = "frames") {
    char name[32];
    std::snprintf(name, sizeof name, "/%04d.%s", number, extension);
    return e2e::read_whole_file(path(frames) + name);
  }
  int frame_count(const std::string& frames = "frames") {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(path(frames)))
      count += entry.path().extension() == ".png";
    return count;
  }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(text.substr(start, end - start));
    return out;
  }

  static std::string title(int number, int count, const std::string& size,
                           const std::string& name = "") {
    return (name.empty() ? std::to_string(number) + ".PI" : name) + kDash + std::to_string(number) +
           " of " + std::to_string(count) + kDash + size;
  }

  int mekto_runs_ = 0;
};

const char* kSizes[] = {
    "640\xC3\x97"
    "400, 16 colours",
    "640\xC3\x97"
    "400, 16 colours",
    "640\xC3\x97"
    "400, 16 colours",
    "640\xC3\x97"
    "200, 16 colours",
    "192\xC3\x97"
    "192, 16 colours"};

// Each key of the table moves to the picture given, shown as mekto /D
// shows that picture, titled with its place in the folder: next and
// previous wrap round the ends, PageUp and PageDown (a twentieth of the
// list, at least one) stop at them.
TEST_F(ViewTest, KeysMoveThroughTheFolderAndEachPageIsMektosFrame) {
  write_samples();
  struct Step {
    const char* keys;
    int picture;
  };
  const Step steps[] = {
      {"", 1},       {" ", 2},       {"\x1b[C", 3}, {"p", 2},       {"\x1b[F", 5},  {"\x1b[6~", 5},
      {"\x1b[H", 1}, {"\x1b[D", 5},  {"n", 1},      {"\x1b[6~", 2}, {"\x1b[5~", 1}, {"\x1b[5~", 1},
      {"\x7f", 5},   {"\x1b[4~", 5}, {"\x08", 4},   {"\x1b[1~", 1},
  };
  std::string keys;
  for (const Step& step : steps) keys += step.keys;
  const auto run = view({"pics"}, keys + "q");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::string want_titles;
  std::string references[6];
  for (int i = 1; i <= 5; ++i)
    references[i] = mekto_frame({"/D"}, "pics/" + std::to_string(i) + ".PI");
  int number = 0;
  for (const Step& step : steps) {
    ++number;
    EXPECT_EQ(frame(number), references[step.picture])
        << "frame " << number << " after '" << step.keys << "'";
    want_titles += title(step.picture, 5, kSizes[step.picture - 1]) + "\n";
  }
  EXPECT_EQ(frame_count(), number);
  EXPECT_EQ(run.out, want_titles);
}

TEST_F(ViewTest, QuitKeysAndTheEndOfInputEndWithExitCodeZero) {
  write_samples();
  for (const char* keys : {"q", "\x1b", "", "  q  "}) {
    const auto run = view({"pics"}, keys, std::string("frames_") + std::to_string(keys[0]));
    EXPECT_EQ(run.exit_code, 0) << "keys '" << keys << "': " << run.err;
  }
}

// ] and [ step the tone by 10 % as mekto /T sets it; the title names it.
TEST_F(ViewTest, ToneKeysShowThePictureAsMektoAtThatTone) {
  write_samples();
  const auto run = view({"pics"}, "]][[[");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const int tones[] = {100, 90, 80, 90, 100, 110};
  for (int i = 0; i < 6; ++i) {
    const std::string option = "/T" + std::to_string(tones[i]);
    EXPECT_EQ(frame(i + 1), mekto_frame({"/D", option}, "pics/1.PI")) << option;
  }
  const auto titles = lines(run.out);
  ASSERT_EQ(titles.size(), 6u);
  EXPECT_EQ(titles[1], title(1, 5, kSizes[0]) + ", tone 90 %");
  EXPECT_EQ(titles[4], title(1, 5, kSizes[0]));
  ASSERT_EQ(view({"--tone", "70", "pics"}, "", "frames_70").exit_code, 0);
  EXPECT_EQ(frame(1, "png", "frames_70"), mekto_frame({"/D", "/T70"}, "pics/1.PI"));
}

// i lays the name, comment and header over the picture in the text
// layer, ? the key list; the graphics stay as they were.
TEST_F(ViewTest, InfoAndKeyListAreInTheTextLayer) {
  write_samples();
  const auto run = view({"pics"}, "ii?");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string info = frame(2, "txt");
  EXPECT_EQ(info.rfind("1.PI\n", 0), 0u) << info;
  EXPECT_NE(info.find("640 x 400, 4 planes"), std::string::npos) << info;
  EXPECT_EQ(frame(3, "txt"), frame(1, "txt")) << "i again takes it away";
  EXPECT_NE(frame(4, "txt").find("Backspace"), std::string::npos) << frame(4, "txt");
  for (int i = 2; i <= 4; ++i) EXPECT_EQ(frame(i, "vram"), frame(1, "vram"));
}

// A damaged file shows what the loader drew and where its data ends; a GRA
// file is mekto /G's frame; a file that is not Pi is passed over by next
// and previous, and shown as a page of its own when it is the one asked for.
TEST_F(ViewTest, DamagedNotPiAndGraFilesAreShownAndNeverEndTheViewer) {
  write_samples("src");
  fs::create_directories(path("pics"));
  fs::copy_file(path("src/1.PI"), path("pics/1.PI"));
  const std::string whole = read("src/3.PI");
  write("pics/2.PI", whole.substr(0, whole.size() / 2));
  write("pics/3.PI", "Pizza list");
  ASSERT_EQ(pitool({"togra", "src/2.PI", "pics/4.GRA"}).exit_code, 0);
  fs::copy_file(path("src/5.PI"), path("pics/5.PI"));
  write("pics/notes.txt", "not a picture, not listed");

  const auto run = view({"pics"}, "   pp");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string damaged_frame = frame(2, "txt");
  EXPECT_NE(damaged_frame.find("2.PI: data ends at byte " + std::to_string(whole.size() / 2)),
            std::string::npos)
      << damaged_frame;
  EXPECT_EQ(frame(3), mekto_frame({"/G"}, "pics/4.GRA"));
  const auto titles = lines(run.out);
  ASSERT_EQ(titles.size(), 6u) << run.out;
  EXPECT_EQ(titles[1], title(2, 5,
                             "640\xC3\x97"
                             "400, 16 colours, damaged"));
  EXPECT_EQ(titles[2], title(4, 5,
                             "640\xC3\x97"
                             "400, 16 colours",
                             "4.GRA"));
  EXPECT_EQ(titles[3], title(5, 5, kSizes[4]));
  EXPECT_EQ(titles[5], title(2, 5,
                             "640\xC3\x97"
                             "400, 16 colours, damaged"))
      << "3.PI passed over";

  // Asked for by number or by name: a page that says what the file is.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-n", "3", "pics"}, std::vector<std::string>{"pics/3.PI"}}) {
    const std::string frames = "frames_" + args[0].substr(0, 2);
    const auto start = view(args, " ", frames);
    ASSERT_EQ(start.exit_code, 0) << start.err;
    EXPECT_NE(frame(1, "txt", frames).find("3.PI: not a Pi file"), std::string::npos)
        << frame(1, "txt", frames);
    EXPECT_EQ(lines(start.out)[0], title(3, 5, "not a Pi file"));
    EXPECT_EQ(lines(start.out)[1], title(4, 5,
                                         "640\xC3\x97"
                                         "400, 16 colours",
                                         "4.GRA"));
  }
}

// -n N and a file named alone start there; a file named alone opens its
// folder, so that a file manager's double click can go on to the next.
TEST_F(ViewTest, StartPictureByNumberOrByName) {
  write_samples();
  struct Case {
    std::vector<std::string> args;
    std::string first_title;
  };
  const Case cases[] = {
      {{"-n", "4", "pics"}, title(4, 5, kSizes[3])},
      {{"-n", "99", "pics"}, title(5, 5, kSizes[4])},
      {{"pics/3.PI"}, title(3, 5, kSizes[2])},
      {{"pics/2.PI", "pics/5.PI"}, title(1, 2, kSizes[1], "2.PI")},
  };
  // "-": the picture on standard input, alone (the keys end with it).
  const auto piped = view({"-"}, read("pics/5.PI"), "frames_stdin");
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.out, title(1, 1, kSizes[4], "stdin") + "\n");
  EXPECT_EQ(frame(1, "png", "frames_stdin"), mekto_frame({"/D"}, "pics/5.PI"));
  int run_number = 0;
  for (const Case& c : cases) {
    const auto run = view(c.args, "q", "frames" + std::to_string(++run_number));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(lines(run.out).at(0), c.first_title) << c.args[0];
  }
}

// -s SECONDS: with no keys to come, the pictures follow each other to the
// last, then the viewer ends.
TEST_F(ViewTest, SlideshowPlaysToTheLastPicture) {
  write_samples();
  const auto run = view({"-s", "0.01", "pics"}, "");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto titles = lines(run.out);
  ASSERT_EQ(titles.size(), 5u) << run.out;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(titles[size_t(i)], title(i + 1, 5, kSizes[i]));
}

// A folder of 10,000 pictures opens at once and End reaches the last.
TEST_F(ViewTest, TenThousandPictures) {
  write_samples("src");
  fs::create_directories(path("many"));
  for (int i = 0; i < 10000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "many/P%05d.PI", i);
    fs::create_hard_link(path("src/5.PI"), path(name));
  }
  const auto run = view({"many"}, "\x1b[F");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto titles = lines(run.out);
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[0], title(1, 10000, kSizes[4], "P00000.PI"));
  EXPECT_EQ(titles[1], title(10000, 10000, kSizes[4], "P09999.PI"));
}

TEST_F(ViewTest, BadUsage) {
  write_samples();
  fs::create_directories(path("empty"));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  };
  const Case cases[] = {
      {{}, 2, "no file or folder"},
      {{"-s", "abc", "pics"}, 2, "-s takes"},
      {{"-s", "0", "pics"}, 2, "-s takes"},
      {{"-n", "0", "pics"}, 2, "-n takes"},
      {{"--tone", "x", "pics"}, 2, "--tone takes"},
      {{"empty"}, 1, "no Pi or GRA files"},
  };
  for (const Case& c : cases) {
    const auto run = view(c.args, "");
    EXPECT_EQ(run.exit_code, c.exit_code) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  // No display, no terminal and no MEKTO_SCREEN: nowhere to show anything.
  e2e::ProgramOptions options;
  options.args = {"view", "pics"};
  options.cwd = dir_.string();
  options.env = {"MEKTO_SCREEN", "DISPLAY", "WAYLAND_DISPLAY"};
  const auto run = e2e::run_program(PITOOL_BIN, options);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("no display and no terminal"), std::string::npos) << run.err;
}

}  // namespace

namespace {

// r reads the file again: a picture replaced while it is shown comes up
// new. The keys wait until the first page is out.
TEST_F(ViewTest, ReloadReadsTheFileAgain) {
  write_samples();
  const std::string command =
      "cd '" + dir_.string() + "' && { while [ ! -e frames/0001.png ]; do sleep 0.05; done; " +
      "cp pics/2.PI pics/1.PI; printf r; } | MEKTO_SCREEN=png:frames MEKTO_CONSOLE=utf8 '" +
      PITOOL_BIN + "' view --screen pics/1.PI";
  // The original first picture, before it is replaced.
  const std::string first = mekto_frame({"/D"}, "pics/1.PI");
  const std::string second = mekto_frame({"/D"}, "pics/2.PI");
  auto [code, out] = e2e::run_command(command, 60);
  ASSERT_EQ(code, 0) << out;
  EXPECT_EQ(frame(1), first);
  EXPECT_EQ(frame(2), second);
}

}  // namespace

namespace {

// A 256-colour Pi file (8 planes), which no PC-98 page holds, is shown in
// its own colours from the top left by the format's decoder, at the tone;
// one cut short shows what was decoded and where its data ends.
TEST_F(ViewTest, A256ColourFileIsShownInItsOwnColours) {
  write_samples();
  ASSERT_EQ(pitool({"topng", "pics/2.PI", "-o", "png"}).exit_code, 0);
  ASSERT_EQ(pitool({"frompng", "--colours", "256", "png/2.png", "pics/2.PI"}).exit_code, 0);
  const std::string whole = read("pics/2.PI");
  write("cut/2.PI", whole.substr(0, whole.size() / 2));
  const auto run = view({"pics"}, " ]");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto titles = lines(run.out);
  ASSERT_EQ(titles.size(), 3u) << run.out;
  EXPECT_EQ(titles[1], title(2, 5,
                             "640\xC3\x97"
                             "400, 256 colours"));
  EXPECT_EQ(titles[2], title(2, 5,
                             "640\xC3\x97"
                             "400, 256 colours, tone 90 %"));
  // The screen is the picture as topng gives it, at each tone.
  for (const auto& [frame_number, tone] : {std::pair{2, "100"}, std::pair{3, "90"}}) {
    ASSERT_EQ(
        pitool({"topng", "pics/2.PI", "--tone", tone, "-o", std::string("t") + tone}).exit_code, 0);
    const png::Image want = read_png(std::string("t") + tone + "/2.png");
    char name[32];
    std::snprintf(name, sizeof name, "frames/%04d.png", frame_number);
    const png::Image shown = read_png(name);
    EXPECT_EQ(shown.rgb, want.rgb) << "tone " << tone;
  }
  const auto cut = view({"cut/2.PI"}, "", "frames_cut");
  ASSERT_EQ(cut.exit_code, 0) << cut.err;
  EXPECT_NE(frame(1, "txt", "frames_cut").find("2.PI: data ends at byte"), std::string::npos)
      << frame(1, "txt", "frames_cut");
  EXPECT_EQ(lines(cut.out).at(0), title(1, 1,
                                        "640\xC3\x97"
                                        "400, 256 colours, damaged",
                                        "2.PI"));
}

}  // namespace

namespace {

// A listed file that becomes a FIFO, held open by a writer that never
// writes, is passed over at once by next and previous: the viewer never
// waits on it, and q still ends it. Named alone, it is a page that says
// what it is.
TEST_F(ViewTest, AFifoInAFilesPlaceIsPassedOverAtOnce) {
  write_samples();
  // The keys wait until the first page is out, so that the folder has been
  // listed with 2.PI a file; the writer goes with the viewer.
  const std::string command =
      "cd '" + dir_.string() + "' && { while [ ! -e frames/0001.png ]; do sleep 0.05; done; " +
      "rm pics/2.PI && mkfifo pics/2.PI && { sleep 60 3<>pics/2.PI >/dev/null & echo $! >writer; } " +
      "&& printf ' pq'; } | MEKTO_SCREEN=png:frames MEKTO_CONSOLE=utf8 '" + PITOOL_BIN +
      "' view pics; status=$?; kill $(cat writer); exit $status";
  auto [code, out] = e2e::run_command(command, 30);
  ASSERT_EQ(code, 0) << out;
  EXPECT_EQ(out, title(1, 5, kSizes[0]) + "\n" + title(3, 5, kSizes[2]) + "\n" +
                     title(1, 5, kSizes[0]) + "\n");

  const int writer = ::open(path("pics/2.PI").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const auto alone = view({"pics/2.PI"}, " q", "frames_alone");
  ::close(writer);
  ASSERT_EQ(alone.exit_code, 0) << alone.err;
  EXPECT_EQ(alone.out, title(2, 5, "not a file") + "\n" + title(3, 5, kSizes[2]) + "\n");
  const std::string page = frame(1, "txt", "frames_alone");
  EXPECT_NE(page.find("2.PI: not a file\na pipe, not a file"), std::string::npos) << page;
}

// Window and terminal titles show no control character of a name, C1 as
// little as C0: each is a '?'.
TEST_F(ViewTest, TitlesEscapeControlCharactersOfNames) {
  write_samples();
  fs::create_directories(path("named"));
  fs::copy_file(path("pics/5.PI"), path("named/A\x1b[2J\xc2\x9b"
                                        "2J\xc2\x9d"
                                        "0;x\xc2\x9c.PI"));
  const auto run = view({"named"}, "q", "frames_named");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, title(1, 1, kSizes[4], "A?[2J?2J?0;x?.PI") + "\n");
}

}  // namespace

namespace {

// The picture view (the default) in png: frames, composed at 640 x 400:
// a small picture by whole factors in the middle, black around it; Tab
// gives the screen view, mekto's frame, and it holds for the next picture.
TEST_F(ViewTest, PictureViewFramesAndTheSwitchToTheScreenView) {
  write_samples();
  ASSERT_EQ(pitool({"topng", "pics/5.PI", "-o", "png"}).exit_code, 0);
  const png::Image small = read_png("png/5.png");
  ASSERT_EQ(small.width, 192);
  const auto run = picture_view({"pics/5.PI"}, "\t\x08");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const png::Image shown = read_png("frames/0001.png");
  ASSERT_EQ(shown.width, 640);
  long differences = 0;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x) {
      // 192 x 2 = 384 across and down: from (128, 8).
      const bool inside = x >= 128 && x < 512 && y >= 8 && y < 392;
      for (int c = 0; c < 3; ++c) {
        const uint8_t want =
            inside ? small.rgb[(size_t((y - 8) / 2) * 192 + size_t((x - 128) / 2)) * 3 + c] : 0;
        differences += shown.rgb[(size_t(y) * 640 + x) * 3 + c] != want;
      }
    }
  EXPECT_EQ(differences, 0);
  EXPECT_EQ(frame(2), mekto_frame({"/D"}, "pics/5.PI"));
  EXPECT_EQ(frame(3), mekto_frame({"/D"}, "pics/4.PI")) << "the screen view holds";
}

// Natural order by default, by name, by size, reversed; wrapping at the
// ends unless --no-wrap.
TEST_F(ViewTest, OrderAndWrapping) {
  fs::create_directories(path("pics"));
  const char* names[] = {"P10.PI", "P2.PI", "P1.PI"};
  const char* samples[] = {"emblem", "sunset", "document"};
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(pitool({"sample", samples[i], std::string("pics/") + names[i]}).exit_code, 0);
  std::vector<std::pair<uintmax_t, std::string>> by_size;
  for (const char* name : names)
    by_size.push_back({fs::file_size(path(std::string("pics/") + name)), name});
  std::sort(by_size.begin(), by_size.end());
  struct Case {
    std::vector<std::string> args;
    std::string keys;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {{"pics"}, "   ", {"P1.PI", "P2.PI", "P10.PI", "P1.PI"}},
      {{"--sort", "name", "pics"}, "  ", {"P1.PI", "P10.PI", "P2.PI"}},
      {{"--reverse", "pics"}, " ", {"P10.PI", "P2.PI"}},
      {{"--sort", "size", "pics"}, "  ", {by_size[0].second, by_size[1].second, by_size[2].second}},
      {{"--no-wrap", "pics"}, "\x1b[D   ", {"P1.PI", "P1.PI", "P2.PI", "P10.PI", "P10.PI"}},
  };
  int run_number = 0;
  for (const Case& c : cases) {
    const auto run = view(c.args, c.keys, "frames_order" + std::to_string(++run_number));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto titles = lines(run.out);
    ASSERT_EQ(titles.size(), c.order.size()) << c.args[0] << ": " << run.out;
    for (size_t i = 0; i < titles.size(); ++i)
      EXPECT_EQ(titles[i].substr(0, titles[i].find(' ')), c.order[i]) << c.args[0] << " " << i;
  }
}

// Delete asks first: any key but y keeps the file; y moves it into the
// desktop's trash, never deletes it, and the next picture is shown.
TEST_F(ViewTest, DeleteAsksThenMovesTheFileIntoTheTrash) {
  write_samples();
  e2e::ProgramOptions options;
  options.args = {"view", "--screen", "pics"};
  options.cwd = dir_.string();
  options.env = {"MEKTO_CONSOLE=utf8", "MEKTO_SCREEN=png:" + path("frames"),
                 "XDG_DATA_HOME=" + path("data")};
  options.stdin_data = "\x1b[3~n\x1b[3~y";
  const std::string picture = read("pics/1.PI");
  const auto run = e2e::run_program(PITOOL_BIN, options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(frame(2, "txt"), "Move 1.PI to the trash?  y: yes   any other key: no\n");
  EXPECT_EQ(frame(3, "txt"), "kept\n");
  EXPECT_EQ(frame(5, "txt"), "1.PI moved to the trash\n");
  EXPECT_FALSE(fs::exists(path("pics/1.PI")));
  EXPECT_EQ(read("data/Trash/files/1.PI"), picture);
  EXPECT_TRUE(fs::exists(path("data/Trash/info/1.PI.trashinfo")));
  EXPECT_EQ(lines(run.out).back(), title(1, 4, kSizes[1], "2.PI"));
}

// A file of 250 MB between two pictures that begins with "Pi" but holds
// no 0x1A in its first 64 KB is passed over from its first bytes: under
// an address-space limit far below its size, next goes straight on.
TEST_F(ViewTest, AHugeFileThatIsNoPictureIsPassedOverFromItsHeader) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit stops AddressSanitizer itself";
  write_samples();
  {
    std::FILE* file = std::fopen(path("pics/2.PI").c_str(), "wb");
    ASSERT_TRUE(file);
    std::fputs("Pi notes, not a picture", file);
    std::fclose(file);
    fs::resize_file(path("pics/2.PI"), 250u << 20);
  }
  const std::string command = "cd '" + dir_.string() + "' && ulimit -v 200000 && printf '  ' | " +
                              "MEKTO_SCREEN=png:frames MEKTO_CONSOLE=utf8 '" + PITOOL_BIN +
                              "' view --screen pics";
  auto [code, out] = e2e::run_command(command, 60);
  ASSERT_EQ(code, 0) << out;
  const auto titles = lines(out);
  ASSERT_EQ(titles.size(), 3u) << out;
  EXPECT_EQ(titles[1], title(3, 5, kSizes[2]));
  EXPECT_EQ(titles[2], title(4, 5, kSizes[3]));
}

}  // namespace
