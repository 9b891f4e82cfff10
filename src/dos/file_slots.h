// Internal to the DOS services: the handle slots, which handles.cc keeps
// and staged_files.cc makes its files in, and what each asks of the other.
#pragma once
#include <cstdint>

#include "dos/dos.h"
#include "host/os.h"

namespace dos {

constexpr int kHandleBase = 5;  // 0-4 are the DOS standard devices
// What a slot's file is when it holds none: never a host's file.
constexpr host::File kFreeSlot = host::kNoFile;
constexpr host::File kMemoryHandle = -2;
constexpr int kHandleCount = 20;

// All that a slot holds but its final path: set anew whenever the slot is
// taken (the path, 4 KB, only needs its first byte cleared).
struct HandleState {
  host::File file = kFreeSlot;  // kFreeSlot, kMemoryHandle, or the open file
  // A memory handle reads these bytes, which its opener keeps alive.
  const uint8_t* memory = nullptr;
  int staged = -1;  // index into staged_files, or -1
  // Read handles track their position against the length seen at the open,
  // so the end-of-file test costs no system call; a read that meets the end
  // early (the file shrank) ends the file there.
  int64_t position = 0;
  int64_t length = 0;
  // Read handles of files: the length and change time at the open, which a
  // copy's end asks again, so that a file changed meanwhile is not taken
  // for the file that was opened.
  int64_t opened_length = 0;
  int64_t opened_change_ns = 0;  // the change time, in nanoseconds
  bool end_seen = false;
  bool no_kernel_copy = false;  // copy from this handle goes through the buffer
  // Reads and writes go through a buffer of the slot's own, so that the
  // small chunks of the copy loop cost few system calls. A write error met
  // when the buffer is flushed is kept and reported by every later call.
  uint32_t buffered = 0;      // bytes in the buffer
  uint32_t buffer_start = 0;  // read handles: next byte to deliver
  int16_t write_error = 0;
  bool writing = false;
  // A staged file that has no name yet: it gets its final name by a link
  // once complete, and vanishes by itself if the process ends first.
  bool unnamed = false;
  // The target's name was taken when the file was staged: the commit goes
  // the replacing way at once.
  bool replacing = false;
  // Read handles: the permission bits of a new file made from this one.
  uint32_t new_file_mode = 0666;
};
struct HandleSlot : HandleState {
  // Initialised, so that the table is set up when the program is loaded,
  // not written over by a constructor at start-up.
  char final_path[kPathCapacity] = {};
};
extern HandleSlot handles[kHandleCount];

// The slot of an open handle, or nullptr.
HandleSlot* slot_of(int16_t handle);
// A free slot's index, or -1.
int free_slot();
// Gives `file` the free slot, from the slot's defaults (there must be one),
// and returns that slot.
HandleSlot* take_slot(host::File file, int16_t* handle);
// Writes out what a writing handle holds in its buffer; false on a write error.
bool flush_writes(HandleSlot* slot);
// Read handles on the file `id` that have delivered all of its bytes let go
// of it: they stay open at their end, as handles on no more bytes. A host
// whose rename never replaces an open file (Windows) can then replace a
// file that this run read whole, a file converted onto itself.
void let_go_of_file_read_whole(const host::FileId& id);

// The name that the file at `host` stands for when it is the transient file
// (the picture a view file shows), else nullptr.
const char* transient_shown_name(const char* host);

}  // namespace dos
