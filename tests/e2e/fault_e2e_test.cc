// The real program when things go wrong around it: signals during a key
// wait (on a terminal) and during a conversion, input files that vanish or
// change between the directory search and the open, standard input closed
// or empty, standard handles closed, a run over 10,000 files, and the
// largest picture, comment, machine data and paths that the tool accepts.
// Every wait here is for a state the child cannot leave without us (a key
// it waits for, a pipe it cannot write to), so nothing depends on timing;
// a child that does not end within its generous time limit fails the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/file_bytes.h"
#include "support/gra_files.h"
#include "support/pi_test_writer.h"
#include "support/scratch_dir.h"
#include "support/test_sjis.h"

extern char** environ;

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// ----------------------------------------------------------------- files

// A GRA file of `size` bytes whose first 0x1A lies at offset 5, followed by
// a dummy comment, its zero and four field bytes.
Bytes gra(size_t size, uint8_t seed = 0) {
  Bytes bytes(size);
  for (size_t k = 0; k < size; ++k) bytes[k] = uint8_t(0x80 + (k * 13 + seed) % 0x70);
  const uint8_t head[] = {0x1A, 'x', 'y', 0x00, 0xEE, 0xEE, 0xEE, 0xEE};
  std::copy(head, head + sizeof head, bytes.begin() + 5);
  return bytes;
}

// What the converter makes of gra(): its lead, the input from the 0x1A on,
// and mode, aspect ratio and plane count set behind the dummy comment.
Bytes pi_for(const Bytes& input) { return test_support::pi_for(input, 5); }

using test_support::entries;
using test_support::read_file;
using test_support::write_file;

// "F" and `index` in `digits` digits, then the extension: F007.GRA.
std::string numbered(int index, int digits, const char* extension) {
  char name[32];
  std::snprintf(name, sizeof name, "F%0*d%s", digits, index, extension);
  return name;
}

// Writes `count` numbered GRA files of size(index) bytes into `dir` and
// returns what they hold.
std::vector<Bytes> write_numbered_gras(const fs::path& dir, int count, int digits,
                                       const std::function<size_t(int)>& size) {
  std::vector<Bytes> inputs;
  for (int i = 0; i < count; ++i) {
    inputs.push_back(gra(size(i), uint8_t(i)));
    write_file(dir / numbered(i, digits, ".GRA"), inputs.back());
  }
  return inputs;
}

std::string padded(const std::string& name) { return name + std::string(12 - name.size(), ' '); }
std::string count_line(int count) {
  return sjis("\n " + std::to_string(count) + " 個のファイルを変換しました\n");
}
std::string question(const std::string& name) {
  return sjis("\x1b[2J " + name + " を変換しますか ［Ｙ／Ｎ］\n\x1b[>5h");
}
// Every piece occurs in `text`, one after another, each once.
testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& pieces) {
  size_t at = 0;
  for (size_t k = 0; k < pieces.size(); ++k) {
    size_t found = text.find(pieces[k], at);
    if (found == std::string::npos) return testing::AssertionFailure() << "piece " << k << " missing";
    if (text.find(pieces[k], found + 1) != std::string::npos)
      return testing::AssertionFailure() << "piece " << k << " repeated";
    at = found + pieces[k].size();
  }
  return testing::AssertionSuccess();
}
const std::string kNotSupportedPicture = sjis("サポートしていないファイルです\n");

// A one-colour Pi picture: the first pair by colour codes, then one copy
// from the line above that runs past the last line.
Bytes one_colour_pi(pi_test::Header header) {
  pi_test::BitWriter bits;
  bits.put("10 10");
  bits.position(1);
  const uint32_t groups = (uint32_t(header.height) + 3) / 4;
  bits.length(groups * 4 * ((header.width + 1) / 2));
  for (int i = 0; i < 8; ++i) bits.put(0, 8);
  return pi_test::pi_file(header, bits.bytes());
}

// ----------------------------------------------------------------- child

struct RunSetup {
  std::vector<std::string> args = {};
  std::vector<std::string> env = {};  // name=value on top of the defaults
  enum class Input { Keys, Closed, DevNull } input = Input::Keys;
  enum class Output { File, SmallPipe } output = Output::File;
  bool terminal = false;        // standard input and output on a pty
  bool close_standard = false;  // 0, 1 and 2 all closed
  bool unprivileged = false;    // run as nobody (when we are root)
  long file_size_limit = 0;     // bytes a file may reach (0: no limit); SIGXFSZ ignored
  int timeout_seconds = 60;
};

