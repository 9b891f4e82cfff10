// The header of a Pi file read field by field, as the loader reads it, for
// showing what a file holds and for cutting a file's height.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pi/pi_encode.h"

// A Pi header read back, field by field, as the loader reads it.
struct PiHeaderInfo {
  std::string comment;        // bytes after the signature up to the first 0x1A
  std::string dummy_comment;  // bytes after that 0x1A up to the next 0x00
  uint8_t mode = 0;
  uint8_t aspect[2] = {0, 0};
  uint8_t planes = 0;
  uint8_t machine_code[4] = {};
  uint16_t machine_data_length = 0;
  std::vector<PiMachineRecord> records;  // as far as the loader reads them
  uint16_t width = 0;
  uint16_t height = 0;
  bool has_palette = false;
  uint8_t palette[16][3] = {};  // high four bits of each file byte
  size_t data_offset = 0;       // first byte of the coded picture
};

enum PiHeaderResult : int16_t {
  PiHeaderOk = 0,
  PiHeaderNotPi = -31,      // no "Pi" signature
  PiHeaderTruncated = -33,  // the file ends inside the header
};
// The records of machine data as the loader reads them: 5 bytes each, until
// the data ends or a type other than 1 and 2 comes.
std::vector<PiMachineRecord> pi_machine_records(const uint8_t* data, size_t length);

// Reads the header from the start of a file. The plane count is reported,
// not checked; the loader decides what it draws.
int16_t read_pi_header(const uint8_t* data, size_t length, PiHeaderInfo* info);
// Aspect bytes 2, 1: a picture for the 200-line screen, its lines shown
// twice.
inline bool shows_lines_twice(const uint8_t (&aspect)[2]) {
  return aspect[0] == 2 && aspect[1] == 1;
}
inline bool shows_lines_twice(const PiHeaderInfo& header) {
  return shows_lines_twice(header.aspect);
}
// The text for a PiHeaderResult other than PiHeaderOk.
const char* pi_header_result_text(int16_t result);
