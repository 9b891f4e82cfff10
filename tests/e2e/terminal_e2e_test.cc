// The terminal presenter inside tmux: the picture drawn with block
// characters at the top of the pane, the program's text in the rows below,
// and the terminal as it was once the run ends, however it ends. Skipped
// when tmux is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/corpus.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/test_name.h"

namespace fs = std::filesystem;

namespace {

constexpr int kColumns = 100;
constexpr int kRows = 40;

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::have_tool("tmux")) GTEST_SKIP() << "tmux is not installed";
    if (e2e::presenter_probe_message("terminal").find("has no terminal presenter") !=
        std::string::npos)
      GTEST_SKIP() << "mekto was built without the terminal presenter";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    socket_ = "mekto_terminal_" + std::to_string(::getpid()) + "_" + info->name();
  }
  void TearDown() override {
    if (!socket_.empty()) tmux("kill-server");
    if (HasFailure()) scratch_.keep();
  }

  std::string tmux(const std::string& arguments) {
    return e2e::run_command("tmux -L " + socket_ + " " + arguments + " 2>/dev/null").second;
  }

  // Runs the program in a pane of its own; when it ends the shell records
  // its exit code and the terminal settings, then waits.
  void start(const std::string& arguments, const std::string& settings = "",
             const std::string& program = MEKTO_BIN) {
    const std::string script = "cd '" + work_.string() +
                               "' && env MEKTO_SCREEN=terminal MEKTO_CONSOLE=utf8 " + settings +
                               " '" + program + "' " + arguments +
                               "; echo \"exit=$?\" > status.txt; stty -a > stty.txt; "
                               "echo finished; sleep 600";
    tmux("-u -f /dev/null new-session -d -s run -x " + std::to_string(kColumns) + " -y " +
         std::to_string(kRows) + " \"env LANG=C.UTF-8 TERM=tmux-256color sh -c " + quote(script) +
         "\"");
  }
  static std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += "'";
    // The whole goes inside double quotes for tmux's own command line.
    std::string escaped;
    for (char c : out) {
      if (c == '"' || c == '\\' || c == '$') escaped += '\\';
      escaped += c;
    }
    return escaped;
  }

  std::string pane() { return tmux("capture-pane -p -t run"); }
  std::string pane_state() {
    std::string state = tmux(
        "display -p -t run '#{cursor_flag} #{scroll_region_upper} #{scroll_region_lower} "
        "#{origin_flag}'");
    while (!state.empty() && state.back() == '\n') state.pop_back();
    return state;
  }

  // Waits until the pane holds `text`.
  bool wait_for(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (pane().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Rows of the pane that show part of the picture: block characters.
  int picture_rows() {
    std::string text = pane();
    int rows = 0;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      // U+2580 to U+259F: E2 96 80 to E2 96 9F.
      const std::string line = text.substr(start, end - start);
      if (line.find("\xe2\x96") != std::string::npos) ++rows;
      start = end + 1;
    }
    return rows;
  }

  // Waits until at least `rows` rows of the pane show the picture.
  int wait_for_picture(int rows) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int shown = picture_rows();
    while (shown < rows && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      shown = picture_rows();
    }
    return shown;
  }

  void expect_restored(const std::string& exit_status) {
    ASSERT_TRUE(wait_for("finished")) << pane();
    EXPECT_EQ(e2e::read_whole_file((work_ / "status.txt").string()), exit_status + "\n");
    const std::string stty = e2e::read_whole_file((work_ / "stty.txt").string());
    EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
    // Cursor shown, the whole pane scrolling, origin mode off.
    EXPECT_EQ(pane_state(), "1 0 " + std::to_string(kRows - 1) + " 0");
  }

  test_support::ScratchDir scratch_{"terminal_e2e_" + test_support::running_test_name()};
  const fs::path work_ = scratch_.path();
  std::string socket_;
};

TEST_F(TerminalTest, ModeDDrawsThePictureAndRestoresTheTerminal) {
  SKIP_WITHOUT_CORPUS();
  fs::copy_file(fs::path(MEKTO_CORPUS_DIR) / "E004.PI", work_ / "E004.PI");
  start("/D E004.PI");
  // The 480 x 288 picture in the top left of a 640 x 400 screen.
  EXPECT_GE(wait_for_picture(15), 15) << pane();
  // While the key is awaited: the cursor hidden, text below the picture.
  const std::string waiting = pane_state();
  EXPECT_EQ(waiting.substr(0, 2), "0 ") << waiting;
  EXPECT_NE(waiting.find(" " + std::to_string(kRows - 1) + " 1"), std::string::npos) << waiting;

  tmux("send-keys -t run x");
  expect_restored("exit=0");
  EXPECT_GE(picture_rows(), 15) << "the picture stays in the terminal";
}

