// Fuzzes the console's Shift-JIS to UTF-8 conversion and its handling of
// the PC-98 escape sequences, and checks that sjis mode passes every byte. The input is a list of
// operations, each an operation byte and its operands:
//   0: a run of program text (length byte, then bytes) through put_char
//   1: a file name (length byte, then bytes) through print("%-12s")
//   2: a program message around a file name (length byte, then bytes)
//   3: the text layer blanked (operand bit 0 clear) or shown (set)
//   4: a number through print("%d")
// What reaches the terminal must be valid UTF-8, every escape character in
// it must begin one of the sequences the console writes (clear and home,
// cursor shown or hidden, colours), and held-back text never overflows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dos/console.h"

namespace {

std::string output;
void capture(const char* bytes, unsigned length) { output.append(bytes, length); }

void fail(const char* what, size_t at) {
  std::fprintf(stderr, "console_fuzz: %s at output byte %zu of %zu:", what, at, output.size());
  for (size_t i = at < 8 ? 0 : at - 8; i < output.size() && i < at + 8; ++i)
    std::fprintf(stderr, " %02x", static_cast<unsigned char>(output[i]));
  std::fprintf(stderr, "\n");
  std::abort();
}

// Length of the valid UTF-8 character at `p` (0: invalid). Surrogates and
// overlong forms are invalid; C1 controls (U+0080-U+009F) count as invalid
// too, since a terminal may act on them.
size_t utf8_length(const unsigned char* p, size_t left) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? (c <= 0xEF ? 3 : 0) : c >= 0xC2 ? 2 : 0;
  if (n == 0 || n > left) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  uint32_t code = n == 2 ? (c & 0x1F) << 6 | (p[1] & 0x3F)
                  : n == 3
                      ? (c & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)
                      : (c & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
  if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10FFFF))) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  if (code >= 0x80 && code <= 0x9F) return 0;
  return n;
}

// Length of the allowed sequence at `p` (0: not one).
size_t sequence_length(const char* p, size_t left) {
  for (const char* fixed : {"\x1b[2J", "\x1b[H", "\x1b[?25l", "\x1b[?25h"}) {
    size_t n = std::strlen(fixed);
    if (left >= n && std::memcmp(p, fixed, n) == 0) return n;
  }
  if (left < 3 || p[1] != '[') return 0;
  for (size_t i = 2; i < left; ++i) {
    if (p[i] == 'm') return i + 1;
    if (!((p[i] >= '0' && p[i] <= '9') || p[i] == ';')) return 0;
  }
  return 0;
}

void check_output() {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(output.data());
  size_t i = 0;
  while (i < output.size()) {
    if (bytes[i] == 0x1B) {
      size_t n = sequence_length(output.data() + i, output.size() - i);
      if (n == 0)
        fail("an escape sequence that the console does not write reached the terminal", i);
      i += n;
      continue;
    }
    size_t n = utf8_length(bytes + i, output.size() - i);
    if (n == 0) fail("output is not valid UTF-8", i);
    i += n;
  }
}

// Runs the operations; `expected` gets the bytes that sjis mode must write
// for them, every byte as the program gave it.
void run_operations(const uint8_t* data, size_t size, std::string* expected) {
  size_t i = 0;
  auto take = [&](std::string* text) {
    size_t length = i < size ? data[i++] : 0;
    if (length > size - i) length = size - i;
    text->assign(reinterpret_cast<const char*>(data + i), length);
    i += length;
  };
  // ファイル %-12s が作成出来ません
  static const char kMessage[] =
      "\x83\x74\x83\x40\x83\x43\x83\x8b %-12s \x82\xaa\x8d\xec\x90\xac\x8f\x6f\x97\x88\x82\xdc\x82\xb9\x82\xf1\n";
  while (i < size) {
    const uint8_t operation = data[i++] % 5;
    std::string text;
    switch (operation) {
      case 0:
        take(&text);
        for (char c : text) console::put_char(uint8_t(c));
        *expected += text;
        break;
      case 1:
      case 2: {
        take(&text);
        // File names are host bytes and pass unchanged; keep them UTF-8
        // (ASCII here) so that the whole output can be checked.
        for (char& c : text) c = char(c & 0x7F);
        text = text.c_str();  // as far as the first zero
        const std::string name = text + std::string(text.size() < 12 ? 12 - text.size() : 0, ' ');
        if (operation == 1) {
          console::print("%-12s", text.c_str());
          *expected += name;
        } else {
          console::print(kMessage, text.c_str());
          *expected += std::string(kMessage, 8) + " " + name + (kMessage + 14);
        }
        break;
      }
      case 3: console::set_text_display(i < size && (data[i++] & 1) ? 0x0D : 0x0C); break;
      case 4: {
        int value = 0;
        for (int k = 0; k < 4 && i < size; ++k) value = value << 8 | data[i++];
        console::print("%d", value);
        *expected += std::to_string(value);
        break;
      }
    }
  }
  console::set_text_display(0x0D);
  console::flush();
  console::restore_terminal();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  console::console_hooks.output_sink = capture;
  std::string expected;

  console::set_mode(console::Mode::Utf8);
  output.clear();
  console::set_text_display(0x0D);
  run_operations(data, size, &expected);
  // A lead byte still waiting for its second byte is flushed by more text.
  console::put_char('\n');
  check_output();

  // Shift-JIS mode passes every byte through, whatever it is.
  console::set_mode(console::Mode::Sjis);
  output.clear();
  expected.clear();
  run_operations(data, size, &expected);
  if (output != expected) fail("sjis mode changed the bytes", 0);
  return 0;
}
