// pitool topng: each file as an indexed PNG of its 16 colours, or as the
// 640 x 400 screen that mekto shows.
#include "pitool/topng.h"

#include <cstring>
#include <filesystem>
#include <map>

#include "piload/piload.h"
#include "pitool/command_line.h"
#include "pitool/files.h"
#include "pitool/picture.h"
#include "platform/machine.h"
#include "platform/png.h"

namespace {

struct TopngOptions {
  std::string directory = ".";
  long tone = 100;
  bool screen = false;
  bool no_aspect = false;
};

// 0, or the usage error's exit code.
int read_topng_options(const Arguments& args, TopngOptions* options) {
  for (const auto& [name, value] : args.options) {
    if (name == "-o") options->directory = value;
    if (name == "--tone" && !parse_number(value.c_str(), 0, 255, &options->tone))
      return usage_error("--tone takes a number from 0 to 255, not '%s'", value.c_str());
    if (name == "--screen") options->screen = true;
    if (name == "--no-aspect") options->no_aspect = true;
  }
  if (args.operands.empty()) return usage_error("topng: no file given");
  if (options->screen && options->no_aspect)
    return usage_error("--no-aspect does not apply to --screen, which shows what the screen shows");
  if (options->directory.empty()) return usage_error("-o takes a directory, not an empty name");
  return 0;
}

// A missing directory is made, parents included, as mekto's png:DIR is.
bool make_output_directory(const std::string& directory) {
  std::error_code made;
  std::filesystem::create_directories(directory, made);
  if (made || !std::filesystem::is_directory(directory)) {
    error_line("%s: cannot make the directory: %s", directory.c_str(),
               made ? made.message().c_str() : "a file of that name is in the way");
    return false;
  }
  return true;
}

std::string base_name_without_extension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// The screen as mekto shows the file, at the tone.
bool write_screen_png(const std::string& path, const PiSource& source, const TopngOptions& options,
                      const std::string& out) {
  int16_t result = load_as_viewer(source.bytes);
  if (result != LoadOk) {
    error_line("%s: %s", path.c_str(), load_picture_result_text(result));
    return false;
  }
  set_palette_tone(uint16_t(options.tone));
  std::vector<uint8_t> rgb(size_t(pc98::kScreenWidth) * pc98::kScreenHeight * 3);
  pc98::render_rgb(rgb.data());
  if (png::write_rgb(out.c_str(), rgb.data(), pc98::kScreenWidth, pc98::kScreenHeight)) return true;
  error_line("%s: cannot write %s", path.c_str(), out.c_str());
  return false;
}

// Each line twice, for a 200-line picture shown on a 400-line screen.
std::vector<uint8_t> doubled_lines(const PiPicture& picture) {
  const size_t w = picture.width;
  std::vector<uint8_t> rows(picture.pixels.size() * 2);
  for (size_t y = 0; y < picture.height; ++y) {
    std::memcpy(&rows[2 * y * w], &picture.pixels[y * w], w);
    std::memcpy(&rows[(2 * y + 1) * w], &picture.pixels[y * w], w);
  }
  return rows;
}

// The picture itself, cropped, its palette indices kept.
bool write_picture_png(const std::string& path, const PiSource& source, const TopngOptions& options,
                       const std::string& out) {
  LoadedPicture loaded;
  int16_t result = load_picture(source.bytes, &loaded);
  if (result != LoadOk) {
    error_line("%s: %s", path.c_str(), load_picture_result_text(result));
    return false;
  }
  const PiPicture& picture = loaded.picture;
  uint8_t palette[16][3], scaled[16][3];
  palette_at_tone(picture.palette, unsigned(options.tone), palette);
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) scaled[i][c] = uint8_t(palette[i][c] * 17);
  const bool doubled =
      !options.no_aspect && loaded.header.aspect[0] == 2 && loaded.header.aspect[1] == 1;
  std::vector<uint8_t> rows;
  if (doubled) rows = doubled_lines(picture);
  const std::vector<uint8_t>& indices = doubled ? rows : picture.pixels;
  const int height = doubled ? picture.height * 2 : picture.height;
  if (png::write_indexed(out.c_str(), indices.data(), picture.width, height, scaled, 16)) return true;
  error_line("%s: cannot write %s", path.c_str(), out.c_str());
  return false;
}

}  // namespace

int command_topng(int argc, char** argv) {
  Arguments args;
  std::string problem;
  if (!split_arguments(argc, argv, {"-o", "--tone"}, {"--screen", "--no-aspect"}, &args, &problem))
    return usage_error("%s", problem.c_str());
  TopngOptions options;
  if (int usage = read_topng_options(args, &options)) return usage;
  if (!make_output_directory(options.directory)) return kExitFailed;
  int status = 0;
  // The PNGs written so far, by name, and the input that each came from: a
  // later input with the same PNG name would silently replace one.
  std::map<std::string, std::string> written_from;
  for (const std::string& path : args.operands) {
    const std::string out = options.directory + "/" + base_name_without_extension(path) + ".png";
    const std::string out_key = std::filesystem::path(out).lexically_normal().string();
    auto earlier = written_from.find(out_key);
    if (earlier != written_from.end()) {
      error_line("%s: %s: would overwrite the PNG just written from %s", path.c_str(), out.c_str(),
                 earlier->second.c_str());
      status = kExitFailed;
      continue;
    }
    std::error_code same_error;
    if (std::filesystem::equivalent(path, out, same_error)) {
      error_line("%s: its PNG name %s is the file itself; it is not replaced", path.c_str(), out.c_str());
      status = kExitFailed;
      continue;
    }
    PiSource source;
    std::string error;
    if (!open_pi_source(path, &source, &error)) {
      error_line("%s: %s", path.c_str(), error.c_str());
      status = kExitFailed;
      continue;
    }
    const bool written = options.screen ? write_screen_png(path, source, options, out)
                                        : write_picture_png(path, source, options, out);
    if (written)
      written_from[out_key] = path;
    else
      status = kExitFailed;
  }
  return status;
}
