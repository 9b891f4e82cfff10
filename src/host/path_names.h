// Where the last name of a path begins, after the host's separators ("/" on POSIX; "/" or "\" on
// Windows, where a path's bytes are code page 932, whose second bytes may be "\" too, and a drive
// "C:" ends a folder as well).
#pragma once
#include <cstddef>
#include <string>

namespace host {

// The index of the first byte of `path`'s last name (0 when it has no folder).
size_t last_name_start(const std::string& path);

// `path` with each run of "/" as one, as a path that the program builds is
// shown ("a//b" is "a/b"); on Windows a path's leading "//" (a share's,
// "//server/share") stays.
std::string separators_as_one(const std::string& path);

}  // namespace host
