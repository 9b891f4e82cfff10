// The real program in a folder of hostile names: a name that the directory
// search found is one name whatever bytes it holds ("\\", "..\\", Shift-JIS
// characters whose second byte is 0x5C, 250 bytes), so every mode reads the
// file that was found and creates, replaces or deletes nothing outside its
// output folder (or its view folder in mode G). Each run is compared with a
// control run of the same picture under a plain name, and a tree of
// sentinel files around the folders is checked byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

std::string read_bytes(const fs::path& path) { return e2e::read_whole_file(path.string()); }

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file's bytes, or for a long one its size and a checksum of them, so
// that a failure lists the tree readably.
std::string contents(const fs::path& path) {
  const std::string bytes = read_bytes(path);
  if (bytes.size() <= 64) return bytes;
  uint64_t sum = 0xcbf29ce484222325u;
  for (unsigned char c : bytes) sum = (sum ^ c) * 0x100000001b3u;
  return std::to_string(bytes.size()) + " bytes, FNV-1a " + std::to_string(sum);
}

// Everything under `root` but the folders in `skipped` (names directly under
// root): kind, mode, owner, and the bytes or the link's target.
std::map<std::string, std::string> snapshot(const fs::path& root,
                                            const std::vector<std::string>& skipped = {}) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = fs::relative(it->path(), root).string();
    bool skip = false;
    for (const std::string& folder : skipped) skip = skip || relative == folder;
    if (skip) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat info;
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    std::string entry = std::to_string(info.st_mode) + " " + std::to_string(info.st_uid) + ":" +
                        std::to_string(info.st_gid) + " ";
    if (S_ISLNK(info.st_mode)) entry += "-> " + fs::read_symlink(it->path()).string();
    else if (S_ISREG(info.st_mode)) entry += contents(it->path());
    tree[relative] = entry;
  }
  return tree;
}

// The graphic screens of a frames folder (its .vram files): the text screen
// of each frame (.txt, and the .png that shows it over the graphics) names
// the file, so it differs from one name to another.
std::map<std::string, std::string> graphic_frames(const fs::path& frames) {
  std::map<std::string, std::string> screens = snapshot(frames);
  std::erase_if(screens, [](const auto& entry) { return !entry.first.ends_with(".vram"); });
  return screens;
}

// Replaces every `from` in `text` by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The hostile names, without their extension. Each would, if taken as a
// path the way typed paths are, read and write elsewhere.
struct NameCase {
  const char* label;
  std::string stem;
};
const NameCase kNames[] = {
    {"backslash", "a\\b"},
    {"parent", "b..\\..\\x"},
    {"climb", "a\\..\\..\\victim\\X"},
    {"sjis_hyo", "\x95\x5C"},                             // 表
    {"sjis_so_twice", "\x83\x5C\x83\x5C"},                // ソソ
    {"sjis_after_halfwidth", "\xC3\x95\x5C"},             // ﾃ表: C3 95 also reads as UTF-8
    {"long_250", "a\\..\\..\\" + std::string(237, 'L')},  // 250 bytes with ".GRA"
};

struct ModeCase {
  const char* label;
  std::vector<std::string> options;
  const char* extension;
  const char* keys;
};
const ModeCase kModes[] = {
    {"convert", {}, ".GRA", ""},     {"K_refused", {"/K"}, ".GRA", "n"},
    {"K_kept", {"/K"}, ".GRA", "y"}, {"G", {"/G"}, ".GRA", "x"},
    {"D", {"/D"}, ".PI", "x"},
};

std::string padded(const std::string& name, size_t width = 12) {
  return name + std::string(name.size() < width ? width - name.size() : 0, ' ');
}

