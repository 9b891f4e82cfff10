// pitool's command line: info, topng, frompng, togra, load, sample,
// thumbnail, view, and on Windows register and unregister.
// Errors go to standard error as one line each; a command goes on with the
// next file after a bad one and ends with exit code 1; bad usage ends at
// once with exit code 2.
#include <cstdio>
#include <cstring>
#include <string>

#include "command_line.h"
#include "dos/dos.h"
#include "frompng.h"
#include "host/file_types.h"
#include "info.h"
#include "load_command.h"
#include "pi256_files.h"
#include "pitool/pi_files.h"
#include "pitool/pitool.h"
#include "pitool/samples.h"
#include "thumbnail.h"
#include "thumbnail_command.h"
#include "topng.h"
#include "view.h"

#ifndef PITOOL_VERSION
// The build may define the version itself; without it, --version prints "pitool 0".
#define PITOOL_VERSION "0"
#endif

namespace {

// Both "pitool --help" and "pitool COMMAND --help" print this one text. It stands apart from
// kCommands, so a new command needs an entry in both places, and a new sample has to be named here
// as well as in kSamples.
const char kUsage[] =
    "Usage: pitool COMMAND [ARGUMENTS]\n"
    "Looks at, converts and makes Pi pictures of the NEC PC-9801, through the\n"
    "same loader and machine model as mekto.\n"
    "\n"
    "  pitool info FILE... [-j N] [--json]\n"
    "      header fields, palette, and whether mekto would draw the file\n"
    "  pitool topng FILE|DIR|-... [-o DIR|-] [-r] [-j N] [--screen] [--tone N]\n"
    "               [--no-aspect] [--fast|--small|-0..-9]\n"
    "      DIR/NAME.png (DIR is . unless -o gives it): the picture as an\n"
    "      indexed PNG of its 16 colours, or\n"
    "      with --screen the 640 x 400 screen as mekto shows it; a 200-line\n"
    "      picture has its lines doubled unless --no-aspect. A directory gives\n"
    "      its Pi and GRA files (-r: and those below it, folders kept); - is\n"
    "      standard input, -o - standard output. --fast, --small or -0 to -9\n"
    "      choose zlib's level (default 4); -j: N files at once (default one\n"
    "      per processor), the same files and lines whatever N\n"
    "  pitool frompng IN.png OUT.PI [--comment TEXT] [--pos X,Y]\n"
    "                [--transparent N] [--aspect N,M] [--colours 16|256]\n"
    "      a PNG of at most 16 colours as a Pi file (--colours 256: at most\n"
    "      256, as a 256-colour Pi file, which info, topng and thumbnail read)\n"
    "  pitool togra IN.PI OUT.GRA [--lead BYTES]\n"
    "      a GRA file that mekto converts back into the same picture\n"
    "  pitool load FILE [--x N] [--y N] [--tone N] [--flags N] [--buffer-len N]\n"
    "                   [--align-skip N] [--counted] [--then-tone N]...\n"
    "                   [--vram-in F] [--vram-out F] [--png F]\n"
    "      one load with the loader's whole interface; prints the result line\n"
    "      and the comment as the loader wrote it\n"
    "  pitool sample NAME OUT.PI\n"
    "      draws a bundled sample picture: sunset, shapes, document, skyline,\n"
    "      emblem\n"
    "  pitool thumbnail [-s SIZE] IN OUT.png\n"
    "      the picture at most SIZE pixels (default 256) on its longer side,\n"
    "      for file managers\n"
    "  pitool view FILE|DIR... [-r] [-s SECONDS] [-n N] [--tone N] [--screen]\n"
    "              [--sort name|natural|mtime|size] [--reverse] [--no-wrap]\n"
    "      the pictures one at a time in a window or the terminal, each alone\n"
    "      and fitted (Tab or --screen: as mekto /D shows them): Space/Backspace\n"
    "      next/previous, Home/End, q quits, ? lists the keys; -s a slideshow,\n"
    "      -n the first picture shown\n"
    "  pitool register\n"
    "  pitool unregister\n"
    "      Windows only, for the current user: Pi and GRA files open with\n"
    "      pitool view and show thumbnails in Explorer (pitool-thumbnails.dll\n"
    "      beside pitool.exe); unregister takes away what register wrote\n"
    "\n"
    "A FILE named *.GRA is read through mekto's header rewrite, as mekto would\n"
    "convert it; any other FILE as a Pi file.\n"
    "Exit status: 0 success, 1 a file failed, 2 bad usage.\n";

// --- togra ---

int command_togra(int argc, char** argv) {
  Arguments args;
  std::string problem;
  // The problem goes through "%s" rather than being the format itself, so a percent sign in what
  // the user typed is printed and not read as a conversion.
  if (!split_arguments(argc, argv, {"--lead"}, {}, &args, &problem))
    return usage_error("%s", problem.c_str());
  if (args.operands.size() != 2) return usage_error("togra takes IN.PI and OUT.GRA");
  std::string lead = "GRA picture made by pitool\r\n";
  // The last --lead wins: "--lead A --lead B" leaves B, and without the option the default line
  // stays. The option's name is not looked at, as --lead is the sole one that split_arguments is
  // given here; a second option would need a test in this loop.
  for (const auto& option : args.options) lead = option.second;
  // Tested before the input is opened, so this bad usage touches no file. The default text has no
  // such byte, so only a --lead from the user can end here.
  if (lead.find('\x1a') != std::string::npos)
    return usage_error("--lead may not hold the byte 0x1A");
  const std::string& in = args.operands[0];
  const std::string& out = args.operands[1];
  PiSource source;
  // Both paths go in together, before anything is written. On failure togra adds no message of its
  // own and just turns the result into the exit code.
  if (open_input_apart_from_output(in, out, &source) != 0) return kExitFailed;
  // Asked before the conversion, so that a picture with too many colours gets a message that names
  // the reason.
  if (is_256_colour_pi(source.bytes)) {
    error_line("%s: %s; a GRA file holds 16", in.c_str(), kNotFor16Colours);
    return kExitFailed;
  }
  std::string error;
  std::vector<uint8_t> gra;
  // The whole GRA file is built in memory first; a failed conversion returns before write_output,
  // so OUT.GRA is not touched by it.
  if (!pi_to_gra(source.bytes, lead, &gra, &error)) {
    error_line("%s: %s", in.c_str(), error.c_str());
    return kExitFailed;
  }
  // The mode for a new file comes from the source, and the result of the write is the command's
  // exit code.
  return write_output(out, gra, source.new_file_mode);
}

// --- sample ---

int command_sample(int argc, char** argv) {
  Arguments args;
  std::string problem;
  // Both option lists are empty: sample has no options of its own, just the two operands.
  if (!split_arguments(argc, argv, {}, {}, &args, &problem))
    return usage_error("%s", problem.c_str());
  if (args.operands.size() != 2) return usage_error("sample takes NAME and OUT.PI");
  PiPicture picture;
  // make_sample fails only when the name matches no entry of its table, so this is bad usage and
  // not a failed file.
  if (!make_sample(args.operands[0], &picture))
    return usage_error("no sample called '%s'", args.operands[0].c_str());
  return write_pi_output(args.operands[0], picture, args.operands[1]);
}

// --- register, unregister ---

// The picture types on Windows' desktop: the type names are the program's
// own; an extension keeps any other program that the user chose for it.
constexpr file_types::FileType kFileTypes[] = {
    {".pi", "Mekto.PiPicture", "Pi picture (PC-9801)"},
    {".gra", "Mekto.GraPicture", "GRA picture (PC-9801)"},
};

// The braces zero the fields that are not set below. The table is static, so the pointer to it
// stays good after the structure is returned by value.
file_types::Registration file_types_registration() {
  file_types::Registration registration{};
  registration.types = kFileTypes;
  // Worked out from the table, so that a third type added to kFileTypes is counted without a
  // change here.
  registration.type_count = int(sizeof(kFileTypes) / sizeof(kFileTypes[0]));
  // Windows puts the file's path in place of %1. The quotes keep a path with spaces in one
  // argument: C:\My Pictures\A.PI reaches view as a single name.
  registration.open_arguments = "view \"%1\"";
  registration.thumbnail_class_id = kThumbnailProviderClsid;
  registration.thumbnail_name = "Pi and GRA thumbnails (pitool)";
  registration.thumbnail_dll = kThumbnailProviderDll;
  return registration;
}

// The shared body of register and unregister, which differ only in the name shown and the function
// called. The argc counts what follows the command's name, so 0 means that nothing was added to
// it.
int command_file_types(const char* name,
                       bool (*change)(const file_types::Registration&, std::string*), int argc,
                       char** argv) {
  if (argc != 0) return usage_error("%s takes no arguments", name);
  std::string error;
  if (!change(file_types_registration(), &error)) {
    error_line("%s: %s", name, error.c_str());
    return kExitFailed;
  }
  return 0;
}

int command_register(int argc, char** argv) {
  return command_file_types("register", file_types::register_types, argc, argv);
}

int command_unregister(int argc, char** argv) {
  return command_file_types("unregister", file_types::unregister_types, argc, argv);
}

// One command: the name as typed, and the function that gets the arguments after that name and
// returns the exit code.
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};
// Searched from the top by exact comparison, so "INFO" is not "info". The names differ from one
// another, so their order does not matter.
constexpr Command kCommands[] = {
    {"info", command_info},           {"topng", command_topng},
    {"frompng", command_frompng},     {"togra", command_togra},
    {"load", command_load},           {"sample", command_sample},
    {"thumbnail", command_thumbnail}, {"view", command_view},
    {"register", command_register},   {"unregister", command_unregister},
};

}  // namespace

int run_pitool(int argc, char** argv) {
  // Paths come from a Unix command line: a backslash is part of a name.
  dos::use_literal_paths();
  // Has to come first, as argv[1] is read right below.
  if (argc < 2) return usage_error("no command given");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    put_text(stdout, kUsage);
    // The flush gives the exit code, here and after the other texts printed from this function.
    return flush_stdout();
  }
  if (command == "--version") {
    print_text(stdout, "pitool %s\n", PITOOL_VERSION);
    return flush_stdout();
  }
  for (const Command& c : kCommands)
    if (command == c.name) {
      // "--help" among the options asks for the usage; after "--" it is a file.
      for (int i = 2; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--help") == 0) {
          // The search takes in option values too: "togra A B --lead --help" prints the usage
          // instead of using "--help" as the lead.
          put_text(stdout, kUsage);
          return flush_stdout();
        }
      // Skips the program and the command: "pitool info A.PI" has argc 3, and the command gets
      // argc 1 with A.PI as argv[0]. No program name stands in front, unlike in main's argv.
      return c.run(argc - 2, argv + 2);
    }
  return usage_error("unknown command '%s'", command.c_str());
}
