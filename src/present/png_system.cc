// PNG files through the operating system's codec (host/system_png.h), for
// the Windows build, which has no libpng: the same files as the libpng
// build's in what they show (depths, palettes, the comment), though not in
// their bytes (the system's codec compresses its own way, so the level
// goes unused), and the same pictures read from any file. The codec
// encodes and decodes the pixels; the chunks that tell what they mean
// (the header, the palette, transparency, the comment) are read and
// written here, so that every system decodes them alike.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/system_png.h"
#include "png_internal.h"
#include "present/png.h"

namespace png {
namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

uint32_t big_endian(const uint8_t* bytes) {
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}
void put_big_endian(uint32_t value, uint8_t* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(value >> (24 - 8 * i));
}

uint32_t chunk_crc(const uint8_t* type_and_data, size_t size) {
  return uint32_t(::crc32(::crc32(0, nullptr, 0), type_and_data, uInt(size)));
}

// A tEXt chunk "Comment" put before the first image data of `file`, where
// libpng writes its text: the system's codec writes no text of its own.
bool insert_comment(const char* comment, std::vector<uint8_t>* file) {
  size_t at = sizeof kSignature;
  while (at + 8 <= file->size() && std::memcmp(&(*file)[at + 4], "IDAT", 4) != 0)
    at += 12 + size_t(big_endian(&(*file)[at]));
  if (at + 8 > file->size()) return false;
  static const char kKeyword[] = "Comment";  // with its terminating zero
  const size_t length = sizeof kKeyword + std::strlen(comment);
  std::vector<uint8_t> chunk(12 + length);
  put_big_endian(uint32_t(length), chunk.data());
  std::memcpy(&chunk[4], "tEXt", 4);
  std::memcpy(&chunk[8], kKeyword, sizeof kKeyword);
  std::memcpy(&chunk[8 + sizeof kKeyword], comment, std::strlen(comment));
  put_big_endian(chunk_crc(&chunk[4], 4 + length), &chunk[8 + length]);
  file->insert(file->begin() + std::ptrdiff_t(at), chunk.begin(), chunk.end());
  return true;
}

}  // namespace

namespace internal {

bool encode_image(const uint8_t* pixels, int width, int height, const uint8_t (*palette)[3],
                  int palette_size, int level, std::vector<uint8_t>* out, const char* comment) {
  host::system_png::Picture picture;
  picture.width = width;
  picture.height = height;
  std::vector<uint8_t> packed;
  if (palette) {
    picture.bits = index_depth(palette_size);
    picture.palette = palette;
    picture.palette_size = palette_size;
    picture.stride = (size_t(width) * size_t(picture.bits) + 7) / 8;
    if (picture.bits == 8) {
      picture.rows = pixels;
    } else {
      packed.resize(picture.stride * size_t(height));
      for (int y = 0; y < height; ++y)
        pack_row(pixels + size_t(y) * size_t(width), width, picture.bits,
                 &packed[size_t(y) * picture.stride]);
      picture.rows = packed.data();
    }
  } else {
    picture.bits = 24;
    picture.rows = pixels;
    picture.stride = size_t(width) * 3;
  }
  if (!host::system_png::encode(picture, out) || (comment && !insert_comment(comment, out))) {
    out->clear();
    return false;
  }
  return true;
}

}  // namespace internal

