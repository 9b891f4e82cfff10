#include "host/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

namespace host {
namespace {

// The steps live in fixed storage that the signal handler reads: a slot is
// filled before the count takes it in.
constexpr int kMostSteps = 16;
constexpr int kOutOfMemoryExit = 200;
RestoreStep steps[kMostSteps];
volatile sig_atomic_t step_count = 0;

// Async-signal-safe.
void run_restore_steps() {
  for (int i = step_count - 1; i >= 0; --i)
    if (steps[i].restore) steps[i].restore();
}

bool leaving = false;

void run_leave_steps() {
  if (leaving) return;
  leaving = true;
  for (int i = step_count - 1; i >= 0; --i)
    if (steps[i].leave) steps[i].leave();
}

void on_signal(int) {
  run_restore_steps();
  ::_exit(130);
}

bool restored = false;

void on_normal_exit() {
  if (restored) return;
  run_leave_steps();
  restored = true;
  run_restore_steps();
}

void install_exit_hook() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(on_normal_exit);
}

void (*memory_report)() = nullptr;
void* memory_reserve = nullptr;
constexpr size_t kMemoryReserve = size_t(1) << 20;

void on_memory_exhausted() {
  static bool reported = false;
  std::free(memory_reserve);
  memory_reserve = nullptr;
  // An allocation that fails again while the report or a leave step runs
  // ends the run at once.
  if (!reported) {
    reported = true;
    if (memory_report) memory_report();
    run_leave_steps();
  }
  run_restore_steps();
  ::_exit(kOutOfMemoryExit);
}

}  // namespace

void exit_when_memory_runs_out(void (*report)()) {
  memory_report = report;
  if (!memory_reserve) memory_reserve = std::malloc(kMemoryReserve);
  std::set_new_handler(on_memory_exhausted);
}

void add_restore_step(const RestoreStep& step) {
  for (int i = 0; i < step_count; ++i)
    if (steps[i].leave == step.leave && steps[i].restore == step.restore) return;
  if (step_count >= kMostSteps) return;
  steps[step_count] = step;
  step_count = step_count + 1;
  install_exit_hook();
}

void init() {
  static bool done = false;
  if (done) return;
  done = true;
  // No file the run opens may take a closed standard handle's number:
  // console text would go into a new Pi file, and keys would be read from a
  // picture. Opened for reading only, so that writes there still fail as
  // they did on the closed handle.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int null_fd = ::open("/dev/null", O_RDONLY);
      if (null_fd >= 0 && null_fd != fd) {
        ::dup2(null_fd, fd);
        ::close(null_fd);
      }
    }
  }
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigfillset(&action.sa_mask);
  // SIGQUIT: Ctrl-\ outside a key wait, where it is also the way out.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
    ::sigaction(signal_number, &action, nullptr);
  ::signal(SIGXFSZ, SIG_IGN);
  install_exit_hook();
}

void keep_running_when_a_pipe_breaks() { ::signal(SIGPIPE, SIG_IGN); }

void take_arguments(int*, char***) {}

void exit_process(int code) {
  on_normal_exit();
  std::exit(code);
}

void exit_interrupted() {
  run_leave_steps();
  run_restore_steps();
  ::_exit(130);
}

}  // namespace host
