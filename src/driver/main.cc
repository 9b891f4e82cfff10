// MEKTO: converts GRA pictures into Pi files and shows Pi and GRA files on
// the modelled PC-9801 screen.
#include <cstdio>
#include <cstdlib>

#include "dos/console.h"
#include "dos/dos.h"
#include "driver/driver.h"
#include "host/process.h"
#include "present/presenter.h"

int main(int argc, char** argv) {
  host::take_arguments(&argc, &argv);
  const char* console_setting = std::getenv("MEKTO_CONSOLE");
  if (!console::known_mode(console_setting)) {
    std::fprintf(stderr, "MEKTO_CONSOLE=%s: unknown console (use utf8 or sjis)\n", console_setting);
    return 2;
  }
  // End-to-end tests stand in a small heap for the whole program.
  if (const char* limit = std::getenv("MEKTO_HEAP_LIMIT"); limit && *limit)
    dos::dos_hooks.heap_limit = std::strtoll(limit, nullptr, 10);
  console::init();
  dos::init_host();
  dos::exit_when_memory_runs_out(print_out_of_memory);
  presenter::start_when_needed();
  dos::exit_process(run_mekto(argc - 1, argv + 1));
}