// The console of a run over the plain name "P" as a run over `stem` prints
// it: the progress line, the messages and the question name the file.
std::string console_for(const std::string& control, const std::string& stem) {
  std::string console =
      replaced(control, " " + padded("P.GRA") + " -> " + padded("P.PI", 11) + " :",
               " " + padded(stem + ".GRA") + " -> " + padded(stem + ".PI", 11) + " :");
  console = replaced(console, padded("P.GRA"), padded(stem + ".GRA"));
  console = replaced(console, padded("P.PI"), padded(stem + ".PI"));
  return replaced(console, " P.PI ", " " + stem + ".PI ");  // the question
}

class HostileNames : public testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_CORPUS();
    picture_ = read_bytes(fs::path(MEKTO_CORPUS_DIR) / "E004.PI");
    other_picture_ = read_bytes(fs::path(MEKTO_CORPUS_DIR) / "E004.G");
    ASSERT_FALSE(picture_.empty());
    ASSERT_FALSE(other_picture_.empty());
  }
  // box/ holds the input folder in/ (the run's working directory), the
  // output folder out/ and the view folder tmp/, and around them sentinel
  // files where a name taken as a path would lead: a GRA file there is
  // another picture, which a run would convert and write on with; a Pi file
  // there is none. The directories that such paths pass through exist too,
  // so that nothing but the program stands between a name and the sentinels.
  fs::path make_box(const std::string& name) {
    const fs::path box = top_ / name;
    for (const char* folder : {"in/a", "in/b..", "in/.mekto-view-a", "in/.mekto-view-b..", "out/a",
                               "out/b..", "tmp/.mekto-view-a", "tmp/.mekto-view-b..", "victim"})
      fs::create_directories(box / folder);
    for (const char* extension : {".GRA", ".PI"}) {
      const bool gra = extension[1] == 'G';
      write_bytes(box / "victim" / (std::string("X") + extension), gra ? other_picture_ : "victim");
      write_bytes(box / (std::string("x") + extension), gra ? other_picture_ : "sentinel x");
      write_bytes(box / (std::string(237, 'L') + extension), gra ? other_picture_ : "sentinel L");
      write_bytes(box / "in" / "a" / (std::string("b") + extension),
                  gra ? other_picture_ : "decoy b");
    }
    fs::create_symlink("../victim/X.PI", box / "linked.PI");
    return box;
  }

  e2e::ProgramResult mekto(const fs::path& box, const ModeCase& mode,
                           const std::vector<std::string>& env) {
    e2e::ProgramOptions options;
    options.cwd = (box / "in").string();
    options.stdin_data = mode.keys;
    // Every screen shown is kept in frames/, so that what was drawn can be
    // compared too.
    fs::create_directories(box / "frames");
    options.env = {"MEKTO_CONSOLE=sjis", "MEKTO_SCREEN=png:" + (box / "frames").string(), "TMP",
                   "TEMP", "MEKTO_HEAP_LIMIT"};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.args = mode.options;
    options.args.push_back(std::string("*") + mode.extension);
    // Typed with a backslash: typed paths keep their separators.
    if (mode.options.empty() || mode.options[0] == "/K") options.args.push_back("..\\out");
    return e2e::run_program(MEKTO_BIN, options);
  }

  test_support::ScratchDir scratch_{"mekto_hostile"};
  const fs::path top_ = scratch_.path();
  std::string picture_;
  std::string other_picture_;  // the same picture in a GRA file: it converts to other bytes
};

