// The run's process-wide records: RunSettings, the CopyBuffer and the name
// and path buffers. The driver writes them; the conversion job and the viewer
// read them.
#pragma once
#include <cstdint>

#include "dos/dos.h"

enum RunMode : int16_t {
  ModeConvert = 100,
  ModeShowGra = 101,
  ModeShowPi = 102,
};

struct RunSettings {
  int16_t tone_percent = 100;
  int16_t skip_small_files = 0;
  int16_t confirm_each = 0;
  int16_t clear_before_show = 0;
  int16_t mode = ModeConvert;
  int32_t min_file_size = 0;
};

// What the conversion job makes of one found file, for the walk: converted
// (and kept), not converted, or (27, or in mode G the key pressed after
// viewing) any other value.
enum FileResult : int16_t {
  FileConverted = 1,
  FileNotConverted = -1,
};

struct CopyBuffer {
  uint8_t* data = nullptr;
  uint16_t size = 0;
};

// Host paths are longer than DOS ones; the buffers are sized for them.
constexpr unsigned kPathBufferSize = 1024;
static_assert(kPathBufferSize <= dos::kPathCapacity,
              "the platform takes every path the driver makes");
constexpr unsigned kNameBufferSize = dos::kNameCapacity + 4;  // base name + ".GRA"

extern RunSettings run_settings;
extern CopyBuffer copy_buffer;
extern char input_path[kPathBufferSize];
extern char output_dir[kPathBufferSize];
// output_dir's last "\\" was put there by the program, not typed: it
// separates, whatever byte comes before it.
extern bool output_dir_separator_added;
extern char output_path[kPathBufferSize];
extern char output_name[kNameBufferSize];
extern char input_name[kNameBufferSize];

// Back to the start-of-run state (tests).
void reset_run_records();
