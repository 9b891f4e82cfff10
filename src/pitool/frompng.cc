// pitool frompng: a PNG of at most 16 colours as a Pi file, or with
// --colours 256 one of at most 256 as a 256-colour Pi file.
#include "frompng.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "command_line.h"
#include "host/ordinary_file.h"
#include "host/os.h"
#include "pi/pi256.h"
#include "pitool/pi_files.h"
#include "present/png.h"

namespace {

uint8_t to_four_bits(uint8_t component) { return uint8_t((component + 8) / 17); }

// A size that a Pi file can hold, asked of the PNG's header before its
// picture is decoded.
bool pi_size(uint32_t width, uint32_t height, std::string* error) {
  if (width < uint32_t(kPiMinEncodeWidth) || width > uint32_t(kPiMaxEncodeWidth)) {
    *error = "width " + std::to_string(width) + " is outside 8 to 1280 pixels";
    return false;
  }
  if (height < 1 || height > 65535) {
    *error = "height " + std::to_string(height) + " is outside 1 to 65535 lines";
    return false;
  }
  return true;
}

// A pixel that the PNG leaves fully transparent, until it gets its colour.
constexpr uint8_t kClearPixel = 0xFF;

bool is_clear(const png::Image& image, size_t pixel) {
  return !image.alpha.empty() && image.alpha[pixel] == 0;
}

// The picture's pixels and palette; fully transparent pixels are left as
// kClearPixel and count for no colour.
bool picture_from_png(const png::Image& image, PiPicture* picture, std::string* error) {
  if (!pi_size(uint32_t(image.width), uint32_t(image.height), error)) return false;
  picture->width = uint16_t(image.width);
  picture->height = uint16_t(image.height);
  const size_t count = size_t(image.width) * image.height;
  bool small_indices = image.indexed && image.indices.size() == count;
  for (size_t i = 0; small_indices && i < count; ++i)
    small_indices = image.indices[i] < 16 || is_clear(image, i);
  if (small_indices) {
    // The file's own palette order is kept.
    picture->pixels = image.indices;
    for (size_t i = 0; i < count; ++i)
      if (is_clear(image, i)) picture->pixels[i] = kClearPixel;
    size_t entries = std::min<size_t>(16, image.palette.size() / 3);
    for (size_t i = 0; i < entries; ++i)
      for (int c = 0; c < 3; ++c) picture->palette[i][c] = to_four_bits(image.palette[3 * i + c]);
    return true;
  }
  // Colours are counted as the Pi file keeps them, 4 bits a component, so
  // that colours that round together are one.
  std::unordered_map<uint32_t, uint8_t> colours;
  picture->pixels.resize(count);
  for (size_t i = 0; i < count; ++i) {
    if (is_clear(image, i)) {
      picture->pixels[i] = kClearPixel;
      continue;
    }
    const uint8_t* p = &image.rgb[3 * i];
    const uint8_t r = to_four_bits(p[0]), g = to_four_bits(p[1]), b = to_four_bits(p[2]);
    const uint32_t key = uint32_t(r) << 8 | uint32_t(g) << 4 | b;
    auto found = colours.find(key);
    if (found == colours.end()) {
      uint8_t index = uint8_t(std::min<size_t>(colours.size(), 255));
      found = colours.emplace(key, index).first;
      if (index < 16) {
        picture->palette[index][0] = r;
        picture->palette[index][1] = g;
        picture->palette[index][2] = b;
      }
    }
    picture->pixels[i] = found->second;
  }
  if (colours.size() > 16) {
    *error =
        "the picture has " + std::to_string(colours.size()) +
        " colours at 4 bits a component; a Pi picture holds at most 16 (reduce them first, "
        "e.g. pngquant 16 IN.png, or ImageMagick: convert IN.png -colors 16 OUT.png), or write "
        "a 256-colour Pi file with --colours 256";
    return false;
  }
  return true;
}

// The fully transparent pixels take one colour that no other pixel has:
// `requested` (--transparent, whose record makes the loader leave them
// out), else the lowest unused one, named on standard error. False with a
// reason when there is none, or the requested one is in use.
bool place_clear_pixels(const std::string& name, long requested, PiPicture* picture,
                        std::string* error) {
  bool used[16] = {};
  size_t clear = 0;
  for (uint8_t pixel : picture->pixels) {
    if (pixel == kClearPixel) ++clear;
    else used[pixel & 15] = true;
  }
  if (clear == 0) return true;
  long colour = requested;
  if (colour >= 0 && used[colour]) {
    *error = "--transparent " + std::to_string(colour) +
             ": the picture's opaque pixels use that colour too, so they would vanish; name one "
             "that it does not use";
    return false;
  }
  for (long c = 0; colour < 0 && c < 16; ++c)
    if (!used[c]) colour = c;
  if (colour < 0) {
    *error = "its opaque pixels use all 16 colours, so none is left for its " +
             std::to_string(clear) + " transparent pixels; reduce them to 15 first";
    return false;
  }
  for (uint8_t& pixel : picture->pixels)
    if (pixel == kClearPixel) pixel = uint8_t(colour);
  if (requested < 0)
    error_line(
        "%s: its %zu transparent pixels take colour %ld (%d,%d,%d), which it does not use "
        "otherwise; --transparent %ld makes the loader leave them out",
        name.c_str(), clear, colour, picture->palette[colour][0] * 17,
        picture->palette[colour][1] * 17, picture->palette[colour][2] * 17, colour);
  return true;
}

// Partly transparent pixels have no Pi form.
bool alpha_fits(const png::Image& image, std::string* error) {
  size_t partial = 0;
  for (uint8_t a : image.alpha) partial += a != 0 && a != 255;
  if (partial == 0) return true;
  *error = std::to_string(partial) +
           " pixels are partly transparent, which a Pi picture cannot be: flatten them onto a "
           "background (ImageMagick: convert IN.png -background black -alpha remove OUT.png) or "
           "make each pixel opaque or clear (convert IN.png -channel A -threshold 50% OUT.png)";
  return false;
}

// The fully transparent pixels of a 256-colour picture take the lowest
// colour that no opaque pixel has, named on standard error; false with a
// reason when all 256 are taken.
bool place_clear_pixels_256(const std::string& name, const png::Image& image, Pi256Picture* picture,
                            std::string* error) {
  bool used[256] = {};
  size_t clear = 0;
  for (size_t i = 0; i < picture->pixels.size(); ++i) {
    if (is_clear(image, i)) ++clear;
    else used[picture->pixels[i]] = true;
  }
  if (clear == 0) return true;
  int colour = 0;
  while (colour < 256 && used[colour]) ++colour;
  if (colour == 256) {
    *error = "its opaque pixels use all 256 colours, so none is left for its " +
             std::to_string(clear) +
             " transparent pixels; reduce them to 255 first (e.g. pngquant 255 IN.png)";
    return false;
  }
  for (size_t i = 0; i < picture->pixels.size(); ++i)
    if (is_clear(image, i)) picture->pixels[i] = uint8_t(colour);
  const uint8_t* rgb = picture->palette[colour];
  error_line(
      "%s: its %zu transparent pixels take colour %d (%d,%d,%d), which it does not use "
      "otherwise; a 256-colour Pi file has no transparent colour",
      name.c_str(), clear, colour, rgb[0], rgb[1], rgb[2]);
  return true;
}

// A size that a 256-colour Pi file can hold.
bool pi256_size(uint32_t width, uint32_t height, std::string* error) {
  if (width < 1 || width > 65535 || height < 1 || height > 65535 ||
      uint64_t(width) * height > kPi256MaxPixels) {
    *error = "size " + std::to_string(width) + " x " + std::to_string(height) +
             " is outside what a 256-colour Pi file holds (width 1 to 65535, height 1 to 65535, "
             "at most 67,108,864 pixels)";
    return false;
  }
  return true;
}

// The picture as 256 colours, 8 bits a component as the PNG has them: an
// indexed PNG keeps its indices and palette, any other gets its colours in
// order of first appearance. Fully transparent pixels count for no colour
// and take, as in 16 colours, one that no other pixel has, the lowest,
// named on standard error: a 256-colour file has no transparent colour.
bool picture_from_png_256(const std::string& name, const png::Image& image, Pi256Picture* picture,
                          std::string* error) {
  if (!pi256_size(uint32_t(image.width), uint32_t(image.height), error)) return false;
  picture->width = uint16_t(image.width);
  picture->height = uint16_t(image.height);
  const size_t count = size_t(image.width) * image.height;
  if (image.indexed && image.indices.size() == count) {
    picture->pixels = image.indices;
    const size_t entries = std::min<size_t>(256, image.palette.size() / 3);
    std::memcpy(picture->palette, image.palette.data(), entries * 3);
    return place_clear_pixels_256(name, image, picture, error);
  }
  std::unordered_map<uint32_t, uint8_t> colours;
  picture->pixels.resize(count);
  for (size_t i = 0; i < count; ++i) {
    if (is_clear(image, i)) continue;  // placed below
    const uint8_t* p = &image.rgb[3 * i];
    const uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    auto found = colours.find(key);
    if (found == colours.end()) {
      if (colours.size() == 256) {
        *error =
            "the picture has more than 256 colours; a 256-colour Pi file holds at most 256 "
            "(reduce them first, e.g. pngquant 256 IN.png)";
        return false;
      }
      const uint8_t index = uint8_t(colours.size());
      found = colours.emplace(key, index).first;
      std::memcpy(picture->palette[index], p, 3);
    }
    picture->pixels[i] = found->second;
  }
  return place_clear_pixels_256(name, image, picture, error);
}

// The PNG's image is let go once the picture holds its pixels, so that the
// encoder's room is not taken on top of it.
int frompng_256(const std::string& in, png::Image* image, const PiPicture& options,
                const std::string& out, uint32_t mode) {
  Pi256Picture picture;
  std::string error;
  const bool converted =
      alpha_fits(*image, &error) && picture_from_png_256(in, *image, &picture, &error);
  *image = png::Image{};
  if (!converted) {
    error_line("%s: %s", in.c_str(), error.c_str());
    return kExitFailed;
  }
  picture.comment = options.comment;
  picture.aspect[0] = options.aspect[0];
  picture.aspect[1] = options.aspect[1];
  std::vector<uint8_t> file;
  const int16_t result = pi256_encode(picture, &file);
  if (result != Pi256Ok) {
    error_line("%s: %s", in.c_str(), pi256_result_text(result));
    return kExitFailed;
  }
  return write_output(out, file, mode);
}

// The PNG's bytes, from the open file `from` points to; a read that a
// signal cuts short is made again.
int64_t read_input(void* from, uint8_t* bytes, size_t count) {
  int64_t got;
  do got = host::os.read(*static_cast<const host::File*>(from), bytes, count);
  while (got == -EINTR);
  return got;
}

// A record in place of the one of its type given before: the last wins.
void set_record(std::vector<PiMachineRecord>* records, const PiMachineRecord& record) {
  for (PiMachineRecord& r : *records)
    if (r.type == record.type) {
      r = record;
      return;
    }
  records->push_back(record);
}

}  // namespace

