// The DOS directory search (find first, find next) and its wildcard match.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/files.h"

namespace dos {
namespace {

FindData default_area;
FindData* transfer_area = &default_area;

struct Found {
  std::string name;
  uint32_t size;
  uint8_t attribute;
};
std::vector<Found> search_results;
size_t search_next = 0;

// One part (name or extension) of a name against one part of a pattern.
// '*' matches any run of characters; '?' matches one character, or nothing
// once the part has ended (DOS pads names with blanks that '?' matches).
bool match_part(const char* pattern, size_t pattern_length, const char* name,
                size_t name_length) {
  size_t p = 0, n = 0;
  size_t star = SIZE_MAX, star_name = 0;
  auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
  while (n < name_length) {
    if (p < pattern_length && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern_length && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
      ++p;
      ++n;
    } else if (star != SIZE_MAX) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern_length && (pattern[p] == '*' || pattern[p] == '?')) ++p;
  return p == pattern_length;
}

void split_at_last_dot(const char* text, size_t* base_length, const char** extension,
                       size_t* extension_length) {
  size_t length = std::strlen(text);
  const char* dot = std::strrchr(text, '.');
  if (!dot) {
    *base_length = length;
    *extension = text + length;
    *extension_length = 0;
  } else {
    *base_length = size_t(dot - text);
    *extension = dot + 1;
    *extension_length = length - *base_length - 1;
  }
}

}  // namespace

bool wildcard_match(const char* pattern, const char* name) {
  if (!*pattern || !*name) return false;
  size_t pattern_base, pattern_ext, name_base, name_ext;
  const char *pattern_extension, *name_extension;
  split_at_last_dot(pattern, &pattern_base, &pattern_extension, &pattern_ext);
  split_at_last_dot(name, &name_base, &name_extension, &name_ext);
  return match_part(pattern, pattern_base, name, name_base) &&
         match_part(pattern_extension, pattern_ext, name_extension, name_ext);
}

void set_transfer_address(FindData* area) { transfer_area = area ? area : &default_area; }

static void fill_transfer_area(const Found& found) {
  transfer_area->attribute = found.attribute;
  transfer_area->size = found.size;
  std::memcpy(transfer_area->name, found.name.c_str(), found.name.size() + 1);
}

int16_t find_first(const char* pattern, uint8_t attribute_mask) {
  search_results.clear();
  search_next = 0;
  char host[kPathCapacity];
  if (!host_path(pattern, host)) return kErrPathNotFound;
  const char* slash = std::strrchr(host, '/');
  const char* component = slash ? slash + 1 : host;
  if (!*component || std::strlen(component) >= kNameCapacity)
    return kErrFileNotFound;
  char directory[kPathCapacity];
  directory_of(host, directory);

  DIR* dir = ::opendir(directory);
  if (!dir) return kErrPathNotFound;
  const int dir_fd = ::dirfd(dir);
  while (struct dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.') continue;  // hidden, and "." and ".."
    if (std::strlen(name) >= kNameCapacity || !wildcard_match(component, name)) continue;
    struct stat info;
    if (::fstatat(dir_fd, name, &info, 0) != 0 || !S_ISREG(info.st_mode)) continue;
    uint8_t attribute = 0x20;  // archive
    if (read_only_file(info)) attribute |= 0x01;
    uint32_t size = info.st_size > off_t(UINT32_MAX) ? UINT32_MAX : uint32_t(info.st_size);
    search_results.push_back(Found{name, size, attribute});
  }
  ::closedir(dir);
  std::sort(search_results.begin(), search_results.end(),
            [](const Found& a, const Found& b) { return a.name < b.name; });
  if (search_results.empty()) return kErrFileNotFound;
  fill_transfer_area(search_results[search_next++]);
  return kOk;
}

int16_t find_next() {
  if (search_next >= search_results.size()) return kErrNoMoreFiles;
  fill_transfer_area(search_results[search_next++]);
  return kOk;
}

}  // namespace dos
