// The console's text and keys on Windows in the program's terms: the
// utf8 console's UTF-8 and the names' code page 932 as the UTF-16 that
// WriteConsoleW takes, and each key press as the bytes a terminal sends
// for it.
#include <cstring>

#include "cp932_table.h"
#include "host/text.h"
#include "win32/win32.h"

namespace host::win32 {
namespace {

// The bytes that a lead byte says its character has; 1 for a byte that
// leads none.
size_t utf8_length_of(uint8_t lead) {
  return lead >= 0xC2 && lead <= 0xDF   ? 2
         : lead >= 0xE0 && lead <= 0xEF ? 3
         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                        : 1;
}

}  // namespace

size_t incomplete_utf8_tail(const uint8_t* bytes, size_t length) {
  for (size_t back = 1; back <= 3 && back <= length; ++back) {
    const uint8_t c = bytes[length - back];
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: its lead is further back
    const size_t needed = utf8_length_of(c);
    return needed > back ? back : 0;
  }
  return 0;
}

size_t utf16_from_utf8(const uint8_t* bytes, size_t length, wchar_t* wide) {
  size_t n = 0;
  for (size_t at = 0; at < length;) {
    uint32_t code = 0;
    if (!text::next_utf8_character(bytes, length, &at, &code)) {
      code = 0xFFFD;  // a byte that is no character: one U+FFFD, and on from the next byte
      ++at;
    }
    if (code >= 0x10000) {
      wide[n++] = wchar_t(0xD800 + ((code - 0x10000) >> 10));
      wide[n++] = wchar_t(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      wide[n++] = wchar_t(code);
    }
  }
  return n;
}

size_t incomplete_cp932_tail(const uint8_t* bytes, size_t length) {
  // From the start: a second byte may look like a lead byte itself.
  for (size_t at = 0; at < length;) {
    if (!text::sjis_lead_byte(bytes[at])) {
      ++at;
    } else if (at + 1 == length) {
      return 1;
    } else {
      at += text::cp932_pair_code(bytes[at], bytes[at + 1]) != text::kCp932None ? 2 : 1;
    }
  }
  return 0;
}

size_t utf16_from_cp932(const uint8_t* bytes, size_t length, wchar_t* wide) {
  size_t n = 0;
  for (size_t at = 0; at < length;) {
    uint16_t code = text::kCp932None;
    if (bytes[at] >= 0x80 && at + 1 < length)
      code = text::cp932_pair_code(bytes[at], bytes[at + 1]);
    if (code != text::kCp932None) {
      at += 2;
    } else {
      code = text::kCp932Single[bytes[at]];
      ++at;
    }
    wide[n++] = code == text::kCp932None ? wchar_t(0xFFFD) : wchar_t(code);
  }
  return n;
}

size_t key_press_bytes(const KEY_EVENT_RECORD& key, char* bytes, size_t capacity) {
  const char* named = nullptr;
  switch (key.wVirtualKeyCode) {
    case VK_UP: named = "\x1b[A"; break;
    case VK_DOWN: named = "\x1b[B"; break;
    case VK_RIGHT: named = "\x1b[C"; break;
    case VK_LEFT: named = "\x1b[D"; break;
    case VK_HOME: named = "\x1b[H"; break;
    case VK_END: named = "\x1b[F"; break;
    case VK_INSERT: named = "\x1b[2~"; break;
    case VK_DELETE: named = "\x1b[3~"; break;
    case VK_PRIOR: named = "\x1b[5~"; break;
    case VK_NEXT: named = "\x1b[6~"; break;
    case VK_F1: named = "\x1bOP"; break;
    case VK_F2: named = "\x1bOQ"; break;
    case VK_F3: named = "\x1bOR"; break;
    case VK_F4: named = "\x1bOS"; break;
    case VK_F5: named = "\x1b[15~"; break;
    case VK_F6: named = "\x1b[17~"; break;
    case VK_F7: named = "\x1b[18~"; break;
    case VK_F8: named = "\x1b[19~"; break;
    case VK_F9: named = "\x1b[20~"; break;
    case VK_F10: named = "\x1b[21~"; break;
    case VK_F11: named = "\x1b[23~"; break;
    case VK_F12: named = "\x1b[24~"; break;
    case VK_BACK: named = "\x7f"; break;  // as a terminal's Backspace key
    case VK_RETURN: named = "\r"; break;  // a raw terminal's Enter
    default: break;
  }
  // One key press: a character in the program's bytes (code page 932), Alt
  // with it as ESC before it, as a terminal sends it.
  char one[8];
  size_t one_length = 0;
  if (named) {
    one_length = std::strlen(named);
    std::memcpy(one, named, one_length);
  } else {
    const wchar_t unit = key.uChar.UnicodeChar;
    char character[4];
    if (unit == 0 || !bytes_from_wide(&unit, 1, character, sizeof character)) return 0;
    if (key.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) one[one_length++] = '\x1b';
    const size_t character_length = std::strlen(character);
    std::memcpy(one + one_length, character, character_length);
    one_length += character_length;
  }
  size_t n = 0;
  for (WORD repeat = 0; repeat < (key.wRepeatCount ? key.wRepeatCount : 1); ++repeat) {
    if (n + one_length > capacity) break;
    std::memcpy(bytes + n, one, one_length);
    n += one_length;
  }
  return n;
}

}  // namespace host::win32