TEST_F(TerminalTest, ConfirmationQuestionBelowThePictureWithoutTheComment) {
  SKIP_WITHOUT_CORPUS();
  const std::string pi = e2e::read_whole_file((fs::path(MEKTO_CORPUS_DIR) / "E004.PI").string());
  {
    std::FILE* file = std::fopen((work_ / "A.GRA").c_str(), "wb");
    ASSERT_TRUE(file);
    const std::string gra = "GRA of E004 " + pi.substr(2);
    std::fwrite(gra.data(), 1, gra.size(), file);
    std::fclose(file);
  }
  fs::create_directories(work_ / "out");
  start("/K A.GRA out");
  ASSERT_TRUE(wait_for("A.PI を変換しますか ［Ｙ／Ｎ］")) << pane();
  // The picture comes at the key wait, after the question.
  EXPECT_GE(wait_for_picture(15), 15) << pane();
  EXPECT_EQ(pane().find("MEKTO USER"), std::string::npos) << "the comment stays unseen";

  tmux("send-keys -t run y");
  ASSERT_TRUE(wait_for("A.PI         : を作成しました")) << pane();
  expect_restored("exit=0");
  EXPECT_TRUE(fs::exists(work_ / "out" / "A.PI"));
}

TEST_F(TerminalTest, InterruptRestoresTheTerminal) {
  SKIP_WITHOUT_CORPUS();
  fs::copy_file(fs::path(MEKTO_CORPUS_DIR) / "E004.PI", work_ / "E004.PI");
  start("/D E004.PI");
  ASSERT_GE(wait_for_picture(15), 15) << pane();
  // The program is the only child of the pane's shell.
  std::string shell = tmux("display -p -t run '#{pane_pid}'");
  while (!shell.empty() && shell.back() == '\n') shell.pop_back();
  auto [code, out] = e2e::run_command("pgrep -P " + shell);
  ASSERT_EQ(code, 0) << "no program under the pane's shell " << shell;
  e2e::run_command("kill -TERM " + out.substr(0, out.find('\n')));
  expect_restored("exit=130");
}

// MEKTO_TERMINAL_SIZE stands for the size the terminal reports: the picture
// takes 16 of 20 rows (the text the 4 below) and at most 60 columns, drawn
// with block characters as MEKTO_TERMINAL=symbols asks.
TEST_F(TerminalTest, SizeAndMethodFromTheEnvironment) {
  SKIP_WITHOUT_CORPUS();
  fs::copy_file(fs::path(MEKTO_CORPUS_DIR) / "E004.PI", work_ / "E004.PI");
  start("/D E004.PI", "MEKTO_TERMINAL=symbols MEKTO_TERMINAL_SIZE=60x20");
  ASSERT_GE(wait_for_picture(5), 5) << pane();
  EXPECT_LE(picture_rows(), 16) << pane();
  EXPECT_EQ(pane_state(), "0 16 19 1");
  const std::string text = pane();
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    size_t columns = 0;
    for (unsigned char c : line) columns += (c & 0xC0) != 0x80;
    EXPECT_LE(columns, 60u) << line;
    start = end + 1;
  }
  tmux("send-keys -t run x");
  ASSERT_TRUE(wait_for("finished")) << pane();
  EXPECT_EQ(e2e::read_whole_file((work_ / "status.txt").string()), "exit=0\n");
}

TEST_F(TerminalTest, SettingsThatMeanNothingAreRefused) {
  SKIP_WITHOUT_CORPUS();
  fs::copy_file(fs::path(MEKTO_CORPUS_DIR) / "E004.PI", work_ / "E004.PI");
  for (const char* setting : {"MEKTO_TERMINAL=ascii", "MEKTO_TERMINAL_SIZE=80",
                              "MEKTO_TERMINAL_SIZE=0x24", "MEKTO_TERMINAL_SIZE=80x24x"}) {
    e2e::ProgramOptions options;
    options.args = {"/D", "E004.PI"};
    options.cwd = work_.string();
    options.env = {"MEKTO_SCREEN=terminal", setting};
    const e2e::ProgramResult run = e2e::run_program(MEKTO_BIN, options);
    EXPECT_EQ(run.exit_code, 2) << setting;
    EXPECT_NE(run.err.find(setting), std::string::npos) << run.err;
  }
}

}  // namespace

// Usage and plain conversions show no picture: their text scrolls through the
// whole terminal as usual.
TEST_F(TerminalTest, UsageTextUsesTheWholeTerminal) {
  start("");
  ASSERT_TRUE(wait_for("finished")) << pane();
  const std::string text = pane();
  EXPECT_EQ(text.rfind("MEKTO Ver3.00", 0), 0u) << text;
  EXPECT_EQ(picture_rows(), 0);
  expect_restored("exit=1");
}

