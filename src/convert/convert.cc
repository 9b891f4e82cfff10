#include "convert/convert.h"

#include <algorithm>
#include <cstring>

#include "dos/console.h"
#include "dos/dos.h"
#include "pi/pi_format.h"
#include "run/run_state.h"
#include "screen/screen.h"

uint8_t header_block[kHeaderBlockSize];
uint8_t pi_header[128];
uint16_t pi_header_length;

const uint8_t PiHeaderLead[20] = {'P', 'i', 'U', 's', 'e', 'r', ':', 'M',  'E',  'K',
                                  'T', 'O', ' ', 'U', 'S', 'E', 'R', '\r', '\n', 0x00};
const uint8_t PiFixedFields[5] = {0x00, 0x00, 0x00, 0x00, 0x04};

namespace {

constexpr uint8_t kEndOfComment = 0x1A;
// The most that one copy of the body moves, so that the marks keep up.
constexpr uint32_t kCopyBytesPerCall = 262144;
constexpr uint16_t kLeadLength = sizeof PiHeaderLead;

constexpr char kSkippedMessage[] =
    "%-12s : \x82\xf0\x83\x58\x83\x4c\x83\x62\x83\x76\x82\xb5\x82\xdc\x82\xb5\x82\xbd\n";  // %-12s
                                                                                           // :
                                                                                           // をスキップしました
constexpr char kNotSupportedMessage[] =
    "%-12s : \x82\xc9\x82\xcd\x91\xce\x89\x9e\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb9\x82\xf1\n";  // %-12s : には対応していません
constexpr char kCannotCreateMessage[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8b %-12s \x82\xaa\x8d\xec\x90\xac\x8f\x6f\x97\x88\x82\xdc\x82\xb9\x82\xf1\n";  // ファイル %-12s が作成出来ません
constexpr char kCreatedMessage[] =
    " %-12s : \x82\xf0\x8d\xec\x90\xac\x82\xb5\x82\xdc\x82\xb5\x82\xbd\n";  //  %-12s :
                                                                            //  を作成しました
constexpr char kWriteFailedMessage[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8b %-12s \x82\xcc\x8f\x91\x82\xab\x8d\x9e\x82\xdd\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd\n";  // ファイル %-12s の書き込みに失敗しました
constexpr char kCannotOpenMessage[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8b %-12s \x82\xaa\x8a\x4a\x82\xaf\x82\xdc\x82\xb9\x82\xf1\n";  // ファイル %-12s が開けません
constexpr char kProgressStart[] = " %-12s -> %-11s : o";
constexpr char kProgressEnd[] = " Over!\n";

bool viewed_then_deleted() {
  return run_settings.mode == ModeShowGra && run_settings.confirm_each == 0;
}

// output_path = output_dir + `name`, the name one path component whatever
// bytes it holds.
bool compose_output_path(const char* name) {
  size_t dir_length = std::strlen(output_dir);
  size_t name_length = std::strlen(name);
  if (dir_length + name_length >= sizeof output_path) return false;
  std::memcpy(output_path, output_dir, dir_length);
  std::memcpy(output_path + dir_length, name, name_length + 1);
  dos::mark_found_name(output_path, dir_length, output_dir_separator_added);
  return true;
}

// Mode G's view file: a new file of output_dir under a name of its own that
// no one can foresee, so that viewing never replaces, deletes or follows a
// file that someone else made; output_path names it.
int16_t create_view_file(int16_t* handle) {
  char name[64];
  if (output_dir_separator_added) dos::mark_found_name(output_dir, std::strlen(output_dir), true);
  int16_t result = dos::create_transient(output_dir, kViewFilePrefix, ".PI", output_name, name,
                                         sizeof name, handle);
  if (result != dos::kOk) return result;
  if (!compose_output_path(name)) {
    dos::close(*handle);
    dos::remove_transient();
    return dos::kErrPathNotFound;
  }
  return dos::kOk;
}

bool block_holds_end_of_comment() {
  return std::memchr(header_block, kEndOfComment, kHeaderBlockSize) != nullptr;
}

// Writes all `count` bytes or reports failure.
bool write_all(int16_t handle, const void* data, uint16_t count) {
  uint16_t written = 0;
  return dos::write(handle, data, count, &written) == dos::kOk && written == count;
}

enum class HeaderOutcome { Found, NotSupported, ReadFailed };

// Reads 64-byte blocks until one holds a 0x1A. The end-of-file test comes
// first, so a file whose first 0x1A lies in its last block is not supported.
HeaderOutcome read_header_block(int16_t input) {
  for (;;) {
    uint16_t got = 0;
    if (dos::read(input, header_block, kHeaderBlockSize, &got) != dos::kOk) {
      return HeaderOutcome::ReadFailed;
    }
    if (dos::at_end(input)) return HeaderOutcome::NotSupported;
    // A short read that is not at the end would leave stale bytes behind.
    if (got != kHeaderBlockSize) return HeaderOutcome::ReadFailed;
    if (block_holds_end_of_comment()) return HeaderOutcome::Found;
  }
}

// One progress mark 'o' per chunk, `count` of them in as few console calls
// as they fit in.
void put_marks(uint64_t count) {
  static const char kMarks[] = "oooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooo";
  constexpr uint64_t kBlock = sizeof kMarks - 1;
  for (; count > kBlock; count -= kBlock) console::put_text(kMarks, kBlock);
  console::put_text(kMarks, size_t(count));
}

// Copies the rest of the input in chunks of the CopyBuffer's size, one
// progress mark per chunk (the last one short) when `marks` is set; many
// chunks go in one dos::copy, so that the kernel copies them where it can.
// A read that fails or delivers nothing before the end ends the copy as a
// failure, so it never runs on.
bool copy_body(int16_t input, int16_t output, bool marks) {
  const uint32_t chunk = copy_buffer.size;
  if (chunk == 0) return false;
  const uint32_t per_copy = chunk * std::max<uint32_t>(1, kCopyBytesPerCall / chunk);
  uint64_t copied = 0, marked = 0;
  while (!dos::at_end(input)) {
    uint32_t got = 0;
    const int16_t result =
        dos::copy(input, output, copy_buffer.data, uint16_t(chunk), per_copy, &got);
    copied += got;
    const bool failed = result != dos::kOk || got == 0;
    // The chunks done; a short one at the end counts once the end is seen.
    const uint64_t chunks =
        failed || got == per_copy ? copied / chunk : (copied + chunk - 1) / chunk;
    if (marks && marked < chunks) {
      put_marks(chunks - marked);
      marked = chunks;
    }
    if (failed) return false;
  }
  return true;
}

}  // namespace

void rewrite_header() {
  if (has_pi_signature(header_block)) {
    std::memcpy(pi_header, header_block, kHeaderBlockSize);
    pi_header_length = kHeaderBlockSize;
    return;
  }
  // Without a 0x1A (never so when called from convert_file) nothing of the
  // block is kept.
  const void* mark = std::memchr(header_block, kEndOfComment, kHeaderBlockSize);
  uint16_t i = mark ? static_cast<uint16_t>(static_cast<const uint8_t*>(mark) - header_block)
                    : kHeaderBlockSize;
  std::memcpy(pi_header, PiHeaderLead, kLeadLength);
  std::memcpy(pi_header + kLeadLength, header_block + i, kHeaderBlockSize - i);
  pi_header_length = static_cast<uint16_t>(kLeadLength + kHeaderBlockSize - i);

  // The dummy comment's terminator: the first zero behind the 0x1A at 20.
  uint16_t z = kLeadLength + 1;
  while (z < pi_header_length && pi_header[z] != 0x00) ++z;
  if (z >= pi_header_length) return;
  for (uint16_t j = 0; j < sizeof PiFixedFields && z + j < pi_header_length; ++j) {
    pi_header[z + j] = PiFixedFields[j];
  }
}

// A file that the new one replaced comes back: the user refused the new
// one, not the old. Both happen only while output_path is still the new
// file: another run may have put its own there meanwhile.
void delete_output_file() {
  if (!dos::restore_replaced()) dos::remove(output_path);
}

namespace {

// Mode G without option K: the new file is written under a view file's
// name, shown, and deleted after the key; it is removed on an interrupt
// from the moment it exists.
int16_t view_new_file(int16_t input) {
  int16_t output = 0;
  if (create_view_file(&output) != dos::kOk) {
    console::print(kCannotCreateMessage, output_name);
    return FileNotConverted;
  }
  bool complete = write_all(output, pi_header, pi_header_length) && copy_body(input, output, false);
  if (dos::close(output) != dos::kOk || !complete) {
    dos::remove_transient();
    console::print(kWriteFailedMessage, output_name);
    return FileNotConverted;
  }
  screen_hooks.show_pi_file(output_path, run_settings.tone_percent);
  int16_t key = dos::read_key_no_echo();
  dos::remove_transient();
  return key;
}

// Everything between the open and the close of the input.
int16_t convert_open_input(int16_t input) {
  if (!compose_output_path(output_name)) {
    console::print(kCannotCreateMessage, output_name);
    return FileNotConverted;
  }
  if (run_settings.skip_small_files) {
    int32_t length = 0;
    if (dos::file_length(input, &length) != dos::kOk) {
      console::print(kWriteFailedMessage, output_name);
      return FileNotConverted;
    }
    if (length < run_settings.min_file_size) {
      console::print(kSkippedMessage, input_name);
      return FileNotConverted;
    }
  }
  switch (read_header_block(input)) {
    case HeaderOutcome::Found: break;
    case HeaderOutcome::NotSupported:
      console::print(kNotSupportedMessage, input_name);
      return FileNotConverted;
    case HeaderOutcome::ReadFailed:
      console::print(kWriteFailedMessage, output_name);
      return FileNotConverted;
  }
  rewrite_header();

  if (viewed_then_deleted()) return view_new_file(input);

  // The new file is staged beside its target and put in place only when
  // complete: a failure leaves the target as it was, and a file converted
  // onto itself is still read whole. A target that may not be replaced is
  // refused here.
  int16_t output = 0;
  if (dos::create_staged(output_path, &output, input) != dos::kOk) {
    console::print(kCannotCreateMessage, output_name);
    return FileNotConverted;
  }
  bool marks = run_settings.mode == ModeConvert && run_settings.confirm_each == 0;
  if (marks) console::print(kProgressStart, input_name, output_name);
  bool complete = write_all(output, pi_header, pi_header_length) && copy_body(input, output, marks);
  if (!complete) dos::discard_staged(output);
  // Under option K the file that the new one replaces is kept aside until
  // the answer.
  const bool committed =
      complete && (run_settings.confirm_each ? dos::commit_staged_keeping_replaced(output)
                                             : dos::commit_staged(output)) == dos::kOk;
  if (!committed) {
    if (marks) console::print("\n");  // end the progress line first
    console::print(kWriteFailedMessage, output_name);
    return FileNotConverted;
  }
  if (marks) console::print(kProgressEnd);

  if (run_settings.confirm_each) {
    int16_t result = FileConverted;
    int16_t answer = screen_hooks.confirm_conversion(output_name);
    if (answer == ConfirmNo) {
      delete_output_file();
      result = FileNotConverted;
    } else if (answer == ConfirmYes) {
      console::print(kCreatedMessage, output_name);
    } else {
      result = ConfirmEscape;
    }
    dos::drop_replaced();
    screen_hooks.clear_graphic_vram();
    return result;
  }
  return FileConverted;
}

}  // namespace

int16_t convert_file(const char* path) {
  int16_t input = 0;
  if (dos::open_read(path, &input) != dos::kOk) {
    console::print(kCannotOpenMessage, input_name);
    return FileNotConverted;
  }
  int16_t result = convert_open_input(input);
  dos::close(input);
  return result;
}
