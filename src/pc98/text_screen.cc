#include "pc98/text_screen.h"

#include <cstring>

#include "host/text.h"
#include "pc98/font.h"
#include "pc98/machine.h"

namespace pc98 {
namespace {

TextScreen& screen() { return machine.text; }

void changed() { ++machine.changes; }

// ------------------------------------------------------------ characters

constexpr uint32_t kReplacement = 0xFFFD;

// One Shift-JIS character (one or two bytes) as Unicode, through the
// C library's code page 932.
uint32_t sjis_to_unicode(const uint8_t* bytes, size_t length) {
  std::string utf32;
  if (!text::convert("UTF-32LE", "CP932", reinterpret_cast<const char*>(bytes), length, &utf32) ||
      utf32.size() != 4)
    return length == 1 && bytes[0] < 0x80 ? bytes[0] : kReplacement;
  const uint8_t* out = reinterpret_cast<const uint8_t*>(utf32.data());
  return uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 | uint32_t(out[3]) << 24;
}

// ------------------------------------------------------------ the cells

TextCell* row_cells(int row) {
  const int stored = screen().top + row;
  return screen().cells[stored < kTextRows ? stored : stored - kTextRows];
}

void clear_cells(int row, int first_column, int end_column) {
  TextCell* cells = row_cells(row);
  for (int column = first_column; column < end_column; ++column)
    cells[column] = TextCell{0, kTextWhite, CellSingle};
}

void clear_rows(int first_row, int end_row) {
  for (int row = first_row; row < end_row; ++row) clear_cells(row, 0, kTextColumns);
}

// The top row's cells become the new bottom row.
void scroll_up() {
  TextScreen& s = screen();
  s.top = uint8_t(s.top + 1 < kTextRows ? s.top + 1 : 0);
  clear_rows(kTextRows - 1, kTextRows);
}

void scroll_down() {
  TextScreen& s = screen();
  s.top = uint8_t(s.top > 0 ? s.top - 1 : kTextRows - 1);
  clear_rows(0, 1);
}

void line_feed() {
  if (screen().cursor_row + 1 < kTextRows) ++screen().cursor_row;
  else scroll_up();
}

// Writing over one half of a double-width character empties its other half.
void break_pair_at(TextCell* cells, int column) {
  const uint8_t part = cells[column].part;
  if (part == CellLeftHalf && column + 1 < kTextColumns)
    cells[column + 1] = TextCell{0, kTextWhite, CellSingle};
  if (part == CellRightHalf && column > 0) cells[column - 1] = TextCell{0, kTextWhite, CellSingle};
}

// A character of `cells` (1 or 2) cells at the cursor. One that does not fit
// in the rest of the row goes to the start of the next, as the console does;
// the cursor wraps once the row is full.
void put_character(uint32_t code, int cells) {
  TextScreen& s = screen();
  if (s.cursor_column + cells > kTextColumns) {
    s.cursor_column = 0;
    line_feed();
  }
  TextCell* row = row_cells(s.cursor_row);
  const int column = s.cursor_column;
  for (int i = 0; i < cells; ++i) break_pair_at(row, column + i);
  if (cells == 1) {
    row[column] = TextCell{code, s.attribute, CellSingle};
  } else {
    row[column] = TextCell{code, s.attribute, CellLeftHalf};
    row[column + 1] = TextCell{code, s.attribute, CellRightHalf};
  }
  s.cursor_column = uint8_t(column + cells);
  if (s.cursor_column >= kTextColumns) {
    s.cursor_column = 0;
    line_feed();
  }
}

bool plain_byte(uint8_t c) { return c >= 0x20 && c < 0x7F; }

// Printable ASCII characters, one cell each, as put_character of each in
// turn: the cells up to the end of the row are written in one loop, then
// the cursor wraps as it would after the last of them.
void put_plain_characters(const uint8_t* bytes, size_t length) {
  TextScreen& s = screen();
  while (length > 0) {
    if (s.cursor_column >= kTextColumns) {  // never left so, but put_character would wrap
      s.cursor_column = 0;
      line_feed();
    }
    TextCell* row = row_cells(s.cursor_row);
    const int column = s.cursor_column;
    const size_t room = size_t(kTextColumns - column);
    const int count = int(length < room ? length : room);
    const uint8_t attribute = s.attribute;
    for (int i = 0; i < count; ++i) {
      if (row[column + i].part != CellSingle) break_pair_at(row, column + i);
      row[column + i] = TextCell{bytes[i], attribute, CellSingle};
    }
    s.cursor_column = uint8_t(column + count);
    if (s.cursor_column >= kTextColumns) {
      s.cursor_column = 0;
      line_feed();
    }
    bytes += count;
    length -= size_t(count);
  }
}

void put_control(uint8_t c) {
  TextScreen& s = screen();
  switch (c) {
    case '\r': s.cursor_column = 0; break;
    case '\n':  // the C library's text mode wrote CR LF for it
      s.cursor_column = 0;
      line_feed();
      break;
    case '\b':
      if (s.cursor_column > 0) --s.cursor_column;
      break;
    case '\t': {
      const int next = (s.cursor_column / 8 + 1) * 8;
      s.cursor_column = uint8_t(next < kTextColumns ? next : kTextColumns - 1);
      break;
    }
    default:  // other control characters leave no mark
      break;
  }
}

// ------------------------------------------------------------ sequences

// The numbers of "ESC [ n ; m ... final", each missing one as `missing`.
int parameters(const char* body, size_t length, int* values, int capacity, int missing) {
  int count = 0;
  int value = -1;
  for (size_t i = 0; i <= length; ++i) {
    const char c = i < length ? body[i] : ';';
    if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (c - '0');
      if (value > 9999) value = 9999;
    } else if (c == ';') {
      if (count < capacity) values[count++] = value < 0 ? missing : value;
      value = -1;
    }
  }
  return count;
}

int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

void set_attributes(const char* body, size_t length) {
  int values[16];
  const int count = parameters(body, length, values, 16, 0);
  uint8_t& attribute = screen().attribute;
  for (int i = 0; i < count; ++i) {
    const int v = values[i];
    if (v == 0) attribute = kTextWhite;
    else if (v == 4) attribute |= kTextUnderline;
    else if (v == 7) attribute |= kTextReverse;
    else if (v == 8) attribute |= kTextSecret;
    else if (v >= 30 && v <= 37) attribute = uint8_t((attribute & ~kTextColourMask) | (v - 30));
    else if (v >= 40 && v <= 47)  // the console's reversed colours
      attribute = uint8_t((attribute & ~kTextColourMask) | (v - 40) | kTextReverse);
  }
}

void erase_in_line(int mode) {
  const TextScreen& s = screen();
  if (mode == 0) clear_cells(s.cursor_row, s.cursor_column, kTextColumns);
  if (mode == 1) clear_cells(s.cursor_row, 0, s.cursor_column + 1);
  if (mode == 2) clear_cells(s.cursor_row, 0, kTextColumns);
}

void erase_in_screen(int mode) {
  const TextScreen& s = screen();
  if (mode == 0) {
    erase_in_line(0);
    clear_rows(s.cursor_row + 1, kTextRows);
  } else if (mode == 1) {
    clear_rows(0, s.cursor_row);
    erase_in_line(1);
  } else if (mode == 2) {
    // The PC-9801 console also takes the cursor home.
    clear_rows(0, kTextRows);
    screen().cursor_row = screen().cursor_column = 0;
  }
}

void control_sequence(const char* body, size_t length) {
  TextScreen& s = screen();
  const char final_byte = body[length - 1];
  const char* parameter_text = body;
  size_t parameter_length = length - 1;
  if (parameter_length > 0 && body[0] == '>') {
    // "ESC [ > 1 h/l" function-key line, "ESC [ > 5 h/l" cursor.
    int values[1];
    if (parameters(body + 1, parameter_length - 1, values, 1, 0) == 1 &&
        (final_byte == 'h' || final_byte == 'l')) {
      if (values[0] == 1) machine.function_keys_hidden = final_byte == 'h';
      if (values[0] == 5) machine.cursor_hidden = final_byte == 'h';
    }
    return;
  }
  for (size_t i = 0; i < parameter_length; ++i)
    if ((parameter_text[i] < '0' || parameter_text[i] > '9') && parameter_text[i] != ';')
      return;  // private or malformed: skipped
  int values[2];
  const int count = parameters(parameter_text, parameter_length, values, 2, -1);
  const int first = count > 0 && values[0] >= 0 ? values[0] : -1;
  const int move = first > 0 ? first : 1;
  switch (final_byte) {
    case 'H':
    case 'f': {
      const int row = first > 0 ? first : 1;
      const int column = count > 1 && values[1] > 0 ? values[1] : 1;
      s.cursor_row = uint8_t(clamp(row - 1, 0, kTextRows - 1));
      s.cursor_column = uint8_t(clamp(column - 1, 0, kTextColumns - 1));
      break;
    }
    case 'A': s.cursor_row = uint8_t(clamp(s.cursor_row - move, 0, kTextRows - 1)); break;
    case 'B': s.cursor_row = uint8_t(clamp(s.cursor_row + move, 0, kTextRows - 1)); break;
    case 'C': s.cursor_column = uint8_t(clamp(s.cursor_column + move, 0, kTextColumns - 1)); break;
    case 'D': s.cursor_column = uint8_t(clamp(s.cursor_column - move, 0, kTextColumns - 1)); break;
    case 'J': erase_in_screen(first < 0 ? 0 : first); break;
    case 'K': erase_in_line(first < 0 ? 0 : first); break;
    case 'm': set_attributes(parameter_text, parameter_length); break;
    case 's':
      s.saved_row = s.cursor_row;
      s.saved_column = s.cursor_column;
      break;
    case 'u':
      s.cursor_row = s.saved_row;
      s.cursor_column = s.saved_column;
      break;
    default:  // any other sequence is skipped
      break;
  }
}

void finish_sequence() {
  TextScreen& s = screen();
  const char* body = s.sequence + 1;  // after ESC
  const size_t length = s.sequence_length - 1;
  s.sequence_length = 0;
  if (length == 0) return;
  switch (body[0]) {
    case '[':
      if (length >= 2) control_sequence(body + 1, length - 1);
      break;
    case '=':  // ESC = row column, each offset by 0x20
      if (length == 3) {
        s.cursor_row = uint8_t(clamp(uint8_t(body[1]) - 0x20, 0, kTextRows - 1));
        s.cursor_column = uint8_t(clamp(uint8_t(body[2]) - 0x20, 0, kTextColumns - 1));
      }
      break;
    case '*': erase_in_screen(2); break;
    case 'D': line_feed(); break;
    case 'E':
      s.cursor_column = 0;
      line_feed();
      break;
    case 'M':
      if (s.cursor_row > 0) --s.cursor_row;
      else scroll_down();
      break;
    default: break;
  }
}

// True when the byte just added ends the sequence: "ESC [ ... final",
// "ESC = row column", "ESC ( x" and "ESC ) x", or ESC and one byte.
bool sequence_complete() {
  const TextScreen& s = screen();
  const uint8_t last = uint8_t(s.sequence[s.sequence_length - 1]);
  switch (s.sequence[1]) {
    case '[': return s.sequence_length > 2 && last >= 0x40 && last <= 0x7E;
    case '=': return s.sequence_length == 4;
    case '(':
    case ')': return s.sequence_length == 3;
    default: return true;
  }
}

void put_pending_lead_alone() {
  if (!screen().pending_lead) return;
  screen().pending_lead = 0;
  put_character(kReplacement, 1);
}

}  // namespace

