// The process's one way out. Each part of the platform that changes the
// terminal, the screen or the files registers its own restore step the
// first time it does so; every way out (a normal return from main,
// exit_process, exit_interrupted, a signal) runs them, the last registered
// first, so that no part needs another's internals to leave the run.
#pragma once

namespace host {

struct RestoreStep {
  // The orderly undo of a normal end or an interrupt outside a signal
  // handler (flush, close a window); nullptr when there is none.
  void (*leave)();
  // The async-signal-safe undo, run on every way out, signals included,
  // after every leave step; nullptr when there is none.
  void (*restore)();
};

// Registers `step`; a step registered before is not added again.
void add_restore_step(const RestoreStep& step);

// Once, at the start of the program: a standard handle that the caller
// closed is opened on /dev/null for reading only (so that writes there still
// fail); SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE end the run as an
// interrupt; SIGXFSZ is ignored, so that a write past the file-size limit
// fails like one on a full disk.
void init();

// From now on a write to a pipe whose reader has gone fails (EPIPE) and
// the run goes on, for a program that answers it itself (pitool).
void keep_running_when_a_pipe_breaks();

// From now on an allocation that fails anywhere (operator new) ends the
// run as an interrupt does, every step run, with exit code 200, after
// `report` has said so (a block held in reserve is given back first, so
// that it can). Never an abort: a file kept aside goes back in place.
void exit_when_memory_runs_out(void (*report)());

// The program's arguments in the program's bytes, for main to use in place
// of its own: as given on POSIX; on Windows from the wide command line
// through code page 932 (a character that it cannot write becomes '?'),
// not through the C library's ANSI code page.
void take_arguments(int* argc, char*** argv);

// Runs every step and ends the process with `code`.
[[noreturn]] void exit_process(int code);
// Ends the run as an interrupt does: every step, exit code 130. For anyone
// who must leave at once (the window closed, Ctrl-\ at a key wait).
[[noreturn]] void exit_interrupted();

}  // namespace host
