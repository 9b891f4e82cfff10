// The process's way out on Windows: the restore steps as on POSIX, with
// Ctrl-C, Ctrl-Break and the console's closing (SetConsoleCtrlHandler) in
// place of the signals, and a broken pipe ending the run as SIGPIPE does.
#include "host/process.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "win32/win32.h"

namespace host {
namespace {

// The steps live in fixed storage that the interrupt handler reads: a slot
// is filled before the count takes it in.
constexpr int kMostSteps = 16;
constexpr int kInterruptExit = 130;
constexpr int kOutOfMemoryExit = 200;
RestoreStep steps[kMostSteps];
volatile LONG step_count = 0;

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

// Ends the process at once with `code`: no library's own clean-up, which
// could wait for a lock that the stopped main thread holds.
[[noreturn]] void end_now(int code) {
  ::TerminateProcess(::GetCurrentProcess(), UINT(code));
  std::_Exit(code);
}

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
  end_now(kOutOfMemoryExit);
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

}  // namespace

namespace win32 {

void end_for_broken_pipe() {
  if (::InterlockedExchange(&interrupted, 1) != 0) return;
  run_restore_steps();
  end_now(kInterruptExit);
}

}  // namespace win32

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
  ::InterlockedIncrement(&step_count);
  install_exit_hook();
}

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

void exit_process(int code) {
  on_normal_exit();
  std::exit(code);
}

void exit_interrupted() {
  run_leave_steps();
  run_restore_steps();
  end_now(kInterruptExit);
}

}  // namespace host
