// Fuzzes the DOS wildcard match and the directory search. The input is a
// pattern, a zero byte, then names separated by zero bytes. Each name is
// matched against the pattern, and the names that can be host file names
// are created in a scratch directory, which find_first / find_next then
// search: the search must give exactly the visible names that match, once
// each, in byte order. The names are made and listed through the host's
// calls, and what the folder then holds is what the search must find (on
// Windows two names that differ in case are one file). The driver's walk then goes over the same
// search, and every path and name it builds for the conversion job must be the found name with the
// pattern's directory, and its base name with ".PI" and ".GRA".
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dos/console.h"
#include "dos/dos.h"
#include "driver/driver.h"
#include "host/os.h"
#include "screen/screen.h"
#include "support/scratch_dir.h"

namespace {

std::string directory;

struct JobCall {
  std::string path, input_name, output_name, output_path;
};
std::vector<JobCall> calls;

int16_t convert_double(const char* path) {
  calls.push_back({path, input_name, output_name, output_path});
  return 1;
}
void show_double(const char*, int16_t) {}
int16_t key_double() { return 27; }
void discard_output(const char*, unsigned) {}

void fail(const char* what) {
  std::fprintf(stderr, "wildcard_fuzz: %s\n", what);
  std::abort();
}

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

bool has_wildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// "NAME." and "NAME" are one name to DOS.
std::string without_final_dot(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// The names in the scratch directory, as the host lists them.
std::set<std::string> listed_names() {
  std::set<std::string> names;
  if (host::Directory* dir = host::os.open_directory(directory.c_str())) {
    host::DirectoryEntry entry;
    while (host::os.next_entry(dir, &entry)) {
      const std::string name = entry.name;
      if (name != "." && name != "..") names.insert(name);
    }
    host::os.close_directory(dir);
  }
  return names;
}

void clear_directory() {
  for (const std::string& name : listed_names()) host::os.remove((directory + "/" + name).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  if (directory.empty()) {
    static const test_support::ScratchDir scratch("mekto_wildcard_fuzz");
    directory = scratch.string();
    // The names go through the host's calls before the directory goes: a
    // name that Windows reaches only in its long form ("B.", "A ") is no
    // name to std::filesystem there.
    std::atexit(clear_directory);
  }
  std::vector<std::string> parts;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      parts.push_back(current);
      current.clear();
    } else {
      current.push_back(char(data[i]));
    }
  }
  parts.push_back(current);
  const std::string pattern = parts[0];
  const std::vector<std::string> names(parts.begin() + 1, parts.end());

  // Properties of the match alone.
  for (const std::string& name : names) {
    const bool match = dos::wildcard_match(pattern.c_str(), name.c_str());
    if (match && !has_wildcard(pattern) &&
        without_final_dot(upper(pattern)) != without_final_dot(upper(name))) {
      fail("a pattern without wildcards matched another name");
    }
    if (match != dos::wildcard_match(upper(pattern).c_str(), name.c_str()) ||
        match != dos::wildcard_match(pattern.c_str(), upper(name).c_str())) {
      fail("the match depends on case");
    }
    if (!name.empty() && !dos::wildcard_match(name.c_str(), name.c_str())) {
      fail("a name does not match itself");
    }
    if (!name.empty() && !dos::wildcard_match("*.*", name.c_str()))
      fail("*.* must match every name");
    if (!name.empty() && name.find('.') == std::string::npos &&
        !dos::wildcard_match("*", name.c_str())) {
      fail("* must match every name without a dot");
    }
  }

  // The search over real files. A component with a separator is no name;
  // only the names that the file system can hold are made.
  if (pattern.find('/') != std::string::npos || pattern.find('\\') != std::string::npos) return 0;
  clear_directory();
  for (const std::string& name : names) {
    if (name.empty() || name.size() >= 200 || name.find('/') != std::string::npos || name == "." ||
        name == "..")
      continue;
    host::File file = host::kNoFile;
    if (host::os.create((directory + "/" + name).c_str(), 0644, host::Create::kTruncate, &file) !=
        0)
      continue;
    host::os.close(file);
  }
  const std::set<std::string> made = listed_names();
  std::vector<std::string> expected;
  for (const std::string& name : made)
    if (name[0] != '.' && dos::wildcard_match(pattern.c_str(), name.c_str()))
      expected.push_back(name);

  dos::FindData area;
  dos::set_transfer_address(&area);
  std::vector<std::string> found;
  const std::string search = directory + "/" + pattern;
  int16_t code = dos::find_first(search.c_str(), 0);
  while (code == dos::kOk) {
    found.push_back(area.name);
    if (found.size() > made.size()) fail("the search runs on");
    code = dos::find_next();
  }
  dos::set_transfer_address(nullptr);
  if (found != expected) fail("the search does not give the matching names in order");

  // The walk over the same search.
  reset_run_records();
  std::strcpy(output_dir, "OUT\\");
  driver_hooks.convert_file = convert_double;
  screen_hooks.show_pi_file = show_double;
  dos::dos_hooks.read_key = key_double;
  console::set_mode(console::Mode::Sjis);
  console::console_hooks.output_sink = discard_output;
  calls.clear();
  const WalkOutcome outcome = walk_files(search.c_str());
  if (outcome.converted_count != int32_t(expected.size()) || calls.size() != expected.size())
    fail("the walk did not hand on every found file");
  for (size_t k = 0; k < calls.size(); ++k) {
    const std::string& name = expected[k];
    const size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    if (calls[k].path != directory + "/" + name) fail("wrong input path");
    if (calls[k].output_name != base + ".PI" || calls[k].input_name != base + ".GRA")
      fail("wrong base name");
    if (calls[k].output_path != "OUT\\" + base + ".PI") fail("wrong output path");
  }
  return 0;
}
