// Process start-up, signals and the way out: every way out (a normal
// return, exit_process, an interrupt) restores the terminal and the screen
// and removes the files a run leaves only when it ends.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/files.h"
#include "platform/presenter.h"
#include "platform/presenter_backends.h"

namespace dos {
namespace {

void restore_host_state() {
  restore_key_terminal();
  presenter::restore_after_signal();
  console::restore_terminal();
  remove_leftovers();
}

void on_signal(int) {
  restore_host_state();
  ::_exit(130);
}

bool exiting = false;

void on_normal_exit() {
  if (exiting) return;
  exiting = true;
  console::flush();
  presenter::shutdown();
  console::flush();
  restore_host_state();
}

}  // namespace

void init_host() {
  static bool done = false;
  if (done) return;
  done = true;
  // A standard handle that the caller closed is opened on /dev/null, so that
  // no file the run opens takes its number: console text would go into a
  // new Pi file, and keys would be read from a picture.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int null_fd = ::open("/dev/null", O_RDWR);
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
  // A write past the file-size limit then fails with EFBIG, as on a full
  // disk, instead of ending the process and leaving its staged file.
  ::signal(SIGXFSZ, SIG_IGN);
  std::atexit(on_normal_exit);
}

void exit_process(int code) {
  on_normal_exit();
  std::exit(code);
}

void exit_interrupted() {
  if (!exiting) {
    exiting = true;
    console::flush();
    presenter::shutdown();
    console::flush();
  }
  restore_host_state();
  ::_exit(130);
}

}  // namespace dos
