// The fault tests' fixture: GRA and Pi files made for a run, and the real
// program as a child on a terminal or pipes, with its time limit, exit status
// and memory peak.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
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
#include "support/mekto_console.h"
#include "support/pi_test_writer.h"
#include "support/scratch_dir.h"
#include "support/test_sjis.h"

extern char** environ;

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
namespace fault_e2e {

// ----------------------------------------------------------------- files

// A GRA file of `size` bytes whose first 0x1A lies at offset 5, followed by
// a dummy comment, its zero and four field bytes.
inline Bytes gra(size_t size, uint8_t seed = 0) {
  Bytes bytes(size);
  for (size_t k = 0; k < size; ++k) bytes[k] = uint8_t(0x80 + (k * 13 + seed) % 0x70);
  const uint8_t head[] = {0x1A, 'x', 'y', 0x00, 0xEE, 0xEE, 0xEE, 0xEE};
  std::copy(head, head + sizeof head, bytes.begin() + 5);
  return bytes;
}

// What the converter makes of gra(): its lead, the input from the 0x1A on,
// and mode, aspect ratio and plane count set behind the dummy comment.
inline Bytes pi_for(const Bytes& input) { return test_support::pi_for(input, 5); }

using test_support::entries;
using test_support::read_file;
using test_support::write_file;

// "F" and `index` in `digits` digits, then the extension: F007.GRA.
inline std::string numbered(int index, int digits, const char* extension) {
  char name[32];
  std::snprintf(name, sizeof name, "F%0*d%s", digits, index, extension);
  return name;
}

// Writes `count` numbered GRA files of size(index) bytes into `dir` and
// returns what they hold.
inline std::vector<Bytes> write_numbered_gras(const fs::path& dir, int count, int digits,
                                              const std::function<size_t(int)>& size) {
  std::vector<Bytes> inputs;
  for (int i = 0; i < count; ++i) {
    inputs.push_back(gra(size(i), uint8_t(i)));
    write_file(dir / numbered(i, digits, ".GRA"), inputs.back());
  }
  return inputs;
}

using test_support::count_line;
using test_support::padded;
using test_support::question;
// Every piece occurs in `text`, one after another, each once.
inline testing::AssertionResult in_order(const std::string& text,
                                         const std::vector<std::string>& pieces) {
  size_t at = 0;
  for (size_t k = 0; k < pieces.size(); ++k) {
    size_t found = text.find(pieces[k], at);
    if (found == std::string::npos)
      return testing::AssertionFailure() << "piece " << k << " missing";
    if (text.find(pieces[k], found + 1) != std::string::npos)
      return testing::AssertionFailure() << "piece " << k << " repeated";
    at = found + pieces[k].size();
  }
  return testing::AssertionSuccess();
}
inline const std::string kNotSupportedPicture = sjis("サポートしていないファイルです\n");

// A one-colour Pi picture: the first pair by colour codes, then one copy
// from the line above that runs past the last line.
inline Bytes one_colour_pi(pi_test::Header header) {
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
    const std::vector<std::string> removed = {
        "TMP=", "TEMP=", "MEKTO_HEAP_LIMIT=", "MEKTO_SCREEN=", "MEKTO_CONSOLE="};
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      bool drop = std::any_of(removed.begin(), removed.end(),
                              [&](const std::string& name) { return entry.starts_with(name); });
      if (!drop) environment.push_back(entry);
    }
    environment.push_back("MEKTO_SCREEN=none");
    bool console_given = std::any_of(setup.env.begin(), setup.env.end(), [](const std::string& e) {
      return e.starts_with("MEKTO_CONSOLE=");
    });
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
        if (in >= 0) ::dup2(in, 0);
        else ::close(0);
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
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
          ::_exit(126);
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
    if (wchan.find("pipe_write") != std::string::npos)
      return true;  // anon_pipe_write on newer kernels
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
      if (line.starts_with("VmHWM:"))
        peak_kb_ = std::atol(line.c_str() + 6);  // grows until the end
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

}  // namespace fault_e2e