// The mekto program as a child process that a test drives.
class Child {
 public:
  Child(const fs::path& cwd, const RunSetup& setup) : setup_(setup) {
    std::vector<std::string> environment;
    const std::vector<std::string> removed = {"TMP=", "TEMP=", "MEKTO_HEAP_LIMIT=", "MEKTO_SCREEN=",
                                              "MEKTO_CONSOLE="};
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      bool drop = std::any_of(removed.begin(), removed.end(),
                              [&](const std::string& name) { return entry.starts_with(name); });
      if (!drop) environment.push_back(entry);
    }
    environment.push_back("MEKTO_SCREEN=none");
    bool console_given = std::any_of(setup.env.begin(), setup.env.end(),
                                     [](const std::string& e) { return e.starts_with("MEKTO_CONSOLE="); });
    if (!console_given) environment.push_back("MEKTO_CONSOLE=sjis");
    environment.insert(environment.end(), setup.env.begin(), setup.env.end());
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = MEKTO_BIN;
    std::vector<char*> argv{program.data()};
    std::vector<std::string> args = setup.args;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    out_path_ = cwd.string() + "/../" + cwd.filename().string() + ".out";
    int keys[2] = {-1, -1}, pipe_out[2] = {-1, -1};
    if (setup.terminal) {
      if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
      ::tcgetattr(slave_, &initial_modes_);
    } else {
      if (setup.input == RunSetup::Input::Keys && ::pipe2(keys, O_CLOEXEC) != 0) return;
      if (setup.output == RunSetup::Output::SmallPipe) {
        if (::pipe2(pipe_out, O_CLOEXEC) != 0) return;
        ::fcntl(pipe_out[1], F_SETPIPE_SZ, 4096);
      }
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      if (setup.terminal) {
        ::setsid();
        ::ioctl(slave_, TIOCSCTTY, 0);
        ::dup2(slave_, 0);
        ::dup2(slave_, 1);
      } else {
        int in = -1;
        if (setup.input == RunSetup::Input::Keys) in = keys[0];
        if (setup.input == RunSetup::Input::DevNull) in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) ::dup2(in, 0); else ::close(0);
        int out = setup.output == RunSetup::Output::SmallPipe
                      ? pipe_out[1]
                      : ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(out, 1);
      }
      int err = ::open("/dev/null", O_WRONLY);
      ::dup2(err, 2);
      if (setup.close_standard) {
        ::close(0);
        ::close(1);
        ::close(2);
      }
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      if (setup.file_size_limit > 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {rlim_t(setup.file_size_limit), rlim_t(setup.file_size_limit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
      }
      if (setup.unprivileged && ::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (setup.terminal) {
      ::fcntl(master_, F_SETFL, O_NONBLOCK);
    } else {
      if (keys[0] >= 0) ::close(keys[0]);
      keys_ = keys[1];
      if (pipe_out[1] >= 0) ::close(pipe_out[1]);
      pipe_ = pipe_out[0];
      if (pipe_ >= 0) ::fcntl(pipe_, F_SETFL, O_NONBLOCK);
    }
    start_ = std::chrono::steady_clock::now();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, slave_, keys_, pipe_})
      if (fd >= 0) ::close(fd);
    ::unlink(out_path_.c_str());
  }

  pid_t pid() const { return pid_; }

  // What the child has written so far.
  const std::string& output() {
    if (setup_.output == RunSetup::Output::SmallPipe && pipe_ < 0) return out_;
    if (setup_.terminal || pipe_ >= 0) {
      drain(master_ >= 0 ? master_ : pipe_, master_ >= 0 ? SIZE_MAX : 0);
    } else {
      std::ifstream in(out_path_, std::ios::binary);
      out_.assign(std::istreambuf_iterator<char>(in), {});
    }
    return out_;
  }
  // Closes the reading end of a pipe output, as a pager that quits does.
  void close_output() {
    ::close(pipe_);
    pipe_ = -1;
  }
  // Reads at most `limit` bytes from a pipe output (the child may then
  // write that much more).
  void read_some(size_t limit) { drain(pipe_, limit); }

  void keys(const std::string& keys) {
    int fd = setup_.terminal ? master_ : keys_;
    ASSERT_EQ(::write(fd, keys.data(), keys.size()), ssize_t(keys.size()));
  }

