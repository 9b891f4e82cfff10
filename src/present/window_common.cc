// The settings, key queue, latency log and titles of the window presenters.
#include "window_common.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/os.h"
#include "host/safe_file.h"
#include "pc98/text_screen.h"

namespace presenter::window_common {
namespace {

struct PendingKey {
  int key;
  std::chrono::steady_clock::time_point received;
};
constexpr int kPendingCapacity = 64;
PendingKey pending_keys[kPendingCapacity];
// The queue is a ring: the oldest key is at pending_head and the next free slot is pending_count
// further on. With head 62 and 3 keys waiting, a new key goes to slot 65 % 64 = 1.
int pending_head = 0;
int pending_count = 0;

host::File latency_log = host::kNoFile;
// Set from the taking of a key until log_latency writes its line; key_time means something only
// while this is true.
bool key_timing = false;
std::chrono::steady_clock::time_point key_time;

// The log is made as every other file: a new file of its own, created
// exclusively, then renamed into place at once so that a reader sees its
// lines as they come; a link planted at the name is replaced, never
// followed.
host::File create_latency_log(const char* path) {
  std::string temporary;
  const host::File file = safe_file::create_temporary(path, &temporary);
  if (file == host::kNoFile) return host::kNoFile;
  if (safe_file::put_in_place(temporary, path)) return file;
  host::os.close(file);
  return host::kNoFile;
}

}  // namespace

// An unset or empty variable leaves the caller's value as it was. The first bad value ends the
// reading with false, and values read before it have already been stored.
bool read_settings(Settings* settings, int* shown_height) {
  if (const char* aspect = std::getenv("MEKTO_ASPECT"); aspect && *aspect) {
    if (std::strcmp(aspect, "monitor") == 0) {
      *shown_height = shown_height_for(true);
    } else if (std::strcmp(aspect, "square") == 0) {
      *shown_height = shown_height_for(false);
    } else {
      std::fprintf(stderr, "MEKTO_ASPECT=%s: use monitor or square\n", aspect);
      return false;
    }
  }
  if (const char* scale = std::getenv("MEKTO_SCALE"); scale && *scale) {
    char* end = nullptr;
    const long factor = std::strtol(scale, &end, 10);
    // *end refuses trailing text such as 2x, and a number too large for long comes back as
    // LONG_MAX, which the range refuses.
    if (*end || factor < 1 || factor > 16) {
      std::fprintf(stderr, "MEKTO_SCALE=%s: use a whole number from 1 to 16\n", scale);
      return false;
    }
    settings->factor = int(factor);
  }
  if (const char* fullscreen = std::getenv("MEKTO_FULLSCREEN"); fullscreen && *fullscreen) {
    if (std::strcmp(fullscreen, "1") != 0 && std::strcmp(fullscreen, "0") != 0) {
      std::fprintf(stderr, "MEKTO_FULLSCREEN=%s: use 1 or 0\n", fullscreen);
      return false;
    }
    settings->fullscreen = fullscreen[0] == '1';
  }
  return true;
}

std::string title_for(const char* name) {
  return name ? "MEKTO \xE2\x80\x94 " + pc98::name_as_utf8(name, std::strlen(name)) : "MEKTO";
}

void push_key(int key) {
  // When 64 keys wait, the new key is dropped and the older ones keep their order.
  if (pending_count == kPendingCapacity) return;
  pending_keys[(pending_head + pending_count) % kPendingCapacity] = {
      key, std::chrono::steady_clock::now()};
  ++pending_count;
}

bool key_pending() { return pending_count > 0; }

bool take_key(int* key) {
  if (pending_count == 0) return false;
  const PendingKey taken = pending_keys[pending_head];
  pending_head = (pending_head + 1) % kPendingCapacity;
  --pending_count;
  if (latency_log != host::kNoFile) {
    // The time is that of push_key, so the wait in the queue counts. A second key taken before the
    // next log line replaces the first.
    key_timing = true;
    key_time = taken.received;
  }
  *key = taken.key;
  return true;
}

// The head may stay where it is, since the count alone says which slots are in use.
void drop_keys() { pending_count = 0; }

void open_latency_log() {
  if (const char* path = std::getenv("MEKTO_WINDOW_LATENCY"); path && *path)
    latency_log = create_latency_log(path);
}

void close_latency_log() {
  if (latency_log != host::kNoFile) host::os.close(latency_log);
  latency_log = host::kNoFile;
  // Without this a key taken earlier would make log_latency write to the closed file.
  key_timing = false;
}

void log_latency() {
  if (!key_timing) return;
  // Cleared so that a key gives one line, however many times this is called after it: microseconds
  // since the key was queued, then the steady clock's own reading.
  key_timing = false;
  using std::chrono::microseconds;
  const auto now = std::chrono::steady_clock::now();
  char line[64];
  const int length = std::snprintf(
      line, sizeof line, "%lld %lld\n",
      static_cast<long long>(std::chrono::duration_cast<microseconds>(now - key_time).count()),
      static_cast<long long>(
          std::chrono::duration_cast<microseconds>(now.time_since_epoch()).count()));
  if (length > 0) host::os.write(latency_log, line, size_t(length));
}

}  // namespace presenter::window_common
