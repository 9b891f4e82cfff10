// The DOS services' tests: a fresh directory for each test, on every host.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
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
  // No write bit for anyone (0444): on Windows, the read-only attribute.
  void make_read_only(const std::string& name) const {
    namespace fs = std::filesystem;
    fs::permissions(path(name),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  std::string contents(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool exists(const std::string& name) const {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path(name), error));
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

}  // namespace test_support