void text_reset(TextScreen* text) {
  std::memset(text, 0, sizeof *text);
  text->attribute = kTextWhite;
  for (auto& row : text->cells)
    for (TextCell& cell : row) cell = TextCell{0, kTextWhite, CellSingle};
}

void text_feed(uint8_t c) {
  TextScreen& s = screen();
  changed();
  // An ESC inside a sequence abandons it and starts a new one, so that a
  // sequence cut short cannot swallow the next.
  if (s.sequence_length && c != 0x1B) {
    if (s.sequence_length < sizeof s.sequence) s.sequence[s.sequence_length++] = char(c);
    if (sequence_complete() || s.sequence_length == sizeof s.sequence) finish_sequence();
    return;
  }
  if (c == 0x1B) {
    put_pending_lead_alone();
    s.sequence[0] = char(c);
    s.sequence_length = 1;
    return;
  }
  if (s.pending_lead) {
    const uint8_t pair[2] = {s.pending_lead, c};
    s.pending_lead = 0;
    if (text::sjis_trail_byte(c)) {
      put_character(sjis_to_unicode(pair, 2), 2);
      return;
    }
    put_character(kReplacement, 1);  // a lead byte without its second byte
  }
  if (c < 0x20 || c == 0x7F) {
    put_control(c);
  } else if (c < 0x80) {
    put_character(c, 1);
  } else if (text::sjis_lead_byte(c)) {
    s.pending_lead = c;
  } else {
    put_character(sjis_to_unicode(&c, 1), 1);  // half-width katakana, or not a character
  }
}

