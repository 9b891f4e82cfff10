/*
 * Builds 16-colour Pi files from single bits up to whole files, and puts them on disk. BitWriter
 * appends the variable-length codes, ColourLists gives the index that stands for a colour at that
 * moment, and the two body functions drive both over a picture: colour_code_body with one long
 * run, copying_body by looking for copies first. pi_file sets a header before such a body and
 * write_temp_file stores the bytes. Each lookup changes the lists, so it must happen once per
 * coded pixel, in stream order.
 */
#include "support/pi_test_writer.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/scratch_dir.h"

namespace pi_test {

// Only the low `bits` bits of value count; higher ones are ignored, and 0 bits write nothing. A
// byte is added as zero when its first bit arrives, which is why the unfinished last byte is
// already filled with zeros.
void BitWriter::put(uint64_t value, int bits) {
  for (int bit = bits - 1; bit >= 0; --bit) {
    if (bit_count_ % 8 == 0) bytes_.push_back(0);
    if ((value >> bit) & 1) bytes_.back() |= uint8_t(0x80 >> (bit_count_ % 8));
    ++bit_count_;
  }
}

void BitWriter::put(const char* bit_string) {
  for (const char* c = bit_string; *c; ++c)
    if (*c == '0' || *c == '1') put(uint32_t(*c - '0'), 1);
}

// The prefix is or-ed with the offset inside the range: 5 gives 01001 and 12 gives 011100. The
// index must be at most 15, or the offset would run into the prefix bits.
void BitWriter::colour_index(unsigned index) {
  if (index < 2) put(0b10 | index, 2);
  else if (index < 4) put(index - 2, 3);
  else if (index < 8) put(0b01000 | (index - 4), 5);
  else put(0b011000 | (index - 8), 6);
}

// position must be 0-4, as it indexes the table directly.
void BitWriter::position(unsigned position) {
  static const uint8_t codes[5] = {0b00, 0b01, 0b10, 0b110, 0b111};
  put(codes[position], position < 3 ? 2 : 3);
}

// n is the place of the highest set bit, which the ones imply and the last put masks off: 6 gives
// 11 0 10. pairs must stay below 2^31 to keep the shift under 32.
void BitWriter::length(uint32_t pairs) {
  int n = 0;
  while ((pairs >> (n + 1)) != 0) ++n;
  for (int i = 0; i < n; ++i) put(1, 1);
  put(0, 1);
  put(pairs & ((1u << n) - 1), n);
}

std::vector<uint8_t> BitWriter::bytes() const { return bytes_; }

Record position_record(uint16_t x, uint16_t y) {
  return Record{1, {uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8), uint8_t(y)}};
}

Record transparent_record(uint8_t colour) { return Record{2, {0, 0, 0, colour}}; }

std::vector<uint8_t> header_bytes(const Header& h) {
  std::vector<uint8_t> out(h.signature.begin(), h.signature.end());
  out.insert(out.end(), h.comment.begin(), h.comment.end());
  out.push_back(0x1A);
  out.insert(out.end(), h.dummy_comment.begin(), h.dummy_comment.end());
  out.push_back(0x00);
  out.push_back(h.mode);
  out.push_back(h.aspect[0]);
  out.push_back(h.aspect[1]);
  out.push_back(h.planes);
  out.insert(out.end(), h.machine_code, h.machine_code + 4);
  // The machine data is gathered first because its length stands before it in the file.
  std::vector<uint8_t> data;
  for (const Record& r : h.records) {
    data.push_back(r.type);
    data.insert(data.end(), r.data, r.data + 4);
  }
  data.insert(data.end(), h.extra_machine_data.begin(), h.extra_machine_data.end());
  // A length set by the caller changes only these two bytes. The data is still written whole, so
  // the two can disagree.
  const unsigned length =
      h.machine_data_length >= 0 ? unsigned(h.machine_data_length) : data.size();
  out.push_back(uint8_t(length >> 8));
  out.push_back(uint8_t(length));
  out.insert(out.end(), data.begin(), data.end());
  out.push_back(uint8_t(h.width >> 8));
  out.push_back(uint8_t(h.width));
  out.push_back(uint8_t(h.height >> 8));
  out.push_back(uint8_t(h.height));
  if (!(h.mode & 0x80)) out.insert(out.end(), &h.palette[0][0], &h.palette[0][0] + 48);
  return out;
}

