// read_key_no_echo from a pseudo-terminal (raw mode, escape sequences,
// restoring the terminal after every way out): POSIX's terminals, forks and
// signals. keys_test.cc reads keys from a pipe.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos.h"

namespace {

std::vector<int> read_keys(int count) {
  std::vector<int> keys;
  for (int i = 0; i < count; ++i) keys.push_back(dos::read_key_no_echo());
  return keys;
}

class KeysFromTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    dos::dos_hooks.key_fd = slave_;
  }
  void TearDown() override {
    dos::dos_hooks = dos::DosHooks{};
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
  }
  void type(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  termios settings() {
    termios t;
    ::tcgetattr(slave_, &t);
    return t;
  }
  // What the terminal echoed, read without waiting.
  std::string echoed() {
    int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    std::string out;
    char buffer[64];
    ssize_t n;
    while ((n = ::read(master_, buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
    ::fcntl(master_, F_SETFL, flags);
    return out;
  }
  int master_ = -1, slave_ = -1;
};

TEST_F(KeysFromTerminal, RawKeysWithoutEcho) {
  type("a");
  EXPECT_EQ(dos::read_key_no_echo(), 'a');  // enters raw mode
  echoed();
  type("\r");
  EXPECT_EQ(dos::read_key_no_echo(), 13);
  type("x");
  EXPECT_EQ(dos::read_key_no_echo(), 'x');
  EXPECT_EQ(echoed(), "");
  // Between key waits the terminal stays without echo, but ^C interrupts.
  termios between = settings();
  EXPECT_FALSE(between.c_lflag & ECHO);
  EXPECT_FALSE(between.c_lflag & ICANON);
  EXPECT_TRUE(between.c_lflag & ISIG);
}

TEST_F(KeysFromTerminal, CtrlCDuringAKeyWaitIsKey3) {
  type("a");
  dos::read_key_no_echo();
  std::thread typist([this] {
    // Wait until the reader has switched signals off, then press ^C.
    while (settings().c_lflag & ISIG) std::this_thread::yield();
    type("\x03");
  });
  EXPECT_EQ(dos::read_key_no_echo(), 3);
  typist.join();
}

TEST_F(KeysFromTerminal, EscapeSequencesAreOneKeyThatIsNotEsc) {
  type("\x1b[A");  // arrow up
  EXPECT_EQ(dos::read_key_no_echo(), 0);
  type("\x1b[15~");  // F5
  EXPECT_EQ(dos::read_key_no_echo(), 0);
  type("\x1bOP");  // F1
  EXPECT_EQ(dos::read_key_no_echo(), 0);
  type("\x1b[[A");  // F1 on the Linux console
  EXPECT_EQ(dos::read_key_no_echo(), 0);
  type("y");
  EXPECT_EQ(dos::read_key_no_echo(), 'y');
  type("\x1b");  // Esc alone
  EXPECT_EQ(dos::read_key_no_echo(), 27);
  type("\x1bn");  // Alt+n
  EXPECT_EQ(dos::read_key_no_echo(), 0);
  type("\x1b\x1b");  // Esc twice at once
  EXPECT_EQ(dos::read_key_no_echo(), 27);
  EXPECT_EQ(dos::read_key_no_echo(), 27);
  type("y");
  EXPECT_EQ(dos::read_key_no_echo(), 'y');
}

TEST_F(KeysFromTerminal, HangUpIsEscForEver) {
  type("a");
  EXPECT_EQ(dos::read_key_no_echo(), 'a');
  ::close(master_);
  master_ = -1;
  EXPECT_EQ(read_keys(3), (std::vector<int>{27, 27, 27}));
}

// The terminal's own settings come back on every way out of the process.
class TerminalRestored : public KeysFromTerminal,
                         public ::testing::WithParamInterface<int /* signal, 0: exit */> {};

TEST_P(TerminalRestored, AfterExit) {
  const termios before = settings();
  ASSERT_TRUE(before.c_lflag & ECHO);
  type("k");
  pid_t child = ::fork();
  if (child == 0) {
    dos::init_host();
    dos::read_key_no_echo();
    if (GetParam() == 0) dos::exit_process(0);
    ::raise(GetParam());
    ::_exit(99);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), GetParam() == 0 ? 0 : 130);
  const termios after = settings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

INSTANTIATE_TEST_SUITE_P(Ways, TerminalRestored, ::testing::Values(0, SIGINT, SIGTERM, SIGHUP));

// Ctrl-C is a key in a key wait; Ctrl-\ ends the run as an interrupt.
TEST_F(KeysFromTerminal, CtrlBackslashEndsTheRunAsAnInterrupt) {
  const termios before = settings();
  pid_t child = ::fork();
  if (child == 0) {
    dos::init_host();
    dos::read_key_no_echo();
    ::_exit(99);
  }
  // Typed once the key wait has switched signals off, as a user would.
  for (int waited = 0; waited < 10000 && (settings().c_lflag & ISIG); ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  type("\x1c");
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(settings().c_lflag, before.c_lflag);
}

}  // namespace
