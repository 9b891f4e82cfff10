// The host's process numbers seen from a forked child's end: POSIX's
// processes (os_test.cc holds what every host shares).
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/os.h"

namespace {

TEST(Os, AProcessThatEndedIsKnownGone) {
  EXPECT_TRUE(host::os.process_may_run(host::os.process_number()));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(host::os.process_may_run(long(child)));
}

// POSIX's names are their bytes: two that differ in case are two files.
TEST(Os, NamesCompareByTheirBytes) {
  const struct {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"out/a.png", "out/a.png", 0},
      {"out/a.png", "out/A.png", 1},
      {"A.png", "a.png", -1},
      {"\xE8\xA1\xA8", "\xE8\xA1\xA8", 0},
  };
  for (const auto& c : cases) {
    const int result = host::os.compare_names(c.a, c.b);
    EXPECT_EQ(result < 0 ? -1 : result > 0 ? 1 : 0, c.sign) << c.a << " " << c.b;
  }
}

}  // namespace
