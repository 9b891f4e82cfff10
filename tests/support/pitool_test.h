// What pitool's end-to-end tests share: a scratch directory of each test's
// own, pitool run in it, and files written and read there. For test
// programs built with PITOOL_BIN.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "present/png.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/test_name.h"

namespace test_support {

class PitoolTest : public ::testing::Test {
 protected:
  // `suite` starts the scratch directory's name.
  explicit PitoolTest(const std::string& suite) : scratch_(suite + "_" + running_test_name()) {}

  std::string path(const std::string& name) const { return scratch_.file(name); }
  // Writes `bytes` to `name`, its folders made; the file's path.
  std::string write(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    return write(name, std::string(bytes.begin(), bytes.end()));
  }
  std::string read(const std::string& name) const { return e2e::read_whole_file(path(name)); }

  // pitool in the test's directory with MEKTO_CONSOLE=`console`, `input` on
  // its standard input.
  e2e::ProgramResult run_pitool(std::vector<std::string> args, const std::string& console,
                                const std::string& input = "") {
    e2e::ProgramOptions options;
    options.args = std::move(args);
    options.cwd = dir_.string();
    options.env = {"MEKTO_CONSOLE=" + console};
    options.stdin_data = input;
    return e2e::run_program(PITOOL_BIN, options);
  }
  // pitool as most tests run it: MEKTO_CONSOLE=utf8.
  e2e::ProgramResult pitool(std::vector<std::string> args, const std::string& input = "") {
    return run_pitool(std::move(args), "utf8", input);
  }

  // A shell command line in the test's directory, pitool as $PITOOL.
  e2e::ProgramResult shell(const std::string& command) {
    e2e::ProgramOptions options;
    options.args = {"-c", command};
    options.cwd = dir_.string();
    options.env = {"MEKTO_CONSOLE=utf8", std::string("PITOOL=") + PITOOL_BIN};
    return e2e::run_program("/bin/sh", options);
  }

  png::Image read_png(const std::string& name) {
    png::Image image;
    std::string error;
    EXPECT_TRUE(png::read(path(name).c_str(), &image, &error)) << name << ": " << error;
    return image;
  }

  ScratchDir scratch_;
  const std::filesystem::path dir_ = scratch_.path();
};

}  // namespace test_support
