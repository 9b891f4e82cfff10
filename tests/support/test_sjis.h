// Tests: expected console texts are written in UTF-8 and turned into the
// program's Shift-JIS (CP932) bytes here, independently of the sources: by
// the system's own converter (iconv; Windows' code page 932).
#pragma once
#include <string>
#include <string_view>

#include "support/test_system.h"

inline std::string sjis(std::string_view utf8) { return test_support::cp932_from_utf8(utf8); }
