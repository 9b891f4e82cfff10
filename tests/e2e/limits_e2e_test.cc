// The real program at the edges of what it is given: mode G's directory
// missing or unusable, standard input closed or empty, standard handles
// closed, a run over 10,000 files, and the largest picture, comment, machine
// data and paths that the tool accepts.
// Every wait here is for a state the child cannot leave without us (a key
// it waits for, a pipe it cannot write to), so nothing depends on timing;
// a child that does not end within its generous time limit fails the test.

#include "fault_fixture.h"

namespace {

using namespace fault_e2e;

// ----------------------------------------------------------------- mode G's directory

// Mode G writes its view file into TMP: a directory that is missing, that
// may not be written, or whose disk is full gets the message, leaves
// nothing behind, and ends the run with its closing output.
struct TemporaryDirectoryCase {
  const char* name;
  void (*prepare)(const fs::path& tmp);
  RunSetup setup;
  const char* message;  // UTF-8
};
const TemporaryDirectoryCase kTemporaryDirectories[] = {
    {"Missing",
     [](const fs::path& tmp) { fs::remove(tmp); },
     {},
     "ファイル A.PI         が作成出来ません\n"},
    {"ReadOnly",
     [](const fs::path& tmp) {
       fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_exec);
     },
     {.unprivileged = true},
     "ファイル A.PI         が作成出来ません\n"},
    {"DiskFull",
     [](const fs::path&) {},
     {.file_size_limit = 16384},
     "ファイル A.PI         の書き込みに失敗しました\n"},
};

class TemporaryDirectoryTest : public FaultTest,
                               public testing::WithParamInterface<TemporaryDirectoryCase> {};

TEST_P(TemporaryDirectoryTest, ModeGReportsAndLeavesNothing) {
  const TemporaryDirectoryCase& c = GetParam();
  write_file(path("A.GRA"), gra(100000));
  fs::create_directory(path("tmp"));
  if (c.setup.unprivileged) {
    if (!prepare_unprivileged_run())
      GTEST_SKIP() << "no unprivileged user can run the program here";
  }
  if (c.setup.unprivileged && ::geteuid() == 0) {
    for (const char* name : {"A.GRA", "tmp"})
      ASSERT_EQ(::chown(path(name).c_str(), 65534, 65534), 0);
  }
  c.prepare(path("tmp"));
  RunSetup setup = c.setup;
  setup.args = {"/G", "A"};
  setup.env = {"TMP=" + path("tmp").string()};
  Child child(dir_, setup);
  EXPECT_EQ(child.finish(), 0);
  EXPECT_EQ(child.output(), "\x1b[2J\x1b[>5h\x1b[>1h" + sjis(c.message) + "\x1b[>5l\x1b[>1l");
  if (fs::exists(path("tmp"))) {
    EXPECT_TRUE(entries(path("tmp")).empty());
  }
  EXPECT_EQ(read_file(path("A.GRA")), gra(100000));
}

INSTANTIATE_TEST_SUITE_P(Faults, TemporaryDirectoryTest, testing::ValuesIn(kTemporaryDirectories),
                         [](const testing::TestParamInfo<TemporaryDirectoryCase>& info) {
                           return info.param.name;
                         });

// ----------------------------------------------------------------- standard input

// With no keys to read, every key wait gets Esc at once: mode D shows every
// file, mode G and option K end the program after the second file.
struct NoKeysCase {
  const char* name;
  RunSetup::Input input;
  std::vector<std::string> args;
};
const NoKeysCase kNoKeys[] = {
    {"ClosedModeD", RunSetup::Input::Closed, {"/D", "*"}},
    {"DevNullModeD", RunSetup::Input::DevNull, {"/D", "*"}},
    {"ClosedModeG", RunSetup::Input::Closed, {"/G", "*"}},
    {"DevNullModeG", RunSetup::Input::DevNull, {"/G", "*"}},
    {"ClosedOptionK", RunSetup::Input::Closed, {"/K", "*", "out"}},
    {"DevNullOptionK", RunSetup::Input::DevNull, {"/K", "*", "out"}},
};

class NoKeysTest : public FaultTest, public testing::WithParamInterface<NoKeysCase> {};

