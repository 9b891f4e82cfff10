// pitool over a collection as it is found: every file on its own, damaged
// files named, errors with their reasons, tones as mekto takes them, trees
// of folders, standard input and output, the progress line, and files
// that are created safely.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include <map>

#include "pi/pi256.h"
#include "pi/pi_encode.h"
#include "present/png.h"
#include "support/corpus.h"
#include "support/pitool_test.h"

namespace {

namespace fs = std::filesystem;

// A small picture of some structure, different for each seed.
PiPicture small_picture(uint16_t width, uint16_t height, uint32_t seed) {
  std::mt19937 random(seed);
  PiPicture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(size_t(width) * height);
  for (size_t i = 0; i < picture.pixels.size(); ++i)
    picture.pixels[i] =
        random() % 4 ? uint8_t((i % width / 3 + i / width + seed) & 15) : uint8_t(random() & 15);
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) picture.palette[i][c] = uint8_t((i * (c + 5) + seed) & 15);
  return picture;
}

std::string encoded(const PiPicture& picture) {
  std::vector<uint8_t> file;
  EXPECT_EQ(encode_pi(picture, &file), PiEncodeOk);
  return std::string(file.begin(), file.end());
}

// A header that claims `width` x `height` over sixteen zero bytes of data.
std::string big_claim(uint16_t width, uint16_t height) {
  std::string file = "Pi\x1A";
  file += '\0';
  file += std::string("\x00\x00\x00\x04PC98\x00\x00", 10);
  file += char(width >> 8);
  file += char(width & 0xFF);
  file += char(height >> 8);
  file += char(height & 0xFF);
  for (int i = 0; i < 48; ++i) file += char(i * 5);
  return file + std::string(16, '\0');
}

class PitoolCollection : public test_support::PitoolTest {
 protected:
  PitoolCollection() : PitoolTest("pitool_collection") {}
};

// After a good file, a file that has no picture of its own never comes
// out as a copy of the good one's; with and without --screen.
TEST_F(PitoolCollection, EveryFileIsLoadedOnItsOwn) {
  const std::string good = encoded(small_picture(64, 16, 1));
  write("GOOD.PI", good);
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;  // after "pitool: NAME: "
    bool png_written;
  };
  // The header of GOOD.PI alone: signature to palette, 18 + 48 bytes.
  const std::string header_only = good.substr(0, 18 + 48);
  const Case cases[] = {
      {"EMPTY.PI", "", "not a Pi file", false},
      {"FORTY.PI", good.substr(0, 40), "the file ends inside its Pi header", false},
      {"NODATA.PI", header_only, "data ends at byte 66, in line 1 of 16", true},
  };
  for (const bool screen : {false, true})
    for (const Case& c : cases) {
      const std::string what = std::string(c.name) + (screen ? " --screen" : "");
      write(c.name, c.bytes);
      fs::remove_all(dir_ / "out");
      std::vector<std::string> args = {"topng", "GOOD.PI", c.name, "-o", "out"};
      if (screen) args.push_back("--screen");
      e2e::ProgramResult r = pitool(args);
      EXPECT_EQ(r.exit_code, 1) << what;
      EXPECT_EQ(r.err, "pitool: " + std::string(c.name) + ": " + c.message + "\n") << what;
      const std::string png_name = "out/" + fs::path(c.name).stem().string() + ".png";
      ASSERT_EQ(fs::exists(path(png_name)), c.png_written) << what;
      if (!c.png_written) continue;
      // Nothing of GOOD.PI: the PNG is the one that the file gives alone.
      EXPECT_NE(read(png_name), read("out/GOOD.png")) << what;
      std::vector<std::string> alone = {"topng", c.name, "-o", "alone"};
      if (screen) alone.push_back("--screen");
      EXPECT_EQ(pitool(alone).exit_code, 1) << what;
      EXPECT_EQ(read(png_name), read("alone/" + fs::path(png_name).filename().string())) << what;
    }
}

