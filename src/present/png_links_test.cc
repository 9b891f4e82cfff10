// The PNG writer against links planted at its names, which POSIX makes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "present/png.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"

namespace {

// Links planted where a PNG goes, at its name or at the temporary name a
// writer of this process would once have used, are never written through:
// the one at the name is replaced by the new file.
TEST(Png, WriterReplacesPlantedLinksNeverFollowsThem) {
  const test_support::ScratchDir directory("mekto-png-links");
  const std::vector<uint8_t> kept = {'k', 'e', 'e', 'p'};
  const std::string victim = directory.file("victim"), other = directory.file("other");
  for (const std::string& path : {victim, other}) test_support::write_file(path, kept);
  const std::string out = directory.file("out.png");
  ASSERT_EQ(::symlink(victim.c_str(), out.c_str()), 0);
  const std::string old_temporary = out + ".tmp-" + std::to_string(::getpid());
  ASSERT_EQ(::symlink(other.c_str(), old_temporary.c_str()), 0);
  const uint8_t rgb[3] = {1, 2, 3};
  ASSERT_TRUE(png::write_rgb(out.c_str(), rgb, 1, 1));
  EXPECT_EQ(test_support::read_file(victim), kept);
  EXPECT_EQ(test_support::read_file(other), kept);
  struct stat info;
  ASSERT_EQ(::lstat(out.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  png::Image image;
  std::string error;
  EXPECT_TRUE(png::read(out.c_str(), &image, &error)) << error;
}

}  // namespace
