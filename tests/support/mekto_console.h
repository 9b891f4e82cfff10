// Tests: mekto's console lines that many runs print, in Shift-JIS.
#pragma once
#include <string>

#include "support/test_sjis.h"

namespace test_support {

// A file name as the lines show it: padded to 12 columns.
inline std::string padded(const std::string& name) {
  return name + std::string(12 - name.size(), ' ');
}
inline std::string count_line(int count) {
  return sjis("\n " + std::to_string(count) + " 個のファイルを変換しました\n");
}
inline std::string question(const std::string& name) {
  return sjis("\x1b[2J " + name + " を変換しますか ［Ｙ／Ｎ］\n\x1b[>5h");
}

}  // namespace test_support