// A file whose data ends before its last line: info, topng and thumbnail
// say where, topng and thumbnail still write what the loader drew, and
// the exit code is 1, but 0 for thumbnail (a file manager keeps a
// thumbnail only from a command that succeeds).
TEST_F(PitoolCollection, DamagedFilesAreNamed) {
  SKIP_WITHOUT_CORPUS();
  const std::string real = e2e::read_whole_file(std::string(MEKTO_CORPUS_DIR) + "/E004.PI");
  ASSERT_EQ(real.size(), 23768u);
  write("WHOLE.PI", real);
  write("HALF.PI", real.substr(0, 12000));
  write("CLAIM1.PI", big_claim(1280, 1200));
  write("CLAIM2.PI", big_claim(641, 3118));
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"WHOLE.PI", nullptr},
      {"HALF.PI", "data ends at byte 12000, in line 164 of 288"},
      {"CLAIM1.PI", "data ends at byte 82, in line 1 of 1200"},
      {"CLAIM2.PI", "data ends at byte 82, in line 1 of 3118"},
  };
  for (const Case& c : cases) {
    const std::string expected_err =
        c.message ? "pitool: " + std::string(c.name) + ": " + c.message + "\n" : "";
    const std::string stem = fs::path(c.name).stem().string();
    const std::string thumbnail = "thumb-" + stem + ".png";
    // At a size that keeps every picture whole.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"info", c.name},
                                               {"topng", c.name, "-o", "out"},
                                               {"thumbnail", "-s", "4096", c.name, thumbnail}}) {
      e2e::ProgramResult r = pitool(args);
      const int expected_code = c.message && args[0] != "thumbnail" ? 1 : 0;
      EXPECT_EQ(r.exit_code, expected_code) << args[0] << " " << c.name;
      EXPECT_EQ(r.err, expected_err) << args[0] << " " << c.name;
    }
    png::Image png = read_png("out/" + stem + ".png"), thumb = read_png(thumbnail);
    EXPECT_EQ(thumb.width, png.width) << c.name;
    EXPECT_EQ(thumb.height, png.height) << c.name;
    EXPECT_TRUE(thumb.rgb == png.rgb) << c.name << ": the thumbnail is not topng's picture";
    e2e::ProgramResult r = pitool({"info", "--json", c.name});
    EXPECT_EQ(r.out.find("\"data_end\"") != std::string::npos, c.message != nullptr) << r.out;
  }
  // The part that was there is drawn as in the whole file.
  png::Image whole = read_png("out/WHOLE.png"), half = read_png("out/HALF.png");
  ASSERT_EQ(half.indices.size(), whole.indices.size());
  const size_t drawn = size_t(160) * 480;
  EXPECT_TRUE(
      std::equal(half.indices.begin(), half.indices.begin() + long(drawn), whole.indices.begin()));
}

