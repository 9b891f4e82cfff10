// pitool around its files: interrupts and the temporary directory, output
// names, standard output that fails or goes away, info entries, load of GRA
// and missing files, frompng's records and thumbnails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "pitool_fixture.h"
#include "present/png.h"
#include "support/pitool_test.h"

namespace {

using namespace pitool_e2e;

// True when some file in `directory` has a name that ends with `suffix`.
bool has_file_ending(const fs::path& directory, const std::string& suffix) {
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return true;
  }
  return false;
}

// SIGINT or SIGTERM while pitool reads pictures back through the loader:
// the run ends with 130, and nothing is left behind, neither in the
// temporary directory (the loader reads the bytes from memory) nor a
// hidden half-written file beside the outputs.
TEST_F(Pitool, InterruptsLeaveNoFilesBehind) {
  write_png("IN.png", random_picture(1280, 401, 21));
  ASSERT_EQ(pitool({"frompng", "IN.png", "WIDE.PI"}).exit_code, 0);
  fs::remove(dir_ / "IN.png");  // so that a PNG here is one that the run wrote
  const fs::path temporary = dir_ / "tmp";
  struct Case {
    std::vector<std::string> args;
    int signal_number;
  };
  const Case cases[] = {{{"topng"}, SIGTERM},
                        {{"topng", "--screen"}, SIGINT},
                        {{"info"}, SIGTERM},
                        {{"info", "--json"}, SIGINT}};
  for (const Case& c : cases) {
    const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    fs::create_directories(temporary);
    e2e::ProgramOptions options;
    options.args = c.args;
    // Names of their own, so that topng writes (and loads) every one.
    for (int i = 0; i < 200; ++i) {
      const std::string name = "W" + std::to_string(i) + ".PI";
      if (!fs::exists(dir_ / name)) fs::create_symlink("WIDE.PI", dir_ / name);
      options.args.push_back(name);
    }
    options.cwd = dir_.string();
    options.env = {"TMPDIR=" + temporary.string()};
    e2e::Program program(PITOOL_BIN, options);
    // Until the run is under way: a file done (or the run has ended).
    bool seen = false;
    while (!seen && program.running()) {
      seen = has_file_ending(dir_, ".png") || !program.output_so_far().empty();
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(seen) << what << ": the run ended before a file was done";
    ::kill(program.pid(), c.signal_number);
    e2e::ProgramResult r = program.finish();
    EXPECT_EQ(r.exit_code, 130) << what << ": " << r.err;
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(temporary))
      left.push_back(entry.path().filename().string());
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_))
      if (entry.path().filename().string()[0] == '.')
        left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << what << ": left " << left.size() << " files, such as "
                              << left.front();
    fs::remove_all(temporary);
    for (int i = 0; i < 200; ++i) fs::remove(dir_ / ("W" + std::to_string(i) + ".png"));
  }
}

// The loader is handed each file's bytes from memory: a temporary
// directory that is missing or not a directory changes nothing.
TEST_F(Pitool, NeedsNoTemporaryDirectory) {
  write_png("IN.png", random_picture(16, 4, 12));
  ASSERT_EQ(pitool({"frompng", "IN.png", "PIC.PI"}).exit_code, 0);
  write("PLAIN", "x");
  for (const std::string& directory : {path("NO_SUCH_DIR"), path("PLAIN")}) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"topng", "PIC.PI"}, {"topng", "--screen", "PIC.PI"}, {"info", "PIC.PI"}}) {
      e2e::ProgramOptions options;
      options.args = args;
      options.cwd = dir_.string();
      options.env = {"TMPDIR=" + directory};
      e2e::ProgramResult r = e2e::run_program(PITOOL_BIN, options);
      const std::string what = args[0] + " " + args[1] + " with " + directory;
      EXPECT_EQ(r.exit_code, 0) << what << ": " << r.err;
      EXPECT_EQ(r.err, "") << what;
      if (args[0] == "topng") {
        EXPECT_TRUE(fs::is_regular_file(dir_ / "PIC.png")) << what;
        fs::remove(dir_ / "PIC.png");
      }
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "NO_SUCH_DIR"));
}

