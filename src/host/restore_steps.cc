// The restore steps and the ways out that every host shares: exit_process,
// exit_interrupted, the steps' registry and the reserve that lets a run
// report that memory ran out.
#include "restore_steps.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace host {
namespace {

// A slot is filled before the count takes it in, so a handler that reads
// the count meets only whole steps; a lock-free atomic is safe to read in
// a signal handler.
constexpr int kMostSteps = 16;
constexpr int kOutOfMemoryExit = 200;
RestoreStep steps[kMostSteps];
std::atomic<int> step_count{0};
static_assert(std::atomic<int>::is_always_lock_free);

bool leaving = false;
bool restored = false;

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

}  // namespace

void run_restore_steps() {
  for (int i = step_count.load(std::memory_order_acquire) - 1; i >= 0; --i)
    if (steps[i].restore) steps[i].restore();
}

void run_leave_steps() {
  if (leaving) return;
  leaving = true;
  for (int i = step_count.load(std::memory_order_acquire) - 1; i >= 0; --i)
    if (steps[i].leave) steps[i].leave();
}

void run_exit_steps() {
  if (restored) return;
  run_leave_steps();
  restored = true;
  run_restore_steps();
}

void install_exit_hook() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(run_exit_steps);
}

void add_restore_step(const RestoreStep& step) {
  const int count = step_count.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i)
    if (steps[i].leave == step.leave && steps[i].restore == step.restore) return;
  if (count >= kMostSteps) return;
  steps[count] = step;
  step_count.store(count + 1, std::memory_order_release);
  install_exit_hook();
}

void exit_when_memory_runs_out(void (*report)()) {
  memory_report = report;
  if (!memory_reserve) memory_reserve = std::malloc(kMemoryReserve);
  std::set_new_handler(on_memory_exhausted);
}

void exit_process(int code) {
  run_exit_steps();
  std::exit(code);
}

void exit_interrupted() {
  run_leave_steps();
  run_restore_steps();
  end_now(kInterruptExit);
}

}  // namespace host
