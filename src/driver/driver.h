// The command driver: options into RunSettings, the usage text, the
// CopyBuffer, the mode set-up, the file walk and the closing output.
#pragma once
#include <cstdint>

#include "driver/records.h"

// What the walk hands each file to. The defaults are the conversion job and
// the viewer; tests put doubles in their place.
struct WalkJobs {
  int16_t (*convert_file)(const char* path);
  void (*show_pi_file)(const char* path, int16_t tone);
  int16_t (*read_key_no_echo)();
};
extern WalkJobs walk_jobs;

// Reads the options (arguments after the program name) into run_settings.
// Returns the index of the first argument that is not an option (argc when
// all are options), or -1 when the usage text is due.
int parse_options(int argc, const char* const* argv);

// The 16 lines of the usage text, Shift-JIS, each ending in "\n".
extern const char kUsageText[];

struct WalkOutcome {
  int16_t converted_count;
  bool end_process;  // a result that ends the process at once (exit code 0)
};
// The file walk over `pattern` (default extension already appended).
WalkOutcome walk_files(const char* pattern);

// The whole run: returns the process exit code. argv excludes the program name.
int run_mekto(int argc, const char* const* argv);
