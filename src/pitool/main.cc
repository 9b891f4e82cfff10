// pitool: the companion tool for Pi pictures. See pitool.h.
#include <cstdio>

#include "dos/dos.h"
#include "host/process.h"
#include "pitool/pitool.h"

int main(int argc, char** argv) {
  // On Windows the arguments in code page 932, the names' bytes here, from
  // the wide command line; on POSIX as given.
  host::take_arguments(&argc, &argv);
  // Staged output files are removed if the run is interrupted, and a write
  // past the file-size limit fails with EFBIG and is reported as any failed
  // write, instead of ending the process.
  dos::init_host();
  // A failed allocation ends the call as an interrupt does (its files
  // removed), with exit code 200.
  dos::exit_when_memory_runs_out([] { std::fputs("pitool: not enough memory\n", stderr); });
  // A reader of standard output that goes away shows as a failed write,
  // which pitool answers with exit status 141 and no message.
  host::keep_running_when_a_pipe_breaks();
  return run_pitool(argc, argv);
}