// Files cut at a whole number of the decode's blocks (256 bytes), and wide
// pictures cut anywhere, are named as damaged as other cut files are:
// topng and info exit with 1, thumbnail with 0, and the PNG and the
// thumbnail of what was decoded are written: the lines before the group of
// four that holds the line named (the decoder hands lines on four at a
// time) as the whole file's.
TEST_F(PitoolCollection, FilesCutAtWholeBlocksAreNamed) {
  struct Shape {
    uint16_t width, height;
  };
  for (const Shape shape : {Shape{1280, 40}, Shape{640, 80}}) {
    const std::string whole = encoded(small_picture(shape.width, shape.height, 4));
    write("WHOLE.PI", whole);
    ASSERT_EQ(pitool({"topng", "WHOLE.PI", "-o", "out"}).exit_code, 0);
    const png::Image whole_png = read_png("out/WHOLE.png");
    for (size_t size = 512; size <= 4096 + 101 && size < whole.size();
         size += size % 256 ? 256 - 101 : 101) {
      const std::string name =
          "CUT" + std::to_string(shape.width) + "_" + std::to_string(size) + ".PI";
      const std::string what = name + " of " + std::to_string(whole.size()) + " bytes";
      write(name, whole.substr(0, size));
      const std::string head =
          "pitool: " + name + ": data ends at byte " + std::to_string(size) + ", in line ";
      const std::string tail = " of " + std::to_string(shape.height) + "\n";
      int line = 0;
      for (const std::vector<std::string>& args :
           std::vector<std::vector<std::string>>{{"info", name},
                                                 {"topng", name, "-o", "out"},
                                                 {"thumbnail", "-s", "4096", name, "thumb.png"}}) {
        e2e::ProgramResult r = pitool(args);
        EXPECT_EQ(r.exit_code, args[0] == "thumbnail" ? 0 : 1) << args[0] << " " << what;
        ASSERT_EQ(r.err.compare(0, head.size(), head), 0)
            << args[0] << " " << what << ": " << r.err;
        ASSERT_GE(r.err.size(), head.size() + tail.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << args[0] << " " << what;
        const int said = std::atoi(r.err.c_str() + head.size());
        if (line) EXPECT_EQ(said, line) << args[0] << " " << what;
        line = said;
      }
      ASSERT_GE(line, 1) << what;
      const png::Image png = read_png("out/" + fs::path(name).stem().string() + ".png");
      ASSERT_EQ(png.indices.size(), whole_png.indices.size()) << what;
      const long before = long((line - 1) / 4 * 4) * shape.width;
      EXPECT_TRUE(
          std::equal(png.indices.begin(), png.indices.begin() + before, whole_png.indices.begin()))
          << what << ": the lines before line " << line << "'s group are not the whole file's";
    }
  }
}

// Write failures name their reason, as the other errors do.
TEST_F(PitoolCollection, WriteErrorsGiveTheirReason) {
  write("GOOD.PI", encoded(small_picture(32, 8, 2)));
  fs::create_directories(dir_ / "taken" / "GOOD.png");  // a directory in the PNG's place
  e2e::ProgramResult r = pitool({"topng", "GOOD.PI", "-o", "taken"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "pitool: GOOD.PI: cannot write taken/GOOD.png: Is a directory\n");
  if (::geteuid() != 0) {
    fs::create_directories(dir_ / "ro");
    fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    r = pitool({"topng", "GOOD.PI", "-o", "ro"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "pitool: GOOD.PI: cannot write ro/GOOD.png: Permission denied\n");
    fs::permissions(dir_ / "ro", fs::perms::owner_all);
  }
}

// --tone takes what mekto /T takes: negative numbers and numbers past 255,
// their low 8 bits counting; topng and load alike.
TEST_F(PitoolCollection, TonesAreTakenAsMektoTakesThem) {
  write("GOOD.PI", encoded(small_picture(64, 16, 3)));
  struct Case {
    const char* tone;
    const char* same_as;
  };
  const Case cases[] = {
      {"-20", "236"}, {"356", "100"}, {"-156", "100"}, {"0x164", "100"}, {"65536", "0"}};
  for (const Case& c : cases) {
    for (const char* form : {"picture", "--screen"}) {
      std::vector<std::string> given = {"topng", "GOOD.PI", "-o", "given", "--tone", c.tone};
      std::vector<std::string> plain = {"topng", "GOOD.PI", "-o", "plain", "--tone", c.same_as};
      if (std::string(form) == "--screen") {
        given.push_back(form);
        plain.push_back(form);
      }
      ASSERT_EQ(pitool(given).exit_code, 0) << c.tone << " " << form;
      ASSERT_EQ(pitool(plain).exit_code, 0) << c.same_as;
      EXPECT_EQ(read("given/GOOD.png"), read("plain/GOOD.png")) << c.tone << " " << form;
    }
    e2e::ProgramResult given =
        pitool({"load", "GOOD.PI", "--tone", c.tone, "--vram-out", "given.vram"});
    e2e::ProgramResult plain =
        pitool({"load", "GOOD.PI", "--tone", c.same_as, "--vram-out", "plain.vram"});
    ASSERT_EQ(given.exit_code, 0) << given.err;
    EXPECT_EQ(read("given.vram"), read("plain.vram")) << c.tone;
    given = pitool({"load", "GOOD.PI", "--then-tone", c.tone, "--vram-out", "given.vram"});
    plain = pitool({"load", "GOOD.PI", "--then-tone", c.same_as, "--vram-out", "plain.vram"});
    ASSERT_EQ(given.exit_code, 0) << given.err;
    EXPECT_EQ(read("given.vram"), read("plain.vram")) << c.tone;
  }
  for (const char* bad : {"abc", "1.5", "", "4294967296"}) {
    EXPECT_EQ(pitool({"topng", "GOOD.PI", "--tone", bad}).exit_code, 2) << bad;
    EXPECT_EQ(pitool({"load", "GOOD.PI", "--tone", bad}).exit_code, 2) << bad;
  }
}

// Colours are counted after rounding to the 4 bits a component that a Pi
// file keeps: 17 colours that round to 16 make a picture.
TEST_F(PitoolCollection, FrompngCountsColoursAfterRounding) {
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 16; ++i) rgb.insert(rgb.end(), {uint8_t(i * 17), 0, uint8_t(255 - i * 17)});
  rgb.insert(rgb.end(), {3, 1, 250});  // rounds to colour 0's 0, 0, 15
  rgb.insert(rgb.end(), 3 * 7, 0x11);  // 24 pixels in all: one more colour, 1, 1, 1
  ASSERT_TRUE(png::write_rgb(path("SEVENTEEN.png").c_str(), rgb.data(), 8, 3));
  e2e::ProgramResult r = pitool({"frompng", "SEVENTEEN.png", "OUT.PI"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("the picture has 17 colours at 4 bits a component"), std::string::npos)
      << r.err;

  rgb.resize(17 * 3);
  rgb.insert(rgb.end(),
             {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255});
  ASSERT_TRUE(png::write_rgb(path("ROUNDED.png").c_str(), rgb.data(), 8, 3));
  r = pitool({"frompng", "ROUNDED.png", "OUT.PI"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(pitool({"topng", "OUT.PI"}).exit_code, 0);
  png::Image image = read_png("OUT.png");
  ASSERT_EQ(image.indices.size(), 24u);
  EXPECT_EQ(image.indices[16], image.indices[0]);  // one colour, one index
  EXPECT_EQ(*std::max_element(image.indices.begin(), image.indices.end()), 15);
}

// A collection: a thousand files three folders deep, some damaged, some
// not pictures, converted in one call with the layout kept.
TEST_F(PitoolCollection, ATreeOfAThousandFilesInOneCall) {
  const char* folders[] = {"", "a/", "a/b/", "a/b/c/", "d/", "d/e/"};
  std::vector<std::string> pictures, damaged, not_pi;
  const std::string cut = encoded(small_picture(16, 40, 9));
  for (int i = 0; i < 1000; ++i) {
    const std::string folder = folders[i % 6];
    char name[32];
    if (i % 25 == 3) {  // 40 damaged
      std::snprintf(name, sizeof name, "cut%03d.PI", i);
      write("tree/" + folder + name, cut.substr(0, cut.size() - 30));
      damaged.push_back(folder + name);
    } else if (i % 50 == 7) {  // 20 text files named as pictures
      std::snprintf(name, sizeof name, "text%03d.pi", i);
      write("tree/" + folder + name, "just some text\n");
      not_pi.push_back(folder + name);
    } else if (i % 20 == 11) {  // 50 other files, passed over
      std::snprintf(name, sizeof name, "notes%03d.txt", i);
      write("tree/" + folder + name, "notes\n");
    } else {
      std::snprintf(name, sizeof name, i % 2 ? "p%03d.PI" : "p%03d.Pi", i);
      write("tree/" + folder + name, encoded(small_picture(16, 4, uint32_t(i))));
      pictures.push_back(folder + name);
    }
  }
  ASSERT_EQ(pictures.size() + damaged.size() + not_pi.size(), 950u);

  const auto start = std::chrono::steady_clock::now();
  e2e::ProgramResult r = pitool({"topng", "-r", "tree", "-o", "out"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("a tree of 1000 files: %.2f s\n", seconds);
  EXPECT_EQ(r.exit_code, 1);
  const std::string summary =
      "pitool: 930 written, 60 failed (40 of them damaged, written all the same), 50 skipped (not Pi "
      "or GRA files)\n";
  ASSERT_GE(r.err.size(), summary.size());
  EXPECT_EQ(r.err.substr(r.err.size() - summary.size()), summary);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 61);
  for (const std::string& name : damaged)
    EXPECT_NE(r.err.find("pitool: tree/" + name + ": data ends at byte"), std::string::npos)
        << name;
  for (const std::string& name : not_pi)
    EXPECT_NE(r.err.find("pitool: tree/" + name + ": not a Pi file\n"), std::string::npos) << name;
  size_t pngs = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "out"))
    pngs += entry.is_regular_file();
  EXPECT_EQ(pngs, 930u);
  for (const std::string& name : pictures) {
    const std::string png_name =
        "out/" + (fs::path(name).parent_path() / fs::path(name).stem()).string() + ".png";
    ASSERT_TRUE(fs::exists(path(png_name))) << png_name;
  }

  // Without -r only the folder's own files; the summary as before.
  r = pitool({"topng", "tree/a/b/c", "-o", "flat"});
  EXPECT_EQ(
      r.err.substr(r.err.rfind("pitool: ")),
      "pitool: 144 written, 14 failed (7 of them damaged, written all the same), 16 skipped (not "
      "Pi or GRA files)\n");
  EXPECT_FALSE(fs::exists(dir_ / "flat" / "a"));
}

// Every file of a tree, by its path below `root`: its bytes and its mode.
std::map<std::string, std::string> tree_files(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (!entry.is_regular_file()) {
      files[name] = "(folder)";
      continue;
    }
    struct stat info;
    ::stat(entry.path().c_str(), &info);
    files[name] = std::to_string(info.st_mode) + ":" + e2e::read_whole_file(entry.path().string());
  }
  return files;
}

// topng -r and info on several threads write the same files and print the
// same lines, in the same order, as on one: good and damaged files of 16 and
// 256 colours, files that are not pictures, a GRA file, PNG names that
// collide (the first of a pair failing, then succeeding) and folders.
TEST_F(PitoolCollection, ThreadsChangeNothing) {
  Pi256Picture wide;
  wide.width = 300;
  wide.height = 40;
  wide.pixels.resize(size_t(wide.width) * wide.height);
  std::mt19937 random(5);
  for (uint8_t& pixel : wide.pixels) pixel = uint8_t(random() % 7 ? random() & 3 : random());
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) wide.palette[i][c] = uint8_t(i * (c + 1));
  std::vector<uint8_t> bytes_256;
  ASSERT_EQ(pi256_encode(wide, &bytes_256), Pi256Ok);
  const std::string colours_256(bytes_256.begin(), bytes_256.end());
  const std::string cut = encoded(small_picture(64, 40, 9));
  const char* folders[] = {"", "a/", "a/b/", "c/"};
  for (int i = 0; i < 120; ++i) {
    const std::string folder = std::string("tree/") + folders[i % 4];
    const std::string number = std::to_string(i);
    switch (i % 8) {
      case 0: write(folder + "cut" + number + ".PI", cut.substr(0, cut.size() - 40)); break;
      case 1: write(folder + "text" + number + ".PI", "just some text\n"); break;
      case 2: write(folder + "notes" + number + ".txt", "notes\n"); break;
      case 3: write(folder + "w" + number + ".PI", colours_256); break;
      case 4:
        write(folder + "wcut" + number + ".PI", colours_256.substr(0, colours_256.size() / 2));
        break;
      case 5: write(folder + "claim" + number + ".PI", big_claim(1280, 1200)); break;
      default:
        write(folder + "p" + number + ".PI", encoded(small_picture(40, 24, uint32_t(i))));
        break;
    }
  }
  // A GRA file: the converter's header rewrite of a Pi file's.
  const std::string pi = encoded(small_picture(32, 8, 3));
  write("tree/c/G.GRA", "lead\x1a" + pi.substr(pi.find('\x1a') + 1));
  // Two folders whose PNGs share names: the first X fails, the first Y is written.
  write("x/X.PI", "not a picture");
  write("y/X.PI", encoded(small_picture(16, 4, 1)));
  write("x/Y.PI", encoded(small_picture(16, 4, 2)));
  write("y/Y.PI", encoded(small_picture(16, 4, 3)));

  std::map<std::string, std::string> trees[2];
  e2e::ProgramResult results[2];
  const char* threads[] = {"1", "8"};
  for (int t = 0; t < 2; ++t) {
    results[t] = pitool({"topng", "-r", "-j", threads[t], "tree", "x", "y", "-o", "out"});
    trees[t] = tree_files(dir_ / "out");
    fs::remove_all(dir_ / "out");
  }
  EXPECT_EQ(results[0].exit_code, 1);
  EXPECT_NE(results[0].err.find("pitool: y/Y.PI: out/Y.png: would overwrite the PNG just written "
                                "from x/Y.PI\n"),
            std::string::npos)
      << results[0].err;
  EXPECT_EQ(results[0].err.find("y/X.PI"), std::string::npos) << results[0].err;
  EXPECT_NE(results[0].err.find("data ends at byte"), std::string::npos) << results[0].err;
  EXPECT_EQ(results[0].err.find("G.GRA"), std::string::npos) << results[0].err;
  EXPECT_EQ(trees[0].count("c/G.png"), 1u);
  EXPECT_EQ(results[1].exit_code, results[0].exit_code);
  EXPECT_EQ(results[1].out, results[0].out);
  EXPECT_EQ(results[1].err, results[0].err);
  EXPECT_GT(trees[0].size(), 60u);
  EXPECT_TRUE(trees[1] == trees[0]) << "the PNG trees differ";

  // info over the same files, as text and as JSON.
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "tree"))
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dir_).string());
  std::sort(files.begin(), files.end());
  for (const char* form : {"--json", ""}) {
    e2e::ProgramResult info[2];
    for (int t = 0; t < 2; ++t) {
      std::vector<std::string> args = {"info", "-j", threads[t]};
      if (*form) args.push_back(form);
      args.insert(args.end(), files.begin(), files.end());
      info[t] = pitool(args);
    }
    EXPECT_EQ(info[0].exit_code, 1) << form;
    EXPECT_NE(info[0].err.find("data ends at byte"), std::string::npos) << form;
    EXPECT_EQ(info[1].exit_code, info[0].exit_code) << form;
    EXPECT_EQ(info[1].out, info[0].out) << form;
    EXPECT_EQ(info[1].err, info[0].err) << form;
  }
}

