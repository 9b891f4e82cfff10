// pitool: the companion tool for Pi pictures. See pitool.h.
#include <signal.h>

#include <cstdio>

#include "pitool/pitool.h"
#include "dos/dos.h"

int main(int argc, char** argv) {
  // Staged output files are removed if the run is interrupted.
  dos::init_host();
  // A failed allocation ends the call as an interrupt does (its files
  // removed), with exit code 200.
  dos::exit_when_memory_runs_out([] { std::fputs("pitool: not enough memory\n", stderr); });
  // A reader of standard output that goes away shows as a failed write,
  // which pitool answers with exit status 141 and no message.
  ::signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit fails with EFBIG and is reported as
  // any failed write, instead of ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  return run_pitool(argc, argv);
}
