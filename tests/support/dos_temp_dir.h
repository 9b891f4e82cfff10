// The DOS services' tests: a fresh directory for each test, and a child
// process for the ways out.
#pragma once
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "support/scratch_dir.h"

namespace test_support {

// A fresh directory for each test, removed afterwards.
class TempDir : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void make_file(const std::string& name, const std::string& content = "x") const {
    std::ofstream(path(name), std::ios::binary) << content;
  }
  std::string contents(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool exists(const std::string& name) const {
    struct stat info;
    return ::lstat(path(name).c_str(), &info) == 0;
  }
  // The directory's entries, hidden ones included, in byte order.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> find_all(const std::string& pattern) const {
    std::vector<std::string> names;
    dos::FindData area;
    dos::set_transfer_address(&area);
    for (int16_t found = dos::find_first(pattern.c_str(), 0); found == 0; found = dos::find_next())
      names.push_back(area.name);
    return names;
  }
  test_support::ScratchDir scratch_{"mekto-dos"};
  const std::string dir_ = scratch_.string();
};

// Runs `body` in a child process; its exit code, or -1 when a signal ended it.
inline int run_child(void (*body)(const std::string& dir), const std::string& dir) {
  pid_t child = ::fork();
  if (child == 0) {
    body(dir);
    ::_exit(99);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace test_support