// Errors of the tree form: a name that is neither file nor folder, -o - for
// a tree, a folder that cannot be read.
TEST_F(PitoolCollection, TreeErrors) {
  write("tree/x/GOOD.PI", encoded(small_picture(16, 4, 1)));
  write("tree/y/GOOD.PI", encoded(small_picture(16, 4, 2)));
  e2e::ProgramResult r = pitool({"topng", "-r", "tree", "-o", "-"});
  EXPECT_EQ(r.exit_code, 2);
  r = pitool({"topng", "-r", "tree", "MISSING", "-o", "out"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "pitool: MISSING: No such file or directory\n"
            "pitool: 2 written, 1 failed, 0 skipped (not Pi or GRA files)\n");
  // Two folders whose PNGs land on one name: the second is not written over the first.
  r = pitool({"topng", "tree/x", "tree/y", "-o", "same"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("would overwrite the PNG just written from tree/x/GOOD.PI"),
            std::string::npos)
      << r.err;
  if (::geteuid() != 0) {
    fs::permissions(dir_ / "tree" / "y", fs::perms::none);
    r = pitool({"topng", "-r", "tree", "-o", "out2"});
    fs::permissions(dir_ / "tree" / "y", fs::perms::owner_all);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("pitool: tree/y: cannot read the directory: Permission denied\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "out2" / "x" / "GOOD.png"));
  }
}

// What a tree walk takes and in which order: folder by folder, each
// name's bytes ("a/" before "a-b/" before "a.b/", capitals first); a link
// to a file is taken, a link to a folder is never entered (without -r it
// counts as a folder not entered), a broken link, a FIFO and a folder
// named as a picture are passed over in silence, and ".PI" is a hidden
// file's name, "..PI" a picture's. The directory as named, its runs of "/"
// as one.
TEST_F(PitoolCollection, TheWalkTakesFilesFolderByFolderInByteOrder) {
  const char* bad[] = {"t/Y.PI",     "t/a/z.PI",          "t/a/b/X.PI", "t/a-b/x.PI",
                       "t/a.b/w.pi", "t/A/v.Pi",          "t/..PI",     "t/q.GRA",
                       "t/r.gRa",    "t/a/b/c/d/deep.PI", "t/.PI",      "t/d.PI/in.txt"};
  for (const char* name : bad) write(name, "not a picture\n");
  write("t/notes.txt", "notes\n");
  fs::create_symlink("a", dir_ / "t" / "linkdir");
  fs::create_symlink("../OUTSIDE.PI", dir_ / "t" / "link.PI");
  write("OUTSIDE.PI", "not a picture\n");
  fs::create_symlink("nowhere", dir_ / "t" / "dead.PI");
  ASSERT_EQ(::mkfifo(path("t/f.PI").c_str(), 0644), 0);
  auto lines_of = [](const std::vector<std::string>& names, const std::string& folder) {
    std::string text;
    for (const std::string& name : names) {
      const bool gra = name.size() > 4 && (name.substr(name.size() - 3) == "GRA" ||
                                           name.substr(name.size() - 3) == "gRa");
      text += "pitool: " + folder + name +
              (gra ? ": not a GRA file that the converter takes (no 0x1A before its last block)\n"
                   : ": not a Pi file\n");
    }
    return text;
  };
  const std::vector<std::string> tree_order = {
      "..PI",     "A/v.Pi",  "Y.PI",  "a/b/X.PI", "a/b/c/d/deep.PI", "a/z.PI", "a-b/x.PI",
      "a.b/w.pi", "link.PI", "q.GRA", "r.gRa"};
  for (const std::string& named : {"t", "t/", "t//", ".//t"}) {
    const std::string shown = named == ".//t" ? "./t/" : "t/";
    e2e::ProgramResult r = pitool({"topng", "-r", named, "-o", "out"});
    EXPECT_EQ(r.exit_code, 1) << named;
    EXPECT_EQ(r.err, lines_of(tree_order, shown) +
                         "pitool: 0 written, 11 failed, 3 skipped (not Pi or GRA files)\n")
        << named;
  }
  e2e::ProgramResult r = pitool({"topng", "t", "-o", "out"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, lines_of({"..PI", "Y.PI", "link.PI", "q.GRA", "r.gRa"}, "t/") +
                       "pitool: 0 written, 5 failed, 2 skipped (not Pi or GRA files)\n"
                       "pitool: 6 folders not entered: give -r (--recursive) to take the files "
                       "in them\n");
  EXPECT_FALSE(fs::exists(dir_ / "out" / "linkdir"));
}

// The output directory: made with its parents, or refused with the
// reason: a file in its place or above it, a link to nothing.
TEST_F(PitoolCollection, AnOutputDirectoryThatCannotBeMadeSaysWhy) {
  write("GOOD.PI", encoded(small_picture(16, 4, 1)));
  fs::create_symlink("nowhere", dir_ / "dead");
  const struct {
    std::string out, line;
  } cases[] = {
      {"GOOD.PI", "pitool: GOOD.PI: cannot make the directory: Not a directory\n"},
      {"GOOD.PI/sub/x", "pitool: GOOD.PI/sub/x: cannot make the directory: Not a directory\n"},
      {"dead/x", "pitool: dead/x: cannot make the directory: File exists\n"},
  };
  for (const auto& c : cases) {
    e2e::ProgramResult r = pitool({"topng", "GOOD.PI", "-o", c.out});
    EXPECT_EQ(r.exit_code, 1) << c.out;
    EXPECT_EQ(r.err, c.line) << c.out;
  }
  ASSERT_EQ(pitool({"topng", "GOOD.PI", "-o", "new//deep/er/"}).exit_code, 0);
  EXPECT_TRUE(fs::exists(dir_ / "new" / "deep" / "er" / "GOOD.png"));
}

// A FIFO held open by a writer that never writes, where a file is expected:
// every command that reads a named file refuses it at once with its line,
// and topng -r goes on with the rest. (Inputs are opened without waiting
// and checked on the opened descriptor, so the same holds for a FIFO put in
// a listed file's place.)
TEST_F(PitoolCollection, AFifoHeldByAWriterIsRefusedAtOnce) {
  write("tree/1.PI", encoded(small_picture(16, 4, 1)));
  write("tree/2.PI", encoded(small_picture(16, 4, 2)));
  ASSERT_EQ(pitool({"topng", "tree/1.PI", "-o", "png"}).exit_code, 0);
  ASSERT_EQ(::mkfifo(path("HELD.PI").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(path("HELD.png").c_str(), 0644), 0);
  const int writers[] = {::open(path("HELD.PI").c_str(), O_RDWR | O_NONBLOCK),
                         ::open(path("HELD.png").c_str(), O_RDWR | O_NONBLOCK)};
  ASSERT_GE(writers[0], 0);
  ASSERT_GE(writers[1], 0);
  const std::string refused =
      ": a pipe, not a file (a picture from a pipe goes to standard input, as -)\n";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  const Case cases[] = {
      {{"info", "HELD.PI"}, 1, "pitool: HELD.PI" + refused},
      {{"topng", "HELD.PI", "-o", "out"}, 1, "pitool: HELD.PI" + refused},
      {{"topng", "-r", "tree", "HELD.PI", "-o", "out"},
       1,
       "pitool: HELD.PI" + refused +
           "pitool: 2 written, 1 failed, 0 skipped (not Pi or GRA files)\n"},
      {{"thumbnail", "HELD.PI", "thumb.png"}, 1, "pitool: HELD.PI" + refused},
      {{"togra", "HELD.PI", "OUT.GRA"}, 1, "pitool: HELD.PI" + refused},
      {{"frompng", "HELD.png", "OUT.PI"}, 1, "pitool: HELD.png: cannot open" + refused},
  };
  for (const Case& c : cases) {
    e2e::ProgramOptions options;
    options.args = c.args;
    options.cwd = dir_.string();
    options.env = {"MEKTO_CONSOLE=utf8"};
    options.timeout_seconds = 20;
    const e2e::ProgramResult r = e2e::run_program(PITOOL_BIN, options);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args[1];
  }
  for (int writer : writers) ::close(writer);
  EXPECT_EQ(read("out/1.png"), read("png/1.png"));
  EXPECT_FALSE(fs::exists(dir_ / "thumb.png"));
  EXPECT_FALSE(fs::exists(dir_ / "OUT.GRA"));
  EXPECT_FALSE(fs::exists(dir_ / "OUT.PI"));
}

// "-" reads standard input; "-o -" writes the one PNG to standard output.
TEST_F(PitoolCollection, StandardInputAndOutput) {
  const std::string good = encoded(small_picture(40, 10, 4));
  write("GOOD.PI", good);
  ASSERT_EQ(pitool({"topng", "GOOD.PI", "-o", "files"}).exit_code, 0);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"topng", "-", "-o", "-"}, {"topng", "GOOD.PI", "-o", "-"}}) {
    e2e::ProgramResult r = pitool(args, good);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, read("files/GOOD.png")) << args[1];
  }
  e2e::ProgramResult r = pitool({"topng", "-", "-o", "in"}, good);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read("in/stdin.png"), read("files/GOOD.png"));
  r = pitool({"thumbnail", "-", "thumb.png"}, good);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_png("thumb.png").rgb, read_png("files/GOOD.png").rgb);
  r = pitool({"info", "-"}, good);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("-\n  format:         Pi\n", 0), 0u) << r.out;
  // Refused: more than one input for standard output; nothing on standard input.
  r = pitool({"topng", "GOOD.PI", "GOOD.PI", "-o", "-"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  r = pitool({"topng", "-", "-o", "-"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "pitool: -: not a Pi file\n");
  EXPECT_EQ(r.out, "");
}

// The progress line: on a terminal, redrawn in place and cleared at the
// end; nothing of it otherwise.
TEST_F(PitoolCollection, ProgressOnlyOnATerminal) {
  for (int i = 0; i < 8; ++i)
    write("tree/P" + std::to_string(i) + ".PI", encoded(small_picture(16, 4, uint32_t(i))));
  e2e::ProgramResult r = pitool({"topng", "tree", "-o", "out"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "pitool: 8 written, 0 failed, 0 skipped (not Pi or GRA files)\n");

  // The same call with standard error on a terminal.
  int terminal;
  const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::chdir(dir_.c_str()) != 0) ::_exit(99);
    ::execl(PITOOL_BIN, PITOOL_BIN, "topng", "tree", "-o", "out2", static_cast<char*>(nullptr));
    ::_exit(98);
  }
  std::string seen;
  char buffer[4096];
  for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0;)
    seen.append(buffer, size_t(got));
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(terminal);
  EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
  EXPECT_NE(seen.find("\r[0/8] "), std::string::npos) << seen;
  EXPECT_NE(seen.find("\r[7/8] "), std::string::npos) << seen;
  EXPECT_NE(seen.find("tree/P7.PI"), std::string::npos) << seen;
  // Cleared before the summary.
  EXPECT_NE(seen.find("\r\x1b[Kpitool: 8 written, 0 failed"), std::string::npos) << seen;
}

