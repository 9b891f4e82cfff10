// Pi files made by hand for the loader's tests and benchmarks: a bit writer
// for code-level cases, a header builder that can write every field (also
// wrongly), a colour-code-only picture writer, and a fixture helper that
// puts bytes into a file for a load.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pi_test {

class BitWriter {
 public:
  // `bits` of `value`, most significant first.
  void put(uint64_t value, int bits);
  // A string of '0' and '1'; other characters (spaces) are skipped.
  void put(const char* bit_string);
  void colour_index(unsigned index);  // 10, 11, 00b, 010bb, 011bbb
  void position(unsigned position);   // 00, 01, 10, 110, 111
  void length(uint32_t pairs);        // n ones, 0, n bits (pairs >= 1)
  // The written bits, the last byte filled with zeros.
  std::vector<uint8_t> bytes() const;
  size_t bit_count() const { return bit_count_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t bit_count_ = 0;
};

// The decoder's move-to-front lists, kept in step with a stream being
// written, as colour numbers.
struct ColourLists {
  ColourLists();
  // The index that codes `colour` after `preceding`; moves it to the front.
  unsigned take(unsigned preceding, unsigned colour);
  // A colour pair after `preceding`.
  void pair(BitWriter* bits, unsigned preceding, unsigned first, unsigned second);
  uint8_t list[16][16];
};

struct Record {
  uint8_t type;
  uint8_t data[4];
};
Record position_record(uint16_t x, uint16_t y);
Record transparent_record(uint8_t colour);

// Header fields as they stand in the file, in order.
struct Header {
  std::string signature = "Pi";
  std::string comment;        // up to the 0x1A
  std::string dummy_comment;  // up to the 0x00
  uint8_t mode = 0;           // bit 7: no palette follows
  uint8_t aspect[2] = {1, 1};
  uint8_t planes = 4;
  uint8_t machine_code[4] = {'P', 'C', '9', '8'};
  std::vector<Record> records;
  // When set, written as the machine data length instead of 5 * records.
  int machine_data_length = -1;
  std::vector<uint8_t> extra_machine_data;  // after the records, inside the length
  uint16_t width = 8;
  uint16_t height = 4;
  uint8_t palette[16][3] = {};  // 8-bit file values
};
std::vector<uint8_t> header_bytes(const Header& header);

// A palette whose file values give the 4-bit intensities `intensity(k, c)`.
void set_palette(Header* header, const uint8_t (*intensities)[3]);

// The picture coded with colour codes only: the primer pair is the first
// pair of pixels, one copy of it from two lines up, then a single colour run
// over every later pair. Lines after the picture up to its last group of
// four repeat the last line, so every bit is read. `pixels` holds
// width * height colours 0-15.
std::vector<uint8_t> colour_code_body(int width, int height, const std::vector<uint8_t>& pixels);

// The picture coded the way an encoder would: at each pair the longest copy
// from the five positions (never the last one used, which would start a
// run), else a colour run that lasts until a copy of two pairs or more
// fits. Lines after the picture repeat its last line, as above.
std::vector<uint8_t> copying_body(int width, int height, const std::vector<uint8_t>& pixels);

// Header and body in one.
std::vector<uint8_t> pi_file(const Header& header, const std::vector<uint8_t>& body);

// The directory write_temp_file writes into: the process's own, removed at
// exit.
std::string temp_directory();

// Writes `bytes` to a fresh file in the process's temporary directory and
// returns its path.
std::string write_temp_file(const std::vector<uint8_t>& bytes, const std::string& name = "");

}  // namespace pi_test
