// One page of pitool view: a file read and examined, then shown in one of
// two ways. The screen view draws it on the machine model as mekto /D
// draws it (position, palette, tone, 200-line screen from the loader; a
// 256-colour file, which no PC-98 page holds, in its own colours from the
// top left, cropped to 640 x 400). The picture view shows the picture
// alone, by its own pixels. Either way the viewer's own lines (where a
// damaged file's data ends, why a file is not shown, on request the
// picture's comment and header or the key list) lie over it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pi256_files.h"
#include "pi_files.h"
#include "pi_header.h"
#include "picture.h"
#include "present/view_screen.h"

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
  // For Picture and Damaged when read with the picture: its colour
  // numbers as the loader draws them, every pixel, from the top left.
  bool has_picture_16 = false;
  PiPicture picture_16;
  std::string
      picture_16_problem;  // why there is none, when the loader drew but load_picture did not
};

// Reads `path` (a *.GRA name through the in-memory conversion) and finds
// what kind of page it makes; `with_picture` also reads a 16-colour
// picture's pixels back for the picture view. Uses the machine model as
// scratch.
void read_page_file(const std::string& path, PageFile* file, bool with_picture);

// From a file's first 64 KB and its size alone, without reading it whole:
// true, with the kind, for a file that is certainly no picture (not a
// file, over 256 MB, not beginning with "Pi", or "Pi" without the 0x1A
// that ends a comment); false when only reading it tells.
bool certainly_no_picture(const std::string& path, PageKind* kind);

// A listed file's base name as the viewer shows it: UTF-8, control
// characters as '?'; standard input as "stdin".
std::string shown_name(const std::string& path);

// Whether the page shows a picture.
bool page_drawn(PageKind kind);

// Draws the page on a fresh machine model at `tone`: the screen view.
void draw_page(const PageFile& file, uint16_t tone);

// The picture alone at `tone`, for the picture view: its colour numbers
// and `palette` (256 entries) filled in; false when the page has none.
bool page_picture(const PageFile& file, uint16_t tone, view_screen::Picture* picture,
                  uint8_t (*palette)[3]);

// What the viewer lays over the page.
struct PageView {
  uint16_t tone = 100;  // percent, as mekto /T (low 8 bits)
  bool info = false;    // the comment and header
  bool keys = false;    // the key list
};

// The lines laid over the page (UTF-8): the key list when asked for (given
// as `key_lines`), else the comment and header when asked for, and where a
// damaged file's data ends or why the file shows no picture.
std::vector<std::string> page_lines(const PageFile& file, const PageView& view,
                                    const std::vector<std::string>& key_lines);

// The window title: "NAME — 3 of 120 — 640×400, 16 colours", the tone
// added when it is not 100 %.
std::string page_title(const PageFile& file, const PageView& view, size_t number, size_t count);
