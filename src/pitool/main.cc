// pitool: the companion tool for Pi pictures. See pitool.h.
#include <signal.h>

#include "pitool/pitool.h"
#include "dos/dos.h"

int main(int argc, char** argv) {
  // Staged output files are removed if the run is interrupted.
  dos::init_host();
  // A reader of standard output that goes away shows as a failed write,
  // which pitool answers with exit status 141 and no message.
  ::signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit fails with EFBIG and is reported as
  // any failed write, instead of ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  return run_pitool(argc, argv);
}
