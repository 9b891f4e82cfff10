#include "host/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

#include "restore_steps.h"

namespace host {

void end_now(int code) { ::_exit(code); }

namespace {

void on_signal(int) {
  run_restore_steps();
  end_now(kInterruptExit);
}

}  // namespace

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

}  // namespace host
