// PNG files through libpng: the native build's encoder and reader.
#include "present/png.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "png_internal.h"

namespace png {
namespace internal {
namespace {

// The libpng calls, apart so that its long jump on an error clobbers nothing
// that the caller still reads. The output goes where png_set_write_fn sent it.
// `row` has room for one packed row.
bool encode(png_structp png, png_infop info, const uint8_t* pixels, int width, int height,
            const uint8_t (*palette)[3], int palette_size, int level, uint8_t* row,
            const char* comment) {
  if (setjmp(png_jmpbuf(png))) return false;
  const int depth = palette ? index_depth(palette_size) : 8;
  const size_t row_bytes = palette ? size_t(width) : size_t(width) * 3;
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), depth,
               palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, level);
  // Indexed rows gain nothing from filters, nor do RGB rows of few colours
  // (thumbnails) at the fast level, where trying all five costs the most.
  if (palette || level <= kLevelFast) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_buffer_size(png, 1 << 16);
  if (palette) {
    png_color entries[256];
    for (int i = 0; i < palette_size; ++i)
      entries[i] = png_color{palette[i][0], palette[i][1], palette[i][2]};
    png_set_PLTE(png, info, entries, palette_size);
  }
  if (comment) {
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Comment");
    text.text = const_cast<char*>(comment);
    png_set_text(png, info, &text, 1);
  }
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    const uint8_t* source = pixels + size_t(y) * row_bytes;
    if (palette && depth < 8) {
      pack_row(source, width, depth, row);
      source = row;
    }
    png_write_row(png, const_cast<png_bytep>(source));
  }
  png_write_end(png, nullptr);
  return true;
}

void append_to_vector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void flush_nothing(png_structp) {}

}  // namespace

bool encode_image(const uint8_t* pixels, int width, int height, const uint8_t (*palette)[3],
                  int palette_size, int level, std::vector<uint8_t>* out, const char* comment) {
  std::vector<uint8_t> row(palette ? size_t(width) : 0);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png && info) png_set_write_fn(png, out, append_to_vector, flush_nothing);
  bool ok =
      png && info &&
      encode(png, info, pixels, width, height, palette, palette_size, level, row.data(), comment);
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  if (!ok) out->clear();
  return ok;
}

}  // namespace internal