void set_palette(Header* header, const uint8_t (*intensities)[3]) {
  for (int k = 0; k < 16; ++k)
    for (int c = 0; c < 3; ++c) header->palette[k][c] = uint8_t(intensities[k][c] << 4);
}

// List k starts with k and counts down, wrapping at 0: list 3 is 3, 2, 1, 0, 15 and so on.
ColourLists::ColourLists() {
  for (int k = 0; k < 16; ++k)
    for (int j = 0; j < 16; ++j) list[k][j] = uint8_t((k - j) & 15);
}

// Returns the place the colour had before the move. In a fresh list 0, colour 14 gives 2 and the
// list becomes 14, 0, 15, 13. The masked colour is in the list, so the search ends.
unsigned ColourLists::take(unsigned preceding, unsigned colour) {
  uint8_t* l = list[preceding & 15];
  unsigned index = 0;
  while (l[index] != (colour & 15)) ++index;
  for (unsigned i = index; i > 0; --i) l[i] = l[i - 1];
  l[0] = uint8_t(colour & 15);
  return index;
}

// The second colour is looked up in the first one's list, not in that of `preceding`.
void ColourLists::pair(BitWriter* bits, unsigned preceding, unsigned first, unsigned second) {
  bits->colour_index(take(preceding, first));
  bits->colour_index(take(first, second));
}

std::vector<uint8_t> colour_code_body(int width, int height, const std::vector<uint8_t>& pixels) {
  if (width < 2 || height < 1 || pixels.size() != size_t(width) * size_t(height))
    throw std::invalid_argument("colour_code_body: bad picture size");
  // Rounded up to a multiple of four, so 5 lines become 8. This also makes the pixel count even
  // for odd widths, and the pixels divide into whole pairs.
  const int coded_height = (height + 3) / 4 * 4;
  auto pixel = [&](size_t i) -> unsigned {
    const size_t line = i / size_t(width);
    const size_t column = i % size_t(width);
    const size_t source_line = line < size_t(height) ? line : size_t(height) - 1;
    return pixels[source_line * size_t(width) + column] & 15;
  };
  const size_t count = size_t(width) * size_t(coded_height);

  BitWriter bits;
  ColourLists lists;
  // Primer: the first pair, from list 0.
  bits.colour_index(lists.take(0, pixel(0)));
  bits.colour_index(lists.take(pixel(0), pixel(1)));
  // Two lines up holds the primer, so a one-pair copy from there gives the
  // picture's first pair; the same position again starts the colour run.
  bits.position(2);
  bits.length(1);
  if (count > 2) {
    bits.position(2);
    for (size_t i = 2; i < count; i += 2) {
      const unsigned first = pixel(i), second = pixel(i + 1);
      bits.colour_index(lists.take(pixel(i - 1), first));
      bits.colour_index(lists.take(first, second));
      // After each pair, 1 says that another follows; the last pair gets the 0 that ends the run.
      bits.put(i + 2 < count ? 1 : 0, 1);
    }
  }
  std::vector<uint8_t> out = bits.bytes();
  out.resize(out.size() + 4, 0);  // room for the reader's look-ahead; never used
  return out;
}

namespace {

// The picture as the decoder sees it: two primer lines, then the lines up
// to the last group of four.
struct CodedPicture {
  // The first 2 * width entries repeat the picture's first two pixels, as the primer does, so
  // copies can reach back from the first line. Width 10 and height 5 give 20 + 80 entries.
  CodedPicture(int width, int height, const std::vector<uint8_t>& pixels) : width(size_t(width)) {
    if (width < 3 || height < 1 || pixels.size() != size_t(width) * size_t(height))
      throw std::invalid_argument("bad picture size");
    const size_t lines = size_t(height + 3) / 4 * 4;
    data.resize(2 * this->width + lines * this->width);
    for (size_t i = 0; i < 2 * this->width; ++i) data[i] = pixels[i & 1] & 15;
    for (size_t line = 0; line < lines; ++line) {
      const size_t source = line < size_t(height) ? line : size_t(height) - 1;
      for (size_t x = 0; x < this->width; ++x)
        data[2 * this->width + line * this->width + x] = pixels[source * this->width + x] & 15;
    }
  }
  size_t start() const { return 2 * width; }
  // Distance back of a position at pixel i.
  size_t distance(unsigned position, size_t i) const {
    switch (position) {
      // Depends on the two pixels just before i, so it must be asked anew for each copy's start;
      // it then holds for the whole copy.
      case 0: return data[i - 1] == data[i - 2] ? 2 : 4;
      case 1: return width;
      case 2: return 2 * width;
      case 3: return width - 1;
      default: return width + 1;
    }
  }
  // Pairs from pixel i that a copy from `distance` back reproduces.
  uint32_t match(size_t i, size_t distance, uint32_t limit) const {
    uint32_t pairs = 0;
    // Comparing with the picture itself also works where a copy overlaps its source, since the
    // pairs matched so far are what a decoder would have written there.
    while (pairs < limit && i + 1 < data.size() && data[i] == data[i - distance] &&
           data[i + 1] == data[i + 1 - distance]) {
      ++pairs;
      i += 2;
    }
    return pairs;
  }
  size_t width;
  std::vector<uint8_t> data;
};

// The distance by which the decoder compares a position with the last one.
size_t held_distance(unsigned position, size_t width) {
  const size_t distances[5] = {4, width, 2 * width, width - 1, width + 1};
  return distances[position];
}

}  // namespace

