// The real program when things go wrong around it: signals during a key
// wait (on a terminal) and during a conversion, and input files that vanish
// or change between the directory search and the open.
// Every wait here is for a state the child cannot leave without us (a key
// it waits for, a pipe it cannot write to), so nothing depends on timing;
// a child that does not end within its generous time limit fails the test.

#include "fault_fixture.h"

namespace {

using namespace fault_e2e;

// ----------------------------------------------------------------- signals

struct InterruptCase {
  const char* name;
  int signal_number;
};
const InterruptCase kInterrupts[] = {
    {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}};

class InterruptTest : public FaultTest, public testing::WithParamInterface<InterruptCase> {
 protected:
  // The terminal as it was before the run: echo, line editing, signal keys.
  void expect_terminal_restored(Child* child) {
    const termios now = child->modes(), before = child->initial_modes();
    const tcflag_t local = ECHO | ICANON | ISIG | IEXTEN, input = ICRNL | IXON;
    EXPECT_EQ(now.c_lflag & local, before.c_lflag & local);
    EXPECT_EQ(now.c_iflag & input, before.c_iflag & input);
    const std::string& out = child->output();
    ASSERT_NE(out.rfind("\x1b[?25l"), std::string::npos) << "the run never hid the cursor";
    EXPECT_GT(out.rfind("\x1b[?25h"), out.rfind("\x1b[?25l")) << "cursor left hidden";
  }
};

TEST_P(InterruptTest, DuringTheQuestionOfOptionK) {
  const Bytes a = gra(3000, 1), b = gra(5000, 2);
  write_file(path("A.GRA"), a);
  write_file(path("B.GRA"), b);
  fs::create_directory(path("out"));
  write_file(path("out/B.PI"), Bytes{'o', 'l', 'd'});  // kept aside while B is asked about
  Child child(dir_,
              {.args = {"/K", "*.GRA", "out"}, .env = {"MEKTO_CONSOLE=utf8"}, .terminal = true});
  ASSERT_TRUE(child.wait_until([&] { return child.waiting_for_a_key(); }));
  child.keys("y");
  ASSERT_TRUE(child.wait_until([&] {
    return child.output().find("B.PI を変換しますか") != std::string::npos &&
           child.waiting_for_a_key();
  })) << child.output();
  ::kill(child.pid(), GetParam().signal_number);
  EXPECT_EQ(child.finish(), 130);
  expect_terminal_restored(&child);
  // The first file is kept whole; the second, asked about, is the file
  // that was there before the run; nothing staged is left.
  EXPECT_EQ(entries(path("out")), (std::vector<std::string>{"A.PI", "B.PI"}));
  EXPECT_EQ(read_file(path("out/A.PI")), pi_for(a));
  EXPECT_EQ(read_file(path("out/B.PI")), (Bytes{'o', 'l', 'd'}));
}

TEST_P(InterruptTest, DuringTheViewOfModeG) {
  write_file(path("A.GRA"), gra(3000));
  fs::create_directory(path("tmp"));
  Child child(dir_, {.args = {"/G", "A"},
                     .env = {"MEKTO_CONSOLE=utf8", "TMP=" + path("tmp").string()},
                     .terminal = true});
  ASSERT_TRUE(child.wait_until([&] { return child.waiting_for_a_key(); }));
  ASSERT_EQ(entries(path("tmp")).size(), 1u);  // the view file
  ::kill(child.pid(), GetParam().signal_number);
  EXPECT_EQ(child.finish(), 130);
  expect_terminal_restored(&child);
  EXPECT_TRUE(entries(path("tmp")).empty());
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"A.GRA", "tmp"}));
}

TEST_P(InterruptTest, DuringTheKeyWaitOfModeD) {
  pi_test::Header header;
  header.width = 64;
  header.height = 40;
  write_file(path("A.PI"), one_colour_pi(header));
  Child child(dir_, {.args = {"/D", "A"}, .env = {"MEKTO_CONSOLE=utf8"}, .terminal = true});
  ASSERT_TRUE(child.wait_until([&] { return child.waiting_for_a_key(); }));
  ::kill(child.pid(), GetParam().signal_number);
  EXPECT_EQ(child.finish(), 130);
  expect_terminal_restored(&child);
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"A.PI"});
}