namespace {

using host::system_png::Layout;

// What the file's chunks tell of its pixels, as libpng reads them.
struct Header {
  uint32_t width = 0;
  uint32_t height = 0;
  int depth = 0;
  int colour_type = 0;
  std::vector<uint8_t> palette;  // PLTE: 3 bytes an entry
  bool has_transparency = false;
  std::vector<uint8_t> transparency;  // tRNS's bytes
};

constexpr int kColourPalette = 3;
constexpr int kColourMaskColour = 2;
constexpr int kColourMaskAlpha = 4;

// Up to `count` bytes from `read_bytes`: fewer only at the end; -1 on an error.
int64_t read_some(ReadBytes read_bytes, void* from, uint8_t* bytes, size_t count) {
  size_t taken = 0;
  while (taken < count) {
    const int64_t got = read_bytes(from, bytes + taken, count - taken);
    if (got < 0) return -1;
    if (got == 0) break;
    taken += size_t(got);
  }
  return int64_t(taken);
}

// Whether the CRC that ends the chunk at `chunk` (its length first) fails.
bool crc_fails(const uint8_t* chunk, uint32_t length) {
  return chunk_crc(chunk + 4, 4 + size_t(length)) != big_endian(chunk + 8 + length);
}

// The header chunk, the file's first: its 25 bytes at `ihdr`. The reasons
// are libpng's words.
bool parse_header(const uint8_t* ihdr, Header* header, std::string* error) {
  if (std::memcmp(ihdr + 4, "IHDR", 4) != 0) {
    *error = "Missing IHDR before IDAT";
    return false;
  }
  if (big_endian(ihdr) != 13) {
    *error = "IHDR: invalid";
    return false;
  }
  if (crc_fails(ihdr, 13)) {
    *error = "IHDR: CRC error";
    return false;
  }
  header->width = big_endian(ihdr + 8);
  header->height = big_endian(ihdr + 12);
  header->depth = ihdr[16];
  header->colour_type = ihdr[17];
  if (header->width == 0 || header->width > 0x7FFFFFFFu || header->height == 0 ||
      header->height > 0x7FFFFFFFu) {
    *error = "Invalid IHDR data";
    return false;
  }
  return true;
}

// The chunks after the header, up to and with IEND: the palette and the
// transparency kept, every critical chunk's CRC checked (an ancillary
// chunk with a wrong one is passed over, as libpng does). `end` becomes
// the end of IEND.
bool walk_chunks(const std::vector<uint8_t>& file, Header* header, size_t* end,
                 std::string* error) {
  size_t at = sizeof kSignature + 25;
  bool image_data = false;
  for (;;) {
    if (file.size() - at < 8) {
      *error = "Read Error";
      return false;
    }
    const uint32_t length = big_endian(&file[at]);
    if (length > 0x7FFFFFFFu) {
      *error = "PNG unsigned integer out of range";
      return false;
    }
    if (file.size() - at - 8 < size_t(length) + 4) {
      *error = "Read Error";
      return false;
    }
    const uint8_t* chunk = &file[at];
    const uint8_t* data = chunk + 8;
    const bool critical = (chunk[4] & 0x20) == 0;
    char name[5] = {char(chunk[4]), char(chunk[5]), char(chunk[6]), char(chunk[7]), 0};
    at += 12 + size_t(length);
    if (crc_fails(chunk, length)) {
      if (!critical) continue;
      *error = std::string(name) + ": CRC error";
      return false;
    }
    if (std::memcmp(name, "IEND", 4) == 0) break;
    if (std::memcmp(name, "IDAT", 4) == 0) {
      image_data = true;
    } else if (std::memcmp(name, "PLTE", 4) == 0 && header->palette.empty()) {
      header->palette.assign(data, data + length / 3 * 3);
    } else if (std::memcmp(name, "tRNS", 4) == 0 && !header->has_transparency) {
      header->has_transparency = true;
      header->transparency.assign(data, data + length);
    }
  }
  if (!image_data) {
    *error = "Not enough image data";
    return false;
  }
  if (header->colour_type == kColourPalette && header->palette.empty()) {
    *error = "Missing PLTE before IDAT";
    return false;
  }
  *end = at;
  return true;
}

// The layout's bits a pixel and whether it is indexed.
int layout_bits(Layout layout) {
  switch (layout) {
    case Layout::kGrey1:
    case Layout::kIndexed1: return 1;
    case Layout::kGrey2:
    case Layout::kIndexed2: return 2;
    case Layout::kGrey4:
    case Layout::kIndexed4: return 4;
    case Layout::kGrey8:
    case Layout::kIndexed8: return 8;
    case Layout::kGrey16: return 16;
    case Layout::kBgr8: return 24;
    case Layout::kBgra8: return 32;
    case Layout::kRgb16: return 48;
    case Layout::kRgba16: return 64;
  }
  return 0;
}
bool layout_indexed(Layout layout) {
  return layout == Layout::kIndexed1 || layout == Layout::kIndexed2 ||
         layout == Layout::kIndexed4 || layout == Layout::kIndexed8;
}

// The packed sample (1 to 8 bits) of pixel `x` in `row`.
unsigned packed_sample(const uint8_t* row, uint32_t x, int bits) {
  const size_t bit = size_t(x) * size_t(bits);
  return unsigned(row[bit / 8] >> (8 - bits - int(bit % 8))) & ((1u << bits) - 1);
}

// The decoded pixels as the Image that libpng's reading gives: 8-bit RGB
// (16-bit samples by their high byte, grey of fewer bits with its bits
// repeated), an indexed file's indices and palette, and alpha when the
// file has an alpha channel or a tRNS chunk.
bool to_image(const Header& header, const host::system_png::Decoded& decoded, Image* image,
              std::string* error) {
  const uint32_t width = header.width, height = header.height;
  if (uint32_t(decoded.width) != width || uint32_t(decoded.height) != height ||
      decoded.stride * 8 < size_t(width) * size_t(layout_bits(decoded.layout)) ||
      decoded.pixels.size() < decoded.stride * size_t(height)) {
    *error = "unexpected row layout";
    return false;
  }
  const size_t pixels = size_t(width) * height;
  const bool indexed_file = header.colour_type == kColourPalette;
  if (indexed_file && !layout_indexed(decoded.layout)) {
    *error = "unexpected row layout";
    return false;
  }
  const bool has_alpha =
      indexed_file ? header.has_transparency
                   : (header.colour_type & kColourMaskAlpha) != 0 || header.has_transparency;
  image->rgb.resize(pixels * 3);
  if (has_alpha) image->alpha.assign(pixels, 0xFF);
  image->indexed = indexed_file;
  if (indexed_file) {
    image->palette = header.palette;
    image->indices.resize(pixels);
  }
  const int bits = layout_bits(decoded.layout);
  const size_t entries = header.palette.size() / 3;
  // A grey or RGB file's tRNS colour, at the file's depth, for a layout
  // that keeps its samples but not the transparency.
  const bool colour_key =
      !indexed_file && header.has_transparency && (header.colour_type & kColourMaskAlpha) == 0;
  const bool grey_file = (header.colour_type & kColourMaskColour) == 0;
  uint16_t key[3] = {0, 0, 0};
  if (colour_key && header.transparency.size() >= (grey_file ? 2u : 6u))
    for (int c = 0; c < (grey_file ? 1 : 3); ++c)
      key[c] = uint16_t(header.transparency[2 * c] << 8 | header.transparency[2 * c + 1]);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = &decoded.pixels[size_t(y) * decoded.stride];
    for (uint32_t x = 0; x < width; ++x) {
      const size_t p = size_t(y) * width + x;
      uint8_t* rgb = &image->rgb[3 * p];
      uint8_t alpha = 0xFF;
      bool keyed = false;  // the sample matches the tRNS colour
      switch (decoded.layout) {
        case Layout::kIndexed1:
        case Layout::kIndexed2:
        case Layout::kIndexed4:
        case Layout::kIndexed8: {
          const unsigned index = bits == 8 ? row[x] : packed_sample(row, x, bits);
          if (indexed_file) {
            image->indices[p] = uint8_t(index);
            for (int c = 0; c < 3; ++c)
              rgb[c] = index < entries ? header.palette[3 * index + c] : 0;
            if (has_alpha)
              alpha = index < header.transparency.size() ? header.transparency[index] : 0xFF;
          } else {
            // A grey file with a transparent grey, given by the codec as
            // the greys' palette with that one clear.
            const uint32_t colour = index < decoded.palette.size() ? decoded.palette[index] : 0;
            rgb[0] = uint8_t(colour >> 16);
            rgb[1] = uint8_t(colour >> 8);
            rgb[2] = uint8_t(colour);
            alpha = uint8_t(colour >> 24);
          }
          break;
        }
        case Layout::kGrey1:
        case Layout::kGrey2:
        case Layout::kGrey4:
        case Layout::kGrey8: {
          const unsigned sample = bits == 8 ? row[x] : packed_sample(row, x, bits);
          rgb[0] = rgb[1] = rgb[2] = uint8_t(sample * 255 / ((1u << bits) - 1));
          keyed = colour_key && sample == key[0];
          break;
        }
        case Layout::kGrey16: {
          const unsigned sample = unsigned(row[2 * x] | row[2 * x + 1] << 8);
          rgb[0] = rgb[1] = rgb[2] = uint8_t(sample >> 8);
          keyed = colour_key && sample == key[0];
          break;
        }
        case Layout::kBgr8:
        case Layout::kBgra8: {
          const uint8_t* pixel = row + size_t(x) * size_t(bits / 8);
          rgb[0] = pixel[2];
          rgb[1] = pixel[1];
          rgb[2] = pixel[0];
          if (decoded.layout == Layout::kBgra8) alpha = pixel[3];
          keyed = colour_key && decoded.layout == Layout::kBgr8 && !grey_file && rgb[0] == key[0] &&
                  rgb[1] == key[1] && rgb[2] == key[2];
          break;
        }
        case Layout::kRgb16:
        case Layout::kRgba16: {
          const uint8_t* pixel = row + size_t(x) * size_t(bits / 8);
          uint16_t sample[4];
          for (int c = 0; c < bits / 16; ++c)
            sample[c] = uint16_t(pixel[2 * c] | pixel[2 * c + 1] << 8);
          for (int c = 0; c < 3; ++c) rgb[c] = uint8_t(sample[c] >> 8);
          if (decoded.layout == Layout::kRgba16) alpha = uint8_t(sample[3] >> 8);
          keyed = colour_key && decoded.layout == Layout::kRgb16 && !grey_file &&
                  sample[0] == key[0] && sample[1] == key[1] && sample[2] == key[2];
          break;
        }
      }
      if (keyed) alpha = 0;
      if (has_alpha) image->alpha[p] = alpha;
    }
  }
  image->width = int(width);
  image->height = int(height);
  return true;
}

}  // namespace

