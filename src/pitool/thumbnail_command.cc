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
constexpr long kLargestSize = kLargestThumbnailSize;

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
  if (!thumbnail_of_pi_file(source.bytes, int(size), &thumbnail, &data_end, &problem)) {
    error_line("%s: %s", in.c_str(), problem.c_str());
    return kExitFailed;
  }
  std::vector<uint8_t> file;
  if (!png::encode_rgb(thumbnail.rgb.data(), thumbnail.width, thumbnail.height, &file,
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