// A plain conversion of many files whose console output goes into a pipe
// that holds 4096 bytes: the child stops in a write whenever the pipe is
// full. It is stopped so until a conversion is under way (its staged file
// exists), then interrupted there.
TEST_P(InterruptTest, DuringAConversion) {
  constexpr int kFiles = 400;
  const Bytes old = {'o', 'l', 'd'};
  fs::create_directory(path("out"));
  const std::vector<Bytes> inputs = write_numbered_gras(dir_, kFiles, 3, [](int) { return 20000; });
  for (int i = 0; i < kFiles; ++i) write_file(path("out") / numbered(i, 3, ".PI"), old);
  Child child(dir_, {.args = {"*.GRA", "out"}, .output = RunSetup::Output::SmallPipe});
  auto staged = [&] {
    for (const std::string& name : entries(path("out")))
      if (name[0] == '.') return true;
    return false;
  };
  bool caught = false;
  for (int round = 0; round < 50 && !caught; ++round) {
    ASSERT_TRUE(child.wait_until([&] { return child.blocked_writing(); })) << "the run ended first";
    caught = staged();
    if (!caught) child.read_some(8192);  // on to the next full pipe
  }
  ASSERT_TRUE(caught);
  ::kill(child.pid(), GetParam().signal_number);
  EXPECT_EQ(child.finish(), 130);

  // Every file is the new one, whole, or still the old one; no staged
  // file is left; the files before the interrupted one are all done.
  int converted = 0;
  std::vector<std::string> names = entries(path("out"));
  ASSERT_EQ(names.size(), size_t(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = numbered(i, 3, ".PI");
    ASSERT_EQ(names[size_t(i)], name);
    Bytes now = read_file(path("out") / name);
    if (now == pi_for(inputs[size_t(i)])) {
      EXPECT_EQ(converted, i) << "a file converted after one that was not";
      ++converted;
    } else {
      EXPECT_EQ(now, old) << name;
    }
  }
  EXPECT_GT(converted, 100);
  EXPECT_LT(converted, kFiles);
}

// Console text to a file is buffered; an interrupt still writes out the
// lines of every file that was done before it.
TEST_P(InterruptTest, LinesOfTheFinishedFilesReachALogFile) {
  constexpr int kFiles = 400;
  fs::create_directory(path("out"));
  const std::vector<Bytes> inputs = write_numbered_gras(dir_, kFiles, 3, [](int) { return 20000; });
  Child child(dir_, {.args = {"*.GRA", "out"}});
  auto done = [&] {
    int count = 0;
    for (const std::string& name : entries(path("out"))) count += name[0] != '.';
    return count;
  };
  ASSERT_TRUE(child.wait_until([&] { return done() >= 50; })) << "the run ended first";
  ::kill(child.pid(), GetParam().signal_number);
  EXPECT_EQ(child.finish(), 130);

  int converted = 0;
  while (converted < kFiles && fs::exists(path("out") / numbered(converted, 3, ".PI")) &&
         read_file(path("out") / numbered(converted, 3, ".PI")) ==
             pi_for(inputs[size_t(converted)]))
    ++converted;
  ASSERT_LT(converted, kFiles);
  const std::string& log = child.output();
  int reported = 0;
  for (size_t at = log.find(" Over!\n"); at != std::string::npos; at = log.find(" Over!\n", at + 1))
    ++reported;
  // The interrupt may fall between a file's rename and its line.
  EXPECT_GE(reported, converted - 1);
  EXPECT_LE(reported, converted);
}

// Standard output a pipe whose reader has gone (mekto ... | head): the
// write that fails ends the run as an interrupt does.
TEST_F(FaultTest, OutputPipeClosedByItsReader) {
  constexpr int kFiles = 400;
  fs::create_directory(path("out"));
  const std::vector<Bytes> inputs = write_numbered_gras(dir_, kFiles, 3, [](int) { return 20000; });
  Child child(dir_, {.args = {"*.GRA", "out"}, .output = RunSetup::Output::SmallPipe});
  child.close_output();
  EXPECT_EQ(child.finish(), 130);
  const std::vector<std::string> names = entries(path("out"));
  ASSERT_LT(names.size(), size_t(kFiles));
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(names[i], numbered(int(i), 3, ".PI")) << "a staged file left, or a file skipped";
    EXPECT_EQ(read_file(path("out") / names[i]), pi_for(inputs[i])) << names[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest, testing::ValuesIn(kInterrupts),
                         [](const testing::TestParamInfo<InterruptCase>& info) {
                           return info.param.name;
                         });

// ----------------------------------------------------------------- inputs that change

// What happens to B.GRA while the question about A waits, and what the run
// then says about B.
struct ChangeCase {
  const char* name;
  void (*change)(const fs::path& file);
  const char* message;  // UTF-8
  bool needs_unprivileged_run;
};
const ChangeCase kChanges[] = {
    {"Removed", [](const fs::path& f) { fs::remove(f); }, "ファイル B.GRA        が開けません\n",
     false},
    {"MadeUnreadable", [](const fs::path& f) { fs::permissions(f, fs::perms::none); },
     "ファイル B.GRA        が開けません\n", true},
    {"ReplacedByADirectory",
     [](const fs::path& f) {
       fs::remove(f);
       fs::create_directory(f);
     },
     "ファイル B.GRA        が開けません\n", false},
    {"ReplacedByAFifo",
     [](const fs::path& f) {
       fs::remove(f);
       ::mkfifo(f.c_str(), 0644);
     },
     "ファイル B.GRA        が開けません\n", false},
    {"Emptied", [](const fs::path& f) { std::ofstream(f, std::ios::trunc); },
     "B.GRA        : には対応していません\n", false},
};

class ChangedInputTest : public FaultTest, public testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedInputTest, BetweenTheSearchAndTheOpen) {
  const ChangeCase& c = GetParam();
  const Bytes a = gra(3000, 1), b = gra(3000, 2), d = gra(4000, 3);
  write_file(path("A.GRA"), a);
  write_file(path("B.GRA"), b);
  write_file(path("C.GRA"), d);
  fs::create_directory(path("out"));
  if (c.needs_unprivileged_run) {
    if (!prepare_unprivileged_run())
      GTEST_SKIP() << "no unprivileged user can run the program here";
  }
  if (c.needs_unprivileged_run && ::geteuid() == 0) {
    for (const char* name : {"A.GRA", "B.GRA", "C.GRA", "out"})
      ASSERT_EQ(::chown(path(name).c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(dir_.c_str(), 65534, 65534), 0);
  }
  Child child(dir_, {.args = {"/K", "*.GRA", "out"},
                     .unprivileged = c.needs_unprivileged_run,
                     .timeout_seconds = 20});
  ASSERT_TRUE(child.wait_until([&] {
    return child.output().find(question("A.PI")) != std::string::npos;
  })) << child.output();
  c.change(path("B.GRA"));
  child.keys("yy");
  EXPECT_EQ(child.finish(), 0);
  const std::string created = sjis(" : を作成しました\n");
  EXPECT_TRUE(
      in_order(child.output(), {question("A.PI"), " " + padded("A.PI") + created, sjis(c.message),
                                question("C.PI"), " " + padded("C.PI") + created}))
      << child.output();
  EXPECT_TRUE(child.output().ends_with(count_line(2)));
  EXPECT_EQ(entries(path("out")), (std::vector<std::string>{"A.PI", "C.PI"}));
  EXPECT_EQ(read_file(path("out/A.PI")), pi_for(a));
  EXPECT_EQ(read_file(path("out/C.PI")), pi_for(d));
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedInputTest, testing::ValuesIn(kChanges),
                         [](const testing::TestParamInfo<ChangeCase>& info) {
                           return info.param.name;
                         });

}  // namespace