std::vector<uint8_t> copying_body(int width, int height, const std::vector<uint8_t>& pixels) {
  const CodedPicture picture(width, height, pixels);
  const size_t end = picture.data.size();
  const size_t w = picture.width;
  BitWriter bits;
  ColourLists lists;
  lists.pair(&bits, 0, picture.data[0], picture.data[1]);

  // No held distance is 0, so this value leaves all five positions open.
  size_t previous = 0;  // held distance of the last copy; 0 after a run
  size_t i = picture.start();
  // The best copy at pixel i: a position whose held distance differs from
  // the last one's.
  auto best_copy = [&](size_t at, uint32_t* pairs) {
    unsigned best = 5;
    *pairs = 0;
    for (unsigned position = 0; position < 5; ++position) {
      if (held_distance(position, w) == previous) continue;
      // The cap of 131071 keeps the length code to 16 ones at most; the next round codes whatever
      // is left of a longer match.
      const uint32_t found = picture.match(at, picture.distance(position, at), 131071);
      // Ties go to the lowest position. With no match the result is 5, which is no position, so
      // callers look at the pair count first.
      if (found > *pairs) {
        *pairs = found;
        best = position;
      }
    }
    return best;
  };
  // i stays even and so does the picture's size, so i + 1 is always inside the data.
  while (i < end) {
    uint32_t pairs;
    const unsigned position = best_copy(i, &pairs);
    if (pairs > 0) {
      bits.position(position);
      bits.length(pairs);
      previous = held_distance(position, w);
      i += 2 * size_t(pairs);
      continue;
    }
    // A colour run, opened by the last position again.
    unsigned last_position = 0;
    while (held_distance(last_position, w) != previous) ++last_position;
    // previous is never 0 here. The first pair always matches the primer two lines up, and a run
    // stops before the end only where a copy of two pairs fits, which the next round then takes.
    bits.position(last_position);
    // Cleared before the search below, which would otherwise still rule out the last copy's
    // distance.
    previous = 0;
    for (;;) {
      lists.pair(&bits, picture.data[i - 1], picture.data[i], picture.data[i + 1]);
      i += 2;
      if (i >= end) break;
      uint32_t next_pairs;
      best_copy(i, &next_pairs);
      // A copy of a single pair does not end the run.
      if (next_pairs >= 2) break;
      bits.put(1, 1);
    }
    bits.put(0, 1);
  }
  std::vector<uint8_t> out = bits.bytes();
  out.resize(out.size() + 4, 0);
  return out;
}

std::vector<uint8_t> pi_file(const Header& header, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out = header_bytes(header);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

namespace {

// Every file the process writes goes into one scratch directory, removed
// at exit.
const test_support::ScratchDir& written_files_directory() {
  // Made at the first call and shared by temp_directory and write_temp_file.
  static const test_support::ScratchDir directory("piload");
  return directory;
}

}  // namespace

std::string temp_directory() { return written_files_directory().string(); }

// Only unnamed files advance the serial number. A name given twice overwrites the earlier file.
std::string write_temp_file(const std::vector<uint8_t>& bytes, const std::string& name) {
  static int serial = 0;
  std::string path = written_files_directory().file(
      name.empty() ? "piload_" + std::to_string(serial++) + ".PI" : name);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + path);
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    std::fclose(file);
    throw std::runtime_error("cannot write " + path);
  }
  std::fclose(file);
  return path;
}

}  // namespace pi_test
