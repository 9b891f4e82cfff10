// The DOS file services: paths (typed and found), handles with their
// buffers, staged files that replace a target only when complete, and the
// transient file of a view.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "dos/files.h"
#include "host/ordinary_file.h"
#include "host/process.h"
#include "host/safe_file.h"
#include "host/text.h"

namespace dos {
namespace {

// ---------------------------------------------------------------- paths

bool literal_paths = false;

// True when a run of bytes 0x80 and above, read as Shift-JIS from its start,
// ends in a lead byte that waits for its second byte.
bool sjis_run_ends_in_lead(const uint8_t* run, size_t length) {
  size_t i = 0;
  while (i < length) {
    if (!text::sjis_lead_byte(run[i])) {
      ++i;
    } else if (i + 1 == length) {
      return true;
    } else {
      i += run[i + 1] <= 0xFC ? 2 : 1;
    }
  }
  return false;
}

// Paths whose bytes from `directory_length` on are a name that the directory
// search found, or one made from it: that tail is one component as it
// stands, so that a "\\" in a host name never becomes a separator. The walk
// marks the paths of each file it hands on; a few recent ones are kept.
struct FoundNamePath {
  bool used;
  bool separator_added;  // the byte before the name is the program's separator
  size_t directory_length;
  char path[kPathCapacity];
};
constexpr int kFoundNamePaths = 4;
FoundNamePath found_name_paths[kFoundNamePaths];
int next_found_name_path = 0;

// The marked record of `path`, or nullptr.
const FoundNamePath* marked_path(const char* path) {
  for (const FoundNamePath& marked : found_name_paths)
    if (marked.used && std::strcmp(marked.path, path) == 0) return &marked;
  return nullptr;
}

}  // namespace

// Copies `path` into `out` with "\\" turned into "/". In Shift-JIS names 0x5C
// is also the second byte of characters such as 表 (0x95 0x5C): as on
// MS-DOS, it is no separator there. So a "\\" right after a run of bytes
// 0x80 and above that is not UTF-8 and ends in a Shift-JIS lead byte stays
// part of the name; UTF-8 names never hold 0x5C. A marked path's found name
// is copied as it stands; one that is no single component ("/", "." or
// "..") is refused. False when the path does not fit or is refused: it is
// never truncated.
bool host_path(const char* path, char* out) {
  size_t length = std::strlen(path);
  if (length >= kPathCapacity) return false;
  std::memcpy(out, path, length + 1);
  if (literal_paths) return true;
  const FoundNamePath* marked = marked_path(path);
  size_t typed_length = marked ? marked->directory_length : length;
  if (typed_length < length) {
    const char* name = path + typed_length;
    if (std::strchr(name, '/') || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
      return false;
  }
  // The program's own separator is no part of what the user typed.
  if (marked && marked->separator_added && typed_length > 0) out[--typed_length] = '/';
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(path);
  for (size_t i = 0; i < typed_length;) {
    if (bytes[i] < 0x80) {
      if (bytes[i] == '\\') out[i] = '/';
      ++i;
      continue;
    }
    size_t end = i;
    while (end < typed_length && bytes[end] >= 0x80) ++end;
    if (end < typed_length && bytes[end] == '\\' && !text::valid_utf8(bytes + i, end - i) &&
        sjis_run_ends_in_lead(bytes + i, end - i))
      ++end;  // the second byte of the run's last character
    i = end;
  }
  return true;
}

void directory_of(const char* path, char* out) {
  const char* slash = std::strrchr(path, '/');
  if (!slash) {
    std::strcpy(out, ".");
  } else if (slash == path) {
    std::strcpy(out, "/");
  } else {
    size_t length = size_t(slash - path);
    std::memcpy(out, path, length);
    out[length] = '\0';
  }
}

namespace {

bool directory_exists(const char* path) {
  struct stat info;
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// DOS tells a missing file (2) from a missing directory on the way (3).
int16_t error_code(int error, const char* host) {
  switch (error) {
    case ENOENT: {
      char directory[kPathCapacity];
      directory_of(host, directory);
      return directory_exists(directory) ? kErrFileNotFound : kErrPathNotFound;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrNoHandle;
    default:
      return kErrAccessDenied;
  }
}

}  // namespace

// A regular file with no write bit at all is read-only the DOS way, even
// for a user (root) whom the permission bits would not stop.
bool read_only_file(const struct stat& info) {
  return S_ISREG(info.st_mode) && (info.st_mode & 0222) == 0;
}

void use_literal_paths() { literal_paths = true; }

void mark_found_name(const char* path, size_t directory_length, bool separator_added) {
  size_t length = std::strlen(path);
  if (length >= kPathCapacity || directory_length > length) return;
  for (FoundNamePath& earlier : found_name_paths) {
    if (earlier.used && std::strcmp(earlier.path, path) == 0) {
      earlier.directory_length = directory_length;
      earlier.separator_added = separator_added;
      return;
    }
  }
  FoundNamePath& marked = found_name_paths[next_found_name_path];
  next_found_name_path = (next_found_name_path + 1) % kFoundNamePaths;
  std::memcpy(marked.path, path, length + 1);
  marked.directory_length = directory_length;
  marked.separator_added = separator_added;
  marked.used = true;
}

// ---------------------------------------------------------------- handles

namespace {

constexpr int kHandleBase = 5;  // 0-4 are the DOS standard devices
constexpr int kFreeSlot = -1;
constexpr int kMemoryHandle = -2;
constexpr int kHandleCount = 20;

struct HandleSlot {
  int fd = -1;  // kFreeSlot, kMemoryHandle, or the file's descriptor
  // A memory handle reads these bytes, which its opener keeps alive.
  const uint8_t* memory = nullptr;
  int16_t end_fault = 0;  // memory handles: the code of reads after a short one
  int staged = -1;  // index into staged_files, or -1
  // Read handles track their position against the length seen at the open,
  // so the end-of-file test costs no system call; a read that meets the end
  // early (the file shrank) ends the file there.
  off_t position = 0;
  off_t length = 0;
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
  mode_t new_file_mode = 0666;
  char final_path[kPathCapacity];
};
HandleSlot handles[kHandleCount];
constexpr uint32_t kBufferBytes = 65536;
constexpr uint32_t kSmallReadAhead = 4096;
uint8_t handle_buffers[kHandleCount][kBufferBytes];

// Staged and transient names live in fixed storage that the signal handler
// reads: a slot is filled before its flag is set and the flag cleared first.
struct StagedFile {
  volatile sig_atomic_t active;
  char path[kPathCapacity];
};
StagedFile staged_files[kHandleCount];
// The transient file is removed only while it is still the file that was
// marked (same device and inode), so that a name someone else reused is
// never touched.
struct TransientFile {
  volatile sig_atomic_t active;
  volatile sig_atomic_t identified;
  dev_t device;
  ino_t inode;
  char path[kPathCapacity];
  char shown_name[kPathCapacity];  // the name the user knows it by
};
TransientFile transient_file;

// The base name of the file last opened for reading: the picture on the
// screen, which a window's title names.
char opened_name[kPathCapacity];

void remember_opened(const char* path) {
  const char* slash = std::strrchr(path, '/');
  std::snprintf(opened_name, sizeof opened_name, "%s", slash ? slash + 1 : path);
}

StagedFile replaced_file;  // the file that the last keeping commit replaced, under a hidden name
char replaced_target[kPathCapacity];
// The new file that the last keeping commit put at replaced_target. The
// answer N and the put-back on the way out act on the target only while it
// is still this file: another run (or a plain conversion) may have put its
// own file there meanwhile.
struct CommittedFile {
  volatile sig_atomic_t active;
  dev_t device;
  ino_t inode;
};
CommittedFile committed_file;
// The line that names a kept-aside file left where it is, made when it is
// kept aside so that the signal handler only writes it.
char kept_aside_notice[2 * kPathCapacity + 128];
size_t kept_aside_notice_length = 0;

void undo_keeping_commit(bool remove_new);

// The files that a run leaves only while it runs: removed, and a file
// kept aside put back, on every way out. Async-signal-safe.
void remove_leftovers() {
  for (StagedFile& staged : staged_files) {
    if (staged.active) {
      staged.active = 0;
      ::unlink(staged.path);
    }
  }
  remove_transient();
  // A file kept aside for a question that was never answered goes back in
  // place: the new file can be made again from its input, the old one maybe
  // not.
  undo_keeping_commit(false);
}

// Called before a staged, transient or kept-aside file first exists.
void register_leftovers() { host::add_restore_step({nullptr, remove_leftovers}); }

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

// True when `fd` was non-blocking and now waits.
bool clear_non_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// A new handle starts from the slot's defaults.
int16_t take_slot(int fd, int16_t* handle) {
  int index = free_slot();
  handles[index] = HandleSlot{};
  handles[index].fd = fd;
  *handle = int16_t(kHandleBase + index);
  return kOk;
}

}  // namespace

namespace {

struct MemoryFile {
  const uint8_t* bytes;
  uint32_t length;
  int16_t end_fault;
  bool used;
};
constexpr int kMemoryFiles = 4;
MemoryFile memory_files[kMemoryFiles];
constexpr char kMemoryNamePrefix[] = "\x01memory-";

// The slot that `name` stands for, or -1.
int memory_file_of(const char* name) {
  constexpr size_t prefix = sizeof kMemoryNamePrefix - 1;
  if (std::strncmp(name, kMemoryNamePrefix, prefix) != 0) return -1;
  const char digit = name[prefix];
  if (digit < '0' || digit >= '0' + kMemoryFiles || name[prefix + 1] != '\0') return -1;
  const int index = digit - '0';
  return memory_files[index].used ? index : -1;
}

}  // namespace

int16_t open_read(const char* path, int16_t* handle) {
  if (const int memory = memory_file_of(path); memory >= 0) {
    const MemoryFile& file = memory_files[memory];
    const int16_t opened = open_memory(file.bytes, file.length, handle);
    if (opened == kOk) slot_of(*handle)->end_fault = file.end_fault;
    return opened;
  }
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
  take_slot(fd, handle);
  slot_of(*handle)->length = info.st_size;
  slot_of(*handle)->new_file_mode = ordinary_file::new_file_mode(info);
  // A view file stands for the picture it shows.
  const bool transient = transient_file.active && std::strcmp(host, transient_file.path) == 0;
  remember_opened(transient ? transient_file.shown_name : host);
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
  take_slot(fd, handle);
  slot_of(*handle)->writing = true;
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
    if (slot->end_seen && slot->end_fault) return slot->end_fault;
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
    // Small reads (a header's blocks) read a little ahead, so that what
    // follows is left for copy to hand to the kernel.
    ssize_t n = ::read(slot->fd, buffer, count < kSmallReadAhead ? kSmallReadAhead : kBufferBytes);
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

bool flush_writes(HandleSlot* slot) {
  if (!slot->writing) return true;
  const uint8_t* buffer = handle_buffers[slot - handles];
  uint32_t done = 0;
  while (done < slot->buffered && slot->write_error == 0) {
    ssize_t n = ::write(slot->fd, buffer + done, slot->buffered - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      slot->write_error = kErrWriteFault;
      break;
    }
    done += uint32_t(n);
  }
  slot->buffered = 0;
  return slot->write_error == 0;
}

}  // namespace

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
  const ssize_t n = ::copy_file_range(in_fd, nullptr, out_fd, nullptr, count, 0);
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
    if (read_now < want) break;  // the end
  }
  return kOk;
}

}  // namespace

int16_t copy(int16_t input, int16_t output, void* buffer, uint16_t buffer_size, uint32_t count,
             uint32_t* got) {
  *got = 0;
  if (buffer_size == 0) return kErrInvalidHandle;
  HandleSlot* in = slot_of(input);
  HandleSlot* out = slot_of(output);
  const bool files = in && out && !in->memory && !in->writing && out->writing && in != out;
  if (!files || in->no_kernel_copy || dos_hooks.read_fault_countdown > 0)
    return copy_through_buffer(input, output, buffer, buffer_size, count, got);
  // What the input's buffer holds goes first, through the output's buffer.
  if (in->buffer_start < in->buffered) {
    const uint16_t take = uint16_t(
        std::min<uint32_t>({count, in->buffered - in->buffer_start, uint32_t(UINT16_MAX)}));
    uint16_t written = 0;
    const int16_t wrote =
        write(output, handle_buffers[in - handles] + in->buffer_start, take, &written);
    if (wrote != kOk) return wrote;
    in->buffer_start += take;
    in->position += take;
    *got = take;
  }
  // Then the kernel copies from the file offsets on, once the output's
  // buffer is on the file.
  if (*got < count && !in->end_seen) {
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
    }
  }
  if (*got < count && !in->end_seen) {
    uint32_t rest = 0;
    const int16_t result =
        copy_through_buffer(input, output, buffer, buffer_size, count - *got, &rest);
    *got += rest;
    return result;
  }
  return kOk;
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
  take_slot(kMemoryHandle, handle);
  HandleSlot* slot = slot_of(*handle);
  // A handle on no bytes still needs an address to read from.
  static const uint8_t kNoBytes[1] = {0};
  slot->memory = bytes && length ? bytes : kNoBytes;
  slot->length = off_t(bytes ? length : 0);
  return kOk;
}

