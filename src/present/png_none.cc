// The web build has no PNG library (the page makes its PNG files with the
// browser's canvas): the png: presenter, which the page never chooses, says
// so for each frame.
#include "present/png.h"

namespace png {

bool write_rgb(const char*, const uint8_t*, int, int, int) { return false; }
bool write_indexed(const char*, const uint8_t*, int, int, const uint8_t (*)[3], int, int) {
  return false;
}

}  // namespace png
