/*
 * Builds GRA input for the converter's tests and the expected output, which swaps everything
 * before the mark for the fixed lead.
 */
#include "support/gra_files.h"

#include <algorithm>

namespace test_support {

std::vector<uint8_t> gra(size_t size, size_t mark) {
  std::vector<uint8_t> bytes(size);
  // Runs from 0x80 to 0xE9, so the filler never equals a 0xEE field byte either.
  for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<uint8_t>(0x80 + (k * 7) % 0x70);
  if (mark < size) bytes[mark] = 0x1A;
  const uint8_t tail[] = {'x', 'y', 0x00, 0xEE, 0xEE, 0xEE, 0xEE};
  for (size_t j = 0; j < sizeof tail && mark + 1 + j < size; ++j) bytes[mark + 1 + j] = tail[j];
  return bytes;
}

std::vector<uint8_t> lead_then(const std::vector<uint8_t>& input, size_t from) {
  // `from` must not exceed the input's size, or the unsigned subtraction wraps.
  std::vector<uint8_t> out(sizeof kConvertedLead + input.size() - from);
  std::copy(kConvertedLead, kConvertedLead + sizeof kConvertedLead, out.begin());
  std::copy(input.begin() + static_cast<long>(from), input.end(),
            out.begin() + sizeof kConvertedLead);
  return out;
}

std::vector<uint8_t> pi_for(const std::vector<uint8_t>& input, size_t mark) {
  std::vector<uint8_t> out = lead_then(input, mark);
  const uint8_t fields[] = {0x00, 0x00, 0x00, 0x04};
  // The lead fills 0-19, then 0x1A, 'x', 'y' and zero fill 20-23; the input needs at least mark +
  // 8 bytes.
  std::copy(fields, fields + sizeof fields, out.begin() + 24);
  return out;
}

}  // namespace test_support
