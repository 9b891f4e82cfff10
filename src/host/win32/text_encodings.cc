// The Windows host's encodings: file names reach the program in code page
// 932 (win32/names.cc). Windows has no iconv: code page 932 goes by its
// tables (text.cc), and no other pair of encodings converts.
#include "host/text.h"

namespace text {

bool names_are_cp932() { return true; }

bool convert_by_iconv(const char*, const char*, const char*, size_t, std::string*) { return false; }

}  // namespace text
