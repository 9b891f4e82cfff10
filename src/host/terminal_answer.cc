// viewer_host's reading of a terminal's answer: the same on every host.
#include "host/viewer_host.h"

namespace viewer_host {

bool attributes_have_sixel(const std::string& answer) {
  const size_t start = answer.find("\x1b[?");
  if (start == std::string::npos) return false;
  long number = -1;
  for (size_t i = start + 3; i < answer.size(); ++i) {
    const char c = answer[i];
    if (c >= '0' && c <= '9') {
      number = (number < 0 ? 0 : number) * 10 + (c - '0');
      if (number > 100000) return false;
      continue;
    }
    if (number == 4) return true;
    if (c != ';') return false;
    number = -1;
  }
  return false;
}

}  // namespace viewer_host
