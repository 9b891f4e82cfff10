#include "pitool/view_page.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "piload/piload.h"
#include "dos/console.h"
#include "pc98/machine.h"
#include "pc98/text_screen.h"
#include "pitool/pi_header.h"
#include "screen/screen.h"

namespace {

// The 256-colour form of Pi files keeps 8 planes.
constexpr uint8_t kPlanes256 = 8;

std::string base_name(const std::string& path) {
  if (path == "-") return "stdin";  // as topng names its PNG
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Bytes that would drive the text screen (escape sequences, line breaks)
// are shown as '.', so that a comment or a name cannot move the text.
std::string printable(const std::string& bytes) {
  std::string shown = bytes;
  for (char& c : shown)
    if (uint8_t(c) < 0x20 || c == 0x7F) c = '.';
  return shown;
}

void line_at(int row, const std::string& text) {
  console::print("\x1b[%d;1H%s", row, printable(text).c_str());
}

void show_info(const PageFile& file) {
  const PiHeaderInfo& h = file.header;
  char text[160];
  line_at(1, base_name(file.path));
  // The comment is Shift-JIS program text: it goes out as it stands.
  console::print("\x1b[2;1H");
  for (char c : printable(h.comment)) console::put_char(uint8_t(c));
  std::snprintf(text, sizeof text, "%u x %u, %u planes, mode %u, aspect %u:%u, machine %.4s",
                h.width, h.height, h.planes, h.mode, h.aspect[0], h.aspect[1],
                reinterpret_cast<const char*>(h.machine_code));
  line_at(3, text);
  if (file.kind == PageKind::Colours256)
    std::snprintf(text, sizeof text, "%zu bytes, 256 colours, %s", file.source.file_size,
                  file.picture_256.has_palette ? "palette in the file" : kPi256PlaceholderNote);
  else
    std::snprintf(text, sizeof text, "%zu bytes%s, %s, %zu machine-data records, data at byte %zu",
                  file.source.file_size, file.source.from_gra ? " (GRA, converted in memory)" : "",
                  h.has_palette ? "palette in the file" : "default palette", h.records.size(),
                  h.data_offset);
  line_at(4, text);
}

void show_keys() {
  static const char* const kLines[] = {
      "next      Space  Right  n  PageDown     previous  Backspace  Left  p  PageUp",
      "first     Home                          last      End",
      "zoom      +  -  = (fit)                 full screen  f    aspect  a",
      "tone      [ up  ] down                  comment and header  i",
      "reload    r     keys  ?                 quit  q  Esc",
  };
  int row = 1;
  for (const char* line : kLines) line_at(row++, line);
}

bool drawn(PageKind kind) {
  return kind == PageKind::Picture || kind == PageKind::Damaged || kind == PageKind::Colours256;
}

const char* kind_text(PageKind kind) {
  switch (kind) {
    case PageKind::Unsupported: return "not drawn by the loader";
    case PageKind::NotPi: return "not a Pi file";
    case PageKind::NotFile: return "not a file";
    case PageKind::Unreadable: return "cannot be read";
    default: return "";
  }
}

}  // namespace

void read_page_file(const std::string& path, PageFile* file) {
  *file = PageFile();
  file->path = path;
  std::string error;
  if (!open_pi_source(path, &file->source, &error)) {
    // A GRA file without its 0x1A, or a file larger than any picture, was
    // never a picture; anything else that cannot be read is named with its
    // reason.
    const bool not_gra = ends_with_gra(path) && error.find("0x1A") != std::string::npos;
    file->kind = file->source.not_a_file                ? PageKind::NotFile
                 : not_gra || file->source.too_large ? PageKind::NotPi
                                                     : PageKind::Unreadable;
    file->problem = error;
    return;
  }
  const std::vector<uint8_t>& bytes = file->source.bytes;
  const int16_t header = read_pi_header(bytes.data(), bytes.size(), &file->header);
  if (header == PiHeaderNotPi) {
    file->kind = PageKind::NotPi;
    file->problem = "it does not begin with \"Pi\"";
    return;
  }
  // "Pi" and no 0x1A to end a comment: text that happens to begin so.
  if (header == PiHeaderTruncated &&
      std::find(bytes.begin(), bytes.end(), uint8_t(0x1A)) == bytes.end()) {
    file->kind = PageKind::NotPi;
    file->problem = "it begins with \"Pi\" but holds no 0x1A to end a comment";
    return;
  }
  if (header == PiHeaderOk && file->header.planes == kPlanes256) {
    Decoded256 decoded;
    const int16_t result = decode_256(bytes, &decoded);
    if (result != Pi256Ok && result != Pi256DataCut) {
      file->kind = PageKind::Unsupported;
      file->problem = pi256_result_text(result);
      return;
    }
    file->kind = PageKind::Colours256;
    file->picture_256 = std::move(decoded.picture);
    file->data_end = decoded.end;
    return;
  }
  const int16_t checked = check_data_end(bytes, &file->data_end);
  if (checked != LoadOk) {
    file->kind = PageKind::Unsupported;
    file->problem = load_result_text(checked);
    return;
  }
  file->kind = file->data_end.used_up ? PageKind::Damaged : PageKind::Picture;
}

// A 256-colour picture on the screen: from the top left, lines doubled for
// a 200-line picture, cropped to 640 x 400, black around it.
void show_256(const Pi256Picture& picture, uint16_t tone) {
  static uint8_t screen[pc98::kScreenWidth * pc98::kScreenHeight * 3];
  std::memset(screen, 0, sizeof screen);
  uint8_t palette[256][3];
  palette_256_at_tone(picture, tone, palette);
  const int repeat = shows_lines_twice(picture.aspect) ? 2 : 1;
  const int width = std::min<int>(picture.width, pc98::kScreenWidth);
  for (int y = 0; y < pc98::kScreenHeight && y / repeat < picture.height; ++y) {
    const uint8_t* line = &picture.pixels[size_t(y / repeat) * picture.width];
    uint8_t* out = screen + size_t(y) * pc98::kScreenWidth * 3;
    for (int x = 0; x < width; ++x, out += 3) std::memcpy(out, palette[line[x]], 3);
  }
  pc98::graphics_shown_instead = screen;
}

void draw_page(const PageFile& file, const PageView& view) {
  pc98::reset();
  pc98::graphics_shown_instead = nullptr;
  if (file.kind == PageKind::Colours256) show_256(file.picture_256, view.tone);
  // As mekto /D: the text layer blanked during the load (the comment that
  // the loader writes goes there, and is cleared), then the palette sent
  // again at the tone, the text cleared and shown.
  console::set_text_display(kTextDisplayOff);
  if (file.kind == PageKind::Picture || file.kind == PageKind::Damaged) {
    ConsoleCatch comment;
    if (load_bytes(file.source.bytes, LoadCall()) == LoadOk) set_palette_tone(view.tone);
  }
  // mekto's views run with the cursor and the function-key line hidden.
  console::print("\x1b[2J\x1b[>5h\x1b[>1h");
  console::set_text_display(kTextDisplayOn);
  if (view.keys) {
    show_keys();
  } else if (view.info && drawn(file.kind)) {
    show_info(file);
  }
  const std::string name = base_name(file.path);
  if (file.data_end.used_up) {
    line_at(25, name + ": " + data_end_text(file.source.file_size, file.data_end));
  } else if (!drawn(file.kind) && !view.keys) {
    line_at(1, name + ": " + kind_text(file.kind));
    if (!file.problem.empty()) line_at(2, file.problem);
    line_at(4, "Space: next   Backspace: previous   ?: keys   q: quit");
  }
  console::flush();
}

std::string page_title(const PageFile& file, const PageView& view, size_t number, size_t count) {
  const std::string name = base_name(file.path);
  std::string title = pc98::name_as_utf8(name.data(), name.size()) + " \xE2\x80\x94 " +
                      std::to_string(number) + " of " + std::to_string(count) + " \xE2\x80\x94 ";
  if (drawn(file.kind)) {
    const bool colours_256 = file.kind == PageKind::Colours256;
    const unsigned width = colours_256 ? file.picture_256.width : file.header.width;
    const unsigned height = colours_256 ? file.picture_256.height : file.header.height;
    title += std::to_string(width) + "\xC3\x97" + std::to_string(height) +
             (colours_256 ? ", 256 colours" : ", 16 colours");
    if (file.data_end.used_up) title += ", damaged";
    if (uint8_t(view.tone) != 100) title += ", tone " + std::to_string(uint8_t(view.tone)) + " %";
  } else {
    title += kind_text(file.kind);
  }
  return title;
}
