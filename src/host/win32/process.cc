// The process's way out on Windows: the restore steps as on POSIX, with
// Ctrl-C, Ctrl-Break and the console's closing (SetConsoleCtrlHandler) in
// place of the signals, and a broken pipe ending the run as SIGPIPE does.
#include "host/process.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "restore_steps.h"
#include "win32/win32.h"

namespace host {

// No library's own clean-up: it could wait for a lock that the stopped
// main thread holds.
void end_now(int code) {
  ::TerminateProcess(::GetCurrentProcess(), UINT(code));
  std::_Exit(code);
}

namespace {

// The thread that runs the program: an interrupt stops it first, as a
// signal does, so that the restore steps meet no write half-done.
HANDLE main_thread = nullptr;
volatile LONG interrupted = 0;

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: break;
    default: return FALSE;
  }
  if (::InterlockedExchange(&interrupted, 1) != 0) return TRUE;  // the first one ends the run
  if (main_thread) ::SuspendThread(main_thread);
  run_restore_steps();
  end_now(kInterruptExit);
}

// A standard handle that the starter closed or never gave is opened on NUL
// for reading only, so that writes there still fail and no file the run
// opens takes its place.
void give_missing_standard_handle(DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  if (handle && handle != INVALID_HANDLE_VALUE) return;
  HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (null != INVALID_HANDLE_VALUE) ::SetStdHandle(which, null);
}

// Set by a program that answers a broken pipe itself (pitool): the write
// then fails with EPIPE and the run goes on.
volatile LONG pipe_breaks_answered = 0;

}  // namespace

void keep_running_when_a_pipe_breaks() { ::InterlockedExchange(&pipe_breaks_answered, 1); }

namespace win32 {

void end_for_broken_pipe() {
  if (pipe_breaks_answered) return;
  if (::InterlockedExchange(&interrupted, 1) != 0) return;
  run_restore_steps();
  end_now(kInterruptExit);
}

}  // namespace win32

void init() {
  static bool done = false;
  if (done) return;
  done = true;
  give_missing_standard_handle(STD_INPUT_HANDLE);
  give_missing_standard_handle(STD_OUTPUT_HANDLE);
  give_missing_standard_handle(STD_ERROR_HANDLE);
  // The C library's streams pass bytes as they are: no CR before LF, no
  // end at a Ctrl-Z.
  for (int fd = 0; fd <= 2; ++fd) _setmode(fd, _O_BINARY);
  // No dialog box for a drive without its disk: the call fails instead.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                    &main_thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
  install_exit_hook();
}

void take_arguments(int* argc, char*** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide || count < 1) return;
  static std::vector<std::string> arguments;
  static std::vector<char*> pointers;
  arguments.assign(size_t(count), std::string());
  for (int i = 0; i < count; ++i) {
    // Character by character, so that one without bytes spoils no other.
    for (const wchar_t* at = wide[i]; *at; ++at) {
      char bytes[4];
      arguments[size_t(i)] += win32::bytes_from_wide(at, 1, bytes, sizeof bytes) ? bytes : "?";
    }
  }
  ::LocalFree(wide);
  pointers.clear();
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  *argc = count;
  *argv = pointers.data();
}

}  // namespace host