  // The pty's modes as the child has set them.
  termios modes() const {
    termios now{};
    ::tcgetattr(slave_, &now);
    return now;
  }
  const termios& initial_modes() const { return initial_modes_; }
  // On a terminal, a key wait turns the signal keys off.
  bool waiting_for_a_key() const { return (modes().c_lflag & ISIG) == 0; }

  // True when the child sleeps in a write to a full pipe. Where the kernel
  // does not tell where a process sleeps, any sleep counts: in a plain
  // conversion only a full pipe makes the program sleep.
  bool blocked_writing() const {
    const std::string proc = "/proc/" + std::to_string(pid_);
    std::string wchan, stat;
    std::ifstream(proc + "/wchan") >> wchan;
    if (wchan.find("pipe_write") != std::string::npos) return true;  // anon_pipe_write on newer kernels
    if (!wchan.empty() && wchan != "0") return false;
    std::getline(std::ifstream(proc + "/stat"), stat);
    const size_t end_of_name = stat.rfind(')');
    return end_of_name != std::string::npos && stat.compare(end_of_name, 4, ") S ") == 0;
  }

  // Waits until `ready` holds, while the child runs and within its time.
  bool wait_until(const std::function<bool()>& ready) {
    while (std::chrono::steady_clock::now() < deadline()) {
      if (ready()) return true;
      if (ended()) return ready();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // The exit code (128 + signal when a signal ended it); -1 when the child
  // had to be killed at its time limit.
  int finish() {
    while (sample_peak(), !ended()) {
      if (std::chrono::steady_clock::now() > deadline()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        done_ = true;
        return -1;
      }
      output();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    output();
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    return 128 + WTERMSIG(status_);
  }
  // Peak memory of the program, in KB, as last seen while it ran. (The
  // child's rusage, and its high-water mark before the exec, would count
  // the test process that it was forked from.)
  long peak_rss_kb() const { return peak_kb_; }

 private:
  std::chrono::steady_clock::time_point deadline() const {
    return start_ + std::chrono::seconds(setup_.timeout_seconds);
  }
  bool ended() {
    if (done_) return true;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) done_ = true;
    return done_;
  }
  void sample_peak() {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("VmHWM:")) peak_kb_ = std::atol(line.c_str() + 6);  // grows until the end
  }
  void drain(int fd, size_t limit) {
    char buffer[4096];
    while (limit > 0) {
      ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit));
      if (n <= 0) break;
      out_.append(buffer, size_t(n));
      limit -= size_t(n);
    }
  }

  RunSetup setup_;
  pid_t pid_ = -1;
  int master_ = -1, slave_ = -1, keys_ = -1, pipe_ = -1;
  termios initial_modes_{};
  std::string out_path_;
  std::string out_;
  bool done_ = false;
  int status_ = 0;
  long peak_kb_ = 0;
  std::chrono::steady_clock::time_point start_;
};

