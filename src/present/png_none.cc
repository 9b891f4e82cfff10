// The build without a PNG library: the web page's (the page makes its PNG
// files itself). The png:
// presenter, which the page never chooses, says for each frame that its
// PNG file could not be written, and the encoders that pitool's picture
// code names make nothing.
#include "present/png.h"

namespace png {

bool write_rgb(const char*, const uint8_t*, int, int, int) { return false; }
bool write_indexed(const char*, const uint8_t*, int, int, const uint8_t (*)[3], int, int) {
  return false;
}
bool encode_indexed(const uint8_t*, int, int, const uint8_t (*)[3], int, std::vector<uint8_t>* out,
                    int) {
  out->clear();
  return false;
}
bool encode_indexed_with_comment(const uint8_t*, int, int, const uint8_t (*)[3], int, const char*,
                                 std::vector<uint8_t>* out, int) {
  out->clear();
  return false;
}

}  // namespace png