TEST_F(HostileNames, EachModeReadsTheFoundFileAndWritesOnlyItsFolders) {
  for (const ModeCase& mode : kModes) {
    // The same picture under a plain name gives the console, exit code and
    // output folder that every hostile name must give.
    const fs::path control = make_box(std::string("control_") + mode.label);
    write_bytes(control / "in" / (std::string("P") + mode.extension), picture_);
    write_bytes(control / "out" / "P.PI", "old");
    const std::vector<std::string> view_env = {"TMP=..\\tmp"};
    const e2e::ProgramResult expected = mekto(control, mode, view_env);
    ASSERT_EQ(expected.exit_code, 0) << mode.label;
    const auto expected_out = snapshot(control / "out");

    for (const NameCase& name : kNames) {
      SCOPED_TRACE(std::string(mode.label) + " " + name.label);
      const fs::path box = make_box(std::string(mode.label) + "_" + name.label);
      write_bytes(box / "in" / (name.stem + mode.extension), picture_);
      write_bytes(box / "out" / (name.stem + ".PI"), "old");
      const auto around = snapshot(box, {"in", "out", "tmp", "frames"});
      const auto input = snapshot(box / "in");

      const e2e::ProgramResult result = mekto(box, mode, view_env);
      EXPECT_EQ(result.exit_code, expected.exit_code);
      EXPECT_EQ(result.out, console_for(expected.out, name.stem));
      EXPECT_EQ(graphic_frames(box / "frames"), graphic_frames(control / "frames"));
      EXPECT_EQ(snapshot(box, {"in", "out", "tmp", "frames"}), around);
      EXPECT_EQ(snapshot(box / "in"), input);
      auto out = snapshot(box / "out");
      auto renamed = out.extract(name.stem + ".PI");
      ASSERT_FALSE(renamed.empty());
      renamed.key() = "P.PI";
      out.insert(std::move(renamed));
      EXPECT_EQ(out, expected_out);
      EXPECT_EQ(snapshot(box / "tmp"), snapshot(control / "tmp"));
    }
  }
}

// Mode G with TMP unset shows its file in the current directory: the input
// folder is then the view folder as well.
TEST_F(HostileNames, ModeGWithoutTmpViewsInTheInputFolderOnly) {
  const ModeCase mode = {"G", {"/G"}, ".GRA", "x"};
  for (const NameCase& name : kNames) {
    SCOPED_TRACE(name.label);
    const fs::path box = make_box(std::string("untmp_") + name.label);
    write_bytes(box / "in" / (name.stem + mode.extension), picture_);
    const auto around = snapshot(box, {"in", "frames"});
    const auto input = snapshot(box / "in");
    const e2e::ProgramResult result = mekto(box, mode, {});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(snapshot(box, {"in", "frames"}), around);
    EXPECT_EQ(snapshot(box / "in"), input);
  }
}

// One folder holding every hostile name at once, each mode run over it as
// root, whom no permission stops: the sentinels around the input, output
// and view folders, the tree above them included, stay as they were.
TEST_F(HostileNames, AsRootARunTouchesNothingOutsideItsFolders) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root: only a run that no permission stops shows that the names alone "
                    "keep it inside its folders";
  const fs::path box = make_box("all");
  for (const fs::path& sentinel : {box / "victim" / "X.PI", box / "x.PI"}) {
    ASSERT_EQ(::chown(sentinel.c_str(), 65534, 65534), 0);
    fs::permissions(sentinel, fs::perms::owner_read);
  }
  for (const NameCase& name : kNames)
    for (const char* extension : {".GRA", ".PI"})
      write_bytes(box / "in" / (name.stem + extension), picture_);
  // Sentinels one level further up, where a name that climbed once more
  // than the box allows would lead.
  fs::create_directories(top_ / "victim");
  write_bytes(top_ / "victim" / "X.PI", "victim above");
  write_bytes(top_ / "x.PI", "sentinel above");
  const auto outside = snapshot(top_, {"all"});
  const auto around = snapshot(box, {"in", "out", "tmp", "frames"});
  const auto input = snapshot(box / "in");
  for (const ModeCase& mode : kModes) {
    SCOPED_TRACE(mode.label);
    ModeCase every_key = mode;
    const std::string keys(2 * std::size(kNames), mode.keys[0] ? mode.keys[0] : 'x');
    every_key.keys = keys.c_str();
    const e2e::ProgramResult result = mekto(box, every_key, {"TMP=..\\tmp"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(snapshot(box, {"in", "out", "tmp", "frames"}), around);
    EXPECT_EQ(snapshot(box / "in"), input);
    EXPECT_EQ(snapshot(top_, {"all"}), outside);
  }
}

}  // namespace
