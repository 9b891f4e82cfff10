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

}  // namespace
