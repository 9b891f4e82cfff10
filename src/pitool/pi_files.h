// Whole files read and written, GRA files turned into Pi bytes and back,
// and Shift-JIS text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/os.h"

// A file named on the command line, opened for reading: only a regular
// file, as the opened descriptor shows it (a directory, FIFO, socket,
// device or pseudo file of the kernel put in its place after a folder was
// listed is refused at once with its reason, and never waited for); "-" is
// standard input, which may also be a pipe. The open file, with `info` its
// status, or host::kNoFile with the reason in `error` (and `not_a_file`
// true when something other than a file was found). close_input_file
// closes it (standard input stays open).
host::File open_input_file(const std::string& path, host::FileInfo* info, std::string* error,
                           bool* not_a_file = nullptr);
void close_input_file(host::File file);

// The largest file read as a picture: far above any Pi or GRA file (a
// 1280 x 65535 picture of noise codes to about 70 MB), and a bound on what
// a growing file or a stream can make us hold.
constexpr size_t kMaxPictureFileBytes = size_t(256) << 20;

// Whole files, at most 256 MB: a larger regular file is refused before any
// of it is read. Writing replaces the target only once the new file is
// complete. Both give a one-line reason on failure. A regular file read
// gives the permission bits for a file made from it (`new_file_mode`, as
// cp gives them); a new file takes them within the umask, a file replaced
// keeps its own.
bool read_whole_file(const std::string& path, std::vector<uint8_t>* bytes, std::string* error,
                     uint32_t* new_file_mode = nullptr);
bool write_whole_file(const std::string& path, const std::vector<uint8_t>& bytes,
                      std::string* error, uint32_t new_file_mode = 0666);
// The same for the file `name` in the open folder `folder`.
bool write_whole_file_in(host::Folder* folder, const std::string& name,
                         const std::vector<uint8_t>& bytes, std::string* error,
                         uint32_t new_file_mode = 0666);

// The converter's header rewrite, in memory: the first 64-byte block that
// holds a 0x1A becomes a Pi header, the rest is kept. False when the file
// holds no 0x1A or ends inside the block that holds its first one.
bool gra_to_pi(const std::vector<uint8_t>& gra, std::vector<uint8_t>* pi);

// True for a name that ends in ".GRA", any case.
bool ends_with_gra(const std::string& path);
// True for a name that ends in ".PI", any case.
bool ends_with_pi(const std::string& path);

// A GRA file by its content, the rule of the image/x-pc98-gra file type
// (packaging/mekto.xml), which can only test fixed bytes at offsets in a
// range: a 0x1A at offset 0 to 1023, then 0 to 62 spaces (the dummy
// comment), a 0x00, three bytes (mode, aspect) and a plane count of 4 or 8.
constexpr size_t kGraMarkLastOffset = 1023;
constexpr size_t kGraMostDummySpaces = 62;
bool looks_like_gra(const uint8_t* bytes, size_t size);

// A file named on the command line, as Pi bytes: a file named *.GRA (any
// case) through gra_to_pi, as mekto would convert it; one named *.PI as it
// is. A file of any other name (or standard input, "-") that does not
// begin with "Pi" but looks_like_gra goes through gra_to_pi too; any other
// is taken as it is. A named file that begins neither as a Pi file nor (by
// its name or content) as a GRA file is read no further than its first
// 64 KB, which tell that it is not one.
struct PiSource {
  bool from_gra = false;
  bool not_a_file = false;        // on failure: no regular file was there
  bool too_large = false;         // on failure: larger than any picture file
  uint32_t new_file_mode = 0666;  // for a file made from it
  size_t file_size = 0;           // as read, before any rewrite
  std::vector<uint8_t> bytes;
};
bool open_pi_source(const std::string& path, PiSource* source, std::string* error);
// A whole file's bytes told by their content alone, as open_pi_source
// tells a file whose name says neither: a GRA file (no Pi signature, and
// looks_like_gra) through gra_to_pi in place, anything else kept as it
// is. False, with the reason, for a GRA file that the converter refuses.
bool pi_bytes_by_content(std::vector<uint8_t>* bytes, bool* from_gra, std::string* error);
// The first bytes of a named file as they stand (at most 64 KB, one read,
// no GRA rewrite) and in `file_size` its size: what tells a picture file
// from another without reading it whole. Refuses what open_pi_source
// refuses from the opened file and its size.
bool read_pi_source_head(const std::string& path, PiSource* source, std::string* error);

// A GRA-style file that mekto converts back into the same picture: `lead`
// (which may not hold 0x1A) in place of the Pi signature and comment. When
// the converter's fixed mode, aspect and plane bytes suit the picture, the
// file holds other values there for the converter to set; otherwise the
// 0x1A is placed so that the picture's own bytes pass the rewrite unchanged.
bool pi_to_gra(const std::vector<uint8_t>& pi_file, const std::string& lead,
               std::vector<uint8_t>* gra, std::string* error);

// UTF-8 to Shift-JIS (CP932); false when the text has no Shift-JIS form.
bool utf8_to_sjis(const std::string& utf8, std::string* sjis);
// Shift-JIS to UTF-8, undecodable bytes shown as U+FFFD.
std::string sjis_to_utf8(const std::string& sjis);
