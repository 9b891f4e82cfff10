/*
 * Carries out the test helpers with iconv, POSIX calls and Linux's memfd; the two input-file
 * functions share one descriptor, so make_input_file must succeed before set_input_file is called.
 */
#include <iconv.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "support/test_system.h"

namespace test_support {

std::string cp932_from_utf8(std::string_view utf8) {
  iconv_t converter = iconv_open("CP932", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) std::abort();
  std::string in(utf8);
  std::string out(in.size() * 2 + 4, '\0');
  char* in_ptr = in.data();
  size_t in_left = in.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  if (iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1)) {
    std::abort();
  }
  iconv_close(converter);
  // out_left counts the bytes iconv did not use: for the 3 bytes of "あ" the buffer has 10, 2 are
  // written and 8 left, so 2 remain.
  out.resize(out.size() - out_left);
  return out;
}

void set_environment(const char* name, const char* value) {
  if (value) ::setenv(name, value, 1);
  else ::unsetenv(name);
}

bool make_fifo(const char* path) { return ::mkfifo(path, 0644) == 0; }

bool make_pipe(intptr_t* read_end, intptr_t* write_end) {
  int ends[2];
  if (::pipe(ends) != 0) return false;
  *read_end = ends[0];
  *write_end = ends[1];
  return true;
}

namespace {
int input_file = -1;
}  // namespace

bool make_input_file(const char* name, std::string* path) {
  input_file = ::memfd_create(name, MFD_CLOEXEC);
  if (input_file < 0) return false;
  *path = "/proc/self/fd/" + std::to_string(input_file);
  return true;
}

bool set_input_file(const uint8_t* bytes, size_t size) {
  // Emptied first, so that a shorter input keeps no tail of a longer one before it; pwrite at
  // offset 0 then needs no seek.
  if (::ftruncate(input_file, 0) != 0) return false;
  return size == 0 || ::pwrite(input_file, bytes, size, 0) == ssize_t(size);
}

const char* lacking(Feature) { return nullptr; }

}  // namespace test_support
