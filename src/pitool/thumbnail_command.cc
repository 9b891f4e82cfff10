// pitool thumbnail: the command that file managers run through the
// installed thumbnailer, one picture in, one PNG out.
#include "thumbnail_command.h"

#include <string>
#include <vector>

#include "command_line.h"
#include "pi256_files.h"
#include "piload/piload.h"
#include "pitool/pi_files.h"
#include "pitool/pi_header.h"
#include "pitool/picture.h"
#include "present/png.h"
#include "thumbnail.h"

namespace {

// The freedesktop "large" thumbnail; file managers ask for their own size.
constexpr long kDefaultSize = 256;
constexpr long kLargestSize = 4096;

}  // namespace

int command_thumbnail(int argc, char** argv) {
  Arguments args;
  std::string problem;
  if (!split_arguments(argc, argv, {"-s"}, {}, &args, &problem))
    return usage_error("%s", problem.c_str());
  long size = kDefaultSize;
  for (const auto& [name, value] : args.options)
    if (!parse_number(value.c_str(), 1, kLargestSize, &size))
      return usage_error("%s takes a size from 1 to %ld pixels, not '%s'", name.c_str(),
                         kLargestSize, value.c_str());
  if (args.operands.size() != 2) return usage_error("thumbnail takes IN and OUT.png");
  const std::string& in = args.operands[0];
  const std::string& out = args.operands[1];
  PiSource source;
  if (open_input_apart_from_output(in, out, &source) != 0) return kExitFailed;
  Thumbnail thumbnail;
  DataEnd data_end;
  bool made;
  if (is_256_colour_pi(source.bytes)) {
    Decoded256 decoded;
    const int16_t result = decode_256(source.bytes, &decoded);
    if (result != Pi256Ok && result != Pi256DataCut) {
      error_line("%s: %s", in.c_str(), pi256_result_text(result));
      return kExitFailed;
    }
    data_end = decoded.end;
    const Pi256Picture& picture = decoded.picture;
    const bool doubled = shows_lines_twice(picture.aspect);
    made = make_thumbnail(picture.pixels, picture.width, picture.height, picture.palette, doubled,
                          int(size), &thumbnail);
  } else {
    LoadedPicture loaded;
    const int16_t result = load_picture(source.bytes, &loaded);
    if (result != LoadOk) {
      error_line("%s: %s", in.c_str(), load_picture_result_text(result));
      return kExitFailed;
    }
    check_data_end(source.bytes, &data_end, &loaded);
    made = make_thumbnail(loaded.picture, shows_lines_twice(loaded.header), int(size), &thumbnail);
  }
  std::vector<uint8_t> file;
  if (!made || !png::encode_rgb(thumbnail.rgb.data(), thumbnail.width, thumbnail.height, &file,
                                png::kLevelFast)) {
    error_line("%s: cannot make its thumbnail", in.c_str());
    return kExitFailed;
  }
  if (write_output(out, file, source.new_file_mode) != 0) return kExitFailed;
  // What the loader drew is the thumbnail, as topng writes it, and the
  // damage is named; the command still succeeds, as file managers keep a
  // thumbnail only when its command does.
  if (data_end.used_up)
    error_line("%s: %s", in.c_str(), data_end_text(source.file_size, data_end).c_str());
  return 0;
}
