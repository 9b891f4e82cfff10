// The command driver: options into RunSettings, the usage text, the
// CopyBuffer, the mode set-up, the file walk and the closing output.
#pragma once
#include <cstdint>

#include "run/run_state.h"

// What the walk hands each file to in modes C and G: the conversion job (mode
// D's files go to screen_hooks.show_pi_file). Test seams in the one form of
// every subsystem: tests set a field and put back `driver_hooks = DriverHooks{}`.
struct DriverHooks {
  int16_t (*convert_file)(const char* path);
  DriverHooks();
};
extern DriverHooks driver_hooks;

// Reads the options (arguments after the program name) into run_settings.
// Returns the index of the first argument that is not an option (argc when
// all are options), or -1 when the usage text is due.
int parse_options(int argc, const char* const* argv);

// The 16 lines of the usage text, Shift-JIS, each ending in "\n".
extern const char kUsageText[];
void print_usage();

// The input pattern as typed, with the mode's default extension.
extern char pattern[kPathBufferSize];
// Copies `argument` into pattern and appends the default extension when it
// holds no ".". False, with a message, when the pattern or its directory part
// does not fit the host buffers.
bool set_pattern(const char* argument);
// Fills output_dir for the mode from `argument` (the one after the pattern,
// or nullptr) or from TMP / TEMP. False, with a message, when the directory
// does not leave room for a file name in output_path.
bool choose_output_directory(const char* argument);

// CopyBuffer by the mode: false when the heap has no block of either size.
bool allocate_copy_buffer();
void release_copy_buffer();

// Length of the directory prefix of `pattern`: up to and including its last
// "\\" or "/", found byte by byte; 0 when it has none.
unsigned directory_prefix_length(const char* pattern);

struct WalkOutcome {
  int32_t converted_count;
  bool end_process;  // a result that ends the process at once (exit code 0)
};
// The file walk over `pattern` (default extension already appended).
WalkOutcome walk_files(const char* pattern);

// "メモリが足りません。" (not enough memory), the text of exit code 200.
void print_out_of_memory();

// The whole run: returns the process exit code. argv excludes the program name.
int run_mekto(int argc, const char* const* argv);
