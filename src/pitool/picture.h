// Pictures decoded as the project's own loader decodes them, so that a
// picture comes out exactly as mekto draws it, and single loads with the
// loader's whole interface on the machine model.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pi/pi16.h"
#include "pi/pi_encode.h"
#include "pitool/pi_header.h"
#include "screen/screen.h"

// A picture decoded as the loader decodes it (x, y 0, every pixel drawn,
// the header read as the viewer reads it, the file's end followed by
// zeros; the decode stops a few hundred bytes after the data runs out, so
// the work is bounded by what the file holds, and the lines after that
// stay blank): width, height, pixels and the palette as the loader keeps
// it (file values' high four bits, or the default palette). No machine
// model is used.
struct LoadedPicture {
  int16_t result = 0;  // the loader's LoadResult; the picture is valid when 0
  bool header_read = false;
  PiHeaderInfo header;
  PiPicture picture;
  // The decode of the whole file with zeros past its end, as check_data_end
  // makes it, so that check_data_end need not decode it again.
  bool whole_kept = false;
  int16_t whole_result = 0;
  Pi16Picture whole;
};
int16_t load_picture(const std::vector<uint8_t>& pi_file, LoadedPicture* loaded);
// load_picture's own refusal: a damaged header that claims a huge size.
// The bound is the one that reading pictures back through the machine model
// needed (billions of pixels for the widest and tallest claims), kept so
// that the same files are refused.
constexpr int16_t kLoadPictureTooLarge = -64;
// The text for a LoadResult or kLoadPictureTooLarge.
const char* load_picture_result_text(int16_t result);

// Where a file's data runs out: the loader needs more than the file holds
// to draw line `line` (from 1) of `height`.
struct DataEnd {
  bool used_up = false;
  int line = 0;
  int height = 0;
};
// "data ends at byte N, in line L of H", N the size of the file as read.
std::string data_end_text(size_t file_size, const DataEnd& end);

// The displayed screen of the machine model (graphics only) as an indexed
// PNG of its 16 colours, at zlib's `level`.
bool encode_screen_png(int level, std::vector<uint8_t>* png_file);

// The pixels (`width` x `height`, line by line) with each line twice, for a
// 200-line picture shown on a 400-line screen.
std::vector<uint8_t> doubled_lines(const std::vector<uint8_t>& pixels, size_t width, size_t height);

// Whether the file's data runs out before its picture is drawn: the
// picture decoded with the bytes past the file's end all 0x00 and all
// 0xFF; LoadOk with *end telling, or the loader's refusal. `loaded`,
// load_picture's of the same file, spares a decode.
int16_t check_data_end(const std::vector<uint8_t>& pi_file, DataEnd* end,
                       const LoadedPicture* loaded = nullptr);

// One load on the machine model as it stands, with the loader's full
// interface: of a file by its name, or of bytes in memory (read as a file
// of them; `counted` plays no part then). Returns the LoadResult.
struct LoadCall {
  int16_t x = -1;
  int16_t y = -1;
  uint16_t tone = 100;
  uint16_t flags = kViewerLoadFlags;
  uint16_t buffer_length = kViewerWorkAreaSize;
  unsigned align_skip = 0;  // 0-15: the buffer starts this many bytes before a 16-byte boundary
  bool counted = false;     // load_pi_to_vram_counted, the name as a length byte and characters
};
int16_t load_file(const std::string& path, const LoadCall& call);
int16_t load_bytes(const std::vector<uint8_t>& pi_file, const LoadCall& call);

// What the viewer's load returns for the file, without the machine model:
// whether mekto draws it.
int16_t viewer_result(const std::vector<uint8_t>& pi_file);

// The load that the viewer makes, on a fresh model, for showing the screen
// as mekto shows the file. The comment it prints is caught.
int16_t load_as_viewer(const std::vector<uint8_t>& pi_file);

// The loader writes a file's comment to the console. While one of these
// lives, console output is caught instead of reaching standard output.
class ConsoleCatch {
 public:
  ConsoleCatch();
  ~ConsoleCatch();
  ConsoleCatch(const ConsoleCatch&) = delete;
  ConsoleCatch& operator=(const ConsoleCatch&) = delete;
  // What was caught so far, in the console's MEKTO_CONSOLE form.
  std::string text();
};
