// The POSIX viewer host's trash, the desktops' home trash (Windows has its
// own viewer host, without one yet).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/viewer_host.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The home trash as file managers read it: the
// file renamed into files/, its info file beside it in info/ with the
// original path percent-encoded; a second file of the same name takes
// another, and nothing is ever copied or lost.
TEST(ViewerHost, MovesFilesIntoTheHomeTrash) {
  const fs::path root =
      fs::temp_directory_path() / ("viewer_host_test_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "pics");
  const fs::path data = root / "data";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  const char* names[] = {"A B.PI", "A B.PI"};
  std::string trashed[2];
  for (int i = 0; i < 2; ++i) {
    std::ofstream(root / "pics" / names[i]) << "picture " << i;
    std::string error;
    ASSERT_TRUE(
        viewer_host::move_to_trash((root / "pics" / names[i]).string(), &trashed[i], &error))
        << error;
    EXPECT_FALSE(fs::exists(root / "pics" / names[i]));
    EXPECT_EQ(read_text(trashed[i]), "picture " + std::to_string(i));
  }
  EXPECT_EQ(trashed[0], (data / "Trash/files/A B.PI").string());
  EXPECT_EQ(trashed[1], (data / "Trash/files/A B.2.PI").string());
  const std::string info = read_text(data / "Trash/info/A B.PI.trashinfo");
  const std::string path = fs::canonical(root).string() + "/pics/A%20B.PI";
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + path + "\nDeletionDate=", 0), 0u) << info;
  EXPECT_TRUE(fs::exists(data / "Trash/info/A B.2.PI.trashinfo"));
  // A file that is not there is not trashed, and no info file is left.
  std::string as, error;
  EXPECT_FALSE(viewer_host::move_to_trash((root / "pics/gone.PI").string(), &as, &error));
  EXPECT_FALSE(fs::exists(data / "Trash/info/gone.PI.trashinfo"));
  ::unsetenv("XDG_DATA_HOME");
  fs::remove_all(root);
}

}  // namespace
