// read_key_no_echo from a pipe (bytes of standard input), on every host;
// keys_posix_test.cc reads them from a pseudo-terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/dos.h"
#include "host/os.h"
#include "support/test_system.h"

namespace {

std::vector<int> read_keys(int count) {
  std::vector<int> keys;
  for (int i = 0; i < count; ++i) keys.push_back(dos::read_key_no_echo());
  return keys;
}

TEST(KeysFromInput, LineFeedIsEnterAndEndOfInputIsEscForEver) {
  host::File read_end, write_end;
  ASSERT_TRUE(test_support::make_pipe(&read_end, &write_end));
  ASSERT_EQ(host::os.write(write_end, "a\nY\r\x03", 5), 5);
  host::os.close(write_end);
  dos::dos_hooks.key_fd = int(read_end);
  EXPECT_EQ(read_keys(8), (std::vector<int>{'a', 13, 'Y', 13, 3, 27, 27, 27}));
  dos::dos_hooks = dos::DosHooks{};
  host::os.close(read_end);
}

TEST(KeysFromInput, ClosedInputIsEsc) {
  host::File read_end, write_end;
  ASSERT_TRUE(test_support::make_pipe(&read_end, &write_end));
  host::os.close(read_end);
  host::os.close(write_end);
  dos::dos_hooks.key_fd = int(read_end);  // no longer open: every read fails
  EXPECT_EQ(read_keys(2), (std::vector<int>{27, 27}));
  dos::dos_hooks = dos::DosHooks{};
}

}  // namespace