void text_feed_run(const char* text, size_t length) {
  const TextScreen& s = screen();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  size_t at = 0;
  while (at < length) {
    // A sequence or a lead byte waiting for its second byte takes the
    // next bytes one at a time, as does anything but printable ASCII.
    if (s.sequence_length || s.pending_lead || !plain_byte(bytes[at]) ||
        machine_hooks.text_one_byte_at_a_time) {
      text_feed(bytes[at++]);
      continue;
    }
    size_t end = at + 1;
    while (end < length && plain_byte(bytes[end])) ++end;
    machine.changes += uint32_t(end - at);  // as text_feed counts them
    put_plain_characters(bytes + at, end - at);
    at = end;
  }
}

const TextCell* text_row_cells(int row) { return row_cells(row); }

bool is_wide_character(uint32_t code) {
  return (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
         (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
         (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
         (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
}

void text_feed_name(const char* bytes, size_t length) {
  // A sequence that the program text left open ends here: a name is never
  // part of one.
  screen().sequence_length = 0;
  const uint8_t* name = reinterpret_cast<const uint8_t*>(bytes);
  size_t plain = 0;
  while (plain < length && plain_byte(name[plain])) ++plain;
  if (plain == length && !machine_hooks.text_one_byte_at_a_time) {
    // An ASCII name, the common case: its characters as they are.
    put_pending_lead_alone();
    changed();
    put_plain_characters(name, length);
    return;
  }
  if (!text::valid_utf8(name, length)) {
    for (size_t i = 0; i < length; ++i)
      text_feed(name[i] < 0x20 || name[i] == 0x7F ? uint8_t('?') : name[i]);
    return;
  }
  put_pending_lead_alone();
  changed();
  for (size_t at = 0; at < length;) {
    uint32_t code = 0;
    text::next_utf8_character(name, length, &at, &code);
    if (code < 0x20 || code == 0x7F) code = '?';
    put_character(code, is_wide_character(code) ? 2 : 1);
  }
}

namespace {

void append_utf8(std::string* out, uint32_t code) {
  if (code < 0x80) {
    out->push_back(char(code));
  } else if (code < 0x800) {
    out->push_back(char(0xC0 | code >> 6));
    out->push_back(char(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(char(0xE0 | code >> 12));
    out->push_back(char(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(char(0x80 | (code & 0x3F)));
  } else {
    out->push_back(char(0xF0 | code >> 18));
    out->push_back(char(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(char(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(char(0x80 | (code & 0x3F)));
  }
}

}  // namespace

std::string text_row_utf8(int row) {
  std::string out;
  if (row < 0 || row >= kTextRows) return out;
  const TextCell* cells = row_cells(row);
  for (int column = 0; column < kTextColumns; ++column) {
    const TextCell& cell = cells[column];
    if (cell.part == CellRightHalf) continue;
    append_utf8(&out, cell.code == 0 ? ' ' : cell.code);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string name_as_utf8(const char* bytes, size_t length) {
  const uint8_t* name = reinterpret_cast<const uint8_t*>(bytes);
  const bool utf8 = text::valid_utf8(name, length);
  std::string out;
  for (size_t at = 0; at < length;) {
    uint32_t code = 0;
    if (utf8) {
      text::next_utf8_character(name, length, &at, &code);
    } else if (text::sjis_lead_byte(name[at]) && at + 1 < length &&
               text::sjis_trail_byte(name[at + 1])) {
      code = sjis_to_unicode(name + at, 2);
      at += 2;
    } else {
      code = name[at] < 0x80 ? name[at] : sjis_to_unicode(name + at, 1);
      ++at;
    }
    // C1 controls (U+0080 to U+009F) drive a terminal or window title as
    // C0 ones do: CSI, OSC and ST among them.
    const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
    append_utf8(&out, control ? '?' : code);
  }
  return out;
}

std::string text_screen_utf8() {
  std::string out;
  for (int row = 0; row < kTextRows; ++row) out += text_row_utf8(row) + "\n";
  return out;
}

// ------------------------------------------------------------ composition

namespace {

// The colour of lit text of `attribute`.
void text_colour(uint8_t attribute, uint8_t* rgb) {
  rgb[0] = attribute & 1 ? 255 : 0;
  rgb[1] = attribute & 2 ? 255 : 0;
  rgb[2] = attribute & 4 ? 255 : 0;
}

// The 16 rows of a cell's pixels, `width` (8 or 16) wide, as bit masks with
// the leftmost pixel in bit 15.
void cell_rows(const TextCell& cell, int width, uint16_t* rows) {
  int glyph_width = 0;
  const uint8_t* glyph = cell.code > ' ' ? font::glyph(cell.code, &glyph_width) : nullptr;
  for (int y = 0; y < kTextCellHeight; ++y) {
    uint16_t bits =
        glyph ? uint16_t(glyph[2 * y] << 8 | (glyph_width == 16 ? glyph[2 * y + 1] : 0)) : 0;
    if (cell.attribute & kTextUnderline && y == kTextCellHeight - 1) bits = 0xFFFF;
    if (cell.attribute & kTextReverse) bits = uint16_t(~bits);
    if (cell.attribute & kTextSecret) bits = 0;
    // A wide glyph in one cell shows its left half.
    rows[y] = width == 8 ? uint16_t(bits & 0xFF00) : bits;
  }
}

// Lit pixels of the text layer, each drawn by light(x, y, attribute).
template <typename Light>
void draw_text_layer(Light light) {
  if (!machine.text_shown || !font::loaded()) return;
  const TextScreen& s = screen();
  for (int row = 0; row < kTextRows; ++row) {
    const TextCell* cells = row_cells(row);
    for (int column = 0; column < kTextColumns; ++column) {
      const TextCell& cell = cells[column];
      if (cell.part == CellRightHalf) continue;
      if (cell.code <= ' ' && !(cell.attribute & (kTextReverse | kTextUnderline))) continue;
      const int width = cell.part == CellLeftHalf && column + 1 < kTextColumns ? 16 : 8;
      uint16_t rows[kTextCellHeight];
      cell_rows(cell, width, rows);
      const int left = column * kTextCellWidth, top = row * kTextCellHeight;
      for (int y = 0; y < kTextCellHeight; ++y) {
        if (!rows[y]) continue;
        for (int x = 0; x < width; ++x)
          if (rows[y] & (0x8000 >> x)) light(left + x, top + y, cell.attribute);
      }
    }
  }
  // The cursor: the cell's two bottom lines, in the colour text is written in.
  if (!machine.cursor_hidden) {
    const int left = s.cursor_column * kTextCellWidth, top = s.cursor_row * kTextCellHeight;
    for (int y = kTextCellHeight - 2; y < kTextCellHeight; ++y)
      for (int x = 0; x < kTextCellWidth; ++x) light(left + x, top + y, s.attribute);
  }
}

}  // namespace

void render_screen_rgb(uint8_t* rgb) {
  render_rgb(rgb);
  draw_text_layer([rgb](int x, int y, uint8_t attribute) {
    text_colour(attribute, rgb + (size_t(y) * kScreenWidth + size_t(x)) * 3);
  });
}

int render_screen_indices(uint8_t* indices, uint8_t (*palette)[3]) {
  render_indices(indices);
  screen_palette(palette);
  int count = 16;
  int text_index[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  draw_text_layer([&](int x, int y, uint8_t attribute) {
    int& index = text_index[attribute & 7];
    if (index < 0) {
      uint8_t colour[3];
      text_colour(attribute, colour);
      for (index = 0; index < count && std::memcmp(palette[index], colour, 3) != 0; ++index) {}
      if (index == count) std::memcpy(palette[count++], colour, 3);
    }
    indices[size_t(y) * kScreenWidth + size_t(x)] = uint8_t(index);
  });
  return count;
}

}  // namespace pc98
