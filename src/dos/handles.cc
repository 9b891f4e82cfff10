// The DOS file services' handles: files opened, created, read and written
// through buffers of their own, and memory handles that read like files.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "file_slots.h"
#include "files.h"
#include "host/ordinary_file.h"
#include "host/os.h"

namespace dos {

HandleSlot handles[kHandleCount];

namespace {

// Every read from a file fills the whole buffer, a header's small blocks
// too: a picture that fits is read in one call, and copy writes it out with
// the new header in one more.
constexpr uint32_t kBufferBytes = 65536;
uint8_t handle_buffers[kHandleCount][kBufferBytes];

// The base name of the file last opened for reading: the picture on the
// screen, which a window's title names.
char opened_name[kPathCapacity];

void remember_opened(const char* path) {
  const char* slash = std::strrchr(path, '/');
  std::snprintf(opened_name, sizeof opened_name, "%s", slash ? slash + 1 : path);
}

}  // namespace

HandleSlot* slot_of(int16_t handle) {
  int index = handle - kHandleBase;
  if (index < 0 || index >= kHandleCount || handles[index].file == kFreeSlot) return nullptr;
  return &handles[index];
}

int free_slot() {
  for (int i = 0; i < kHandleCount; ++i)
    if (handles[i].file == kFreeSlot) return i;
  return -1;
}

// A new handle starts from the slot's defaults.
HandleSlot* take_slot(host::File file, int16_t* handle) {
  int index = free_slot();
  static_cast<HandleState&>(handles[index]) = HandleState{};
  handles[index].final_path[0] = '\0';
  handles[index].file = file;
  *handle = int16_t(kHandleBase + index);
  return &handles[index];
}

int16_t open_read(const char* path, int16_t* handle) {
  char host[kPathCapacity];
  if (!host_path(path, host)) return kErrPathNotFound;
  if (!*host) return kErrFileNotFound;
  if (free_slot() < 0) return kErrNoHandle;
  // Only regular files are opened: a name that became a FIFO or a device
  // after the directory search, or a link to a pseudo file of the kernel,
  // would block the open or the reads, or never end. The open itself does
  // not wait, and reads do not either until one says "try again": reads of
  // a regular file wait for the disk all the same, and a file system that
  // does answer so gets its reads made to wait at that read.
  host::File file;
  if (const host::Error error = host::os.open_read(host, &file, false); error != 0)
    return error_code(error, host);
  host::FileInfo info;
  if (host::os.status_of(file, &info) != 0 || !ordinary_file::is_ordinary(file, info)) {
    host::os.close(file);
    return kErrAccessDenied;
  }
  HandleSlot* slot = take_slot(file, handle);
  slot->length = info.size;
  slot->opened_length = info.size;
  slot->opened_change_ns = info.change_ns;
  slot->new_file_mode = ordinary_file::new_file_mode(info);
  // A view file stands for the picture it shows.
  const char* shown = transient_shown_name(host);
  remember_opened(shown ? shown : host);
  return kOk;
}

const char* last_opened_name() { return opened_name[0] ? opened_name : nullptr; }

int16_t create(const char* path, int16_t* handle) {
  char host[kPathCapacity];
  if (!host_path(path, host)) return kErrPathNotFound;
  if (!*host) return kErrPathNotFound;
  if (free_slot() < 0) return kErrNoHandle;
  host::FileInfo info;
  if (host::os.path_info(host, &info) == 0 &&
      (read_only_file(info) || info.kind == host::FileKind::kDirectory))
    return kErrAccessDenied;
  host::File file;
  if (const host::Error error = host::os.create(host, 0666, host::Create::kTruncate, &file);
      error != 0)
    return error_code(error, host);
  take_slot(file, handle)->writing = true;
  return kOk;
}

int16_t read(int16_t handle, void* data, uint16_t count, uint16_t* got) {
  *got = 0;
  HandleSlot* slot = slot_of(handle);
  if (!slot) return kErrInvalidHandle;
  if (dos_hooks.read_fault_countdown > 0 && --dos_hooks.read_fault_countdown == 0)
    return dos_hooks.read_fault_code;
  // A file read delivers all that is asked for unless the file ends first.
  uint8_t* out = static_cast<uint8_t*>(data);
  if (slot->memory) {
    const size_t take = std::min<size_t>(count, size_t(slot->length - slot->position));
    std::memcpy(out, slot->memory + slot->position, take);
    slot->position += int64_t(take);
    if (take < count) slot->end_seen = true;
    *got = uint16_t(take);
    return kOk;
  }
  uint8_t* buffer = handle_buffers[slot - handles];
  size_t total = 0;
  int16_t result = kOk;
  while (total < count) {
    if (slot->buffer_start < slot->buffered) {
      size_t take = std::min<size_t>(count - total, slot->buffered - slot->buffer_start);
      std::memcpy(out + total, buffer + slot->buffer_start, take);
      slot->buffer_start += uint32_t(take);
      total += take;
      continue;
    }
    if (slot->end_seen) break;
    const int64_t n = host::os.read(slot->file, buffer, kBufferBytes);
    if (n < 0) {
      if (n == -EINTR) continue;
      if (n == -EAGAIN && host::os.make_reads_wait(slot->file)) continue;
      result = kErrReadFault;
      break;
    }
    if (n == 0) {
      slot->end_seen = true;
      break;
    }
    slot->buffered = uint32_t(n);
    slot->buffer_start = 0;
  }
  slot->position += int64_t(total);
  *got = uint16_t(total);
  return result;
}

namespace {

// Writes what the slot's buffer holds and then `more_length` bytes of
// `more` (a read handle's buffer), in as few calls as the kernel takes them.
bool flush_writes_with(HandleSlot* slot, const uint8_t* more, size_t more_length) {
  struct Part {
    const uint8_t* bytes;
    size_t length;
  };
  Part parts[2] = {{handle_buffers[slot - handles], slot->buffered}, {more, more_length}};
  int first = 0;
  while (slot->write_error == 0 && (parts[0].length > 0 || parts[1].length > 0)) {
    if (parts[first].length == 0) first = 1;
    int64_t n = first == 0 ? host::os.write_two(slot->file, parts[0].bytes, parts[0].length,
                                                parts[1].bytes, parts[1].length)
                           : host::os.write(slot->file, parts[1].bytes, parts[1].length);
    if (n < 0) {
      if (n == -EINTR) continue;
      slot->write_error = kErrWriteFault;
      break;
    }
    for (int i = first; i < 2 && n > 0; ++i) {
      const size_t used = std::min(size_t(n), parts[i].length);
      parts[i].bytes += used;
      parts[i].length -= used;
      n -= int64_t(used);
    }
  }
  slot->buffered = 0;
  return slot->write_error == 0;
}

}  // namespace

bool flush_writes(HandleSlot* slot) {
  if (!slot->writing) return true;
  return flush_writes_with(slot, nullptr, 0);
}

int16_t write(int16_t handle, const void* data, uint16_t count, uint16_t* written) {
  *written = 0;
  HandleSlot* slot = slot_of(handle);
  if (!slot) return kErrInvalidHandle;
  if (!slot->writing) return kErrAccessDenied;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  uint8_t* buffer = handle_buffers[slot - handles];
  size_t total = 0;
  while (total < count && slot->write_error == 0) {
    if (slot->buffered == kBufferBytes && !flush_writes(slot)) break;
    size_t take = std::min<size_t>(count - total, kBufferBytes - slot->buffered);
    std::memcpy(buffer + slot->buffered, in + total, take);
    slot->buffered += uint32_t(take);
    total += take;
  }
  if (slot->write_error) return slot->write_error;
  *written = uint16_t(total);
  return kOk;
}

namespace {

// The rest of a copy through the buffer: reads and writes as the caller's
// own loop would make them.
int16_t copy_through_buffer(int16_t input, int16_t output, void* buffer, uint16_t buffer_size,
                            uint32_t count, uint32_t* got) {
  while (*got < count) {
    uint16_t read_now = 0, written = 0;
    const uint16_t want = uint16_t(std::min<uint32_t>(buffer_size, count - *got));
    const int16_t result = read(input, buffer, want, &read_now);
    if (result != kOk) return result;
    const int16_t wrote = write(output, buffer, read_now, &written);
    *got += written;
    if (wrote != kOk) return wrote;
    // At the end, whether a short read or the length says so: a chunked
    // copy reads no further than the last byte.
    if (read_now < want || at_end(input)) break;
  }
  return kOk;
}

// A copy from a file that has reached the input's end: the input must
// still have the length and change time of its open, and all of that
// length must have been read. A file cut, grown or written over while it
// was copied (by another program, or a download still running) gives
// bytes that are neither the file as it was nor as it is: a failed read.
// Once the end holds, the end test asks no more.
int16_t check_copy_end(HandleSlot* in) {
  if (in->buffer_start < in->buffered) return kOk;
  if (!in->end_seen && in->position < in->opened_length) return kOk;
  host::FileInfo now;
  if (host::os.status_of(in->file, &now) != 0) return kErrReadFault;
  const bool unchanged = now.size == in->opened_length && now.change_ns == in->opened_change_ns;
  if (!unchanged || in->position != in->opened_length) return kErrReadFault;
  in->end_seen = true;
  return kOk;
}

int16_t copy_bytes(int16_t input, int16_t output, void* buffer, uint16_t buffer_size,
                   uint32_t count, uint32_t* got) {
  HandleSlot* in = slot_of(input);
  HandleSlot* out = slot_of(output);
  const bool files = in && out && !in->memory && !in->writing && out->writing && in != out;
  if (!files || in->no_kernel_copy || dos_hooks.read_fault_countdown > 0)
    return copy_through_buffer(input, output, buffer, buffer_size, count, got);
  if (out->write_error) return out->write_error;
  // What the input's buffer holds goes first, in one write behind what the
  // output's buffer holds.
  if (in->buffer_start < in->buffered) {
    const uint32_t take = std::min(count, in->buffered - in->buffer_start);
    if (!flush_writes_with(out, handle_buffers[in - handles] + in->buffer_start, take))
      return out->write_error;
    in->buffer_start += take;
    in->position += take;
    *got = take;
  }
  // Then the kernel copies from the file offsets on, unless the input ended
  // at the length it had (the caller's end test asks whether it grew).
  if (*got < count && !in->end_seen && in->position < in->length) {
    if (!flush_writes(out)) return out->write_error;
    while (*got < count) {
      const int64_t n = host::os.copy_range(in->file, out->file, count - *got);
      if (n == -EINTR) continue;
      if (n < 0) {
        // Another file system, no support, or a fault: the rest goes
        // through the buffer.
        in->no_kernel_copy = true;
        break;
      }
      if (n == 0) {
        in->end_seen = true;
        break;
      }
      *got += uint32_t(n);
      in->position += n;
      if (in->position >= in->length) break;
    }
  }
  if (*got < count && !in->end_seen && in->position < in->length) {
    uint32_t rest = 0;
    const int16_t result =
        copy_through_buffer(input, output, buffer, buffer_size, count - *got, &rest);
    *got += rest;
    return result;
  }
  return kOk;
}

}  // namespace

int16_t copy(int16_t input, int16_t output, void* buffer, uint16_t buffer_size, uint32_t count,
             uint32_t* got) {
  *got = 0;
  if (buffer_size == 0) return kErrInvalidHandle;
  const int16_t result = copy_bytes(input, output, buffer, buffer_size, count, got);
  HandleSlot* in = slot_of(input);
  if (result != kOk || !in || in->memory || in->writing) return result;
  return check_copy_end(in);
}

int16_t close(int16_t handle) {
  HandleSlot* slot = slot_of(handle);
  if (!slot) return kErrInvalidHandle;
  if (slot->staged >= 0) {
    discard_staged(handle);
    return kOk;
  }
  if (slot->memory) {
    slot->memory = nullptr;
    slot->file = kFreeSlot;
    return kOk;
  }
  bool flushed = flush_writes(slot);
  const host::Error error = host::os.close(slot->file);
  slot->file = kFreeSlot;
  if (!flushed) return kErrWriteFault;
  return error == 0 || error == EINTR ? kOk : kErrWriteFault;
}

namespace {
// What a handle on no bytes reads from: it still needs an address.
const uint8_t kNoBytes[1] = {0};
}  // namespace

void let_go_of_file_read_whole(const host::FileId& id) {
  for (HandleSlot& slot : handles) {
    if (slot.file == kFreeSlot || slot.memory || slot.writing || slot.staged >= 0) continue;
    if (slot.buffer_start < slot.buffered || (!slot.end_seen && slot.position < slot.length))
      continue;
    host::FileInfo info;
    if (host::os.info_of(slot.file, &info) != 0 || !(info.id == id)) continue;
    host::os.close(slot.file);
    slot.file = kMemoryHandle;
    slot.memory = kNoBytes;
    slot.length = slot.position;
    slot.end_seen = true;
  }
}

int16_t open_memory(const uint8_t* bytes, uint32_t length, int16_t* handle) {
  if (free_slot() < 0) return kErrNoHandle;
  HandleSlot* slot = take_slot(kMemoryHandle, handle);
  slot->memory = bytes && length ? bytes : kNoBytes;
  slot->length = int64_t(bytes ? length : 0);
  return kOk;
}

int16_t remove(const char* path) {
  char host[kPathCapacity];
  if (!host_path(path, host)) return kErrPathNotFound;
  if (!*host) return kErrFileNotFound;
  if (const host::Error error = host::os.remove(host); error != 0) return error_code(error, host);
  return kOk;
}

int16_t file_length(int16_t handle, int32_t* length) {
  *length = 0;
  HandleSlot* slot = slot_of(handle);
  if (!slot) return kErrInvalidHandle;
  int64_t size = slot->length;  // a memory handle's length never changes
  if (!slot->memory) {
    host::FileInfo info;
    if (host::os.info_of(slot->file, &info) != 0) return kErrAccessDenied;
    size = info.size;
  }
  *length = size > int64_t(INT32_MAX) ? INT32_MAX : int32_t(size);
  return kOk;
}

int16_t at_end(int16_t handle) {
  HandleSlot* slot = slot_of(handle);
  if (!slot) return 1;
  if (slot->buffer_start < slot->buffered) return 0;
  if (slot->end_seen) return 1;
  if (slot->position < slot->length) return 0;
  if (slot->memory) return 1;
  // At the length seen at the open: ask again, in case the file grew. A
  // handle whose length cannot be told is taken as at its end, so that no
  // copy loop runs on for ever.
  host::FileInfo info;
  if (host::os.info_of(slot->file, &info) != 0) return 1;
  slot->length = info.size;
  return slot->position >= info.size ? 1 : 0;
}

}  // namespace dos
