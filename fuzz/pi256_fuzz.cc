// Fuzzes the 256-colour decoder on whole files, and the encoder on what it
// decodes. Every decode must end with a known result, a picture of the
// header's size and a count of decoded pixels within it, and agree with the
// tests' plain model of the format (whole or cut, and the same pixels); a
// picture decoded whole and encoded again must decode to the same pixels. Pictures above
// kMaxPixels are refused by the decoder's own limit, so that one input
// costs little time under the sanitizers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pi/pi256.h"
#include "support/pi256_test_files.h"

namespace {

constexpr uint64_t kMaxPixels = 1 << 20;
constexpr size_t kMaxEncodedPixels = 1 << 16;
constexpr size_t kMaxModelPixels = 1 << 16;

[[noreturn]] void fail(const char* what, long value) {
  std::fprintf(stderr, "pi256_fuzz: %s (%ld)\n", what, value);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pi256Picture picture;
  Pi256Decoding decoding;
  const int16_t result = pi256_decode(data, size, &picture, &decoding, kMaxPixels);
  if (result < Pi256DataCut || result > Pi256Ok) fail("unexpected result", result);
  if (result != Pi256Ok && result != Pi256DataCut) return 0;
  const size_t count = size_t(picture.width) * picture.height;
  if (picture.pixels.size() != count)
    fail("picture of the wrong size", long(picture.pixels.size()));
  if (decoding.pixels_decoded > count)
    fail("more pixels than the picture", long(decoding.pixels_decoded));
  if (result == Pi256Ok && decoding.pixels_decoded != count)
    fail("whole but short", long(decoding.pixels_decoded));
  if (result == Pi256DataCut && decoding.pixels_decoded == count)
    fail("cut but whole", long(count));
  if (decoding.layout.data_offset > size)
    fail("data after the file's end", long(decoding.layout.data_offset));
  if (decoding.data_bits_used > (size - decoding.layout.data_offset) * 8)
    fail("bits used past the data", long(decoding.data_bits_used));
  if (picture.width >= 2 && count <= kMaxModelPixels) {
    const std::vector<uint8_t> coded(data + decoding.layout.data_offset, data + size);
    const std::vector<uint8_t> model =
        pi256_test::model_decode(coded, picture.width, picture.height);
    if (model.empty() != (result == Pi256DataCut))
      fail("whole or cut unlike the plain model", result);
    if (!model.empty() && model != picture.pixels) fail("pixels unlike the plain model", 0);
  }
  if (result != Pi256Ok || picture.width < 2 || count > kMaxEncodedPixels) return 0;

  picture.comment.clear();
  picture.dummy_comment.clear();
  std::vector<uint8_t> file;
  if (pi256_encode(picture, &file) != Pi256Ok) fail("decoded picture not encoded", 0);
  Pi256Picture back;
  if (pi256_decode(file.data(), file.size(), &back) != Pi256Ok)
    fail("encoded picture not decoded", 0);
  if (back.pixels != picture.pixels) fail("round trip changed the pixels", 0);
  return 0;
}