bool internal::read_image(ReadBytes read_bytes, void* from, Image* image, std::string* error,
                          SizeCheck accept_size) {
  // The signature and the header first: the size is judged before the
  // rest is read.
  std::vector<uint8_t> file(sizeof kSignature + 25);
  const int64_t got = read_some(read_bytes, from, file.data(), file.size());
  if (got < int64_t(sizeof kSignature) || std::memcmp(file.data(), kSignature, 8) != 0) {
    *error = "not a PNG file";
    return false;
  }
  Header header;
  std::string reason;
  bool ok = got == int64_t(file.size()) || (reason = "Read Error", false);
  ok = ok && parse_header(&file[8], &header, &reason);
  if (ok && accept_size && !accept_size(header.width, header.height, error)) return false;
  if (ok && uint64_t(header.width) * header.height > kMaxPixels)
    ok = (reason = "picture too large", false);
  // The rest, in growing blocks; the system's codec takes at most 4 GiB.
  while (ok) {
    const size_t had = file.size();
    const size_t more = std::max<size_t>(65536, had);
    if (had + more > 0xFFFFFFFFu) {
      reason = "file too large";
      ok = false;
      break;
    }
    file.resize(had + more);
    const int64_t read = read_some(read_bytes, from, &file[had], more);
    if (read < 0) {
      reason = "Read Error";
      ok = false;
      break;
    }
    file.resize(had + size_t(read));
    if (size_t(read) < more) break;
  }
  size_t end = 0;
  ok = ok && walk_chunks(file, &header, &end, &reason);
  host::system_png::Decoded decoded;
  ok = ok && host::system_png::decode(file.data(), end, &decoded, &reason);
  std::vector<uint8_t>().swap(file);
  ok = ok && to_image(header, decoded, image, &reason);
  if (!ok) {
    *error = "damaged PNG file: " + (reason.empty() ? std::string("cannot read it") : reason);
    *image = Image{};
  }
  return ok;
}

}  // namespace png
