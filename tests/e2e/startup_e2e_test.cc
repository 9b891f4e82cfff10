// Which shared libraries a run loads: the window and terminal presenters'
// libraries (SDL2, chafa and all they pull in) only once a presenter starts,
// so that the usage text, conversions and pitool start as fast as a plain
// program. The dynamic loader names every library it loads (LD_DEBUG=libs).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

struct StartupRun {
  const char* what;
  const char* program;
  std::vector<std::string> args;
  std::vector<std::string> env;
  bool loads_presenters;
};

bool names_presenter_library(const std::string& loader_log) {
  for (const char* name : {"mekto-presenters", "libSDL2", "libchafa"})
    if (loader_log.find(name) != std::string::npos) return true;
  return false;
}

TEST(Startup, PresenterLibrariesLoadOnlyWhenAPresenterStarts) {
  test_support::ScratchDir scratch("mekto_startup");
  fs::copy_file(MEKTO_SOURCE_DIR "/samples/SUNSET.GRA", scratch.file("SUNSET.GRA"));
  fs::create_directory(scratch.file("out"));
  fs::create_directory(scratch.file("view"));
  // The views show the Pi file that the case before them makes.
  std::vector<StartupRun> runs = {
      {"usage text", MEKTO_BIN, {}, {}, false},
      {"plain conversion", MEKTO_BIN, {"SUNSET", "out"}, {}, false},
      {"conversion beside the view", MEKTO_BIN, {"SUNSET", "view"}, {}, false},
      {"pitool info", PITOOL_BIN, {"info", "SUNSET.GRA"}, {}, false},
      {"view with no presenter", MEKTO_BIN, {"/D", "view/SUNSET"}, {"MEKTO_SCREEN=none"}, false},
      {"view with no display or terminal",
       MEKTO_BIN,
       {"/D", "view/SUNSET"},
       {"MEKTO_SCREEN", "DISPLAY", "WAYLAND_DISPLAY"},
       false},
#ifdef MEKTO_HAVE_TERMINAL
      {"view in the terminal", MEKTO_BIN, {"/D", "view/SUNSET"}, {"MEKTO_SCREEN=terminal"}, true},
#endif
  };
  for (const StartupRun& run : runs) {
    SCOPED_TRACE(run.what);
    e2e::ProgramOptions options;
    options.args = run.args;
    options.env = run.env;
    options.env.push_back("LD_DEBUG=libs");
    options.env.push_back("MEKTO_CONSOLE=sjis");
    options.cwd = scratch.string();
    const e2e::ProgramResult result = e2e::run_program(run.program, options);
    EXPECT_NE(result.exit_code, -1);
    EXPECT_EQ(names_presenter_library(result.err), run.loads_presenters);
  }
  EXPECT_TRUE(fs::exists(scratch.file("out/SUNSET.PI")));
}

}  // namespace
