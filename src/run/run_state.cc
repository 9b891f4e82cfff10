/*
 * Holds the single copy of the run's records and resets them all to their start values.
 */
#include "run/run_state.h"

#include <cstring>

RunSettings run_settings;
CopyBuffer copy_buffer;
char input_path[kPathBufferSize];
char output_dir[kPathBufferSize];
bool output_dir_separator_added = false;
char output_path[kPathBufferSize];
char output_name[kNameBufferSize];
char input_name[kNameBufferSize];

void reset_run_records() {
  run_settings = RunSettings{};
  // Only the pointer and size are reset; the block that data pointed to is not freed here.
  copy_buffer = CopyBuffer{};
  std::memset(input_path, 0, sizeof input_path);
  std::memset(output_dir, 0, sizeof output_dir);
  output_dir_separator_added = false;
  std::memset(output_path, 0, sizeof output_path);
  std::memset(output_name, 0, sizeof output_name);
  std::memset(input_name, 0, sizeof input_name);
}
