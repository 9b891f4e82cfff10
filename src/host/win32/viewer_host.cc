// What a viewer asks of the host, on Windows: no size changes are told
// (the console's own events are not read yet), no question goes to the
// terminal, and there is no trash yet (the Recycle Bin waits for pitool).
#include "host/viewer_host.h"

namespace viewer_host {

void watch_terminal_size() {}

bool take_terminal_resize() { return false; }

std::string ask_terminal(const char*, char, int) { return std::string(); }

bool move_to_trash(const std::string&, std::string*, std::string* error) {
  *error = "this host has no trash yet";
  return false;
}

}  // namespace viewer_host
