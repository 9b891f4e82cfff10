// The DOS directory search (find first, find next) and its wildcard match.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dos/dos.h"
#include "files.h"
#include "host/os.h"

namespace dos {
namespace {

FindData default_area;
FindData* transfer_area = &default_area;

// The files of one search: their names one after the other in one arena,
// each ended by a zero, and a record per file that the sort moves. A
// record's key is the name's first eight bytes, big-endian and padded with
// zeros, so that most comparisons in the sort are one of two integers; as
// no name holds a zero byte, the padding keeps the bytes' order. Both
// arrays keep their room from one search to the next.
struct Found {
  uint64_t key;
  size_t name_offset;
  uint32_t size;
  uint8_t attribute;
  uint8_t name_length;  // below kNameCapacity
};
static_assert(kNameCapacity <= 256, "a found name's length is one byte");
std::vector<char> found_names;
std::vector<Found> search_results;
size_t search_next = 0;

constexpr size_t kKeyBytes = sizeof(uint64_t);

uint64_t name_key(const char* name, size_t length) {
  uint64_t key = 0;
  for (size_t i = 0; i < kKeyBytes; ++i) key = key << 8 | (i < length ? uint8_t(name[i]) : 0);
  return key;
}

// Byte order of the names, as strcmp gives it (bytes unsigned).
bool name_before(const Found& a, const Found& b) {
  if (a.key != b.key) return a.key < b.key;
  // Equal keys: both names run past the key, or they are one name.
  if (a.name_length < kKeyBytes) return false;
  const char* names = found_names.data();
  return std::strcmp(names + a.name_offset + kKeyBytes, names + b.name_offset + kKeyBytes) < 0;
}

// One part (name or extension) of a name against one part of a pattern.
// '*' matches any run of characters; '?' matches one character, or nothing
// once the part has ended (DOS pads names with blanks that '?' matches).
bool match_part(const char* pattern, size_t pattern_length, const char* name, size_t name_length) {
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

// A name or pattern of `length` bytes cut at its last dot.
struct Parts {
  const char* base;
  size_t base_length;
  const char* extension;
  size_t extension_length;
};

Parts split_at_last_dot(const char* text, size_t length) {
  const char* dot = text + length;
  while (dot > text && dot[-1] != '.') --dot;
  if (dot == text) return {text, length, text + length, 0};
  --dot;
  const size_t base_length = size_t(dot - text);
  return {text, base_length, dot + 1, length - base_length - 1};
}

bool parts_match(const Parts& pattern, const Parts& name) {
  return match_part(pattern.base, pattern.base_length, name.base, name.base_length) &&
         match_part(pattern.extension, pattern.extension_length, name.extension,
                    name.extension_length);
}

}  // namespace

bool wildcard_match(const char* pattern, const char* name) {
  if (!*pattern || !*name) return false;
  return parts_match(split_at_last_dot(pattern, std::strlen(pattern)),
                     split_at_last_dot(name, std::strlen(name)));
}

void set_transfer_address(FindData* area) { transfer_area = area ? area : &default_area; }

static void fill_transfer_area(const Found& found) {
  transfer_area->attribute = found.attribute;
  transfer_area->size = found.size;
  // The C library's copy: the one inlined for a length under 256 is slower.
  std::strcpy(transfer_area->name, found_names.data() + found.name_offset);
}

// Whether an entry can be a regular file: only a link (which the status
// follows) or an entry of a file system that does not tell the type may be
// one besides a regular file itself.
static bool may_be_regular(host::FileKind kind) {
  return kind == host::FileKind::kRegular || kind == host::FileKind::kLink ||
         kind == host::FileKind::kUnknown;
}

int16_t find_first(const char* pattern, uint8_t attribute_mask) {
  search_results.clear();
  found_names.clear();
  search_next = 0;
  char host[kPathCapacity];
  if (!host_path(pattern, host)) return kErrPathNotFound;
  const char* slash = std::strrchr(host, '/');
  const char* component = slash ? slash + 1 : host;
  const size_t component_length = std::strlen(component);
  if (component_length == 0 || component_length >= kNameCapacity) return kErrFileNotFound;
  const Parts wanted = split_at_last_dot(component, component_length);
  char directory[kPathCapacity];
  directory_of(host, directory);

  host::Directory* listing = host::os.open_directory(directory);
  if (!listing) return kErrPathNotFound;
  host::DirectoryEntry entry;
  while (host::os.next_entry(listing, &entry)) {
    const char* name = entry.name;
    if (name[0] == '.') continue;  // hidden, and "." and ".."
    const size_t length = std::strlen(name);
    if (length >= kNameCapacity || !parts_match(wanted, split_at_last_dot(name, length))) continue;
    // The status follows links, and gives the size and the read-only attribute.
    host::FileInfo info;
    if (!may_be_regular(entry.kind) || host::os.entry_info(listing, name, &info) != 0 ||
        info.kind != host::FileKind::kRegular)
      continue;
    uint8_t attribute = 0x20;  // archive
    if (read_only_file(info)) attribute |= 0x01;
    const uint32_t size = info.size > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(info.size);
    search_results.push_back(
        Found{name_key(name, length), found_names.size(), size, attribute, uint8_t(length)});
    found_names.insert(found_names.end(), name, name + length + 1);
  }
  host::os.close_directory(listing);
  std::sort(search_results.begin(), search_results.end(),
            [](const Found& a, const Found& b) { return name_before(a, b); });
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