bool add_memory_file(const uint8_t* bytes, uint32_t length, char name[kMemoryNameCapacity],
                     int16_t end_fault) {
  for (int i = 0; i < kMemoryFiles; ++i) {
    if (memory_files[i].used) continue;
    memory_files[i] = MemoryFile{bytes, length, end_fault, true};
    std::snprintf(name, kMemoryNameCapacity, "%s%d", kMemoryNamePrefix, i);
    return true;
  }
  return false;
}

void remove_memory_file(const char* name) {
  const int index = memory_file_of(name);
  if (index >= 0) memory_files[index].used = false;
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

// ---------------------------------------------------------------- staging

namespace {

// The process number for staged names, asked for once; a forked child asks
// again, so that its names do not meet its parent's.
long cached_process_id = 0;

void forget_process_id() { cached_process_id = 0; }

long own_process_id() {
  if (cached_process_id == 0) {
    static bool reset_on_fork = ::pthread_atfork(nullptr, nullptr, forget_process_id) == 0;
    (void)reset_on_fork;
    cached_process_id = long(::getpid());
  }
  return cached_process_id;
}

// Gives staged file `index` a new name beside `host`,
// ".<name>.<pid>-<n>.tmp": hidden from the directory search, and short
// enough for any file system however long the name. `make(path)` makes the
// file under that name and returns 0, EEXIST when the name is taken (then
// another is tried), or another errno.
template <typename Make>
int16_t stage_under_new_name(int index, const char* host, Make make) {
  const char* slash = std::strrchr(host, '/');
  const char* base = slash ? slash + 1 : host;
  const long pid = own_process_id();
  char directory[kPathCapacity];
  directory_of(host, directory);
  StagedFile& staged = staged_files[index];
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A name that others cannot guess, so none can be prepared for it.
    const unsigned tag = unsigned(safe_file::unpredictable_number());
    int written = std::snprintf(staged.path, sizeof staged.path, "%s/.%.64s.%ld-%08x.tmp",
                                directory, base, pid, tag);
    if (written < 0 || size_t(written) >= sizeof staged.path) return kErrPathNotFound;
    // Registered before the file exists, so that an interrupt right after
    // it still removes the file; a name of this process that already exists
    // can only be a leftover of an earlier process with the same number.
    register_leftovers();
    staged.active = 1;
    int error;
    do error = make(staged.path);
    while (error == EINTR);
    if (error == 0) return kOk;
    staged.active = 0;
    if (error != EEXIST) return error_code(error, host);
  }
  return kErrAccessDenied;
}

// Whether a file of the name `host` may be replaced: a symbolic link (the
// link itself goes), or a regular file that we may write.
bool replaceable(const char* host, const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return true;
  if (!S_ISREG(info.st_mode) || read_only_file(info)) return false;
  return ::access(host, W_OK) == 0;
}

// Unnamed files are linked into place through /proc; without it every new
// file is staged under a name.
bool unnamed_files_linkable() {
  static int linkable = -1;
  if (linkable < 0) linkable = ::access("/proc/self/fd", X_OK) == 0 ? 1 : 0;
  return linkable == 1;
}

// Links the unnamed file `fd` under `name`; 0 or an errno. The link from
// the handle itself saves the walk through /proc, where the kernel allows
// it (newer kernels, or a process that may read any directory); once
// refused it is not tried again.
int link_unnamed(int fd, const char* name) {
  static bool handle_links_refused = false;
  if (!handle_links_refused) {
    if (::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return errno;
    handle_links_refused = true;
  }
  char fd_path[32];
  std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, fd_path, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

}  // namespace

int16_t create_staged(const char* final_path, int16_t* handle, int16_t made_from) {
  const HandleSlot* source = slot_of(made_from);
  const mode_t mode = source ? source->new_file_mode : 0666;
  char host[kPathCapacity];
  if (!host_path(final_path, host)) return kErrPathNotFound;
  const char* slash = std::strrchr(host, '/');
  const char* base = slash ? slash + 1 : host;
  if (!*base) return kErrPathNotFound;
  int index = free_slot();
  if (index < 0) return kErrNoHandle;
  struct stat info;
  const bool name_free = ::lstat(host, &info) != 0;
  if (name_free && errno != ENOENT) return error_code(errno, host);
  if (!name_free && !replaceable(host, info)) return kErrAccessDenied;

  // Under a free name the new file starts without a name of its own: no
  // directory entry to make and remove again, which keeps batch runs fast,
  // and nothing left behind whatever ends the process. Where the file
  // system cannot make such files, and for a file that replaces another,
  // it is staged under a hidden name.
  int fd = -1;
  bool unnamed = false;
  if (name_free && unnamed_files_linkable()) {
    char directory[kPathCapacity];
    directory_of(host, directory);
    do fd = ::open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    unnamed = fd >= 0;
  }
  if (!unnamed) {
    int16_t result = stage_under_new_name(index, host, [&fd, mode](const char* name) {
      fd = ::open(name, O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, mode);
      return fd >= 0 ? 0 : errno;
    });
    if (result != kOk) return result;
  }
  take_slot(fd, handle);
  handles[index].staged = index;
  handles[index].writing = true;
  handles[index].unnamed = unnamed;
  handles[index].replacing = !name_free;
  std::strcpy(handles[index].final_path, host);
  return kOk;
}

static void drop_staged(HandleSlot* slot) {
  StagedFile& staged = staged_files[slot->staged];
  if (staged.active) {
    staged.active = 0;
    ::unlink(staged.path);
  }
  slot->staged = -1;
  slot->fd = kFreeSlot;
  slot->unnamed = false;
}

namespace {

// rename that never replaces a file at `to`; 0 or an errno. Where the file
// system cannot tell (EINVAL), the name is looked at first.
int rename_no_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat info;
  if (::lstat(to, &info) == 0) return EEXIST;
  return ::rename(from, to) == 0 ? 0 : errno;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
bool same_file(const struct stat& a, const CommittedFile& b) {
  return a.st_dev == b.device && a.st_ino == b.inode;
}

// Another run's kept-aside name beside `target` (".<name>.<pid>-<tag>.tmp.old",
// as keep_aside makes them) that holds the file `device`/`inode`: its path
// goes into `out`. Async-signal-safe: the directory is read with getdents64
// into fixed storage.
bool find_kept_aside_holder(const char* target, dev_t device, ino_t inode, char* out) {
  alignas(8) static char entries[8192];
  const char* slash = std::strrchr(target, '/');
  const char* base = slash ? slash + 1 : target;
  const size_t directory_length = slash ? size_t(slash - target) : 0;
  if (directory_length + 2 + kNameCapacity >= kPathCapacity) return false;
  char directory[kPathCapacity];
  if (slash) {
    std::memcpy(directory, target, directory_length);
    directory[directory_length] = '\0';
  } else {
    std::strcpy(directory, ".");
  }
  // The staged name keeps at most 64 bytes of the target's name.
  char prefix[72];
  size_t prefix_length = 0;
  prefix[prefix_length++] = '.';
  for (size_t i = 0; base[i] && i < 64; ++i) prefix[prefix_length++] = base[i];
  prefix[prefix_length++] = '.';
  constexpr char kSuffix[] = ".tmp.old";
  constexpr size_t kSuffixLength = sizeof kSuffix - 1;
  const int folder = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  bool found = false;
  for (;;) {
    const long got = ::syscall(SYS_getdents64, folder, entries, sizeof entries);
    if (got <= 0) break;
    for (long at = 0; at < got && !found;) {
      struct Entry {
        uint64_t inode;
        int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      const Entry* entry = reinterpret_cast<const Entry*>(entries + at);
      at += entry->length;
      const size_t name_length = std::strlen(entry->name);
      if (ino_t(entry->inode) != inode || name_length < prefix_length + kSuffixLength ||
          std::memcmp(entry->name, prefix, prefix_length) != 0 ||
          std::memcmp(entry->name + name_length - kSuffixLength, kSuffix, kSuffixLength) != 0)
        continue;
      struct stat info;
      if (::fstatat(folder, entry->name, &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_dev != device)
        continue;
      std::memcpy(out, directory, std::strlen(directory));
      size_t length = std::strlen(directory);
      out[length++] = '/';
      std::memcpy(out + length, entry->name, name_length + 1);
      found = true;
    }
    if (found) break;
  }
  ::close(folder);
  return found;
}

// The answer N (`remove_new`) and the put-back on every other way out, for
// the last keeping commit: the new file goes (on N) and the old one comes
// back, but only while the target is still the new file of this run. When
// another run has since kept that file aside in turn, the old file takes
// its place there, so that the other run's own put-back brings it home; when
// the new file was replaced for good, the target is left alone and the old
// file stays where it was kept, named by a line on standard error.
// Async-signal-safe.
void undo_keeping_commit(bool remove_new) {
  const bool pending = committed_file.active;
  const bool was_kept = replaced_file.active;
  if (!pending && !was_kept) return;
  committed_file.active = 0;
  replaced_file.active = 0;
  struct stat target, old{};
  const bool target_there = ::lstat(replaced_target, &target) == 0;
  // A kept-aside file that someone took away leaves only the new file.
  const bool had_old = was_kept && ::lstat(replaced_file.path, &old) == 0;
  if (had_old && target_there && same_file(target, old)) {
    // The new file never took its place: the kept name is a second link.
    ::unlink(replaced_file.path);
    return;
  }
  if (had_old && !target_there) {
    if (rename_no_replace(replaced_file.path, replaced_target) == 0) return;
  } else if (pending && target_there && same_file(target, committed_file)) {
    if (!had_old) {
      if (remove_new) ::unlink(replaced_target);
      return;
    }
    if (::rename(replaced_file.path, replaced_target) == 0) return;
  } else if (pending) {
    static char holder[kPathCapacity];
    if (find_kept_aside_holder(replaced_target, committed_file.device, committed_file.inode, holder)) {
      if (!had_old) {
        if (remove_new) ::unlink(holder);
        return;
      }
      if (::rename(replaced_file.path, holder) == 0) return;
    }
  }
  if (had_old && kept_aside_notice_length > 0) {
    ssize_t ignored = ::write(STDERR_FILENO, kept_aside_notice, kept_aside_notice_length);
    (void)ignored;
  }
}

// Moves the file at `target` aside under the staged file's name with ".old"
// added; true when it was. A hard link keeps `target` in place until the
// rename over it; where links are not possible (FAT) it is renamed away.
bool keep_aside(const char* staged_path, const char* target) {
  drop_replaced();
  int written = std::snprintf(replaced_file.path, sizeof replaced_file.path, "%s.old", staged_path);
  if (written < 0 || size_t(written) >= sizeof replaced_file.path) return false;
  std::strcpy(replaced_target, target);
  written = std::snprintf(kept_aside_notice, sizeof kept_aside_notice,
                          "mekto: %s is no longer the file this run made; the file it held before "
                          "is kept as %s\n",
                          target, replaced_file.path);
  kept_aside_notice_length = written > 0 ? std::min(size_t(written), sizeof kept_aside_notice - 1) : 0;
  register_leftovers();
  replaced_file.active = 1;  // before the name exists, for the signal handler
  if (::link(target, replaced_file.path) == 0) return true;
  // The name is this run's own: a file already there is never replaced.
  if (errno != EEXIST && rename_no_replace(target, replaced_file.path) == 0) return true;
  replaced_file.active = 0;
  return false;
}

// True when a rename over `target` (which exists) will be refused with
// EPERM: in a sticky directory (a shared temporary folder) only the owner of the file or of
// the directory may replace a file. A second link kept aside there could
// not be removed again, so nothing is kept aside then.
bool sticky_rule_refuses(const char* target) {
  char directory[kPathCapacity];
  directory_of(target, directory);
  struct stat folder, file;
  if (::stat(directory, &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) return false;
  if (::lstat(target, &file) != 0) return false;
  const uid_t user = ::geteuid();
  return user != 0 && file.st_uid != user && folder.st_uid != user;
}

// Moves the staged file to its name only when that name is free, in one
// step, so that no file can appear there in between and be replaced
// unflushed. 0 when it did; else EEXIST, or EINVAL where the file system
// cannot tell, and the caller goes the replacing way; or another errno.
int rename_into_free_name(HandleSlot* slot) {
  const char* staged_path = staged_files[slot->staged].path;
  if (::renameat2(AT_FDCWD, staged_path, AT_FDCWD, slot->final_path, RENAME_NOREPLACE) == 0) return 0;
  return errno == ENOSYS ? EINVAL : errno;
}

void note_committed(const struct stat& info, const char* target) {
  committed_file.active = 0;
  std::strcpy(replaced_target, target);
  committed_file.device = info.st_dev;
  committed_file.inode = info.st_ino;
  register_leftovers();
  committed_file.active = 1;
}

// The new file has taken its name, which was free: the handle goes. A close
// that fails takes the new file away again. `kept` (option K): the file is
// noted as this run's until the answer.
int16_t finish_in_place(HandleSlot* slot, const struct stat* kept) {
  staged_files[slot->staged].active = 0;
  slot->staged = -1;
  slot->unnamed = false;
  const bool closed = ::close(slot->fd) == 0 || errno == EINTR;
  slot->fd = kFreeSlot;
  if (closed) {
    if (kept) note_committed(*kept, slot->final_path);
    return kOk;
  }
  ::unlink(slot->final_path);
  return kErrWriteFault;
}

int16_t commit(int16_t handle, bool keep_replaced) {
  HandleSlot* slot = slot_of(handle);
  if (!slot || slot->staged < 0) return kErrInvalidHandle;
  int16_t result = flush_writes(slot) ? kOk : kErrWriteFault;
  // Under option K the new file is known by its device and inode until the
  // answer.
  struct stat new_info;
  if (keep_replaced && ::fstat(slot->fd, &new_info) != 0) result = kErrWriteFault;
  // A new name risks no earlier file: the file goes there without a flush to
  // the disk. An unnamed file is linked there, which fails when the name
  // has been taken meanwhile; it is then staged under a name of its own and
  // replaces that file as any other.
  if (result == kOk && slot->unnamed) {
    const int error = link_unnamed(slot->fd, slot->final_path);
    if (error == 0) return finish_in_place(slot, keep_replaced ? &new_info : nullptr);
    if (error != EEXIST) {
      result = error_code(error, slot->final_path);
    } else {
      const int fd = slot->fd;
      result = stage_under_new_name(slot->staged, slot->final_path,
                                    [fd](const char* name) { return link_unnamed(fd, name); });
      if (result == kOk) slot->unnamed = false;
    }
  } else if (result == kOk && !keep_replaced && !slot->replacing) {
    const int error = rename_into_free_name(slot);
    if (error == 0) return finish_in_place(slot, nullptr);
    if (error != EEXIST && error != EINVAL) result = error_code(error, slot->final_path);
  }
  if (result != kOk) {
    ::close(slot->fd);
    drop_staged(slot);
    return result;
  }
  // A file that replaces another keeps the permissions of the one it
  // replaces, and reaches the disk before the rename, so that a crash leaves
  // the old file or the new one, never an empty one.
  struct stat old_info;
  bool replaces = ::lstat(slot->final_path, &old_info) == 0;
  // Owner and group too where the process may set them (root, or a group
  // of the user's own); elsewhere the new file stays the user's.
  if (replaces && S_ISREG(old_info.st_mode)) {
    if (::fchown(slot->fd, old_info.st_uid, old_info.st_gid) != 0)
      (void)::fchown(slot->fd, uid_t(-1), old_info.st_gid);
    ::fchmod(slot->fd, old_info.st_mode & 0777);
  }
  if (replaces && ::fsync(slot->fd) != 0 && errno != EINVAL) result = kErrWriteFault;
  if (::close(slot->fd) != 0 && errno != EINTR) result = kErrWriteFault;
  const char* staged_path = staged_files[slot->staged].path;
  if (result == kOk && replaces && sticky_rule_refuses(slot->final_path))
    result = error_code(EPERM, slot->final_path);
  // A file that cannot be kept aside is not replaced: the answer N would
  // then lose both.
  const bool keep = result == kOk && keep_replaced && replaces;
  const bool kept = keep && keep_aside(staged_path, slot->final_path);
  if (keep && !kept) result = kErrWriteFault;
  if (result == kOk && keep_replaced) note_committed(new_info, slot->final_path);
  if (result == kOk && ::rename(staged_path, slot->final_path) != 0) {
    result = error_code(errno, slot->final_path);
    committed_file.active = 0;
    if (kept) undo_keeping_commit(false);
  }
  if (result != kOk) {
    drop_staged(slot);
    return result;
  }
  staged_files[slot->staged].active = 0;
  slot->staged = -1;
  slot->fd = kFreeSlot;
  return kOk;
}

}  // namespace

int16_t commit_staged(int16_t handle) { return commit(handle, false); }
int16_t commit_staged_keeping_replaced(int16_t handle) { return commit(handle, true); }

bool restore_replaced() {
  const bool awaited = committed_file.active || replaced_file.active;
  undo_keeping_commit(true);
  return awaited;
}

void drop_replaced() {
  committed_file.active = 0;
  if (!replaced_file.active) return;
  replaced_file.active = 0;
  ::unlink(replaced_file.path);
}

void discard_staged(int16_t handle) {
  HandleSlot* slot = slot_of(handle);
  if (!slot || slot->staged < 0) return;
  ::close(slot->fd);
  drop_staged(slot);
}

bool may_replace(const char* path) {
  char host[kPathCapacity];
  if (!host_path(path, host)) return false;
  struct stat info;
  if (::lstat(host, &info) != 0) return errno == ENOENT;
  return replaceable(host, info);
}

// Async-signal-safe: also runs from the signal handlers.
void remove_transient() {
  if (!transient_file.active) return;
  transient_file.active = 0;
  struct stat info;
  if (::lstat(transient_file.path, &info) != 0) return;
  if (transient_file.identified &&
      (info.st_dev != transient_file.device || info.st_ino != transient_file.inode))
    return;
  ::unlink(transient_file.path);
}

namespace {

void identify_transient(const struct stat& info) {
  transient_file.device = info.st_dev;
  transient_file.inode = info.st_ino;
  transient_file.identified = 1;
}

}  // namespace

void mark_transient(const char* path) {
  transient_file.active = 0;
  transient_file.identified = 0;
  if (!host_path(path, transient_file.path)) return;
  struct stat info;
  if (::lstat(transient_file.path, &info) == 0) identify_transient(info);
  const char* slash = std::strrchr(transient_file.path, '/');
  std::strcpy(transient_file.shown_name, slash ? slash + 1 : transient_file.path);
  register_leftovers();
  transient_file.active = 1;
}

void unmark_transient() { transient_file.active = 0; }

int16_t create_transient(const char* directory, const char* prefix, const char* suffix,
                         const char* shown_name, char* name, size_t capacity, int16_t* handle) {
  char host[kPathCapacity];
  if (!host_path(directory, host)) return kErrPathNotFound;
  if (std::strlen(shown_name) >= sizeof transient_file.shown_name) return kErrPathNotFound;
  if (!*host) std::strcpy(host, ".");
  size_t length = std::strlen(host);
  const char* separator = host[length - 1] == '/' ? "" : "/";
  if (free_slot() < 0) return kErrNoHandle;
  transient_file.active = 0;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    int name_length = std::snprintf(name, capacity, "%s%016llx%s", prefix,
                                    static_cast<unsigned long long>(safe_file::unpredictable_number()), suffix);
    if (name_length < 0 || size_t(name_length) >= capacity) return kErrPathNotFound;
    int path_length = std::snprintf(transient_file.path, sizeof transient_file.path, "%s%s%s",
                                    host, separator, name);
    if (path_length < 0 || size_t(path_length) >= sizeof transient_file.path) return kErrPathNotFound;
    // Registered before the create, so that an interrupt right after it
    // still removes the file: the exclusive create makes it ours.
    transient_file.identified = 0;
    register_leftovers();
    transient_file.active = 1;
    do fd = ::open(transient_file.path, O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) transient_file.active = 0;
    if (fd < 0 && errno != EEXIST) return error_code(errno, transient_file.path);
  }
  if (fd < 0) return kErrAccessDenied;
  std::strcpy(transient_file.shown_name, shown_name);
  struct stat info;
  if (::fstat(fd, &info) == 0) identify_transient(info);
  take_slot(fd, handle);
  slot_of(*handle)->writing = true;
  return kOk;
}

}  // namespace dos
