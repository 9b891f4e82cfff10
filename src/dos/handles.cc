// The DOS file services' handles: files opened, created, read and written
// through buffers of their own, and memory handles that read like files.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "file_slots.h"
#include "files.h"
#include "host/ordinary_file.h"

namespace dos {

HandleSlot handles[kHandleCount];

namespace {

// A file's change time, in nanoseconds: with its length, what tells a file
// changed since it was opened.
int64_t change_time_ns(const struct stat& info) {
  return int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
}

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

// True when `fd` was non-blocking and now waits.
bool clear_non_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

HandleSlot* slot_of(int16_t handle) {
  int index = handle - kHandleBase;
  if (index < 0 || index >= kHandleCount || handles[index].fd == kFreeSlot) return nullptr;
  return &handles[index];
}

int free_slot() {
  for (int i = 0; i < kHandleCount; ++i)
    if (handles[i].fd == kFreeSlot) return i;
  return -1;
}

// A new handle starts from the slot's defaults.
HandleSlot* take_slot(int fd, int16_t* handle) {
  int index = free_slot();
  static_cast<HandleState&>(handles[index]) = HandleState{};
  handles[index].final_path[0] = '\0';
  handles[index].fd = fd;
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
  // would block the open or the reads, or never end. The
  // open itself does not wait (O_NONBLOCK). The flag stays on: reads of a
  // regular file wait for the disk all the same, and a file system that
  // does answer "try again" gets the flag cleared at that read.
  int fd;
  do fd = ::open(host, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return error_code(errno, host);
  struct stat info;
  if (::fstat(fd, &info) != 0 || !ordinary_file::is_ordinary(fd, info)) {
    ::close(fd);
    return kErrAccessDenied;
  }
  HandleSlot* slot = take_slot(fd, handle);
  slot->length = info.st_size;
  slot->opened_length = info.st_size;
  slot->opened_change_ns = change_time_ns(info);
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
  struct stat info;
  if (::stat(host, &info) == 0 && (read_only_file(info) || S_ISDIR(info.st_mode)))
    return kErrAccessDenied;
  int fd;
  do fd = ::open(host, O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return error_code(errno, host);
  take_slot(fd, handle)->writing = true;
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
    slot->position += off_t(take);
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
    ssize_t n = ::read(slot->fd, buffer, kBufferBytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN && clear_non_blocking(slot->fd)) continue;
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
  slot->position += off_t(total);
  *got = uint16_t(total);
  return result;
}

namespace {

// Writes what the slot's buffer holds and then `more_length` bytes of
// `more` (a read handle's buffer), in as few calls as the kernel takes them.
bool flush_writes_with(HandleSlot* slot, const uint8_t* more, size_t more_length) {
  struct iovec parts[2] = {{handle_buffers[slot - handles], slot->buffered},
                           {const_cast<uint8_t*>(more), more_length}};
  int first = 0;
  while (slot->write_error == 0 && (parts[0].iov_len > 0 || parts[1].iov_len > 0)) {
    if (parts[first].iov_len == 0) first = 1;
    ssize_t n = ::writev(slot->fd, parts + first, 2 - first);
    if (n < 0) {
      if (errno == EINTR) continue;
      slot->write_error = kErrWriteFault;
      break;
    }
    for (int i = first; i < 2 && n > 0; ++i) {
      const size_t used = std::min(size_t(n), parts[i].iov_len);
      parts[i].iov_base = static_cast<uint8_t*>(parts[i].iov_base) + used;
      parts[i].iov_len -= used;
      n -= ssize_t(used);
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

// One copy_file_range call, through the test seams.
ssize_t copy_range(int in_fd, int out_fd, size_t count) {
  if (dos_hooks.copy_range_limit && count > dos_hooks.copy_range_limit)
    count = dos_hooks.copy_range_limit;
  if (dos_hooks.copy_range_fault_countdown > 0 && --dos_hooks.copy_range_fault_countdown == 0) {
    errno = dos_hooks.copy_range_errno;
    return -1;
  }
#ifdef __EMSCRIPTEN__
  errno = ENOSYS;  // no copy_file_range in WebAssembly: the buffer copies
  const ssize_t n = -1;
#else
  const ssize_t n = ::copy_file_range(in_fd, nullptr, out_fd, nullptr, count, 0);
#endif
  if (n > 0 && dos_hooks.kernel_copied) *dos_hooks.kernel_copied += uint64_t(n);
  return n;
}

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
  struct stat now;
  if (::fstat(in->fd, &now) != 0) return kErrReadFault;
  const bool unchanged = now.st_size == in->opened_length &&
                         change_time_ns(now) == in->opened_change_ns;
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
      const ssize_t n = copy_range(in->fd, out->fd, count - *got);
      if (n < 0 && errno == EINTR) continue;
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
    slot->fd = kFreeSlot;
    return kOk;
  }
  bool flushed = flush_writes(slot);
  int result = ::close(slot->fd);
  slot->fd = kFreeSlot;
  if (!flushed) return kErrWriteFault;
  return result == 0 || errno == EINTR ? kOk : kErrWriteFault;
}

int16_t open_memory(const uint8_t* bytes, uint32_t length, int16_t* handle) {
  if (free_slot() < 0) return kErrNoHandle;
  HandleSlot* slot = take_slot(kMemoryHandle, handle);
  // A handle on no bytes still needs an address to read from.
  static const uint8_t kNoBytes[1] = {0};
  slot->memory = bytes && length ? bytes : kNoBytes;
  slot->length = off_t(bytes ? length : 0);
  return kOk;
}

int16_t remove(const char* path) {
  char host[kPathCapacity];
  if (!host_path(path, host)) return kErrPathNotFound;
  if (!*host) return kErrFileNotFound;
  if (::unlink(host) != 0) return error_code(errno, host);
  return kOk;
}

int16_t file_length(int16_t handle, int32_t* length) {
  *length = 0;
  HandleSlot* slot = slot_of(handle);
  if (!slot) return kErrInvalidHandle;
  off_t size = slot->length;  // a memory handle's length never changes
  if (!slot->memory) {
    struct stat info;
    if (::fstat(slot->fd, &info) != 0) return kErrAccessDenied;
    size = info.st_size;
  }
  *length = size > off_t(INT32_MAX) ? INT32_MAX : int32_t(size);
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
  struct stat info;
  if (::fstat(slot->fd, &info) != 0) return 1;
  slot->length = info.st_size;
  return slot->position >= info.st_size ? 1 : 0;
}

}  // namespace dos
