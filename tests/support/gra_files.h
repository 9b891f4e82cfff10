// GRA files as the converter's tests make them, and the Pi files that the
// converter must make of them, written out by hand so that a test does not
// take the converter's own constants for its expectations.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support {

// The lead of every converted file: "PiUser:MEKTO USER\r\n" and a zero.
inline constexpr uint8_t kConvertedLead[20] = {'P', 'i', 'U', 's', 'e', 'r', ':', 'M',  'E',  'K',
                                               'T', 'O', ' ', 'U', 'S', 'E', 'R', '\r', '\n', 0};

// A GRA file of `size` bytes whose first 0x1A lies at `mark` (none when
// `mark` is past the end): filler without 0x00 or 0x1A, then behind the
// mark a two-byte dummy comment, its zero and four field bytes of 0xEE.
std::vector<uint8_t> gra(size_t size, size_t mark);

// The lead followed by `input` from `from` on.
std::vector<uint8_t> lead_then(const std::vector<uint8_t>& input, size_t from);

// The Pi file for gra(size, mark): the lead, the input from the mark on,
// and mode, aspect ratio and plane count set behind the dummy comment's
// zero (which must lie in the header for this helper).
std::vector<uint8_t> pi_for(const std::vector<uint8_t>& input, size_t mark);

}  // namespace test_support
