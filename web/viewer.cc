// The page's "View pictures": a file read and examined as pitool view reads
// it (read_page_file), and its picture as pitool topng makes it: the
// 16-colour picture decoded as the loader decodes it, its palette at the
// tone scaled to 8 bits, a 200-line picture's lines twice; a 256-colour one
// by the format's decoder, its palette at the tone. The page draws the
// indices and makes the PNG files (web/png_file.js).
#include <emscripten.h>

#include <cstdio>
#include <string>
#include <vector>

#include "piload/piload.h"
#include "pitool/pi256_files.h"
#include "pitool/pi_files.h"
#include "pitool/pi_header.h"
#include "pitool/picture.h"
#include "pitool/view_page.h"

namespace {

struct View {
  int width = 0;
  int height = 0;
  int colours = 0;  // 16 or 256; 0: nothing to show
  uint8_t palette[256][3] = {};
  std::vector<uint8_t> pixels;
  bool placeholder = false;  // a 256-colour file without a palette
  std::string info;          // JSON
};
View view;

const char* kind_name(PageKind kind) {
  switch (kind) {
    case PageKind::Picture: return "picture";
    case PageKind::Damaged: return "damaged";
    case PageKind::Unsupported: return "unsupported";
    case PageKind::Colours256: return "256";
    case PageKind::NotPi: return "not-pi";
    case PageKind::NotFile: return "not-file";
    case PageKind::Unreadable: return "unreadable";
  }
  return "";
}

// A JSON string of UTF-8 text; a byte that is not text (a comment that
// the page could not decode) becomes U+FFFD.
std::string json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string field(const char* name, const std::string& value) {
  return json(name) + ":" + value + ",";
}
std::string number(long long value) { return std::to_string(value); }

// Four bytes of machine code as text where they are printable, else hex.
std::string machine_code(const uint8_t (&code)[4]) {
  std::string text;
  for (uint8_t c : code) {
    if (c < 0x20 || c > 0x7E) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%02X %02X %02X %02X", code[0], code[1], code[2], code[3]);
      return hex;
    }
    text += char(c);
  }
  return text;
}

std::string info_of(const PageFile& file, const std::string& name, size_t number_of, size_t count,
                    uint16_t tone) {
  const PiHeaderInfo& h = file.header;
  const bool colours_256 = file.kind == PageKind::Colours256;
  std::string out = "{";
  out += field("kind", json(kind_name(file.kind)));
  out += field("title", json(page_title(file, PageView{tone}, number_of, count)));
  out += field("name", json(name));
  out += field("problem", json(file.problem));
  out += field("fileSize", number(file.source.file_size));
  out += field("fromGra", file.source.from_gra ? "true" : "false");
  if (file.kind == PageKind::Picture || file.kind == PageKind::Damaged || colours_256) {
    out += field("comment", json(sjis_to_utf8(colours_256 ? file.picture_256.comment : h.comment)));
    out += field("width", number(colours_256 ? file.picture_256.width : h.width));
    out += field("height", number(colours_256 ? file.picture_256.height : h.height));
    out += field("planes", number(h.planes));
    out += field("mode", number(h.mode));
    out += field("aspect", json(number(h.aspect[0]) + ":" + number(h.aspect[1])));
    out += field("machine", json(machine_code(h.machine_code)));
    out += field(
        "palette",
        json(colours_256 ? (file.picture_256.has_palette ? "in the file" : kPi256PlaceholderNote)
                         : (h.has_palette ? "in the file" : "default palette")));
    out += field("records", number(static_cast<long long>(h.records.size())));
    out += field("dataOffset", number(static_cast<long long>(h.data_offset)));
  }
  if (file.data_end.used_up)
    out += field("dataEnd", json(data_end_text(file.source.file_size, file.data_end)));
  out.back() = '}';
  return out;
}

}  // namespace

extern "C" {

// Reads the file at `path` (its name as the folder has it) and makes its
// picture at `tone` (percent; 100: as stored); `number` of `count` names
// its place for the title. Returns the width of the picture made, or 0
// when there is none to show (the info says why).
EMSCRIPTEN_KEEPALIVE int mekto_view_open(const char* path, unsigned tone, unsigned number_of,
                                         unsigned count) {
  view = View();
  PageFile file;
  read_page_file(path, &file, false);
  std::string name = path;
  if (name.rfind("/view/", 0) == 0) name = name.substr(6);
  if (file.kind == PageKind::Picture || file.kind == PageKind::Damaged) {
    LoadedPicture loaded;
    if (load_picture(file.source.bytes, &loaded) == LoadOk) {
      const PiPicture& picture = loaded.picture;
      uint8_t palette[16][3];
      palette_at_tone(picture.palette, tone, palette);
      for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) view.palette[i][c] = uint8_t(palette[i][c] * 17);
      const bool doubled = shows_lines_twice(loaded.header);
      view.pixels =
          doubled ? doubled_lines(picture.pixels, picture.width, picture.height) : picture.pixels;
      view.width = picture.width;
      view.height = doubled ? picture.height * 2 : picture.height;
      view.colours = 16;
    }
  } else if (file.kind == PageKind::Colours256) {
    const Pi256Picture& picture = file.picture_256;
    palette_256_at_tone(picture, uint16_t(tone), view.palette);
    const bool doubled = shows_lines_twice(picture.aspect);
    view.pixels =
        doubled ? doubled_lines(picture.pixels, picture.width, picture.height) : picture.pixels;
    view.width = picture.width;
    view.height = doubled ? picture.height * 2 : picture.height;
    view.colours = 256;
    view.placeholder = !picture.has_palette;
  }
  view.info = info_of(file, name, number_of, count, uint16_t(tone));
  return view.colours ? view.width : 0;
}

EMSCRIPTEN_KEEPALIVE int mekto_view_height() { return view.height; }
EMSCRIPTEN_KEEPALIVE int mekto_view_colours() { return view.colours; }
EMSCRIPTEN_KEEPALIVE const uint8_t* mekto_view_palette() { return &view.palette[0][0]; }
EMSCRIPTEN_KEEPALIVE const uint8_t* mekto_view_pixels() { return view.pixels.data(); }
// Whether the PNG of the picture says that its palette is a placeholder
// (a 256-colour file without one), as topng's does.
EMSCRIPTEN_KEEPALIVE const char* mekto_view_png_comment() {
  return view.placeholder ? kPi256PlaceholderNote : "";
}
EMSCRIPTEN_KEEPALIVE const char* mekto_view_info() { return view.info.c_str(); }
}
