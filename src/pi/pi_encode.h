// The Pi encoder: writes a 16-colour picture as a Pi file that the loader
// draws back pixel for pixel. The header carries the comment, the dummy
// comment, mode, aspect, machine code and machine data records; the body is
// the Pi coding of the picture (copies from the five nearby positions, colour
// runs and the move-to-front colour codes), chosen to make the file small.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pi/pi_format.h"

constexpr int kPiMinEncodeWidth = 8;
constexpr int kPiMaxEncodeWidth = 1280;
// The header must lie in the first block that a viewer reads: 20640 bytes
// with the viewer's 28672-byte work area.
constexpr size_t kPiMaxHeaderBytes = 20640;

// One machine data record: a type byte and four data bytes.
struct PiMachineRecord {
  uint8_t type = 0;
  uint8_t data[4] = {};
};

PiMachineRecord pi_position_record(uint16_t x, uint16_t y);
PiMachineRecord pi_transparent_record(uint8_t colour);

struct PiPicture {
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint8_t> pixels;  // width * height colour numbers 0-15, line by line
  uint8_t palette[16][3] = {};  // red, green, blue intensities 0-15
  bool has_palette = true;      // false: mode bit 7 set, readers use their default palette
  std::string comment;          // shown by viewers; holds no 0x1A
  std::string dummy_comment;    // skipped by viewers; holds no 0x00
  uint8_t mode = 0;             // bit 7 is written from has_palette
  uint8_t aspect[2] = {0, 0};   // 2, 1: a 200-line picture
  uint8_t machine_code[4] = {'P', 'C', '9', '8'};
  std::vector<PiMachineRecord> records;
};

enum PiEncodeResult : int16_t {
  PiEncodeOk = 0,
  PiEncodeBadWidth = -1,       // outside 8..1280
  PiEncodeBadHeight = -2,      // 0
  PiEncodeBadPixels = -3,      // wrong count, or a value above 15
  PiEncodeBadPalette = -4,     // a component above 15
  PiEncodeBadComment = -5,     // a 0x1A in the comment or a 0x00 in the dummy comment
  PiEncodeHeaderTooLong = -6,  // longer than kPiMaxHeaderBytes
};
const char* pi_encode_result_text(int16_t result);

// PiEncodeOk when the picture can be encoded, else what is wrong with it.
int16_t check_pi_picture(const PiPicture& picture);

// The whole file: header and coded picture. `out` is replaced.
int16_t encode_pi(const PiPicture& picture, std::vector<uint8_t>* out);

// Only the header: signature up to the last palette byte.
int16_t encode_pi_header(const PiPicture& picture, std::vector<uint8_t>* out);

// What every Pi header starts with, of any number of planes, appended to
// `out`: signature, comment, dummy comment, mode (bit 7 from has_palette),
// aspect, plane count and machine code. The machine data's length follows.
void put_pi_header_start(std::vector<uint8_t>* out, const std::string& comment,
                         const std::string& dummy_comment, uint8_t mode, bool has_palette,
                         const uint8_t (&aspect)[2], uint8_t planes,
                         const uint8_t (&machine_code)[4]);
// A header word (a length or a size), high byte first.
void put_pi_word(std::vector<uint8_t>* out, uint16_t value);

// Only the coded picture, as it follows the header. Exposed for benchmarks
// and tests. Every bit written is read by the loader: the stream covers the
// picture's last group of four lines, the lines after the picture repeating
// its last line.
int16_t encode_pi_body(const PiPicture& picture, std::vector<uint8_t>* out);