// Every file pitool makes is made under a new name of its own and renamed
// into place: a link planted at the final name is replaced, and one
// planted at a temporary name (as a name with the process number would
// be) is never written through.
TEST_F(PitoolCollection, CreatedFilesNeverFollowPlantedLinks) {
  write("GOOD.PI", encoded(small_picture(32, 8, 5)));
  ASSERT_EQ(pitool({"topng", "GOOD.PI", "-o", "ref"}).exit_code, 0);
  write("victim", "keep me");
  fs::create_directories(dir_ / "out");
  fs::create_symlink(dir_ / "victim", dir_ / "out" / "GOOD.png");
  fs::create_symlink(dir_ / "victim", dir_ / "GOOD.vram");
  fs::create_symlink(dir_ / "victim", dir_ / "SCREEN.png");
  fs::create_symlink(dir_ / "victim", dir_ / "BACK.PI");
  fs::create_symlink(dir_ / "victim", dir_ / "THUMB.png");
  // The process numbers that the next children are likely to get.
  long last = 0;
  std::ifstream("/proc/sys/kernel/ns_last_pid") >> last;
  for (long pid = last; last > 0 && pid < last + 300; ++pid)
    for (const char* name : {"out/GOOD.png", "GOOD.vram", "SCREEN.png", "BACK.PI", "THUMB.png"})
      fs::create_symlink(dir_ / "victim",
                         dir_ / (std::string(name) + ".tmp-" + std::to_string(pid)));

  EXPECT_EQ(pitool({"topng", "GOOD.PI", "-o", "out"}).exit_code, 0);
  EXPECT_EQ(pitool({"load", "GOOD.PI", "--vram-out", "GOOD.vram", "--png", "SCREEN.png"}).exit_code,
            0);
  ASSERT_EQ(pitool({"topng", "GOOD.PI", "-o", "png"}).exit_code, 0);
  EXPECT_EQ(pitool({"frompng", "png/GOOD.png", "BACK.PI"}).exit_code, 0);
  EXPECT_EQ(pitool({"thumbnail", "GOOD.PI", "THUMB.png"}).exit_code, 0);
  EXPECT_EQ(read("victim"), "keep me");
  for (const char* name : {"out/GOOD.png", "GOOD.vram", "SCREEN.png", "BACK.PI", "THUMB.png"})
    EXPECT_FALSE(fs::is_symlink(dir_ / name)) << name;
  EXPECT_EQ(read("out/GOOD.png"), read("ref/GOOD.png"));
}

