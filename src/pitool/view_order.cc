/*
 * Turns the name of an order into a ViewOrder and sorts a list of paths by it. The sort first
 * gives each path one numeric key, a time or a size, which stays 0 for the two name orders; it
 * then compares keys and lets the names settle ties. Natural comparison walks both names in step
 * and weighs digit runs as text, never as integers, so a number may be of any length.
 */
#include "view_order.h"

#include <algorithm>
#include <cstdint>

#include "host/os.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// -1, 0 or 1 as a goes before, with or after b, naturally.
int natural_compare(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      // "P9" against "P10": no zeros to skip, runs of 1 and 2 digits, so P9 goes first. "P1"
      // against "P01": both runs are "1", and 0 zeros against 1 put P1 first.
      size_t zi = i, zj = j;
      while (zi < a.size() && a[zi] == '0') ++zi;
      while (zj < b.size() && b[zj] == '0') ++zj;
      size_t ei = zi, ej = zj;
      while (ei < a.size() && is_digit(a[ei])) ++ei;
      while (ej < b.size() && is_digit(b[ej])) ++ej;
      // The longer run of significant digits is the larger number.
      if (ei - zi != ej - zj) return ei - zi < ej - zj ? -1 : 1;
      for (size_t k = 0; k < ei - zi; ++k)
        if (a[zi + k] != b[zj + k]) return a[zi + k] < b[zj + k] ? -1 : 1;
      // Equal values: fewer leading zeros first.
      if (zi - i != zj - j) return zi - i < zj - j ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    // Unsigned, since a plain char may be signed and would then put bytes from 0x80 up before
    // ASCII.
    if (a[i] != b[j]) return uint8_t(a[i]) < uint8_t(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

bool parse_view_order(const std::string& text, ViewOrder* order) {
  if (text == "name") *order = ViewOrder::Name;
  else if (text == "natural") *order = ViewOrder::Natural;
  else if (text == "mtime") *order = ViewOrder::Mtime;
  else if (text == "size") *order = ViewOrder::Size;
  else return false;
  return true;
}

bool natural_less(const std::string& a, const std::string& b) {
  const int order = natural_compare(a, b);
  return order != 0 ? order < 0 : a < b;
}

void sort_view_list(std::vector<std::string>* paths, ViewOrder order, bool reverse) {
  struct Entry {
    std::string path;
    long long key = 0;
  };
  // Keys are read once, before sorting, so a file that changes meanwhile cannot make two
  // comparisons contradict each other.
  std::vector<Entry> entries;
  entries.reserve(paths->size());
  for (std::string& path : *paths) {
    Entry entry{std::move(path), 0};
    host::FileInfo info;
    const bool asked = (order == ViewOrder::Mtime || order == ViewOrder::Size) &&
                       entry.path != "-" && host::os.path_info(entry.path.c_str(), &info) == 0;
    if (asked && order == ViewOrder::Mtime) entry.key = info.modified_ns;
    // A size is a regular file's alone, as the standard library's file_size.
    if (asked && order == ViewOrder::Size && info.kind == host::FileKind::kRegular)
      entry.key = info.size;
    entries.push_back(std::move(entry));
  }
  auto name_less = [order](const std::string& a, const std::string& b) {
    return order == ViewOrder::Name ? a < b : natural_less(a, b);
  };
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    if (a.key != b.key) return reverse ? a.key > b.key : a.key < b.key;
    // Reversing swaps the arguments instead of negating the result: negated, two equal paths would
    // each go before the other, which std::stable_sort does not allow.
    return reverse ? name_less(b.path, a.path) : name_less(a.path, b.path);
  });
  paths->clear();
  for (Entry& entry : entries) paths->push_back(std::move(entry.path));
}