int command_frompng(int argc, char** argv) {
  Arguments args;
  std::string problem;
  if (!split_arguments(argc, argv, {"--comment", "--pos", "--transparent", "--aspect", "--colours"},
                       {}, &args, &problem))
    return usage_error("%s", problem.c_str());
  if (args.operands.size() != 2) return usage_error("frompng takes IN.png and OUT.PI");
  PiPicture picture;
  long transparent = -1;
  bool colours_256 = false;
  for (const auto& [name, value] : args.options) {
    long a, b;
    if (name == "--colours") {
      if (value != "16" && value != "256")
        return usage_error("--colours takes 16 or 256, not '%s'", value.c_str());
      colours_256 = value == "256";
    } else if (name == "--comment") {
      if (!utf8_to_sjis(value, &picture.comment))
        return usage_error("--comment: the text has no Shift-JIS form");
      if (picture.comment.find('\x1a') != std::string::npos)
        return usage_error("--comment may not hold the character 0x1A");
    } else if (name == "--pos") {
      if (!parse_pair(value.c_str(), 0, 65535, &a, &b))
        return usage_error("--pos takes X,Y from 0 to 65535, not '%s'", value.c_str());
      // The loader refuses a picture whose first byte, y * 80 + x / 8 in
      // 16 bits, lies at 32768 or beyond.
      const unsigned offset = uint16_t(uint16_t(a) / 8 + 80 * uint16_t(b));
      if (offset >= 32768)
        return usage_error(
            "--pos %ld,%ld: the first byte would lie at VRAM offset %u (y * 80 + x / 8, "
            "in 16 bits); the loader takes at most 32767",
            a, b, offset);
      set_record(&picture.records, pi_position_record(uint16_t(a), uint16_t(b)));
    } else if (name == "--transparent") {
      if (!parse_number(value.c_str(), 0, 15, &a))
        return usage_error("--transparent takes a colour from 0 to 15, not '%s'", value.c_str());
      set_record(&picture.records, pi_transparent_record(uint8_t(a)));
      transparent = a;
    } else if (name == "--aspect") {
      if (!parse_pair(value.c_str(), 0, 255, &a, &b))
        return usage_error("--aspect takes N,M from 0 to 255, not '%s'", value.c_str());
      picture.aspect[0] = uint8_t(a);
      picture.aspect[1] = uint8_t(b);
    }
  }
  const std::string& in = args.operands[0];
  const std::string& out = args.operands[1];
  if (is_its_own_input(in, out)) return kExitFailed;
  if (colours_256) {
    // Position and transparent colour are records of the PC-98 loader; what
    // such records mean in a 256-colour file is not known.
    if (!picture.records.empty())
      return usage_error("--pos and --transparent are for 16-colour files, not --colours 256");
    if (picture.comment.find('\0') != std::string::npos)
      return usage_error("--comment may not hold the character 0x00 in a 256-colour file");
  }
  png::Image image;
  std::string error;
  // "-" is standard input, as for every file pitool reads; a named file is
  // a regular file, or refused at once.
  host::FileInfo info;
  host::File file = open_input_file(in, &info, &error);
  if (file == host::kNoFile) error = "cannot open: " + error;
  const bool read = file != host::kNoFile && png::read(read_input, &file, &image, &error,
                                                       colours_256 ? pi256_size : pi_size);
  close_input_file(file);
  if (!read) {
    error_line("%s: %s", in.c_str(), error.c_str());
    return kExitFailed;
  }
  // The new file is readable by no more users than the PNG.
  const uint32_t mode =
      info.kind == host::FileKind::kRegular ? ordinary_file::new_file_mode(info) : 0666;
  if (colours_256) return frompng_256(in, &image, picture, out, mode);
  const bool converted = alpha_fits(image, &error) && picture_from_png(image, &picture, &error);
  image = png::Image{};
  if (!converted || !place_clear_pixels(in, transparent, &picture, &error)) {
    error_line("%s: %s", in.c_str(), error.c_str());
    return kExitFailed;
  }
  return write_pi_output(in, picture, out, mode);
}