// Under a file-size limit a write fails as on a full disk: the message,
// exit code 1, and no file left behind.
TEST_F(PitoolCollection, FileSizeLimitIsAWriteFailure) {
  SKIP_WITHOUT_CORPUS();
  // Small inputs whose outputs are larger than the limit of 1 KB.
  write("SMALL.PI", encoded(small_picture(64, 16, 8)));
  fs::create_directories(dir_ / "out");
  struct Case {
    const char* command;
    const char* message;
  };
  const Case cases[] = {
      // Stored, level 0: the screen compresses below the limit otherwise.
      {"\"$PITOOL\" topng SMALL.PI --screen -0 -o out",
       "pitool: SMALL.PI: cannot write out/SMALL.png: "},
      {"\"$PITOOL\" load SMALL.PI --vram-out out/SMALL.vram",
       "pitool: out/SMALL.vram: cannot write: "},
      {"\"$PITOOL\" togra - out/BIG.GRA < \"$REAL\"", "pitool: out/BIG.GRA: cannot write: "},
      {"\"$PITOOL\" sample sunset out/SUNSET.PI", "pitool: out/SUNSET.PI: cannot write: "},
  };
  for (const Case& c : cases) {
    e2e::ProgramOptions options;
    options.args = {"-c", std::string("ulimit -f 2; exec ") + c.command};
    options.cwd = dir_.string();
    options.env = {std::string("PITOOL=") + PITOOL_BIN,
                   "REAL=" + std::string(MEKTO_CORPUS_DIR) + "/E004.PI"};
    e2e::ProgramResult r = e2e::run_program("/bin/sh", options);
    EXPECT_EQ(r.exit_code, 1) << c.command << "\n" << r.err;
    EXPECT_EQ(r.err, std::string(c.message) + "File too large\n") << c.command;
    EXPECT_TRUE(fs::is_empty(dir_ / "out")) << c.command;
  }
}

// info --json names a file that is not UTF-8 readably and, byte for byte,
// in hex.
TEST_F(PitoolCollection, JsonGivesNamesThatAreNotUtf8ByteForByte) {
  const std::string odd = "bad\xFF\xC0.PI";
  write(odd, encoded(small_picture(16, 4, 6)));
  write("ok\xE3\x81\x82.PI", encoded(small_picture(16, 4, 7)));
  e2e::ProgramResult r = pitool({"info", "--json", odd, "ok\xE3\x81\x82.PI", "gone\xFE.PI"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("{\"file\": \"bad\xEF\xBF\xBD\xEF\xBF\xBD.PI\", "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"load_message\": \"drawn\", \"path_bytes\": \"626164ffc02e5049\"}"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("\"path_bytes\": \"6f6b"), std::string::npos) << r.out;  // UTF-8 needs none
  EXPECT_NE(
      r.out.find("{\"file\": \"gone\xEF\xBF\xBD.PI\", \"error\": \"No such file or directory\", "
                 "\"path_bytes\": \"676f6e65fe2e5049\"}"),
      std::string::npos)
      << r.out;
}

}  // namespace
