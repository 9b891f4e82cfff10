// pitool's command line: info, topng, frompng, togra, load, sample and
// thumbnail, on the loader, the machine model and the encoder.
#pragma once

// The whole program: argv as main gets it. Returns the exit code.
int run_pitool(int argc, char** argv);