// topng never lets one output replace another of the same call, nor an
// input; a missing -o directory is made, an empty one is bad usage.
TEST_F(Pitool, TopngOutputNamesAreChecked) {
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  write_png("IN.png", random_picture(16, 4, 31));
  write_png("OTHER.png", random_picture(24, 2, 32));
  ASSERT_EQ(pitool({"frompng", "IN.png", "a/X.PI"}).exit_code, 0);
  ASSERT_EQ(pitool({"frompng", "OTHER.png", "b/X.PI"}).exit_code, 0);
  ASSERT_EQ(pitool({"togra", "b/X.PI", "X.GRA"}).exit_code, 0);
  ASSERT_EQ(pitool({"frompng", "IN.png", "SELF.png"}).exit_code, 0);  // a Pi file named .png
  const std::string self = e2e::read_whole_file(path("SELF.png"));

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> errors;  // each a line of standard error, in order
  };
  const Case cases[] = {
      {{"topng", "a/X.PI", "b/X.PI", "X.GRA", "-o", "t"},
       1,
       {"pitool: b/X.PI: t/X.png: would overwrite the PNG just written from a/X.PI",
        "pitool: X.GRA: t/X.png: would overwrite the PNG just written from a/X.PI"}},
      {{"topng", "a/X.PI", "-o", "new/deeper"}, 0, {}},
      {{"topng", "SELF.png"},
       1,
       {"pitool: SELF.png: its PNG name ./SELF.png is the file itself; it is not replaced"}},
      {{"topng", "a/X.PI", "-o", ""},
       2,
       {"pitool: -o takes a directory, not an empty name", "Try 'pitool --help'."}},
      {{"topng", "a/X.PI", "-j", "0"},
       2,
       {"pitool: -j takes a number of threads from 1 to 256, not '0'", "Try 'pitool --help'."}},
      {{"topng", "a/X.PI", "--jobs=4x"},
       2,
       {"pitool: --jobs takes a number of threads from 1 to 256, not '4x'",
        "Try 'pitool --help'."}},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    e2e::ProgramResult r = pitool(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << what << r.err;
    std::string expected;
    for (const std::string& line : c.errors) expected += line + "\n";
    EXPECT_EQ(r.err, expected) << what;
  }
  // The first input's PNG is kept, the missing directories were made, the
  // input named like its PNG is untouched.
  png::Image image = read_png("t/X.png");
  EXPECT_EQ(image.width, 16);
  EXPECT_TRUE(fs::exists(dir_ / "new" / "deeper" / "X.png"));
  EXPECT_EQ(e2e::read_whole_file(path("SELF.png")), self);
}

// pitool run by the shell line, which names it "$0" and its arguments "$@".
e2e::ProgramResult pitool_through_shell(const std::string& cwd, const std::string& shell_line,
                                        std::vector<std::string> args) {
  e2e::ProgramOptions options;
  options.args = {"-c", shell_line, PITOOL_BIN};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.cwd = cwd;
  return e2e::run_program("/bin/sh", options);
}

// Standard output that takes nothing: exit code 1 and one message.
TEST_F(Pitool, FailedWritesToStandardOutputAreReported) {
  write_png("IN.png", random_picture(16, 4, 41));
  ASSERT_EQ(pitool({"frompng", "IN.png", "PIC.PI"}).exit_code, 0);
  std::vector<std::string> many = {"info"};
  for (int i = 0; i < 50; ++i) many.push_back("PIC.PI");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"info", "PIC.PI"},
                                             {"info", "--json", "PIC.PI"},
                                             many,
                                             {"load", "PIC.PI"},
                                             {"--help"},
                                             {"--version"}}) {
    e2e::ProgramResult r =
        pitool_through_shell(dir_.string(), "exec \"$0\" \"$@\" >/dev/full", args);
    EXPECT_EQ(r.exit_code, 1) << args[0] << " " << args.size();
    EXPECT_EQ(r.err, "pitool: standard output: cannot write: No space left on device\n")
        << args[0] << " " << args.size();
  }
}

