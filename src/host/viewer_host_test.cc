// What a viewer asks of every host: the terminal's answer read
// (viewer_host_posix_test.cc moves files into the POSIX desktops' trash).
#include "host/viewer_host.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ViewerHost, DeviceAttributesNameSixelByAttributeFour) {
  struct Case {
    const char* answer;
    bool sixel;
  };
  const Case cases[] = {
      {"\x1b[?62;4;6;22c", true},
      {"\x1b[?63;1;2;4c", true},
      {"\x1b[?4c", true},
      {"\x1b[?1;2c", false},
      {"\x1b[?62;14;22c", false},
      {"\x1b[?64;40c", false},
      {"", false},
      {"4;", false},
      {"\x1b[?62;22;4", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(viewer_host::attributes_have_sixel(c.answer), c.sixel) << c.answer + 1;
}

}  // namespace
