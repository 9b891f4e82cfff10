// File types on hosts that keep none in a registry of their own: the
// desktops of Linux read the installed files (packaging/).
#include "host/file_types.h"

namespace file_types {

namespace {

constexpr const char* kNoRegistry =
    "a command for Windows: this system's desktops take the file types from the installed "
    "files (cmake --install, the Debian package)";

}  // namespace

bool has_registry() { return false; }

bool register_types(const Registration&, std::string* error) {
  *error = kNoRegistry;
  return false;
}

bool unregister_types(const Registration&, std::string* error) {
  *error = kNoRegistry;
  return false;
}

}  // namespace file_types