TEST_P(NoKeysTest, EveryKeyWaitGetsEscape) {
  const NoKeysCase& c = GetParam();
  const bool show_pi = c.args[0] == "/D";
  pi_test::Header header;
  header.width = 16;
  header.height = 8;
  for (const char* base : {"A", "B", "C"}) {
    if (show_pi) write_file(path(std::string(base) + ".PI"), one_colour_pi(header));
    else write_file(path(std::string(base) + ".GRA"), gra(3000));
  }
  fs::create_directory(path("out"));
  fs::create_directory(path("tmp"));
  Child child(dir_, {.args = c.args,
                     .env = {"TMP=" + path("tmp").string()},
                     .input = c.input,
                     .timeout_seconds = 30});
  ASSERT_EQ(child.finish(), 0) << "the run did not end by itself";
  const std::string& out = child.output();
  EXPECT_TRUE(entries(path("tmp")).empty());
  if (show_pi) {
    EXPECT_TRUE(out.ends_with("\x1b[>5l\x1b[>1l")) << "every file shown, then the closing output";
  } else if (c.args[0] == "/G") {
    EXPECT_FALSE(out.ends_with("\x1b[>5l\x1b[>1l")) << "the second key ends the program";
  } else {
    EXPECT_TRUE(in_order(out, {question("A.PI"), question("B.PI")})) << out;
    EXPECT_EQ(out.find(count_line(0).substr(3)), std::string::npos)
        << "the second Esc ends the program";
    EXPECT_EQ(entries(path("out")), (std::vector<std::string>{"A.PI", "B.PI"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, NoKeysTest, testing::ValuesIn(kNoKeys),
                         [](const testing::TestParamInfo<NoKeysCase>& info) {
                           return info.param.name;
                         });

// With all three standard handles closed, no file that the run opens may
// take their numbers: console text must never land in a Pi file.
TEST_F(FaultTest, ClosedStandardHandlesDoNotReachTheFiles) {
  constexpr int kFiles = 300;
  fs::create_directory(path("out"));
  const std::vector<Bytes> inputs = write_numbered_gras(dir_, kFiles, 3, [](int) { return 3000; });
  Child child(dir_, {.args = {"/K", "*.GRA", "out"}, .close_standard = true});
  ASSERT_EQ(child.finish(), 0);
  // Each question gets Esc: the files stay, and the second Esc ends the run.
  EXPECT_EQ(entries(path("out")), (std::vector<std::string>{"F000.PI", "F001.PI"}));
  EXPECT_EQ(read_file(path("out/F000.PI")), pi_for(inputs[0]));
  EXPECT_EQ(read_file(path("out/F001.PI")), pi_for(inputs[1]));

  Child plain(dir_, {.args = {"*.GRA", "out"}, .close_standard = true});
  ASSERT_EQ(plain.finish(), 0);
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = numbered(i, 3, ".PI");
    ASSERT_EQ(read_file(path("out") / name), pi_for(inputs[size_t(i)])) << name;
  }
  EXPECT_EQ(entries(path("out")).size(), size_t(kFiles));
}

// ----------------------------------------------------------------- many files

// Converts `count` files and returns the run's peak memory in KB.
long convert_many(const fs::path& dir, int count) {
  fs::create_directories(dir / "out");
  const std::vector<Bytes> inputs =
      write_numbered_gras(dir, count, 5, [](int i) { return 200 + size_t(i % 7) * 300; });
  Child child(dir, {.args = {"*.GRA", "out"}, .timeout_seconds = 300});
  EXPECT_EQ(child.finish(), 0);
  EXPECT_TRUE(child.output().ends_with(count_line(count)));
  std::vector<std::string> names = entries(dir / "out");
  EXPECT_EQ(names.size(), size_t(count));
  for (int i = 0; i < count && i < int(names.size()); ++i) {
    const std::string name = numbered(i, 5, ".PI");
    EXPECT_EQ(names[size_t(i)], name);
    if (read_file(dir / "out" / name) != pi_for(inputs[size_t(i)])) {
      ADD_FAILURE() << name << " differs";
      break;
    }
  }
  return child.peak_rss_kb();
}

TEST_F(FaultTest, TenThousandFilesInOneRunWithFlatMemory) {
  const long small = convert_many(path("small"), 100);
  const long large = convert_many(path("large"), 10000);
  // The directory search holds the names (some 40 bytes each); anything
  // that grew with every file converted would show far beyond this.
  EXPECT_LT(large, small + 8 * 1024) << "peak KB: 100 files " << small << ", 10000 files " << large;
}

// ----------------------------------------------------------------- limits

// The largest header a picture may have: it must end within the first
// block that the viewer reads, 28672 - 8032 = 20640 bytes.
constexpr size_t kFirstBlock = 20640;
constexpr size_t kFixedHeaderBytes =
    2 + 1 + 1 + 1 + 2 + 1 + 4 + 2 + 2 + 2 + 48;  // empty texts, no data

struct PictureLimitCase {
  const char* name;
  uint16_t width, height;
  size_t comment, machine_data;
  bool accepted;
};
const PictureLimitCase kPictureLimits[] = {
    {"WidestAndTallest", 1280, 65535, 0, 0, true},
    {"TooWide", 1281, 8, 0, 0, false},
    {"Narrowest", 3, 8, 0, 0, true},
    {"TooNarrow", 2, 8, 0, 0, false},
    {"NoLines", 64, 0, 0, 0, false},
    {"LongestComment", 64, 8, kFirstBlock - kFixedHeaderBytes, 0, true},
    {"CommentTooLong", 64, 8, kFirstBlock - kFixedHeaderBytes + 1, 0, false},
    {"LongestMachineData", 64, 8, 0, kFirstBlock - kFixedHeaderBytes, true},
    {"MachineDataTooLong", 64, 8, 0, kFirstBlock - kFixedHeaderBytes + 1, false},
};

class PictureLimitTest : public FaultTest, public testing::WithParamInterface<PictureLimitCase> {};

TEST_P(PictureLimitTest, ModeDDrawsOrRefuses) {
  const PictureLimitCase& c = GetParam();
  pi_test::Header header;
  header.width = c.width;
  header.height = c.height;
  header.comment = std::string(c.comment, 'c');
  header.machine_data_length = int(c.machine_data);
  header.extra_machine_data.assign(c.machine_data, 0);  // type 0 ends the records at once
  Bytes file = one_colour_pi(header);
  ASSERT_EQ(pi_test::header_bytes(header).size(), kFixedHeaderBytes + c.comment + c.machine_data);
  write_file(path("A.PI"), file);
  Child child(dir_, {.args = {"/D", "A"}, .input = RunSetup::Input::DevNull});
  ASSERT_EQ(child.finish(), 0);
  const std::string expected = "\x1b[2J\x1b[>5h\x1b[>1h" + std::string(c.comment, 'c') + "\x1b[2J" +
                               (c.accepted ? "" : kNotSupportedPicture) + "\x1b[>5l\x1b[>1l";
  EXPECT_EQ(child.output(), expected);
}

INSTANTIATE_TEST_SUITE_P(Limits, PictureLimitTest, testing::ValuesIn(kPictureLimits),
                         [](const testing::TestParamInfo<PictureLimitCase>& info) {
                           return info.param.name;
                         });

// Paths: the pattern (with the extension that the mode adds) holds 1023
// bytes and its directory part 768; the output directory, with the
// separator the tool adds, 753, leaving room for any file name.
struct PathLimitCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // UTF-8
};
const std::string kDirs768 = std::string(767, 'd') + "/";
const PathLimitCase kPathLimits[] = {
    {"LongestPattern", {std::string(1019, 'p')}, "ファイルが見つかりません\n"},
    {"PatternTooLong", {std::string(1020, 'p')}, "入力ファイルのパスが長すぎます\n"},
    {"LongestPatternDirectory", {kDirs768 + "*.GRA"}, "ファイルが見つかりません\n"},
    {"PatternDirectoryTooLong", {"d" + kDirs768 + "*.GRA"}, "入力ファイルのパスが長すぎます\n"},
    {"LongestOutputDirectory", {"*.GRA", std::string(752, 'o')}, "ファイルが見つかりません\n"},
    {"OutputDirectoryTooLong",
     {"*.GRA", std::string(753, 'o')},
     "出力ディレクトリのパスが長すぎます\n"},
};

class PathLimitTest : public FaultTest, public testing::WithParamInterface<PathLimitCase> {};

TEST_P(PathLimitTest, AcceptsOrRefusesWithAMessage) {
  const PathLimitCase& c = GetParam();
  Child child(dir_, {.args = c.args});
  const bool refused = std::string(c.message).find("長すぎます") != std::string::npos;
  EXPECT_EQ(child.finish(), refused ? 1 : 0);
  EXPECT_EQ(child.output(), sjis(c.message) + (refused ? "" : count_line(0)));
}

INSTANTIATE_TEST_SUITE_P(Limits, PathLimitTest, testing::ValuesIn(kPathLimits),
                         [](const testing::TestParamInfo<PathLimitCase>& info) {
                           return info.param.name;
                         });

}  // namespace