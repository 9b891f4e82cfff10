// Fuzzes the header rewrite and the conversion job over a real temporary
// directory. The first four bytes choose the run:
//   byte 0: bits 0-1 run mode (plain convert, convert with K, G, G with K),
//           bit 2 size filter on, bits 3-5 the nth read that fails (0: none),
//           bits 6-7 the CopyBuffer size (2048, 30720, 20480, 1)
//   byte 1: bits 0-1 the answer at the question (N, Y, Esc, Y), bit 6 an
//           old output file exists, bit 7 the old file is read-only
//   bytes 2-3: min_file_size, little-endian, signed
// and the rest is the GRA file. Every outcome is checked against what the
// job must leave behind: the exact Pi file, or no file and the old one
// untouched, and never a staged or view file.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "dos/console.h"
#include "dos/dos.h"
#include "run/run_state.h"
#include "screen/screen.h"
#include "support/scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string directory;  // with a trailing "/"
uint8_t copy_storage[30720];
const uint16_t kCopySizes[4] = {2048, 30720, 20480, 1};
const int16_t kAnswers[4] = {ConfirmNo, ConfirmYes, ConfirmEscape, ConfirmYes};

Bytes expected_output;  // what the new Pi file must hold
int16_t answer = ConfirmYes;
bool view_seen_whole = false;
int views = 0;

void discard_output(const char*, unsigned) {}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::vector<std::string> entries() {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

void fail(const char* what) {
  std::fprintf(stderr, "convert_fuzz: %s\n", what);
  std::abort();
}

int16_t confirm_double(const char*) {
  if (read_file(output_path) != expected_output) fail("confirmed file differs");
  return answer;
}
void show_double(const char* path, int16_t) {
  ++views;
  view_seen_whole = read_file(path) == expected_output;
}
int16_t key_double() { return 'A'; }
void clear_double() {}

// The header as the rewrite must build it, written out step by step.
Bytes expected_header(const uint8_t* block) {
  if (block[0] == 'P' && block[1] == 'i') return Bytes(block, block + 64);
  size_t mark = 0;
  while (block[mark] != 0x1A) ++mark;
  Bytes header(PiHeaderLead, PiHeaderLead + 20);
  header.insert(header.end(), block + mark, block + 64);
  size_t zero = 21;
  while (zero < header.size() && header[zero] != 0x00) ++zero;
  for (size_t j = 0; j < 5 && zero + j < header.size(); ++j) header[zero + j] = PiFixedFields[j];
  return header;
}

void clear_directory() {
  for (const std::string& name : entries()) {
    std::string path = directory + name;
    ::chmod(path.c_str(), 0600);
    ::unlink(path.c_str());
  }
}

void set_up_once() {
  if (!directory.empty()) return;
  static const test_support::ScratchDir scratch("mekto_convert_fuzz");
  directory = scratch.string() + "/";
  console::set_mode(console::Mode::Sjis);
  console::console_hooks.output_sink = discard_output;
  screen_hooks.confirm_conversion = confirm_double;
  screen_hooks.show_pi_file = show_double;
  screen_hooks.clear_graphic_vram = clear_double;
  dos::dos_hooks.read_key = key_double;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 200000) return 0;
  set_up_once();
  const uint8_t run = data[0], choice = data[1];
  const int16_t min_size = int16_t(data[2] | data[3] << 8);
  const uint8_t* file = data + 4;
  const size_t file_size = size - 4;

  // The rewrite alone, on the first block as it stands.
  if (file_size >= 64 && std::memchr(file, 0x1A, 64)) {
    std::memcpy(header_block, file, 64);
    rewrite_header();
    if (Bytes(pi_header, pi_header + pi_header_length) != expected_header(file)) {
      fail("rewrite_header differs");
    }
  }

  reset_run_records();
  const int mode_bits = run & 3;
  run_settings.mode = mode_bits >= 2 ? ModeShowGra : ModeConvert;
  run_settings.confirm_each = mode_bits & 1;
  run_settings.skip_small_files = (run >> 2) & 1;
  run_settings.min_file_size = min_size;
  copy_buffer.data = copy_storage;
  copy_buffer.size = kCopySizes[run >> 6];
  answer = kAnswers[choice & 3];
  std::snprintf(output_dir, sizeof output_dir, "%s", directory.c_str());
  std::strcpy(input_name, "A.GRA");
  std::strcpy(output_name, "A.PI");
  const std::string input = directory + "A.GRA", target = directory + "A.PI";
  const bool view_only = run_settings.mode == ModeShowGra && !run_settings.confirm_each;

  clear_directory();
  write_file(input, file, file_size);
  const Bytes old_file = {'o', 'l', 'd'};
  const bool has_old = choice & 0x40, old_read_only = has_old && (choice & 0x80);
  if (has_old) {
    write_file(target, old_file.data(), old_file.size());
    if (old_read_only) ::chmod(target.c_str(), 0444);
  }

  // What a sound job does with this file, fault aside.
  bool skipped = run_settings.skip_small_files && int32_t(file_size) < run_settings.min_file_size;
  size_t header_end = 0;
  bool supported = false;
  for (size_t block = 0; block + 64 <= file_size; block += 64) {
    if (block + 64 == file_size) break;  // the block that ends the file
    if (std::memchr(file + block, 0x1A, 64)) {
      header_end = block + 64;
      supported = true;
      break;
    }
  }
  expected_output.clear();
  size_t reads = 0;  // the job's reads when nothing fails
  if (supported) {
    expected_output = expected_header(file + header_end - 64);
    expected_output.insert(expected_output.end(), file + header_end, file + file_size);
    reads = header_end / 64 + (file_size - header_end + copy_buffer.size - 1) / copy_buffer.size;
  }
  const int nth_fault = (run >> 3) & 7;
  const bool faulted =
      !skipped && nth_fault > 0 && size_t(nth_fault) <= (supported ? reads : file_size / 64 + 1);
  dos::dos_hooks.read_fault_countdown = nth_fault;
  dos::dos_hooks.read_fault_code = dos::kErrReadFault;
  views = 0;
  view_seen_whole = false;

  const int16_t result = convert_file(input.c_str());
  dos::dos_hooks.read_fault_countdown = 0;

  // The job's result and what it leaves behind.
  const bool writable = !has_old || !old_read_only || view_only;
  const bool converted = !skipped && supported && !faulted && writable;
  int16_t expected_result = -1;
  bool new_file_stays = false;
  if (converted) {
    if (run_settings.confirm_each) {
      expected_result = answer == ConfirmNo ? -1 : answer;
      new_file_stays = answer != ConfirmNo;
    } else if (view_only) {
      expected_result = 'A';
    } else {
      expected_result = 1;
      new_file_stays = true;
    }
  }
  if (result != expected_result) fail("unexpected result");
  if (view_only && converted && (views != 1 || !view_seen_whole)) fail("view did not see the file");
  if (view_only && !converted && views != 0) fail("viewed a file that was not made");

  // Every way leaves the old file as it was unless the new one stays: the N
  // answer deletes the new file and puts back the one it replaced.
  std::vector<std::string> expected_names = {"A.GRA"};
  if (new_file_stays || has_old) expected_names.push_back("A.PI");
  std::vector<std::string> names = entries();
  std::sort(names.begin(), names.end());
  if (names != expected_names) fail("wrong files left in the directory");
  if (read_file(input) != Bytes(file, file + file_size)) fail("input changed");
  if (new_file_stays) {
    if (read_file(target) != expected_output) fail("new Pi file differs");
  } else if (has_old) {
    if (read_file(target) != old_file) fail("old file damaged");
  }
  return 0;
}
