// Names and comments reach the terminal escaped: no byte of a file's name
// may drive it, in the text lines or in JSON.
#include <gtest/gtest.h>

#include <string>

#include "command_line.h"

namespace {

TEST(EscapedBytes, ControlsOfBothSetsAreEscaped) {
  struct Case {
    std::string bytes;
    const char* text;  // as error lines and info's text show it
    const char* json;  // inside a JSON string
  } cases[] = {
      {"A\x1b[2J\r\n\t\x7f", "A\\x1B[2J\\r\\n\\t\\x7F", "A\\u001B[2J\\r\\n\\t\\u007F"},
      {"\xc2\x9b"
       "2J \xc2\x9d"
       "0;x\xc2\x9c",
       "\\xC2\\x9B2J \\xC2\\x9D0;x\\xC2\\x9C", "\\u009B2J \\u009D0;x\\u009C"},
      {"\xc2\x80\xc2\x9f", "\\xC2\\x80\\xC2\\x9F", "\\u0080\\u009F"},
      {"\xc2\xa0\xe7\x8c\xab \"q\"\\", "\xc2\xa0\xe7\x8c\xab \\\"q\\\"\\\\",
       "\xc2\xa0\xe7\x8c\xab \\\"q\\\"\\\\"},
      {"end \xc2", "end \xc2", "end \xc2"},  // a lead byte at the end is no control
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escaped_bytes(c.bytes, "\\x%02X", true), c.text) << c.bytes;
    EXPECT_EQ(escaped_bytes(c.bytes, "\\u%04X", true), c.json) << c.bytes;
  }
}

}  // namespace
