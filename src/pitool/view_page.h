// One page of pitool view: a file read and examined, then drawn on the
// machine model as mekto /D draws it (position, palette, tone, 200-line
// screen from the loader; a 256-colour file, which no PC-98 page holds, in
// its own colours from the top left, cropped to 640 x 400), with the
// viewer's own lines in the text layer:
// where a damaged file's data ends, why a file is not shown, and on request
// the picture's comment and header or the key list.
#pragma once
#include <cstdint>
#include <string>

#include "pitool/pi_files.h"
#include "pitool/pi_header.h"
#include "pitool/pi256_files.h"
#include "pitool/picture.h"

enum class PageKind : uint8_t {
  Picture,      // drawn whole
  Damaged,      // drawn as far as its data goes
  Unsupported,  // a Pi file that the loader refuses
  Colours256,   // a 256-colour Pi file, drawn by the format's own decoder
  NotPi,        // neither a Pi file nor a GRA file that converts to one
  NotFile,      // a folder, FIFO, socket or device, not a file at all
  Unreadable,   // cannot be read at all
};

struct PageFile {
  std::string path;
  PageKind kind = PageKind::Unreadable;
  std::string problem;  // for Unreadable, Unsupported, NotPi, NotFile
  PiSource source;
  PiHeaderInfo header;
  DataEnd data_end;
  Pi256Picture picture_256;  // for Colours256
};

// Reads `path` (a *.GRA name through the in-memory conversion) and finds
// what kind of page it makes. Uses the machine model as scratch.
void read_page_file(const std::string& path, PageFile* file);

// What the viewer lays over the picture.
struct PageView {
  uint16_t tone = 100;  // percent, as mekto /T (low 8 bits)
  bool info = false;    // the comment and header
  bool keys = false;    // the key list
};

// Draws the page on a fresh machine model; the presenter shows it next.
void draw_page(const PageFile& file, const PageView& view);

// The window title: "NAME — 3 of 120 — 640×400, 16 colours", the tone
// added when it is not 100 %.
std::string page_title(const PageFile& file, const PageView& view, size_t number, size_t count);
