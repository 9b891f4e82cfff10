#include "view_page.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dos/console.h"
#include "pc98/machine.h"
#include "pc98/text_screen.h"
#include "pi/pi_format.h"
#include "piload/piload.h"
#include "screen/screen.h"

namespace {

// The 256-colour form of Pi files keeps 8 planes.
constexpr uint8_t kPlanes256 = 8;
// The most lines of a comment shown by i.
constexpr size_t kCommentLines = 8;

std::string base_name(const std::string& path) {
  if (path == "-") return "stdin";  // as topng names its PNG
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A comment as lines of UTF-8: split at its line breaks, other control
// bytes shown as '.', so that no comment can move the text.
std::vector<std::string> comment_lines(const std::string& sjis) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i <= sjis.size(); ++i) {
    const char c = i < sjis.size() ? sjis[i] : '\n';
    if (c == '\r' && i + 1 < sjis.size() && sjis[i + 1] == '\n') continue;
    if (c == '\n' || c == '\r') {
      if (!line.empty() || i < sjis.size()) lines.push_back(sjis_to_utf8(line));
      line.clear();
      continue;
    }
    line += uint8_t(c) < 0x20 || c == 0x7F ? '.' : c;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() > kCommentLines) {
    lines.resize(kCommentLines);
    lines.back() += " ...";
  }
  return lines;
}

void add_info(const PageFile& file, std::vector<std::string>* lines) {
  const PiHeaderInfo& h = file.header;
  char text[200];
  lines->push_back(shown_name(file.path));
  for (std::string& line : comment_lines(h.comment)) lines->push_back(std::move(line));
  char machine[5] = {};
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = h.machine_code[i];
    machine[i] = c >= 0x20 && c < 0x7F ? char(c) : '.';
  }
  std::snprintf(text, sizeof text, "%u x %u, %u planes, mode %u, aspect %u:%u, machine %s", h.width,
                h.height, h.planes, h.mode, h.aspect[0], h.aspect[1], machine);
  lines->push_back(text);
  if (file.kind == PageKind::Colours256)
    std::snprintf(text, sizeof text, "%zu bytes, 256 colours, %s", file.source.file_size,
                  file.picture_256.has_palette ? "palette in the file" : kPi256PlaceholderNote);
  else
    std::snprintf(text, sizeof text, "%zu bytes%s, %s, %zu machine-data records, data at byte %zu",
                  file.source.file_size, file.source.from_gra ? " (GRA, converted in memory)" : "",
                  h.has_palette ? "palette in the file" : "default palette", h.records.size(),
                  h.data_offset);
  lines->push_back(text);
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

bool has_comment_end(const std::vector<uint8_t>& bytes) {
  return std::find(bytes.begin(), bytes.end(), uint8_t(kPiCommentEnd)) != bytes.end();
}

}  // namespace

std::string shown_name(const std::string& path) {
  const std::string name = base_name(path);
  return pc98::name_as_utf8(name.data(), name.size());
}

bool page_drawn(PageKind kind) {
  return kind == PageKind::Picture || kind == PageKind::Damaged || kind == PageKind::Colours256;
}

bool certainly_no_picture(const std::string& path, PageKind* kind) {
  if (path == "-") return false;
  PiSource head;
  std::string error;
  if (!read_pi_source_head(path, &head, &error)) {
    if (head.not_a_file) *kind = PageKind::NotFile;
    if (head.too_large) *kind = PageKind::NotPi;
    return head.not_a_file || head.too_large;
  }
  *kind = PageKind::NotPi;
  const std::vector<uint8_t>& bytes = head.bytes;
  // A GRA file's 0x1A may lie anywhere; one too short to hold it after a
  // block is none.
  if (ends_with_gra(path)) return head.file_size == bytes.size() && !has_comment_end(bytes);
  const bool pi = bytes.size() >= 2 && has_pi_signature(bytes.data());
  // A GRA file by its content, where the name says nothing, as pitool reads it.
  if (!pi) return ends_with_pi(path) || !looks_like_gra(bytes.data(), bytes.size());
  // "Pi" without a comment's end in all that the loader's first block (and
  // far more) holds: text that happens to begin so.
  return !has_comment_end(bytes);
}

