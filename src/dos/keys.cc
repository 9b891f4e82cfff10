// DOS key input without echo (07h): keys from the window presenter, or
// from standard input, raw on a terminal, where an escape sequence is one key.
#include <cerrno>
#include <cstdint>

#include "dos/console.h"
#include "dos/dos.h"
#include "dos/view_keys.h"
#include "host/os.h"
#include "host/process.h"
#include "host/viewer_host.h"
#include "pc98/machine.h"

namespace dos {
namespace {

// The key input in use, and the file behind it: another file in
// dos_hooks.key_fd, or another file behind the same number, starts afresh.
host::File key_fd = host::kStandardInput;
host::FileId key_file;
int pending_key = -1;  // a byte read ahead while telling Esc from a sequence

// A terminal is raw (no echo, no line editing) from the first key wait
// until the process ends; signals from ^C are off only while a key is
// awaited, so ^C still interrupts a long conversion.
bool enter_raw_mode() { return host::os.enter_key_terminal(key_fd, false); }

void leave_key_wait() { host::os.enter_key_terminal(key_fd, true); }

// One byte, waiting at most `timeout_ms` (-1: for ever). -1 when nothing
// came in time, -2 at the end of input or on an error.
// With `resize_ends`, -3 when the terminal's size changed meanwhile.
int read_byte(int timeout_ms, bool resize_ends = false) {
  for (;;) {
    if (resize_ends && viewer_host::take_terminal_resize()) return -3;
    if (timeout_ms >= 0) {
      const int ready = host::os.wait_readable(key_fd, timeout_ms);
      if (ready == -EINTR) continue;
      if (ready == 0) return -1;
    }
    unsigned char byte;
    const int64_t n = host::os.read(key_fd, &byte, 1);
    if (n == 1) return byte;
    if (n == -EINTR) continue;
    return -2;
  }
}

// After ESC on a terminal: a CSI ("ESC [") or SS3 ("ESC O") sequence, or
// Alt with a key ("ESC n"), is one key. Its bytes come in a burst; a lone
// Esc is followed by nothing.
constexpr int kSequenceGapMs = 50;

int16_t terminal_key() {
  int byte = read_byte(-1);
  if (byte < 0) return -1;
  // Ctrl-\ is the host's way out of a key wait, where Ctrl-C is a key: the
  // run ends as an interrupt does.
  if (byte == kKeyControlBackslash) host::exit_interrupted();
  if (byte != kKeyEscape) return int16_t(byte);
  int next = read_byte(kSequenceGapMs);
  if (next == -2) return kKeyEscape;
  if (next == '[') {
    int c = read_byte(kSequenceGapMs);
    if (c == '[') {  // the Linux console's F1-F5: ESC [ [ and a letter
      read_byte(kSequenceGapMs);
      return kKeyExtended;
    }
    // Parameters and intermediates, then a final byte.
    for (int i = 0; i < 32 && c >= 0 && !(c >= 0x40 && c <= 0x7E); ++i)
      c = read_byte(kSequenceGapMs);
    return kKeyExtended;
  }
  if (next == 'O') {
    read_byte(kSequenceGapMs);
    return kKeyExtended;
  }
  // Esc twice is two Escs; ESC and any other byte at once is Alt and a key,
  // which a terminal sends as one sequence.
  if (next == kKeyEscape) pending_key = next;
  return next >= 0 && next != kKeyEscape ? kKeyExtended : kKeyEscape;
}

void follow_key_input() {
  const host::File fd = dos_hooks.key_fd;
  host::FileInfo info;
  const bool known = host::os.info_of(fd, &info) == 0;
  if (fd == key_fd && (!known || info.id == key_file)) return;
  host::os.restore_key_terminal();
  pending_key = -1;
  key_fd = fd;
  key_file = known ? info.id : host::FileId{};
}

}  // namespace

// The end of input is not remembered: a read there ends at once again, so
// every later key is Esc as well.
int16_t read_key_no_echo() {
  if (dos_hooks.read_key) return dos_hooks.read_key();
  follow_key_input();
  console::flush();
  if (pc98::monitor_hooks.key_wait) pc98::monitor_hooks.key_wait();
  int window_key = pc98::monitor_hooks.read_key ? pc98::monitor_hooks.read_key() : -1;
  if (window_key >= 0) return int16_t(window_key & 0xFF);
  if (pending_key >= 0) {
    int key = pending_key;
    pending_key = -1;
    return int16_t(key);
  }
  if (host::os.is_terminal(key_fd) && enter_raw_mode()) {
    int16_t key = terminal_key();
    leave_key_wait();
    return key >= 0 ? key : kKeyEscape;
  }
  int byte = read_byte(-1);
  if (byte < 0) return kKeyEscape;
  return int16_t(byte == '\n' ? kKeyEnter : byte);
}

}  // namespace dos

// --- a viewer's keys: named keys keep their names, a wait may end in time.

int view_keys::decode_sequence(const char* bytes, int length) {
  if (length < 2 || (bytes[0] != '[' && bytes[0] != 'O')) return kKeyOther;
  const char final = bytes[length - 1];
  switch (final) {
    case 'A': return kKeyUp;
    case 'B': return kKeyDown;
    case 'C': return kKeyRight;
    case 'D': return kKeyLeft;
    case 'H': return kKeyHome;
    case 'F': return kKeyEnd;
    case '~': break;
    default: return kKeyOther;
  }
  // ESC [ n ~ (and ESC [ n ; modifiers ~): the editing keys by number.
  int number = 0;
  for (int i = 1; i < length && bytes[i] >= '0' && bytes[i] <= '9'; ++i)
    number = number * 10 + (bytes[i] - '0');
  switch (number) {
    case 1:
    case 7: return kKeyHome;
    case 3: return kKeyDel;
    case 4:
    case 8: return kKeyEnd;
    case 5: return kKeyPageUp;
    case 6: return kKeyPageDown;
    default: return kKeyOther;
  }
}

int view_keys::read_terminal_key(int timeout_ms) {
  dos::follow_key_input();
  console::flush();
  const bool terminal = host::os.is_terminal(dos::key_fd) && dos::enter_raw_mode();
  int byte = dos::read_byte(timeout_ms, true);
  int key = byte;
  if (byte == -3) {
    key = kResized;
  } else if (byte == -1) {
    key = kTimedOut;
  } else if (byte == -2) {
    key = kEndOfInput;
  } else if (byte == dos::kKeyControlBackslash) {
    host::exit_interrupted();  // Ctrl-\, as at mekto's key waits
  } else if (byte == dos::kKeyEscape) {
    // A sequence's bytes come in a burst; a lone Esc is followed by nothing.
    char sequence[32];
    int length = 0;
    int next = dos::read_byte(dos::kSequenceGapMs);
    if (next == '[' || next == 'O') {
      sequence[length++] = char(next);
      for (int c = dos::read_byte(dos::kSequenceGapMs); c >= 0;
           c = dos::read_byte(dos::kSequenceGapMs)) {
        if (length < int(sizeof sequence)) sequence[length++] = char(c);
        if (length > 1 && c >= 0x40 && c <= 0x7E) break;
      }
      key = decode_sequence(sequence, length);
    } else {
      key = next >= 0 ? int(kKeyOther) : dos::kKeyEscape;  // Alt with a key, or Esc alone
    }
  } else if (byte == dos::kKeyDelete) {
    key = dos::kKeyBackspace;  // the Backspace key of most terminals
  } else if (byte == '\n' && !terminal) {
    key = dos::kKeyEnter;
  }
  if (terminal) dos::leave_key_wait();
  return key;
}
