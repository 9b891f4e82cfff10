// Runs a program as a child process for end-to-end tests: arguments, extra
// or removed environment variables, bytes on standard input, a working
// directory; standard output and standard error are captured whole.
// Output goes through temporary files, so a child that writes a lot never
// blocks, and a child can run in the background while a test drives it.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/scratch_dir.h"

extern char** environ;

namespace e2e {

struct ProgramOptions {
  std::vector<std::string> args;  // after the program name
  // name=value to set; a name without "=" removes that variable.
  std::vector<std::string> env;
  std::string stdin_data;
  std::string cwd;           // empty: the test's own
  int timeout_seconds = 60;  // then the child is killed and exit_code is -1
};

struct ProgramResult {
  int exit_code = -1;  // exit status, 128 + signal when killed by one, -1 timed out
  std::string out;
  std::string err;
};

inline std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// This process's environment with `changes` made: name=value sets a
// variable, a name without "=" removes it.
inline std::vector<std::string> child_environment(const std::vector<std::string>& changes) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('='));
    std::vector<std::string> kept;
    for (const std::string& e : environment)
      if (e.compare(0, name.size() + 1, name + "=") != 0) kept.push_back(e);
    environment.swap(kept);
    if (change.find('=') != std::string::npos) environment.push_back(change);
  }
  return environment;
}

// The program's path, then its arguments: an argument vector's strings.
inline std::vector<std::string> program_arguments(const std::string& path,
                                                  const std::vector<std::string>& args) {
  std::vector<std::string> arguments{path};
  arguments.insert(arguments.end(), args.begin(), args.end());
  return arguments;
}

// The strings as execve takes them, ended by a null pointer; they point
// into `strings`, which must outlive them.
inline std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A child that runs until finish() collects it (or the object goes away).
class Program {
 public:
  Program(const std::string& path, const ProgramOptions& options) : options_(options) {
    const std::string in_path = scratch_ + "/stdin", out_path = scratch_ + "/stdout",
                      err_path = scratch_ + "/stderr";
    {
      std::ofstream in(in_path, std::ios::binary);
      in << options.stdin_data;
    }
    std::vector<std::string> environment = child_environment(options.env);
    std::vector<std::string> arguments = program_arguments(path, options.args);
    std::vector<char*> argv = c_strings(arguments);
    std::vector<char*> envp = c_strings(environment);

    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      int in = ::open(in_path.c_str(), O_RDONLY);
      int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid_ > 0 && !done_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  // What the child has written to standard output so far.
  std::string output_so_far() const { return read_whole_file(scratch_ + "/stdout"); }
  std::string errors_so_far() const { return read_whole_file(scratch_ + "/stderr"); }

  // True while the child runs.
  bool running() {
    if (pid_ <= 0 || done_) return false;
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      done_ = true;
      status_ = status;
      return false;
    }
    return true;
  }

  // Asks the child to end (SIGTERM), so that it can clean up, and collects
  // it; SIGKILL if it has not ended after `grace_ms`.
  ProgramResult terminate(int grace_ms = 3000) {
    if (pid_ > 0 && running()) {
      ::kill(pid_, SIGTERM);
      for (int waited = 0; waited < grace_ms && running(); waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return finish();
  }

  // Waits for the end (killing the child at the timeout) and collects it.
  ProgramResult finish() {
    ProgramResult result;
    if (pid_ <= 0) return result;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options_.timeout_seconds);
    bool timed_out = false;
    while (running()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        done_ = true;
        timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!timed_out) {
      if (WIFEXITED(status_)) result.exit_code = WEXITSTATUS(status_);
      if (WIFSIGNALED(status_)) result.exit_code = 128 + WTERMSIG(status_);
    }
    result.out = read_whole_file(scratch_ + "/stdout");
    result.err = read_whole_file(scratch_ + "/stderr");
    return result;
  }

 private:
  ProgramOptions options_;
  test_support::ScratchDir scratch_dir_{"mekto_run"};
  const std::string scratch_ = scratch_dir_.string();
  pid_t pid_ = -1;
  bool done_ = false;
  int status_ = 0;
};

inline ProgramResult run_program(const std::string& path, const ProgramOptions& options) {
  Program program(path, options);
  return program.finish();
}

// A shell command line, for the helper tools that tests drive (xdotool,
// tmux): its exit code and standard output.
inline std::pair<int, std::string> run_command(const std::string& command, int timeout = 30) {
  ProgramOptions options;
  options.args = {"-c", command};
  options.timeout_seconds = timeout;
  ProgramResult result = run_program("/bin/sh", options);
  return {result.exit_code, result.out};
}

// True when `tool` can be found on PATH.
inline bool have_tool(const std::string& tool) {
  return run_command("command -v " + tool + " >/dev/null 2>&1").first == 0;
}

#ifdef MEKTO_BIN
// What mekto says on standard error when it shows a picture with the
// presenter `screen` and no display: a presenter starts at the first
// picture, so the probe shows one, converted from a sample so that any
// clone can ask.
inline std::string presenter_probe_message(const std::string& screen) {
  test_support::ScratchDir scratch("presenter_probe");
  ProgramOptions convert;
  convert.args = {"SUNSET", scratch.string()};
  convert.cwd = MEKTO_SOURCE_DIR "/samples";
  convert.env = {"MEKTO_SCREEN=none"};
  run_program(MEKTO_BIN, convert);
  ProgramOptions probe;
  probe.args = {"/D", "SUNSET"};
  probe.cwd = scratch.string();
  probe.env = {"MEKTO_SCREEN=" + screen, "DISPLAY", "WAYLAND_DISPLAY"};
  return run_program(MEKTO_BIN, probe).err;
}
#endif

}  // namespace e2e
