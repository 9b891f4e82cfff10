// pitool: the companion tool for Pi pictures. See pitool.h.
#include "pitool/pitool.h"
#include "platform/dos.h"

int main(int argc, char** argv) {
  // Staged output files are removed if the run is interrupted.
  dos::init_host();
  return run_pitool(argc, argv);
}
