// pitool's library: Pi and GRA files read back through the project's own
// loader and machine model (so a picture comes out exactly as mekto draws
// it), pictures written as Pi, PNG and GRA files, and the sample pictures.
// The command line, run_pitool, is built on these.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "piencode/pi_encode.h"

// Whole files. Writing replaces the target only once the new file is
// complete. Both give a one-line reason on failure.
bool read_whole_file(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);
bool write_whole_file(const std::string& path, const std::vector<uint8_t>& bytes,
                      std::string* error);

// The converter's header rewrite, in memory: the first 64-byte block that
// holds a 0x1A becomes a Pi header, the rest is kept. False when the file
// holds no 0x1A or ends inside the block that holds its first one.
bool gra_to_pi(const std::vector<uint8_t>& gra, std::vector<uint8_t>* pi);

// True for a name that ends in ".GRA", any case.
bool ends_with_gra(const std::string& path);

// A file named on the command line, as Pi bytes: a file named *.GRA (any
// case) through gra_to_pi, as mekto would convert it; any other as it is.
struct PiSource {
  bool from_gra = false;
  std::vector<uint8_t> bytes;
};
bool open_pi_source(const std::string& path, PiSource* source, std::string* error);

// A picture drawn by the loader (x, y 0, every pixel drawn, the header read
// as the viewer reads it) and read back from the planes: width, height,
// pixels and the palette as the loader keeps it (file values' high four
// bits, or the default palette). The machine model serves as scratch. Any
// size the loader draws comes back whole: tall pictures in strips of 400
// lines, lines wider than the screen by drawing again for each colour as the
// transparent one (or, below the first 800 lines, once per line).
struct LoadedPicture {
  int16_t result = 0;  // the loader's LoadResult; the picture is valid when 0
  bool header_read = false;
  PiHeaderInfo header;
  PiPicture picture;
};
int16_t load_picture(const std::vector<uint8_t>& pi_file, LoadedPicture* loaded);
// load_picture's own refusal: reading the picture back would take the
// loader billions of pixels (a damaged header that claims a huge size).
constexpr int16_t kLoadPictureTooLarge = -64;
// No temporary copy of the file could be made for the loader (load_picture,
// load_bytes); its text names the temporary directory and the reason.
constexpr int16_t kLoadNoTemporaryFile = -65;
// The text for a LoadResult, kLoadPictureTooLarge or kLoadNoTemporaryFile.
const char* load_picture_result_text(int16_t result);

// One load on the machine model as it stands, with the loader's full
// interface. The file is written to a temporary file when it does not come
// from one. Returns the LoadResult.
struct LoadCall {
  int16_t x = -1;
  int16_t y = -1;
  uint16_t tone = 100;
  uint16_t flags = 0x000F;
  uint16_t buffer_length = 28672;
  unsigned align_skip = 0;  // 0-15: the buffer starts this many bytes before a 16-byte boundary
  bool counted = false;     // load_pi_to_vram_counted, the name as a length byte and characters
};
int16_t load_file(const std::string& path, const LoadCall& call);
int16_t load_bytes(const std::vector<uint8_t>& pi_file, const LoadCall& call);

// The loader writes a file's comment to the console. While one of these
// lives, console output is caught instead of reaching standard output.
class ConsoleCatch {
 public:
  ConsoleCatch();
  ~ConsoleCatch();
  ConsoleCatch(const ConsoleCatch&) = delete;
  ConsoleCatch& operator=(const ConsoleCatch&) = delete;
  // What was caught so far, in the console's MEKTO_CONSOLE form.
  const std::string& text();
};

// The palette as the screen shows it at a tone: i * tone / 100, at most 15.
void palette_at_tone(const uint8_t (*palette)[3], unsigned tone, uint8_t (*out)[3]);

// A GRA-style file that mekto converts back into the same picture: `lead`
// (which may not hold 0x1A) in place of the Pi signature and comment. When
// the converter's fixed mode, aspect and plane bytes suit the picture, the
// file holds other values there for the converter to set; otherwise the
// 0x1A is placed so that the picture's own bytes pass the rewrite unchanged.
bool pi_to_gra(const std::vector<uint8_t>& pi_file, const std::string& lead,
               std::vector<uint8_t>* gra, std::string* error);

// The bundled sample pictures, drawn procedurally.
std::vector<std::string> sample_names();
bool make_sample(const std::string& name, PiPicture* picture);

// UTF-8 to Shift-JIS (CP932); false when the text has no Shift-JIS form.
bool utf8_to_sjis(const std::string& utf8, std::string* sjis);
// Shift-JIS to UTF-8, undecodable bytes shown as U+FFFD.
std::string sjis_to_utf8(const std::string& sjis);

// The whole program: argv as main gets it. Returns the exit code.
int run_pitool(int argc, char** argv);