// A reader that stops early: exit status 141, as SIGPIPE gives, and no message.
TEST_F(Pitool, AReaderThatGoesAwayEndsTheRunQuietly) {
  write_png("IN.png", random_picture(16, 4, 42));
  ASSERT_EQ(pitool({"frompng", "IN.png", "PIC.PI"}).exit_code, 0);
  for (const char* format : {"", "--json"}) {
    // Far more than a pipe holds, so that pitool still writes after head ends.
    std::vector<std::string> args = {"info"};
    if (*format) args.push_back(format);
    for (int i = 0; i < 400; ++i) args.push_back("PIC.PI");
    e2e::ProgramResult r = pitool_through_shell(
        dir_.string(), "{ \"$0\" \"$@\"; echo \"status $?\" >&2; } | head -1", args);
    EXPECT_EQ(r.exit_code, 0) << format;
    EXPECT_EQ(lines(r.out), 1u) << format;
    EXPECT_EQ(r.err, "status 141\n") << format;
  }
}

// info --json: one entry per file, in order, failures included; always
// valid UTF-8 (bytes that are not shown as U+FFFD). Text info escapes the
// control characters of file names.
TEST_F(Pitool, InfoEntriesLineUpWithFilesAndAreSafeText) {
  write_png("IN.png", random_picture(16, 4, 51));
  const std::string odd = "bad\xFF\xC0\xE3\x81.PI";  // not UTF-8
  const std::string control = "esc\x1b[31m\x07.PI";
  for (const std::string& name : {std::string("GOOD.PI"), odd, control})
    ASSERT_EQ(pitool({"frompng", "IN.png", name}).exit_code, 0);
  write("TEXT.PI", "just text\n");

  e2e::ProgramResult r =
      pitool({"info", "--json", "GOOD.PI", "MISSING.PI", "TEXT.PI", odd, control});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines(r.err), 2u) << r.err;
  const std::string replacement = "\xEF\xBF\xBD";
  const std::vector<std::string> in_order = {
      "[{\"file\": \"GOOD.PI\", ",
      ",\n{\"file\": \"MISSING.PI\", \"error\": \"No such file or directory\"},\n",
      "{\"file\": \"TEXT.PI\", \"error\": \"not a Pi file\"},\n",
      "{\"file\": \"bad" + replacement + replacement + replacement + replacement +
          ".PI\", \"format\"",
      "{\"file\": \"esc\\u001B[31m\\u0007.PI\", \"format\"",
      "\"load_message\": \"drawn\"}\n]\n"};
  size_t at = 0;
  for (const std::string& part : in_order) {
    size_t found = r.out.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << " after offset " << at << " in\n" << r.out;
    at = found + part.size();
  }
  for (char c : r.out) EXPECT_FALSE(c == '\xFF' || c == '\xC0' || c == '\x1b' || c == '\x07');

  r = pitool({"info", control});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("esc\\x1B[31m\\x07.PI\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

// A file without a palette (mode bit 7): info names and lists the default
// palette that the loader uses instead.
TEST_F(Pitool, InfoShowsTheDefaultPaletteOfAFileWithoutOne) {
  write_png("IN.png", random_picture(16, 4, 61));
  ASSERT_EQ(pitool({"frompng", "IN.png", "PAL.PI"}).exit_code, 0);
  std::string file = e2e::read_whole_file(path("PAL.PI"));
  const size_t mode = file.find('\0', file.find('\x1a')) + 1;
  ASSERT_EQ(file[mode + 9], '\0');  // no machine data
  ASSERT_EQ(file[mode + 10], '\0');
  file[mode] = char(file[mode] | 0x80);
  file.erase(mode + 15, 48);  // the palette after width and height
  write("NOPAL.PI", file);

  e2e::ProgramResult r = pitool({"info", "NOPAL.PI"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (
      const char* expected :
      {"  mode:           0x80 (no palette: the default one)\n",
       "  palette:        the default one (none in the file):\n                  0:000  1:007  2:700",
       "  7:777\n                  8:000  9:00F 10:F00", "15:FFF\n", "  loader:         0 drawn\n"})
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  r = pitool({"info", "--json", "NOPAL.PI"});
  EXPECT_NE(r.out.find("\"has_palette\": false"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"palette\": [[0, 0, 0], [0, 0, 7], [7, 0, 0], [7, 0, 7]"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[15, 15, 15]],"), std::string::npos) << r.out;
}

// load reads *.GRA through the header rewrite, as info and topng do; a file
// that the loader cannot open is still a load (exit code 0, its result
// line) but is named on standard error.
TEST_F(Pitool, LoadRewritesGraFilesAndNamesMissingOnes) {
  write_png("IN.png", random_picture(24, 6, 71));
  ASSERT_EQ(pitool({"frompng", "IN.png", "PIC.PI"}).exit_code, 0);
  ASSERT_EQ(pitool({"togra", "PIC.PI", "PIC.GRA"}).exit_code, 0);
  write("TEXT.GRA", std::string(200, 'x'));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out_start, err;
  };
  const Case cases[] = {
      {{"load", "PIC.GRA"}, 0, "result 0 width 24 height 6 ", ""},
      {{"load", "PIC.GRA", "--counted"}, 0, "result 0 width 24 height 6 ", ""},
      {{"load", "MISSING.GRA"}, 0, "result 2 ", "pitool: MISSING.GRA: file not found\n"},
      {{"load", "MISSING.PI"}, 0, "result 2 ", "pitool: MISSING.PI: file not found\n"},
      {{"load", "NO_DIR/X.PI"}, 0, "result 3 ", "pitool: NO_DIR/X.PI: path not found\n"},
      {{"load", "TEXT.GRA"},
       1,
       "",
       "pitool: TEXT.GRA: not a GRA file that the converter takes (no 0x1A before its last block)\n"},
  };
  const std::string as_pi = pitool({"load", "PIC.PI"}).out;
  for (const Case& c : cases) {
    e2e::ProgramResult r = pitool(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1];
    EXPECT_EQ(r.out.rfind(c.out_start, 0), 0u) << c.args[1] << ": " << r.out;
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
  EXPECT_EQ(pitool({"load", "PIC.GRA"}).out.substr(0, as_pi.find('\n')),
            as_pi.substr(0, as_pi.find('\n')));
}

// frompng: a repeated --pos or --transparent gives one record, the last; a
// position that the loader would refuse is bad usage naming the limit;
// numbers with leading zeros are decimal.
TEST_F(Pitool, FrompngRecordOptions) {
  write_png("IN.png", random_picture(16, 4, 81));
  struct Case {
    std::vector<std::string> options;
    int exit_code;
    std::string records;  // the "records" list of info --json, or a part of the error
  };
  const Case cases[] = {
      {{"--pos", "1,2", "--pos", "30,40"}, 0, "[{\"type\": \"position\", \"x\": 30, \"y\": 40}]"},
      {{"--transparent", "3", "--pos", "8,9", "--transparent", "5"},
       0,
       "[{\"type\": \"transparent\", \"colour\": 5}, {\"type\": \"position\", \"x\": 8, \"y\": 9}]"},
      {{"--pos", "08,080", "--transparent", "09"},
       0,
       "[{\"type\": \"position\", \"x\": 8, \"y\": 80}, {\"type\": \"transparent\", \"colour\": 9}]"},
      {{"--pos", "0x10,0"}, 0, "[{\"type\": \"position\", \"x\": 16, \"y\": 0}]"},
      {{"--pos", "383,409"},
       0,
       "[{\"type\": \"position\", \"x\": 383, \"y\": 409}]"},  // offset 32767
      {{"--pos", "384,409"}, 2, "VRAM offset 32768 "},
      {{"--pos", "0,410"},
       2,
       "VRAM offset 32800 (y * 80 + x / 8, in 16 bits); the loader takes at most 32767"},
      {{"--pos", "1000,409"}, 2, "VRAM offset 32845"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"frompng", "IN.png", "REC.PI"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string what;
    for (const std::string& o : c.options) what += o + " ";
    fs::remove(dir_ / "REC.PI");
    e2e::ProgramResult r = pitool(args);
    ASSERT_EQ(r.exit_code, c.exit_code) << what << r.err;
    if (c.exit_code != 0) {
      EXPECT_NE(r.err.find(c.records), std::string::npos) << what << r.err;
      EXPECT_FALSE(fs::exists(dir_ / "REC.PI")) << what;
      continue;
    }
    r = pitool({"info", "--json", "REC.PI"});
    EXPECT_NE(r.out.find("\"records\": " + c.records + ",\n"), std::string::npos) << what << r.out;
    EXPECT_NE(r.out.find("\"load_result\": 0"), std::string::npos) << what << r.out;
  }
}

// A thumbnail is topng's picture (lines doubled for a 200-line one) scaled
// down to the size asked for, never enlarged, from Pi and GRA files alike;
// what it cannot do is one line and no file.
TEST_F(Pitool, ThumbnailsFitTheSizeAndKeepThePicture) {
  for (const char* name : {"emblem", "skyline", "shapes"})
    ASSERT_EQ(pitool({"sample", name, std::string(name) + ".PI"}).exit_code, 0) << name;
  ASSERT_EQ(pitool({"togra", "emblem.PI", "emblem.GRA"}).exit_code, 0);
  ASSERT_EQ(pitool({"topng", "emblem.PI", "skyline.PI", "-o", "full"}).exit_code, 0);

  struct Case {
    std::vector<std::string> options;
    std::string input;
    int width, height;
    std::string same_as;  // a topng PNG that the thumbnail equals, pixel for pixel
  };
  const Case cases[] = {
      {{}, "shapes.PI", 256, 160, ""},
      {{"-s", "128"}, "skyline.PI", 128, 80, ""},  // 640 x 200, lines doubled
      {{"-s", "640"}, "skyline.PI", 640, 400, "full/skyline.png"},
      {{"-s", "100"}, "emblem.PI", 100, 100, ""},
      {{"-s", "1000"}, "emblem.PI", 192, 192, "full/emblem.png"},  // never enlarged
      {{"-s", "1000"}, "emblem.GRA", 192, 192, "full/emblem.png"},
      {{"-s", "0x40"}, "emblem.GRA", 64, 64, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"thumbnail"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {c.input, "thumb.png"});
    const std::string what = c.input + " " + (c.options.empty() ? "" : c.options.back());
    fs::remove(dir_ / "thumb.png");
    e2e::ProgramResult r = pitool(args);
    ASSERT_EQ(r.exit_code, 0) << what << r.err;
    EXPECT_EQ(r.out + r.err, "") << what;
    png::Image thumb = read_png("thumb.png");
    EXPECT_EQ(thumb.width, c.width) << what;
    EXPECT_EQ(thumb.height, c.height) << what;
    if (!c.same_as.empty()) {
      EXPECT_TRUE(thumb.rgb == read_png(c.same_as).rgb) << what;
    }
  }

  write("TEXT.PI", "just some text\n");
  struct Failure {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  const Failure failures[] = {
      {{}, 2, "pitool: thumbnail takes IN and OUT.png\n"},
      {{"emblem.PI"}, 2, "pitool: thumbnail takes IN and OUT.png\n"},
      {{"-s", "0", "emblem.PI", "out.png"},
       2,
       "pitool: -s takes a size from 1 to 4096 pixels, not '0'\n"},
      {{"-s", "4097", "emblem.PI", "out.png"}, 2, "not '4097'"},
      {{"-s", "big", "emblem.PI", "out.png"}, 2, "not 'big'"},
      {{"emblem.PI", "out.png", "-s"}, 2, "pitool: option -s needs a value\n"},
      {{"MISSING.PI", "out.png"}, 1, "pitool: MISSING.PI: No such file or directory\n"},
      {{"TEXT.PI", "out.png"}, 1, "pitool: TEXT.PI: not a Pi file\n"},
      {{"emblem.PI", "no/such/out.png"}, 1, "pitool: no/such/out.png: cannot write: "},
      {{"emblem.PI", "emblem.PI"},
       1,
       "pitool: emblem.PI: is the input itself; it is not replaced\n"},
  };
  for (const Failure& f : failures) {
    std::vector<std::string> args = {"thumbnail"};
    args.insert(args.end(), f.args.begin(), f.args.end());
    std::string what;
    for (const std::string& a : f.args) what += a + " ";
    e2e::ProgramResult r = pitool(args);
    EXPECT_EQ(r.exit_code, f.exit_code) << what << r.err;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_NE(r.err.find(f.message), std::string::npos) << what << r.err;
    EXPECT_EQ(r.err.rfind("pitool: ", 0), 0u) << what << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.png")) << what;
  }
  EXPECT_EQ(pitool({"info", "emblem.PI"}).exit_code, 0) << "the input itself is kept";
}

}  // namespace
