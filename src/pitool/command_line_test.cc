// Names and comments reach the terminal escaped: no byte of a file's name
// may drive it, in the text lines or in JSON.
#include <gtest/gtest.h>

#include <string>

#include "command_line.h"
#include "host/os.h"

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

// Text for a terminal goes through the host, which gives a console that
// takes characters (Windows') them from the text's encoding: error lines
// and text as name text (names in their bytes, code page 932 on
// Windows), JSON's standard output as UTF-8. A stream that is no terminal
// keeps the C library's bytes.
std::string* terminal_seen = nullptr;
int64_t see_write(host::File file, const void* bytes, size_t count) {
  *terminal_seen += (file == host::kStandardError ? "err utf8:" : "out utf8:") +
                    std::string(static_cast<const char*>(bytes), count) + "|";
  return int64_t(count);
}
int64_t see_name_text(host::File file, const void* bytes, size_t count) {
  *terminal_seen += (file == host::kStandardError ? "err names:" : "out names:") +
                    std::string(static_cast<const char*>(bytes), count) + "|";
  return int64_t(count);
}

TEST(TerminalText, NamesGoToTheTerminalAsNameTextAndJsonAsUtf8) {
  std::string seen;
  terminal_seen = &seen;
  host::os.is_terminal = [](host::File) { return true; };
  host::os.write = see_write;
  host::os.write_name_text = see_name_text;
  const std::string name = "\x8E\xCA\x90\x5E/\x95\x5C.PI";  // 写真/表.PI in code page 932
  error_line("%s: not a picture", name.c_str());
  print_text(stdout, "%s\n", name.c_str());
  set_standard_output_utf8(true);
  put_text(stdout, "{\"file\": \"\xE8\xA1\xA8.PI\"}");
  error_line("%s: cut short", name.c_str());
  set_standard_output_utf8(false);
  EXPECT_EQ(flush_stdout(), 0);
  host::os.is_terminal = [](host::File) { return false; };
  print_text(stdout, "%s", "");  // no terminal: not the host's
  host::os = host::default_os;
  EXPECT_EQ(seen, "err names:pitool: " + name + ": not a picture\n|out names:" + name +
                      "\n|out utf8:{\"file\": \"\xE8\xA1\xA8.PI\"}|err names:pitool: " + name +
                      ": cut short\n|");
}

}  // namespace
