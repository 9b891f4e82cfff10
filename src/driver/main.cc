// MEKTO: converts GRA pictures into Pi files and shows Pi and GRA files on
// the modelled PC-9801 screen.
#include "driver/driver.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/presenter.h"

int main(int argc, char** argv) {
  console::init();
  dos::init_host();
  presenter::start_when_needed();
  dos::exit_process(run_mekto(argc - 1, argv + 1));
}