namespace {

void on_warning(png_structp, png_const_charp) {}

void on_error(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  if (error) *error = message;
  png_longjmp(png, 1);
}

// The bytes of a file for libpng, read in blocks from `read_bytes`.
constexpr size_t kSourceBlock = 65536;
struct Source {
  ReadBytes read_bytes;
  void* from;
  std::vector<uint8_t> block;
  size_t at = 0;
  size_t filled = 0;
};

// Up to `count` bytes into `out`: fewer only at the end or on an error.
size_t take(Source* source, uint8_t* out, size_t count) {
  size_t taken = 0;
  while (taken < count) {
    if (source->at == source->filled) {
      const int64_t got = source->read_bytes(source->from, source->block.data(), kSourceBlock);
      if (got <= 0) break;
      source->at = 0;
      source->filled = size_t(got);
    }
    const size_t part = std::min(count - taken, source->filled - source->at);
    std::memcpy(out + taken, source->block.data() + source->at, part);
    source->at += part;
    taken += part;
  }
  return taken;
}

// libpng's read of `length` bytes, all of them or an error (the words
// libpng's own reader of C streams gives).
void read_from_source(png_structp png, png_bytep data, size_t length) {
  if (take(static_cast<Source*>(png_get_io_ptr(png)), data, length) != length)
    png_error(png, "Read Error");
}

// The libpng calls, apart so that its long jump on an error clobbers nothing
// that the caller still reads. Everything it may leave behind is the
// caller's, made before the jump point. The rows are decoded one at a time
// straight into the image, so that what is held is the picture at 8 bits a
// channel, whatever the file's depth: indices or RGB in place, rows with
// alpha through `row`, one row of four channels (an interlaced file's
// passes each add to the row that the earlier ones left).
bool decode(png_structp png, png_infop info, Source* source, Image* image,
            std::vector<uint8_t>* row, SizeCheck accept_size, std::string* refusal,
            std::vector<uint8_t>* palette_alpha, bool* has_alpha) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, source, read_from_source);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  png_uint_32 width = png_get_image_width(png, info);
  png_uint_32 height = png_get_image_height(png, info);
  if (accept_size && !accept_size(width, height, refusal)) return false;
  const int colour_type = png_get_color_type(png, info);
  if (uint64_t(width) * uint64_t(height) > kMaxPixels) png_error(png, "picture too large");
  image->indexed = colour_type == PNG_COLOR_TYPE_PALETTE;
  if (image->indexed) {
    png_colorp entries = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &entries, &count);
    for (int i = 0; i < count; ++i) {
      image->palette.push_back(entries[i].red);
      image->palette.push_back(entries[i].green);
      image->palette.push_back(entries[i].blue);
    }
    png_bytep entry_alpha = nullptr;
    int alpha_count = 0;
    if (png_get_tRNS(png, info, &entry_alpha, &alpha_count, nullptr) && entry_alpha)
      palette_alpha->assign(entry_alpha, entry_alpha + alpha_count);
    png_set_packing(png);  // one index a byte
  } else {
    png_set_strip_16(png);
    // Transparency, from an alpha channel or a transparent colour, comes
    // as a fourth channel; files without it keep three.
    *has_alpha = (colour_type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
      png_set_expand_gray_1_2_4_to_8(png);
      png_set_gray_to_rgb(png);
    }
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t channels = image->indexed ? 1 : *has_alpha ? 4 : 3;
  if (png_get_rowbytes(png, info) != size_t(width) * channels)
    png_error(png, "unexpected row layout");

  const size_t pixels = size_t(width) * height;
  image->rgb.resize(pixels * 3);
  if (image->indexed) image->indices.resize(pixels);
  if (*has_alpha) {
    image->alpha.resize(pixels);
    row->resize(size_t(width) * 4);
  }
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      const size_t first = size_t(y) * width;
      if (image->indexed) {
        png_read_row(png, &image->indices[first], nullptr);
        continue;
      }
      if (!*has_alpha) {
        png_read_row(png, &image->rgb[first * 3], nullptr);
        continue;
      }
      uint8_t* rgba = row->data();
      if (passes > 1)
        for (png_uint_32 x = 0; x < width; ++x) {
          std::memcpy(rgba + 4 * x, &image->rgb[(first + x) * 3], 3);
          rgba[4 * x + 3] = image->alpha[first + x];
        }
      png_read_row(png, rgba, nullptr);
      for (png_uint_32 x = 0; x < width; ++x) {
        std::memcpy(&image->rgb[(first + x) * 3], rgba + 4 * x, 3);
        image->alpha[first + x] = rgba[4 * x + 3];
      }
    }
  }
  png_read_end(png, nullptr);

  image->width = int(width);
  image->height = int(height);
  if (image->indexed) {
    const size_t entries = image->palette.size() / 3;
    for (size_t p = 0; p < pixels; ++p) {
      const uint8_t index = image->indices[p];
      for (int c = 0; c < 3; ++c)
        image->rgb[3 * p + c] = index < entries ? image->palette[3 * index + c] : 0;
    }
    if (!palette_alpha->empty()) {
      image->alpha.resize(pixels);
      for (size_t p = 0; p < pixels; ++p)
        image->alpha[p] =
            image->indices[p] < palette_alpha->size() ? (*palette_alpha)[image->indices[p]] : 0xFF;
    }
  }
  return true;
}

}  // namespace

bool internal::read_image(ReadBytes read_bytes, void* from, Image* image, std::string* error,
                          SizeCheck accept_size) {
  Source source{read_bytes, from, std::vector<uint8_t>(kSourceBlock)};
  uint8_t signature[8];
  if (take(&source, signature, 8) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    *error = "not a PNG file";
    return false;
  }

  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, error, on_error, on_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<uint8_t> row;
  std::string refusal;
  std::vector<uint8_t> palette_alpha;
  bool has_alpha = false;
  bool ok =
      png && info &&
      decode(png, info, &source, image, &row, accept_size, &refusal, &palette_alpha, &has_alpha);
  if (!png || !info) *error = "out of memory";
  png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
  if (!refusal.empty()) {
    *error = refusal;
    *image = Image{};
  } else if (!ok) {
    *error = "damaged PNG file: " + (error->empty() ? std::string("cannot read it") : *error);
    *image = Image{};
  }
  return ok;
}

}  // namespace png
