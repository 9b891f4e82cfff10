#include <cerrno>
#include "present/png.h"

#include <png.h>

#include <cstdio>
#include <cstring>

#include "host/safe_file.h"

namespace png {
namespace {

// Pictures larger than this are refused rather than read into memory.
constexpr uint64_t kMaxPixels = uint64_t(1) << 26;

// The libpng calls, apart so that its long jump on an error clobbers nothing
// that the caller still reads. The output goes where png_set_write_fn sent it.
bool encode(png_structp png, png_infop info, const uint8_t* pixels, int width, int height,
            const uint8_t (*palette)[3], int palette_size) {
  if (setjmp(png_jmpbuf(png))) return false;
  const int row_bytes = palette ? width : width * 3;
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
               palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (palette) {
    png_color entries[256];
    for (int i = 0; i < palette_size; ++i)
      entries[i] = png_color{palette[i][0], palette[i][1], palette[i][2]};
    png_set_PLTE(png, info, entries, palette_size);
  }
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(pixels + size_t(y) * size_t(row_bytes)));
  png_write_end(png, nullptr);
  return true;
}

void append_to_vector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void flush_nothing(png_structp) {}

bool encode_image(const uint8_t* pixels, int width, int height, const uint8_t (*palette)[3],
                  int palette_size, std::vector<uint8_t>* out) {
  out->clear();
  if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > kMaxPixels) return false;
  if (palette && (palette_size < 1 || palette_size > 256)) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png && info) png_set_write_fn(png, out, append_to_vector, flush_nothing);
  bool ok = png && info && encode(png, info, pixels, width, height, palette, palette_size);
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  if (!ok) out->clear();
  return ok;
}

// Encoded in memory, then written through safe_file: a temporary file of
// its own beside `path`, renamed into place, so that a failed write leaves
// no partial file, never destroys an existing one, and never writes through
// a link planted at either name.
bool write_image(const char* path, const uint8_t* pixels, int width, int height,
                 const uint8_t (*palette)[3], int palette_size) {
  std::vector<uint8_t> bytes;
  return encode_image(pixels, width, height, palette, palette_size, &bytes) &&
         safe_file::write(path, bytes.data(), bytes.size());
}

void on_warning(png_structp, png_const_charp) {}

void on_error(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  if (error) *error = message;
  png_longjmp(png, 1);
}

// The libpng calls, apart so that its long jump on an error clobbers nothing
// that the caller still reads. Everything it may leave behind is the
// caller's, made before the jump point.
bool decode(png_structp png, png_infop info, FILE* file, Image* image,
            std::vector<png_bytep>* rows, std::vector<uint8_t>* pixels,
            std::vector<uint8_t>* palette_alpha, bool* has_alpha) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  png_uint_32 width = png_get_image_width(png, info);
  png_uint_32 height = png_get_image_height(png, info);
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
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  const size_t wanted = image->indexed ? size_t(width) : size_t(width) * 3;
  if (row_bytes < wanted) png_error(png, "unexpected row layout");
  pixels->resize(row_bytes * height);
  rows->resize(height);
  for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = pixels->data() + y * row_bytes;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);

  image->width = int(width);
  image->height = int(height);
  image->rgb.resize(size_t(width) * height * 3);
  if (image->indexed) {
    image->indices.resize(size_t(width) * height);
    const size_t entries = image->palette.size() / 3;
    for (png_uint_32 y = 0; y < height; ++y) {
      for (png_uint_32 x = 0; x < width; ++x) {
        const uint8_t index = (*rows)[y][x];
        const size_t p = size_t(y) * width + x;
        image->indices[p] = index;
        for (int c = 0; c < 3; ++c)
          image->rgb[3 * p + c] = index < entries ? image->palette[3 * index + c] : 0;
      }
    }
    if (!palette_alpha->empty()) {
      image->alpha.resize(size_t(width) * height);
      for (size_t p = 0; p < image->alpha.size(); ++p)
        image->alpha[p] = image->indices[p] < palette_alpha->size()
                              ? (*palette_alpha)[image->indices[p]] : 0xFF;
    }
  } else {
    const size_t channels = row_bytes / width;
    if (*has_alpha) image->alpha.resize(size_t(width) * height);
    for (png_uint_32 y = 0; y < height; ++y)
      for (png_uint_32 x = 0; x < width; ++x) {
        const size_t p = size_t(y) * width + x;
        std::memcpy(&image->rgb[p * 3], (*rows)[y] + x * channels, 3);
        if (*has_alpha) image->alpha[p] = (*rows)[y][x * channels + 3];
      }
  }
  return true;
}

}  // namespace

bool write_rgb(const char* path, const uint8_t* rgb, int width, int height) {
  return write_image(path, rgb, width, height, nullptr, 0);
}

namespace {

bool indices_fit(const uint8_t* indices, int width, int height, const uint8_t (*palette)[3],
                 int palette_size) {
  if (!palette) return false;
  for (size_t i = 0, n = size_t(width > 0 ? width : 0) * size_t(height > 0 ? height : 0); i < n;
       ++i)
    if (indices[i] >= palette_size) return false;
  return true;
}

}  // namespace

bool write_indexed(const char* path, const uint8_t* indices, int width, int height,
                   const uint8_t (*palette)[3], int palette_size) {
  return indices_fit(indices, width, height, palette, palette_size) &&
         write_image(path, indices, width, height, palette, palette_size);
}

bool encode_rgb(const uint8_t* rgb, int width, int height, std::vector<uint8_t>* out) {
  return encode_image(rgb, width, height, nullptr, 0, out);
}

bool encode_indexed(const uint8_t* indices, int width, int height, const uint8_t (*palette)[3],
                    int palette_size, std::vector<uint8_t>* out) {
  out->clear();
  return indices_fit(indices, width, height, palette, palette_size) &&
         encode_image(indices, width, height, palette, palette_size, out);
}

bool read(const char* path, Image* image, std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  *image = Image{};
  FILE* file = std::fopen(path, "rb");
  if (!file) {
    *error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  uint8_t signature[8];
  if (std::fread(signature, 1, 8, file) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    std::fclose(file);
    *error = "not a PNG file";
    return false;
  }

  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, error, on_error, on_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_bytep> rows;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> palette_alpha;
  bool has_alpha = false;
  bool ok = png && info && decode(png, info, file, image, &rows, &pixels, &palette_alpha, &has_alpha);
  if (!png || !info) *error = "out of memory";
  png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
  std::fclose(file);
  if (!ok) {
    *error = "damaged PNG file: " + (error->empty() ? std::string("cannot read it") : *error);
    *image = Image{};
  }
  return ok;
}

}  // namespace png
