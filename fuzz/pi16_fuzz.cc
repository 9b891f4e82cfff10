// Fuzzes the 16-colour decode from memory against the loader. Byte 0
// chooses the reading: bits 0-1 the block size (256, 1024, 8098 - 8032,
// the viewer's 20640), bit 2 a hard end after the file (zeros, or 0xFF
// with bit 3), bit 4 the height cut to a few lines; the rest is the file.
// Every decode must end with a known result and colour numbers 0-15. A
// picture that fits the screen is also drawn by the loader from the same
// bytes (when the reading is one the loader makes: no hard end, no cut),
// and must come out pixel for pixel, with the same verdict.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/console.h"
#include "pc98/machine.h"
#include "pi/pi16.h"
#include "piload/piload.h"

namespace {

void discard(const char*, unsigned) {}

[[noreturn]] void fail(const char* what, int value) {
  std::fprintf(stderr, "pi16_fuzz: %s (%d)\n", what, value);
  std::abort();
}

constexpr uint32_t kMaxPixels = 320 * 1024;

unsigned colour_at(int x, int y) {
  const auto& planes = pc98::machine.planes[0];
  const uint32_t offset = uint32_t(y) * 80 + uint32_t(x) / 8;
  const int bit = 7 - x % 8;
  unsigned colour = 0;
  for (int p = 0; p < 4; ++p) colour |= ((planes[p][offset] >> bit) & 1u) << p;
  return colour;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  console::init();
  console::set_mode(console::Mode::Sjis);
  console::console_hooks.output_sink = discard;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  const uint8_t* file = data + 1;
  const size_t file_size = size - 1;
  static const size_t kBlocks[4] = {256, 1024, 66, 20640};

  Pi16Source source;
  source.bytes = file;
  source.size = file_size;
  source.block_size = kBlocks[choice & 3];
  source.end_fails = (choice & 4) != 0;
  source.padding = (choice & 8) ? 0xFF : 0x00;
  source.padded_size =
      source.end_fails ? (file_size + source.block_size - 1) / source.block_size * source.block_size
                       : 0;
  source.cut = (choice & 16) != 0;
  source.cut_height = uint16_t(1 + (choice >> 5));

  // Only the header, to skip pictures too large to teach anything.
  PiHeader header;
  pi_read_header(file, file_size < source.block_size ? file_size : source.block_size,
                 PiCommentRule::ToMark, 48, &header);
  if (header.cut == PiHeaderPart::Whole && uint32_t(header.width) * header.height > kMaxPixels)
    return 0;

  Pi16Picture decoded;
  const int16_t result = pi16_decode(source, &decoded);
  const bool known = result == Pi16Ok || result == Pi16NotPi || result == Pi16Unsupported ||
                     result == Pi16Runaway || result == Pi16InputEnded;
  if (!known) fail("unexpected result", result);
  if (result != Pi16Ok && result != Pi16InputEnded) return 0;
  if (decoded.lines > decoded.height) fail("more lines than the picture has", decoded.lines);
  if (result == Pi16Ok && decoded.lines != decoded.height) fail("lines missing", decoded.lines);
  for (uint8_t p : decoded.pixels)
    if (p > 15) fail("colour number above 15", p);

  // The loader, on the same bytes read as a file of them.
  if (source.end_fails || source.cut) return 0;
  if (decoded.width > 640 || decoded.height > 400) return 0;
  static uint8_t buffer[65536] __attribute__((aligned(16)));
  std::memset(buffer, 0, sizeof buffer);
  pc98::reset();
  const uint16_t length = uint16_t(kWorkAreaInputBlock + source.block_size);
  const int16_t loaded = load_pi_bytes_to_vram(file, file_size, buffer, length, 0, 0, 100, 0xFF04);
  if (loaded != LoadOk) fail("the loader refused what the decode drew", loaded);
  for (int y = 0; y < decoded.height; ++y)
    for (int x = 0; x < decoded.width; ++x)
      if (colour_at(x, y) != decoded.pixels[size_t(y) * decoded.width + size_t(x)])
        fail("pixel differs from the loader's, line", y);
  return 0;
}