namespace {

// pitool view's screen view in the terminal with the keys a terminal sends: at each step
// the picture rows (colours included) are those that mekto /D draws of the
// same picture, the title line below names it, and q ends with the
// terminal as it was.
TEST_F(TerminalTest, ViewerKeysDrawWhatMektoDraws) {
  const char* samples[] = {"sunset", "shapes", "document", "skyline", "emblem"};
  fs::create_directories(work_ / "pics");
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(e2e::run_command("cd '" + work_.string() + "' && '" + PITOOL_BIN + "' sample " +
                               samples[i] + " pics/" + std::to_string(i + 1) + ".PI")
                  .first,
              0);
  constexpr int kPictureRows = kRows - 4;
  auto picture_part = [&]() {
    const std::string text = tmux("capture-pane -e -p -t run");
    size_t end = 0;
    for (int row = 0; row < kPictureRows && end != std::string::npos; ++row)
      end = text.find('\n', end + (row > 0));
    return text.substr(0, end);
  };
  std::string reference[7];  // 6: picture 1 at /T90
  for (int i = 1; i <= 6; ++i) {
    start(i == 6 ? "/D /T90 pics/1.PI" : "/D pics/" + std::to_string(i) + ".PI");
    ASSERT_GE(wait_for_picture(10), 10) << pane();
    reference[i] = picture_part();
    tmux("send-keys -t run x");
    ASSERT_TRUE(wait_for("finished")) << pane();
    tmux("kill-session -t run");
  }
  EXPECT_NE(reference[1], reference[2]);

  start("view --screen pics", "", PITOOL_BIN);
  const std::string dash = " \xE2\x80\x94 ";
  struct Step {
    const char* keys;
    int picture;
  };
  for (const Step step : {Step{"", 1}, Step{"Space", 2}, Step{"Right", 3}, Step{"Left", 2},
                          Step{"End", 5}, Step{"BSpace", 4}, Step{"NPage", 5}, Step{"PPage", 4},
                          Step{"Home", 1}, Step{"n", 2}, Step{"p", 1}, Step{"]", 6}}) {
    if (*step.keys) tmux(std::string("send-keys -t run ") + step.keys);
    const int picture = step.picture == 6 ? 1 : step.picture;
    const std::string title = std::to_string(picture) + ".PI" + dash + std::to_string(picture) +
                              " of 5" + dash +
                              (step.picture == 6 ? "640\xC3\x97"
                                                   "400, 16 colours, tone 90 %"
                                                 : "");
    EXPECT_TRUE(wait_for(title)) << step.keys << ": " << pane();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string shown = picture_part();
    while (shown != reference[step.picture] && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      shown = picture_part();
    }
    EXPECT_EQ(shown, reference[step.picture]) << "after " << step.keys;
  }
  tmux("send-keys -t run q");
  expect_restored("exit=0");
}

}  // namespace

namespace {

// MEKTO_TERMINAL=sixel or kitty draws with that method even where the
// terminal database knows nothing of it for TERM (xterm -ti vt340 draws
// sixels under TERM=xterm): the picture's sequence is in the output.
TEST_F(TerminalTest, ForcedMethodIsUsedWhateverTheDatabaseSays) {
  SKIP_WITHOUT_CORPUS();
  if (!e2e::have_tool("script")) GTEST_SKIP() << "script (util-linux) is not installed";
  fs::copy_file(fs::path(MEKTO_CORPUS_DIR) / "E004.PI", work_ / "E004.PI");
  struct Case {
    const char* method;
    const char* sequence;
  };
  for (const Case c : {Case{"sixel", "\x1bP0;1;0q"}, Case{"kitty", "\x1b_Ga=T"}}) {
    const std::string typescript = (work_ / (std::string(c.method) + ".out")).string();
    const std::string command =
        "cd '" + work_.string() +
        "' && env TERM=xterm MEKTO_SCREEN=terminal MEKTO_TERMINAL=" + c.method +
        " MEKTO_TERMINAL_SIZE=80x24 '" + MEKTO_BIN + "' /D E004.PI";
    auto [code, out] = e2e::run_command("script -qec \"" + command + "\" '" + typescript +
                                        "' </dev/null >/dev/null 2>&1");
    EXPECT_EQ(code, 0) << c.method << ": " << out;
    EXPECT_NE(e2e::read_whole_file(typescript).find(c.sequence), std::string::npos) << c.method;
  }
}

}  // namespace