void read_page_file(const std::string& path, PageFile* file, bool with_picture) {
  *file = PageFile();
  file->path = path;
  std::string error;
  if (!open_pi_source(path, &file->source, &error)) {
    // A GRA file without its 0x1A, or a file larger than any picture, was
    // never a picture; anything else that cannot be read is named with its
    // reason.
    const bool not_gra = ends_with_gra(path) && error.find("0x1A") != std::string::npos;
    file->kind = file->source.not_a_file             ? PageKind::NotFile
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
  if (header == PiHeaderTruncated && !has_comment_end(bytes)) {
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
  int16_t checked;
  if (with_picture) {
    // The picture read back first: its whole load spares check_data_end one.
    LoadedPicture loaded;
    const int16_t result = load_picture(bytes, &loaded);
    checked = check_data_end(bytes, &file->data_end, result == LoadOk ? &loaded : nullptr);
    if (result == LoadOk) {
      file->has_picture_16 = true;
      file->picture_16 = std::move(loaded.picture);
    } else {
      file->picture_16_problem = load_picture_result_text(result);
    }
  } else {
    checked = check_data_end(bytes, &file->data_end);
  }
  if (checked != LoadOk) {
    file->kind = PageKind::Unsupported;
    file->problem = load_result_text(checked);
    file->has_picture_16 = false;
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

void draw_page(const PageFile& file, uint16_t tone) {
  pc98::reset();
  pc98::graphics_shown_instead = nullptr;
  if (file.kind == PageKind::Colours256) show_256(file.picture_256, tone);
  // As mekto /D: the text layer blanked during the load (the comment that
  // the loader writes goes there, and is cleared), then the palette sent
  // again at the tone, the text cleared and shown.
  console::set_text_display(kTextDisplayOff);
  if (file.kind == PageKind::Picture || file.kind == PageKind::Damaged) {
    ConsoleCatch comment;
    if (load_bytes(file.source.bytes, LoadCall()) == LoadOk) set_palette_tone(tone);
  }
  console::print(console::kShowModeSetUp);
  console::set_text_display(kTextDisplayOn);
  console::flush();
}

bool page_picture(const PageFile& file, uint16_t tone, view_screen::Picture* picture,
                  uint8_t (*palette)[3]) {
  std::memset(palette, 0, 256 * 3);
  if (file.kind == PageKind::Colours256) {
    const Pi256Picture& p = file.picture_256;
    palette_256_at_tone(p, tone, palette);
    *picture = {p.pixels.data(), palette, p.width, p.height, shows_lines_twice(p.aspect) ? 2 : 1};
    return !p.pixels.empty();
  }
  if (!file.has_picture_16) return false;
  const PiPicture& p = file.picture_16;
  uint8_t toned[16][3];
  palette_at_tone(p.palette, tone, toned);
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) palette[i][c] = uint8_t(toned[i][c] * 17);
  *picture = {p.pixels.data(), palette, p.width, p.height, shows_lines_twice(file.header) ? 2 : 1};
  return !p.pixels.empty();
}

std::vector<std::string> page_lines(const PageFile& file, const PageView& view,
                                    const std::vector<std::string>& key_lines) {
  std::vector<std::string> lines;
  const std::string name = shown_name(file.path);
  if (view.keys) {
    lines = key_lines;
  } else if (view.info && page_drawn(file.kind)) {
    add_info(file, &lines);
  }
  if (file.data_end.used_up) {
    lines.push_back(name + ": " + data_end_text(file.source.file_size, file.data_end));
  } else if (!page_drawn(file.kind) && !view.keys) {
    lines.push_back(name + ": " + kind_text(file.kind));
    if (!file.problem.empty()) lines.push_back(file.problem);
    lines.push_back("Space: next   Backspace: previous   ?: keys   q: quit");
  }
  return lines;
}

std::string page_title(const PageFile& file, const PageView& view, size_t number, size_t count) {
  std::string title = shown_name(file.path) + " \xE2\x80\x94 " + std::to_string(number) + " of " +
                      std::to_string(count) + " \xE2\x80\x94 ";
  if (page_drawn(file.kind)) {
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
