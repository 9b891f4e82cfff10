// Internal to the host: the restore steps that every way out runs, kept in
// fixed storage that a signal or console handler may read, and the ways
// out that every host shares. Each host ends the process its own way.
#pragma once

#include "host/process.h"

namespace host {

// Ends the process at once with `code`, without the C library's clean-up
// (which could wait for a lock that an interrupted thread holds). Each
// host's process file defines it.
[[noreturn]] void end_now(int code);

// The exit status of a run that an interrupt ended.
constexpr int kInterruptExit = 130;

// Async-signal-safe: every registered step's restore, last first.
void run_restore_steps();
// Every registered step's leave, last first, once.
void run_leave_steps();
// The steps of a normal exit: leave, then restore, once.
void run_exit_steps();
// run_exit_steps at the C library's exit.
void install_exit_hook();

}  // namespace host
