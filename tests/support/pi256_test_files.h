// 256-colour Pi files made by hand for tests: a bit writer with the
// 256-colour codes, the move-to-front lists kept in step with a stream being
// written, a header builder, and a plain model of the decoder that follows
// the format's outline step by step (optionally comparing copy distances
// instead of codes, as some readers do).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/pi_test_writer.h"

namespace pi256_test {

// The 16-colour bit writer with the 256-colour codes for colour indices and
// lengths of any size.
class Bits : public pi_test::BitWriter {
 public:
  void colour_index(unsigned index);
  void length(uint64_t pairs);
  size_t count() const { return bit_count(); }
};

struct Lists {
  Lists();
  unsigned take(unsigned preceding, unsigned colour);  // index; moves it
  unsigned at(unsigned preceding, unsigned index);     // colour; moves it
  uint8_t list[256][256];
};

struct Header {
  std::string comment;
  std::string dummy_comment;
  uint8_t mode = 0;
  uint8_t aspect[2] = {0, 0};
  uint8_t planes = 8;
  uint8_t machine_code[4] = {0, 0, 0, 0};
  std::vector<uint8_t> extension;
  uint16_t width = 8;
  uint16_t height = 2;
  std::vector<uint8_t> palette = std::vector<uint8_t>(768, 0);  // written unless mode bit 7
};
std::vector<uint8_t> file(const Header& header, const std::vector<uint8_t>& data);

// The plain model: the pixels of w x h from the coded data, or an empty
// vector when the data ends first.
std::vector<uint8_t> model_decode(const std::vector<uint8_t>& data, int width, int height,
                                  bool compare_distances = false);

}  // namespace pi256_test
