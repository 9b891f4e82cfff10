/*
 * Writes three bytes with safe_file::write to a name where something may already lie, and checks
 * what is left behind. Each row of a table plants one kind of object in a scratch folder and says
 * whether the write may replace it. The single test body then looks at the target without
 * following links, at the file a link pointed to, and at the folder for leftovers.
 */
#include "host/safe_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/scratch_dir.h"
#include "support/test_system.h"

namespace fs = std::filesystem;

namespace {

using test_support::Feature;

std::string contents(const std::string& path) {
  std::string bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
    std::fclose(file);
  }
  return bytes;
}

// The assertion returns from this helper alone: the test is marked failed, but the caller runs on.
void put(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(file);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// What lies at the name before the write, and whether the write may replace it.
struct TargetCase {
  const char* name;
  void (*plant)(const test_support::ScratchDir& directory, const std::string& target);
  bool written;
  // Read only when `needing` is true; the default merely fills the rows that need nothing.
  Feature needs = Feature::kByteNames;  // with `needing`
  bool needing = false;
};

const TargetCase kTargets[] = {
    {"Nothing", [](const test_support::ScratchDir&, const std::string&) {}, true},
    {"OlderFile",
     [](const test_support::ScratchDir&, const std::string& target) { put(target, "old"); }, true},
    {"LinkToAFile",
     [](const test_support::ScratchDir& directory, const std::string& target) {
       put(directory.file("victim"), "keep me");
       fs::create_symlink(directory.file("victim"), target);
     },
     true, Feature::kSymbolicLinks, true},
    {"DanglingLink",
     [](const test_support::ScratchDir& directory, const std::string& target) {
       // The victim is not created here, so a write that went through the link would bring it into
       // being and fail the later existence check.
       fs::create_symlink(directory.file("victim"), target);
     },
     true, Feature::kSymbolicLinks, true},
    {"Directory",
     [](const test_support::ScratchDir&, const std::string& target) {
       ASSERT_TRUE(fs::create_directory(target));
     },
     false},
    {"Fifo",
     [](const test_support::ScratchDir&, const std::string& target) {
       ASSERT_TRUE(test_support::make_fifo(target.c_str()));
     },
     false, Feature::kFifos, true},
};

class SafeFileTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(SafeFileTest, WritesAFileOfItsOwnAndLeavesNothingElse) {
  if (GetParam().needing) {
    if (const char* why = test_support::lacking(GetParam().needs)) GTEST_SKIP() << why;
  }
  const test_support::ScratchDir directory("mekto-safe-file");
  const std::string target = directory.file("0001.vram");
  GetParam().plant(directory, target);
  const bool victim_before = fs::exists(directory.file("victim"));
  EXPECT_EQ(safe_file::write(target, "new", 3), GetParam().written);
  // symlink_status reports the link itself, so a link still at the target fails the regular-file
  // check even if it leads to a file.
  const fs::file_status status = fs::symlink_status(target);
  ASSERT_TRUE(fs::exists(status));
  if (GetParam().written) {
    EXPECT_TRUE(fs::is_regular_file(status));
    EXPECT_EQ(contents(target), "new");
  } else {
    EXPECT_FALSE(fs::is_regular_file(status));
  }
  // What a link pointed to is as it was, and no temporary file is left.
  EXPECT_EQ(fs::exists(directory.file("victim")), victim_before);
  if (victim_before) {
    EXPECT_EQ(contents(directory.file("victim")), "keep me");
  }
  int entries = 0;
  // Temporary names start with a dot (".0001.vram.", 16 hex digits, ".tmp"), while neither the
  // target nor the victim does.
  for (const auto& entry : fs::directory_iterator(directory.path()))
    entries += entry.path().filename().string()[0] == '.';
  EXPECT_EQ(entries, 0) << "a temporary file is left";
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Targets, SafeFileTest, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
