// A directory of one test's own under the temporary directory: made fresh
// and unique (test cases run in parallel processes), and removed with
// everything in it when the object goes away, after giving back the owner
// permissions a test may have taken away. keep() leaves it in place to be
// looked at after a failure. A directory that cannot be made ends the
// program.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

class ScratchDir {
 public:
  // `tag` starts the directory's name; a '/' in it (a parameterised test's
  // name) becomes '_'.
  explicit ScratchDir(std::string_view tag);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string string() const { return path_.string(); }
  // `name` inside the directory.
  std::string file(std::string_view name) const { return (path_ / name).string(); }

  void keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

}  // namespace test_support
