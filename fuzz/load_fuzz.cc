// Fuzzes a whole Pi load. The first 12 bytes choose the call:
//   bytes 0-1   buffer length, little-endian (below 8098 the load refuses)
//   byte 2      low four bits: how far the buffer starts short of a 16-byte
//               boundary
//   bytes 3-6   x and y, little-endian, signed
//   bytes 7-10  tone and LoaderFlags, little-endian
//   byte 11     the nth block read that fails (0: none)
// and the rest is the file. The buffer is allocated to its exact length, so
// the sanitizers see any access outside it. Every load must end with a known
// result, the GRCG off, page 0 selected for drawing and the bytes in front of
// the work area untouched. Pictures of more than kMaxPixels (as the loader's
// own header reader sees them) are skipped: under the sanitizers they take
// seconds and teach the fuzzer nothing new.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "decoder.h"
#include "dos/console.h"
#include "dos/dos.h"
#include "pc98/machine.h"
#include "piload/piload.h"
#include "support/test_system.h"

namespace {

bool file_made = false;
std::string file_path;

void discard(const char*, unsigned) {}

[[noreturn]] void fail(const char* what, int value) {
  std::fprintf(stderr, "load_fuzz: %s (%d)\n", what, value);
  std::abort();
}

uint16_t word(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

constexpr uint32_t kMaxPixels = 320 * 1024;

// The picture's size as the load will read it from its first block, or 0.
uint32_t picture_pixels(const uint8_t* file, size_t size, uint16_t usable, uint16_t flags) {
  if (usable < kWorkAreaMinimum) return 0;
  static uint8_t area[65536] __attribute__((aligned(16)));
  std::memset(area, 0, usable);
  auto* wa = reinterpret_cast<LoaderWorkArea*>(area);
  wa->flags = uint8_t(flags);
  wa->transparent_colour = uint8_t(flags >> 8);
  const size_t block = usable - kWorkAreaInputBlock;
  std::memcpy(area + kWorkAreaInputBlock, file, size < block ? size : block);
  LoadHeader header;
  if (parse_load_header(wa, usable, &header) != LoadOk) return 0;
  return uint32_t(header.width) * header.height;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  console::init();
  console::set_mode(console::Mode::Sjis);
  console::console_hooks.output_sink = discard;
  if (!test_support::make_input_file("load_fuzz.PI", &file_path)) fail("no input file", errno);
  file_made = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!file_made) LLVMFuzzerInitialize(nullptr, nullptr);
  constexpr size_t kParameters = 12;
  if (size < kParameters) return 0;
  const uint16_t length = word(data);
  const unsigned short_of_boundary = data[2] & 15;
  const int16_t x = int16_t(word(data + 3));
  const int16_t y = int16_t(word(data + 5));
  const uint16_t tone = word(data + 7);
  const uint16_t flags = word(data + 9);
  const int failing_read = data[11];

  const size_t file_size = size - kParameters;
  const uint16_t usable = length > short_of_boundary ? uint16_t(length - short_of_boundary) : 0;
  if (picture_pixels(data + kParameters, file_size, usable, flags) > kMaxPixels) return 0;
  pc98::reset();

  if (!test_support::set_input_file(data + kParameters, file_size))
    fail("input not written", errno);

  // The buffer begins `short_of_boundary` bytes before a 16-byte boundary;
  // the bytes in front of the work area are marked.
  const size_t lead = (16 - short_of_boundary) & 15;
  // Aligned new (posix_memalign is no Windows call): the sanitizers see its exact length too.
  void* block = ::operator new(lead + length + (length == 0), std::align_val_t(16));
  uint8_t* buffer = static_cast<uint8_t*>(block) + lead;
  std::memset(buffer, 0, length);
  const unsigned in_front = short_of_boundary < length ? short_of_boundary : length;
  std::memset(buffer, 0xA5, in_front);

  dos::dos_hooks.read_fault_countdown = failing_read;
  dos::dos_hooks.read_fault_code = dos::kErrReadFault;
  const int16_t result = load_pi_to_vram(file_path.c_str(), buffer, length, x, y, tone, flags);
  dos::dos_hooks.read_fault_countdown = 0;

  const bool known = result == LoadOk || result == LoadBufferTooSmall || result == LoadNotPi ||
                     result == LoadUnsupported || result == dos::kErrReadFault;
  if (!known) fail("unexpected result", result);
  if (pc98::machine.grcg_mode != 0) fail("GRCG left on", pc98::machine.grcg_mode);
  if (pc98::machine.drawing_page != 0) fail("drawing page left at 1", 1);
  for (unsigned i = 0; i < in_front; ++i)
    if (buffer[i] != 0xA5) fail("byte in front of the work area written", int(i));
  if (result == LoadBufferTooSmall)
    for (unsigned i = in_front; i < length; ++i)
      if (buffer[i] != 0) fail("refused work area written", int(i));
  ::operator delete(block, std::align_val_t(16));
  return 0;
}