namespace {

// The viewer's lines in the terminal: i and ? give one item a row over
// the top of the picture, and the key list leaves out what a terminal
// cannot do; a new size of the terminal is drawn anew at once.
TEST_F(TerminalTest, ViewerLinesOneItemARowAndAResizeRedrawn) {
  fs::create_directories(work_ / "pics");
  for (const char* name : {"1", "2"})
    ASSERT_EQ(e2e::run_command("cd '" + work_.string() + "' && '" + PITOOL_BIN +
                               "' sample sunset pics/" + name + ".PI")
                  .first,
              0);
  start("view pics", "", PITOOL_BIN);
  ASSERT_TRUE(wait_for("1.PI \xE2\x80\x94 1 of 2")) << pane();
  auto rows = [&]() {
    std::vector<std::string> out;
    const std::string text = pane();
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  };
  // Each item at the start of a row of its own, in order from the top.
  auto expect_rows = [&](const std::vector<std::string>& items, const char* key) {
    std::vector<std::string> shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool all = false;
    while (!all && std::chrono::steady_clock::now() < deadline) {
      shown = rows();
      all = shown.size() >= items.size();
      for (size_t i = 0; all && i < items.size(); ++i) all = shown[i].rfind(" " + items[i], 0) == 0;
      if (!all) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(all) << key << ": " << pane();
    return shown;
  };
  tmux("send-keys -t run i");
  expect_rows({"1.PI", "640 x 400, 4 planes", "2797 bytes, palette in the file"}, "i");
  tmux("send-keys -t run ?");
  const std::vector<std::string> keys =
      expect_rows({"next  Space Right n", "first Home  last End", "tone  [ up  ] down",
                   "h     slideshow pause", "Tab   the picture alone", "?     these keys"},
                  "?");
  for (const std::string& row : keys) {
    EXPECT_EQ(row.find("thumbnails"), std::string::npos) << "no grid in a terminal";
    EXPECT_EQ(row.find("full screen"), std::string::npos);
    EXPECT_EQ(row.find("zoom"), std::string::npos);
  }
  tmux("send-keys -t run ?");
  // Smaller: the picture drawn again within 60 columns and 20 rows.
  tmux("resize-window -t run -x 60 -y 24");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool fits = false;
  while (!fits && std::chrono::steady_clock::now() < deadline) {
    const std::vector<std::string> shown = rows();
    int picture = 0;
    bool narrow = shown.size() <= 24;
    for (const std::string& row : shown) {
      size_t columns = 0;
      for (unsigned char c : row) columns += (c & 0xC0) != 0x80;
      narrow = narrow && columns <= 60;
      picture += row.find("\xe2\x96") != std::string::npos;
    }
    fits = narrow && picture >= 5 && picture <= 20;
    if (!fits) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(fits) << pane();
  tmux("send-keys -t run q");
  ASSERT_TRUE(wait_for("finished")) << pane();
  EXPECT_EQ(e2e::read_whole_file((work_ / "status.txt").string()), "exit=0\n");
}

// A terminal that answers the device-attributes query with attribute 4
// gets sixels; one that does not, blocks; MEKTO_TERMINAL wins over the
// answer. The answer is never taken for keys: q still ends the viewer.
TEST_F(TerminalTest, SixelChosenWhenTheTerminalAnswersThatItHasIt) {
  if (!e2e::have_tool("script")) GTEST_SKIP() << "script (util-linux) is not installed";
  ASSERT_EQ(
      e2e::run_command("cd '" + work_.string() + "' && '" + PITOOL_BIN + "' sample sunset 1.PI")
          .first,
      0);
  struct Case {
    const char* answer;
    const char* setting;
    bool sixel;
  };
  int run = 0;
  for (const Case c : {Case{"\\033[?62;4;22c", "", true}, Case{"\\033[?1;2c", "", false},
                       Case{"\\033[?62;4;22c", "MEKTO_TERMINAL=symbols", false}}) {
    const std::string typescript = (work_ / ("run" + std::to_string(++run) + ".out")).string();
    const std::string command = "cd '" + work_.string() +
                                "' && env TERM=xterm MEKTO_SCREEN=terminal " + c.setting +
                                " MEKTO_TERMINAL_SIZE=80x24 '" + PITOOL_BIN + "' view 1.PI";
    // The answer waits in the terminal's input before the query is made.
    auto [code, out] = e2e::run_command("{ printf '" + std::string(c.answer) +
                                        "'; sleep 1; printf q; } | script -qec \"" + command +
                                        "\" '" + typescript + "' >/dev/null 2>&1");
    EXPECT_EQ(code, 0) << c.answer << " " << c.setting << ": " << out;
    EXPECT_EQ(e2e::read_whole_file(typescript).find("\x1bP0;1;0q") != std::string::npos, c.sixel)
        << c.answer << " " << c.setting;
  }
}

}  // namespace
