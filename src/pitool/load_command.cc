// pitool load: one load with the loader's whole interface, its result line
// and the comment as the loader wrote it.
#include "load_command.h"

#include <cstdio>

#include "command_line.h"
#include "host/os.h"
#include "pc98/machine.h"
#include "pi256_files.h"
#include "piload/piload.h"
#include "pitool/pi_files.h"
#include "pitool/picture.h"
#include "present/png.h"

namespace {

struct LoadOptions {
  LoadCall call;
  std::vector<uint16_t> then_tones;
  std::string vram_in, vram_out, png_out;
};

// 0, or the usage error's exit code.
int read_load_options(const Arguments& args, LoadOptions* options) {
  if (args.operands.size() != 1) return usage_error("load takes one FILE");
  LoadCall& call = options->call;
  for (const auto& option : args.options) {
    // Plain references: clang 14 cannot capture structured bindings.
    const std::string& name = option.first;
    const std::string& value = option.second;
    long v = 0;
    auto number = [&](long low, long high) {
      if (parse_number(value.c_str(), low, high, &v)) return true;
      usage_error("%s takes a number from %ld to %ld, not '%s'", name.c_str(), low, high,
                  value.c_str());
      return false;
    };
    if (name == "--x" || name == "--y") {
      if (!number(-32768, 32767)) return kExitUsage;
      (name == "--x" ? call.x : call.y) = int16_t(v);
    } else if (name == "--tone" || name == "--then-tone") {
      uint16_t tone;
      if (!parse_tone(value.c_str(), &tone))
        return usage_error("%s takes a whole number, as mekto /T does, not '%s'", name.c_str(),
                           value.c_str());
      if (name == "--tone") call.tone = tone;
      else options->then_tones.push_back(tone);
    } else if (name == "--flags") {
      if (!number(0, 0xFFFF)) return kExitUsage;
      call.flags = uint16_t(v);
    } else if (name == "--buffer-len") {
      if (!number(0, 65535)) return kExitUsage;
      call.buffer_length = uint16_t(v);
    } else if (name == "--align-skip") {
      if (!number(0, 15)) return kExitUsage;
      call.align_skip = unsigned(v);
    } else if (name == "--counted") {
      call.counted = true;
    } else if (name == "--vram-in") {
      options->vram_in = value;
    } else if (name == "--vram-out") {
      options->vram_out = value;
    } else if (name == "--png") {
      options->png_out = value;
    }
  }
  if (call.counted && args.operands[0].size() > 255)
    return usage_error("--counted: the name is longer than 255 characters");
  return 0;
}

// The load itself, its result and the comment that the loader printed;
// false, with the error given, when the load could not be made.
bool run_load(const std::string& path, const LoadOptions& options, int16_t* result,
              std::string* comment) {
  // A *.GRA file goes through the header rewrite, as for info and topng;
  // one that cannot be read is left to the loader, which says why.
  PiSource source;
  std::string error;
  host::FileInfo info;
  const host::Error status = host::os.path_info(path.c_str(), &info);
  const bool rewrite = ends_with_gra(path) && status == 0;
  if (rewrite && !open_pi_source(path, &source, &error)) {
    error_line("%s: %s", path.c_str(), error.c_str());
    return false;
  }
  // The loader would answer "not supported"; say why instead of loading.
  // Only a regular file is read twice: a pipe's bytes are the loader's.
  std::vector<uint8_t> head;
  const bool regular = status == 0 && info.kind == host::FileKind::kRegular;
  if ((rewrite || (regular && read_whole_file(path, &head, &error))) &&
      is_256_colour_pi(rewrite ? source.bytes : head)) {
    error_line("%s: %s", path.c_str(), kNotFor16Colours);
    return false;
  }
  {
    ConsoleCatch caught;
    *result = rewrite ? load_bytes(source.bytes, options.call) : load_file(path, options.call);
    *comment = caught.text();
  }
  // The run still succeeds (the load ran), but a file that the loader could
  // not open or read is not passed over in silence.
  if (*result > 0) error_line("%s: %s", path.c_str(), load_result_text(*result));
  return true;
}

// The result line, from the work area where the loader placed it in the
// buffer it was lent, then the comment.
void print_load_result(int16_t result, const std::string& comment) {
  const LoaderWorkArea* wa = current_work_area;
  const uint8_t flags = wa ? wa->flags : 0;
  print_text(stdout, "result %d width %u height %u x %d y %d transparent ", result,
             wa ? wa->width : 0, wa ? wa->height : 0, wa ? wa->pos_x : 0, wa ? wa->pos_y : 0);
  if (flags & FlagTransparent) print_text(stdout, "%u", unsigned(wa->transparent_colour & 15));
  else print_text(stdout, "none");
  print_text(stdout, " mode %d\n", pc98::machine.lines_200 ? 200 : 400);
  put_text(stdout, comment);
}

// The machine after the load, as a .vram file and as the screen's PNG,
// each written as every file pitool makes.
int write_machine_outputs(const LoadOptions& options) {
  int status = 0;
  if (!options.vram_out.empty()) {
    std::vector<uint8_t> vram(pc98::kVramDumpBytes);
    pc98::dump_vram(vram.data());
    status = worse(status, write_output(options.vram_out, vram));
  }
  if (!options.png_out.empty()) {
    std::vector<uint8_t> png_file;
    if (!encode_screen_png(png::kLevelDefault, &png_file)) {
      error_line("%s: cannot encode the PNG", options.png_out.c_str());
      status = kExitFailed;
    } else {
      status = worse(status, write_output(options.png_out, png_file));
    }
  }
  return status;
}

}  // namespace

int command_load(int argc, char** argv) {
  Arguments args;
  std::string problem;
  if (!split_arguments(argc, argv,
                       {"--x", "--y", "--tone", "--flags", "--buffer-len", "--align-skip",
                        "--then-tone", "--vram-in", "--vram-out", "--png"},
                       {"--counted"}, &args, &problem))
    return usage_error("%s", problem.c_str());
  LoadOptions options;
  if (int usage = read_load_options(args, &options)) return usage;
  const std::string& path = args.operands[0];
  for (const std::string* out : {&options.vram_out, &options.png_out})
    if (!out->empty() && is_its_own_input(path, *out)) return kExitFailed;

  pc98::reset();
  if (!options.vram_in.empty() && !pc98::load_vram(options.vram_in.c_str())) {
    error_line("%s: cannot read a .vram file of %zu bytes", options.vram_in.c_str(),
               pc98::kVramDumpBytes);
    return kExitFailed;
  }
  int16_t result;
  std::string comment;
  if (!run_load(path, options, &result, &comment)) return kExitFailed;
  for (uint16_t tone : options.then_tones) set_palette_tone(tone);
  print_load_result(result, comment);
  return worse(flush_stdout(), write_machine_outputs(options));
}
