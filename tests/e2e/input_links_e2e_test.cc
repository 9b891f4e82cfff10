// Inputs behind links, for mekto and pitool: a link is followed to a file,
// but a pseudo file of the kernel (which calls itself a regular file and
// may block a read for ever) is passed over as a file that cannot be
// opened; and a new file is readable by no more users than its input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string kSample = std::string(MEKTO_SOURCE_DIR) + "/samples/SUNSET.GRA";

mode_t mode_of(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class InputLinks : public ::testing::Test {
 protected:
  // A shell command line in the test's directory under umask 022, with
  // $MEKTO and $PITOOL.
  e2e::ProgramResult shell(const std::string& command, int timeout_seconds = 20) {
    e2e::ProgramOptions options;
    options.args = {"-c", "umask 022; " + command};
    options.cwd = dir_.string();
    options.env = {"MEKTO_CONSOLE=utf8", "MEKTO_SCREEN=none", std::string("MEKTO=") + MEKTO_BIN,
                   std::string("PITOOL=") + PITOOL_BIN};
    options.timeout_seconds = timeout_seconds;
    return e2e::run_program("/bin/sh", options);
  }

  test_support::ScratchDir scratch_{"input_links"};
  const fs::path dir_ = scratch_.path();
};

// Pseudo files behind links: /proc/kmsg waits for the kernel's next line
// for ever (only root may read it); the others read as text that is no
// picture. Each is passed over as a file that cannot be opened.
TEST_F(InputLinks, PseudoFilesAreNotInputs) {
  std::vector<std::string> targets = {"/proc/version", "/proc/self/status"};
  if (fs::exists("/sys/devices/system/cpu/online"))
    targets.push_back("/sys/devices/system/cpu/online");
  if (::geteuid() == 0 && fs::exists("/proc/kmsg")) targets.push_back("/proc/kmsg");
  for (const std::string& target : targets) {
    fs::remove_all(dir_ / "in");
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "in");
    fs::create_directories(dir_ / "out");
    fs::create_symlink(target, dir_ / "in" / "K.GRA");
    e2e::ProgramResult r = shell("\"$MEKTO\" 'in/*.GRA' out; echo \"status $?\"", 10);
    EXPECT_EQ(r.out,
              "ファイル K.GRA        が開けません\n\n 0 個のファイルを変換しました\nstatus 0\n")
        << target;
    EXPECT_TRUE(fs::is_empty(dir_ / "out")) << target;
    fs::rename(dir_ / "in" / "K.GRA", dir_ / "in" / "K.PI");
    r = shell("\"$PITOOL\" topng -r in -o out; echo \"status $?\"", 10);
    EXPECT_EQ(r.err,
              "pitool: in/K.PI: not a file\n"
              "pitool: 0 written, 1 failed, 0 skipped (not Pi or GRA files)\n")
        << target;
    EXPECT_EQ(r.out, "status 1\n") << target;
    r = shell("\"$MEKTO\" /D 'in/*.PI'; echo \"status $?\"", 10);
    EXPECT_EQ(r.exit_code, 0) << target;
    EXPECT_NE(r.out.find("status 0\n"), std::string::npos) << target << ": " << r.out;
    r = shell(
        "\"$PITOOL\" info in/K.PI; \"$PITOOL\" load in/K.PI >/dev/null; \"$PITOOL\" sample sunset S.PI; "
        "\"$PITOOL\" load S.PI --vram-in in/K.PI >/dev/null; echo \"status $?\"",
        10);
    EXPECT_EQ(r.err,
              "pitool: in/K.PI: not a file\n"
              "pitool: in/K.PI: access denied\n"
              "pitool: in/K.PI: cannot read a .vram file of 262192 bytes\n")
        << target;
    EXPECT_EQ(r.out, "status 1\n") << target;
  }
}

// A new file takes the permission bits of its input as cp gives them
// (read and write, within the umask), directly or behind a link; a file
// that it replaces keeps its own.
TEST_F(InputLinks, NewFilesAreNoMoreReadableThanTheirInputs) {
  fs::create_directories(dir_ / "in");
  fs::create_directories(dir_ / "out");
  fs::create_directories(dir_ / "png");
  struct Case {
    const char* name;
    mode_t input;
    mode_t output;
  };
  const Case cases[] = {{"PRIVATE", 0600, 0600},
                        {"GROUP", 0640, 0640},
                        {"OPEN", 0666, 0644},
                        {"READONLY", 0444, 0644},
                        {"PROGRAM", 0700, 0600}};
  for (const Case& c : cases) {
    fs::copy_file(kSample, dir_ / "in" / (std::string(c.name) + ".GRA"));
    ::chmod((dir_ / "in" / (std::string(c.name) + ".GRA")).c_str(), c.input);
  }
  fs::copy_file(kSample, dir_ / "secret");
  ::chmod((dir_ / "secret").c_str(), 0600);
  fs::create_symlink("../secret", dir_ / "in" / "LINKED.GRA");
  ASSERT_EQ(shell("\"$MEKTO\" 'in/*.GRA' out").exit_code, 0);
  ASSERT_EQ(shell("\"$PITOOL\" topng out -o png").exit_code, 0);
  for (const Case& c : cases) {
    EXPECT_EQ(mode_of(dir_ / "out" / (std::string(c.name) + ".PI")), c.output) << c.name;
    EXPECT_EQ(mode_of(dir_ / "png" / (std::string(c.name) + ".png")), c.output) << c.name;
  }
  EXPECT_EQ(mode_of(dir_ / "out" / "LINKED.PI"), 0600u);
  EXPECT_EQ(mode_of(dir_ / "png" / "LINKED.png"), 0600u);
  const std::pair<std::string, std::string> commands[] = {
      {"togra out/LINKED.PI", "BACK.GRA"},
      {"frompng png/LINKED.png", "BACK.PI"},
      {"thumbnail out/LINKED.PI", "THUMB.png"},
  };
  for (const auto& [command, out] : commands) {
    ASSERT_EQ(shell("\"$PITOOL\" " + command + " " + out).exit_code, 0) << command;
    EXPECT_EQ(mode_of(dir_ / out), 0600u) << command;
  }

  // Replaced files keep their modes.
  ::chmod((dir_ / "out" / "PRIVATE.PI").c_str(), 0664);
  ::chmod((dir_ / "png" / "PRIVATE.png").c_str(), 0664);
  ASSERT_EQ(shell("\"$MEKTO\" 'in/PRIVATE.GRA' out").exit_code, 0);
  ASSERT_EQ(shell("\"$PITOOL\" topng out/PRIVATE.PI -o png").exit_code, 0);
  EXPECT_EQ(mode_of(dir_ / "out" / "PRIVATE.PI"), 0664u);
  EXPECT_EQ(mode_of(dir_ / "png" / "PRIVATE.png"), 0664u);
}

}  // namespace