class FaultTest : public testing::Test {
 protected:
  void SetUp() override { fs::create_directory(dir_); }
  fs::path path(const std::string& name) const { return dir_ / name; }
  // The child's files must be reachable for nobody too.
  // Root may read and write anything, so permission faults need a run as
  // nobody: the test's directories are opened to everyone, and false when
  // nobody still cannot reach them or run the program.
  bool prepare_unprivileged_run() {
    if (::geteuid() != 0) return true;
    for (const fs::path& p : {root_, dir_}) fs::permissions(p, fs::perms::all);
    pid_t pid = ::fork();
    if (pid == 0) {
      bool ok = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                ::access(dir_.c_str(), R_OK | W_OK | X_OK) == 0 && ::access(MEKTO_BIN, X_OK) == 0;
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  test_support::ScratchDir scratch_{"mekto_fault"};
  const fs::path root_ = scratch_.path();
  const fs::path dir_ = root_ / "work";
};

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
  Child child(dir_, {.args = {"/K", "*.GRA", "out"}, .env = {"MEKTO_CONSOLE=utf8"}, .terminal = true});
  ASSERT_TRUE(child.wait_until([&] { return child.waiting_for_a_key(); }));
  child.keys("y");
  ASSERT_TRUE(child.wait_until([&] {
    return child.output().find("B.PI を変換しますか") != std::string::npos && child.waiting_for_a_key();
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
         read_file(path("out") / numbered(converted, 3, ".PI")) == pi_for(inputs[size_t(converted)]))
    ++converted;
  ASSERT_LT(converted, kFiles);
  const std::string& log = child.output();
  int reported = 0;
  for (size_t at = log.find(" Over!\n"); at != std::string::npos; at = log.find(" Over!\n", at + 1)) ++reported;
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
                         [](const testing::TestParamInfo<InterruptCase>& info) { return info.param.name; });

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
    {"Removed", [](const fs::path& f) { fs::remove(f); }, "ファイル B.GRA        が開けません\n", false},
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
    if (!prepare_unprivileged_run()) GTEST_SKIP() << "no unprivileged user can run the program here";
  }
  if (c.needs_unprivileged_run && ::geteuid() == 0) {
    for (const char* name : {"A.GRA", "B.GRA", "C.GRA", "out"})
      ASSERT_EQ(::chown(path(name).c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(dir_.c_str(), 65534, 65534), 0);
  }
  Child child(dir_, {.args = {"/K", "*.GRA", "out"}, .unprivileged = c.needs_unprivileged_run,
                     .timeout_seconds = 20});
  ASSERT_TRUE(child.wait_until([&] { return child.output().find(question("A.PI")) != std::string::npos; }))
      << child.output();
  c.change(path("B.GRA"));
  child.keys("yy");
  EXPECT_EQ(child.finish(), 0);
  const std::string created = sjis(" : を作成しました\n");
  EXPECT_TRUE(in_order(child.output(), {question("A.PI"), " " + padded("A.PI") + created, sjis(c.message),
                                        question("C.PI"), " " + padded("C.PI") + created}))
      << child.output();
  EXPECT_TRUE(child.output().ends_with(count_line(2)));
  EXPECT_EQ(entries(path("out")), (std::vector<std::string>{"A.PI", "C.PI"}));
  EXPECT_EQ(read_file(path("out/A.PI")), pi_for(a));
  EXPECT_EQ(read_file(path("out/C.PI")), pi_for(d));
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedInputTest, testing::ValuesIn(kChanges),
                         [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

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
    {"Missing", [](const fs::path& tmp) { fs::remove(tmp); }, {}, "ファイル A.PI         が作成出来ません\n"},
    {"ReadOnly", [](const fs::path& tmp) { fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_exec); },
     {.unprivileged = true}, "ファイル A.PI         が作成出来ません\n"},
    {"DiskFull", [](const fs::path&) {}, {.file_size_limit = 16384},
     "ファイル A.PI         の書き込みに失敗しました\n"},
};

class TemporaryDirectoryTest : public FaultTest, public testing::WithParamInterface<TemporaryDirectoryCase> {};

TEST_P(TemporaryDirectoryTest, ModeGReportsAndLeavesNothing) {
  const TemporaryDirectoryCase& c = GetParam();
  write_file(path("A.GRA"), gra(100000));
  fs::create_directory(path("tmp"));
  if (c.setup.unprivileged) {
    if (!prepare_unprivileged_run()) GTEST_SKIP() << "no unprivileged user can run the program here";
  }
  if (c.setup.unprivileged && ::geteuid() == 0) {
    for (const char* name : {"A.GRA", "tmp"}) ASSERT_EQ(::chown(path(name).c_str(), 65534, 65534), 0);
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
                         [](const testing::TestParamInfo<TemporaryDirectoryCase>& info) { return info.param.name; });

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
  Child child(dir_, {.args = c.args, .env = {"TMP=" + path("tmp").string()}, .input = c.input,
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
    EXPECT_EQ(out.find(count_line(0).substr(3)), std::string::npos) << "the second Esc ends the program";
    EXPECT_EQ(entries(path("out")), (std::vector<std::string>{"A.PI", "B.PI"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, NoKeysTest, testing::ValuesIn(kNoKeys),
                         [](const testing::TestParamInfo<NoKeysCase>& info) { return info.param.name; });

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
constexpr size_t kFixedHeaderBytes = 2 + 1 + 1 + 1 + 2 + 1 + 4 + 2 + 2 + 2 + 48;  // empty texts, no data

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
                         [](const testing::TestParamInfo<PictureLimitCase>& info) { return info.param.name; });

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
    {"OutputDirectoryTooLong", {"*.GRA", std::string(753, 'o')}, "出力ディレクトリのパスが長すぎます\n"},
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
                         [](const testing::TestParamInfo<PathLimitCase>& info) { return info.param.name; });

}  // namespace
