// pitool's command line: info, topng, frompng, togra, load, sample and
// thumbnail.
// Errors go to standard error as one line each; a command goes on with the
// next file after a bad one and ends with exit code 1; bad usage ends at
// once with exit code 2.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>

#include "piload/piload.h"
#include "pitool/pitool.h"
#include "pitool/thumbnail.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/png.h"

#ifndef PITOOL_VERSION
// Stands in when the build defines no version. It has to be a string literal, since --version
// prints it with %s.
#define PITOOL_VERSION "0"
#endif

namespace {

// The sizes of the exit codes matter: worse() keeps the larger one, so a broken pipe (141)
// outranks a failed file (1).
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Standard output is a pipe whose reader has gone: the status of a program
// that SIGPIPE ended (128 + 13), without a message.
constexpr int kExitBrokenPipe = 141;

// Printed on standard output for --help, while usage_error only points to it. Nothing ties this
// text to kCommands or to the option lists in the command functions, so a new command or option
// has to be entered here by hand.
const char kUsage[] =
    "Usage: pitool COMMAND [ARGUMENTS]\n"
    "Looks at, converts and makes Pi pictures of the NEC PC-9801, through the\n"
    "same loader and machine model as mekto.\n"
    "\n"
    "  pitool info FILE... [--json]\n"
    "      header fields, palette, and whether mekto would draw the file\n"
    "  pitool topng FILE... [-o DIR] [--screen] [--tone N] [--no-aspect]\n"
    "      DIR/NAME.png (DIR is . unless -o gives it): the picture as an\n"
    "      indexed PNG of its 16 colours, or\n"
    "      with --screen the 640 x 400 screen as mekto shows it; a 200-line\n"
    "      picture has its lines doubled unless --no-aspect\n"
    "  pitool frompng IN.png OUT.PI [--comment TEXT] [--pos X,Y]\n"
    "                [--transparent N] [--aspect N,M]\n"
    "      a PNG of at most 16 colours as a Pi file\n"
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
    "\n"
    "A FILE named *.GRA is read through mekto's header rewrite, as mekto would\n"
    "convert it; any other FILE as a Pi file.\n"
    "Exit status: 0 success, 1 a file failed, 2 bad usage.\n";

void error_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void error_line(const char* format, ...) {
  std::fputs("pitool: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

// Flushes standard output: 0 while it takes what is written; else
// kExitBrokenPipe (reader gone, no message) or kExitFailed with one message,
// given once however often this is called.
int flush_stdout() {
  // Remembers the first failure for the rest of the run. command_info flushes after each file, and
  // without this a full disk would bring one message per call.
  static int failed = 0;
  if (failed) return failed;
  // fflush sets errno only when it fails, so an old value must go first or it would be taken for
  // the cause.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  // Saved at once, because later library calls may change errno.
  const int error = errno;
  if (flushed && !std::ferror(stdout)) return 0;
  // Tested before any message is printed: a reader such as head that stops early is no error worth
  // reporting.
  if (error == EPIPE) return failed = kExitBrokenPipe;
  error_line("standard output: cannot write: %s", error ? std::strerror(error) : "write failed");
  return failed = kExitFailed;
}

// The worse of two exit statuses.
int worse(int a, int b) { return a > b ? a : b; }

// True, with an error line, when `out` names the same file as `in`: a
// command never writes over its own input.
bool is_its_own_input(const std::string& in, const std::string& out) {
  // With an error_code the comparison does not throw when the output does not exist yet; it gives
  // false, and the command goes on. Because the files themselves are compared, a link or another
  // spelling of the same path is recognised as well.
  std::error_code error;
  if (!std::filesystem::equivalent(in, out, error)) return false;
  error_line("%s: is the input itself; it is not replaced", out.c_str());
  return true;
}

// Writes `bytes` to `path`: 0, or one error line and kExitFailed.
int write_output(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string error;
  if (write_whole_file(path, bytes, &error)) return 0;
  error_line("%s: cannot write: %s", path.c_str(), error.c_str());
  return kExitFailed;
}

// Encodes `picture` (named `name` in messages) into the Pi file `path`.
int write_pi_output(const std::string& name, const PiPicture& picture, const std::string& path) {
  std::vector<uint8_t> file;
  // The whole file is built in memory first, so a picture that cannot be encoded leaves an
  // existing file at `path` untouched.
  int16_t result = encode_pi(picture, &file);
  if (result != PiEncodeOk) {
    error_line("%s: %s", name.c_str(), pi_encode_result_text(result));
    return kExitFailed;
  }
  return write_output(path, file);
}

int usage_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Returns the exit status so that a command can print and leave in one statement, "return
// usage_error(...)".
int usage_error(const char* format, ...) {
  std::fputs("pitool: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputs("\nTry 'pitool --help'.\n", stderr);
  return kExitUsage;
}

bool parse_number(const char* text, long low, long high, long* value) {
  if (!text || !*text) return false;
  // Decimal, or hex after "0x"; leading zeros are decimal, not octal:
  // "010" is ten and "08" is eight.
  const char* digits = text[0] == '-' || text[0] == '+' ? text + 1 : text;
  // Looked up behind the sign, so "-0x10" is read in base 16 and gives -16. strtol itself skips
  // the sign and the 0x.
  const bool hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  errno = 0;
  char* end;
  long v = std::strtol(text, &end, hex ? 16 : 10);
  // errno catches values beyond the range of long, *end catches trailing characters ("5px"), and
  // low..high is inclusive at both ends. A sign without digits fails too, as strtol then leaves
  // end at the start of the text.
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

// Splits at the first comma and leaves the checking to parse_number: "1,2,3" fails because its
// second part is "2,3". When only the second number is bad, *a has already been set, so the
// outputs count only if the result is true.
bool parse_pair(const char* text, long low, long high, long* a, long* b) {
  if (!text) return false;
  const char* comma = std::strchr(text, ',');
  if (!comma) return false;
  std::string first(text, size_t(comma - text));
  return parse_number(first.c_str(), low, high, a) && parse_number(comma + 1, low, high, b);
}

// Arguments after the command: options with their values, and operands.
struct Arguments {
  // Operands and options are kept apart, so their order relative to each other is lost; "topng
  // A.PI -o out" and "topng -o out A.PI" give the same result.
  std::vector<std::string> operands;
  std::vector<std::pair<std::string, std::string>> options;  // in order given
};

// `with_value`: the options that take a value; `flags`: those that do not.
bool split_arguments(int argc, char** argv, std::initializer_list<const char*> with_value,
                     std::initializer_list<const char*> flags, Arguments* out,
                     std::string* problem) {
  // Options are recognised among and after the operands until a "--" is met. On a failure *problem
  // holds the text for the user, and `out` keeps what was collected up to that point.
  bool operands_only = false;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (operands_only || arg.size() < 2 || arg[0] != '-') {
      out->operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      operands_only = true;
      continue;
    }
    std::string value;
    bool has_inline = false;
    size_t equals = arg.find('=');
    // Only names with two dashes take an inline value. "-o=dir" is looked up as a whole, matches
    // nothing and is reported as unknown.
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
      has_inline = true;
    }
    bool known = false;
    for (const char* name : with_value)
      if (arg == name) {
        known = true;
        if (!has_inline) {
          if (i + 1 >= argc) {
            *problem = "option " + arg + " needs a value";
            return false;
          }
          // Moving i on keeps the loop from reading the value again as an argument of its own.
          value = argv[++i];
        }
        out->options.emplace_back(arg, value);
      }
    for (const char* name : flags)
      if (arg == name) {
        known = true;
        if (has_inline) {
          *problem = "option " + arg + " takes no value";
          return false;
        }
        // A flag is stored with an empty value, so commands can walk flags and valued options in
        // one list, in the order given.
        out->options.emplace_back(arg, "");
      }
    if (!known) {
      *problem = "unknown option " + arg;
      return false;
    }
  }
  return true;
}

// "pics/a.b.PI" gives "a.b": the directory goes first, then the part from the last dot. A name
// whose only dot comes first, such as ".PI", is kept whole, since cutting it would leave nothing.
std::string base_name_without_extension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// Bytes with quotes, backslashes and control characters escaped; the other
// control characters as `hex_format` ("\\x%02X" for text, "\\u%04X" for JSON).
std::string escaped(const std::string& bytes, const char* hex_format) {
  // Bytes from 0x80 up pass through unchanged, so UTF-8 text stays readable. The backslash is
  // escaped as well, which keeps a real backslash followed by n distinct from an escaped line
  // feed.
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, hex_format, c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out;
}

// Bytes shown in a line of text: printable as they are, the rest escaped.
std::string text_escaped(const std::string& bytes) { return escaped(bytes, "\\x%02X"); }

// `bytes` with every byte that is not part of a well-formed UTF-8 character
// (overlong forms, surrogates and values past U+10FFFF included) as U+FFFD.
std::string valid_utf8(const std::string& bytes) {
  std::string out;
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    // The first byte gives the length of the character. 0x80 to 0xC1 and 0xF5 upwards cannot start
    // one and give 0, which fails the test below.
    size_t length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // A character cut off by the end of the text is refused here, before its missing bytes would
    // be read.
    bool good = length != 0 && i + length <= n;
    for (size_t k = 1; good && k < length; ++k) {
      const unsigned char t = static_cast<unsigned char>(bytes[i + k]);
      // Following bytes lie in 0x80 to 0xBF; for four first bytes the second one has a narrower
      // range. For example, E0 80 80 fails at its second byte, as 0x80 is below 0xA0.
      unsigned low = 0x80, high = 0xBF;
      if (k == 1 && c == 0xE0) low = 0xA0;   // overlong
      if (k == 1 && c == 0xED) high = 0x9F;  // surrogates
      if (k == 1 && c == 0xF0) low = 0x90;   // overlong
      if (k == 1 && c == 0xF4) high = 0x8F;  // past U+10FFFF
      good = t >= low && t <= high;
    }
    if (good) {
      out.append(bytes, i, length);
      i += length;
    } else {
      // These three bytes are U+FFFD itself in UTF-8.
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped after a failure, so a good character behind a broken start
      // survives: C3 41 becomes U+FFFD and then "A".
      ++i;
    }
  }
  return out;
}

// A JSON string: always valid UTF-8, bytes that are not shown as U+FFFD.
std::string json_string(const std::string& text) {
  return "\"" + escaped(valid_utf8(text), "\\u%04X") + "\"";
}

// The load that the viewer makes, on a fresh model: whether mekto draws the file.
int16_t load_as_viewer(const std::vector<uint8_t>& pi_file) {
  // Starting from a reset keeps the screen and palette of the previous file out of this result,
  // which matters when info or topng is given several files.
  pc98::reset();
  // Has to live until load_bytes returns: it catches the comment that the loader prints, which
  // would otherwise land in the middle of the JSON or text output.
  ConsoleCatch comment;
  return load_bytes(pi_file, LoadCall());
}

// --- info ---

struct FileInfo {
  // What info prints for one file. The header is meaningful only after read_pi_header has returned
  // PiHeaderOk; command_info prints a FileInfo only when that and the steps around it raised no
  // error.
  std::string path;
  bool from_gra = false;
  PiHeaderInfo header;
  int16_t load_result = 0;
};

std::string machine_code_text(const uint8_t* code) {
  std::string text;
  // Bytes outside 0x20 to 0x7E become dots, so 41 42 00 1B reads "AB..". The exact bytes are
  // printed next to this text in both output forms.
  for (int i = 0; i < 4; ++i) text += code[i] >= 0x20 && code[i] < 0x7F ? char(code[i]) : '.';
  return text;
}

// The pair 2, 1 alone means 200 lines, in that order; 1, 2 is a 400-line picture. The same test
// decides about doubled lines in command_topng and command_thumbnail.
const char* aspect_meaning(const uint8_t* aspect) {
  return aspect[0] == 2 && aspect[1] == 1 ? "200-line screen, lines shown twice" : "400-line screen";
}

// The palette that the loader uses for the file: its own, or the default
// one when the mode says that the file has none.
const uint8_t (*palette_in_use(const PiHeaderInfo& header))[3] {
  // The result points into `header` or at the static default palette, so it must not be used once
  // the header is gone.
  return header.has_palette ? header.palette : DefaultPalette;
}

void print_info_text(const FileInfo& info) {
  const PiHeaderInfo& h = info.header;
  // A line break in a file name is legal on Unix; escaped, it cannot split this heading into two
  // lines.
  std::printf("%s\n", text_escaped(info.path).c_str());
  std::printf("  format:         %s\n",
              info.from_gra ? "GRA, read through the converter's header rewrite" : "Pi");
  std::printf("  signature:      Pi\n");
  // The conversion from Shift-JIS has to come before the escaping. The second byte of a two-byte
  // character can be 0x5C, the code of the backslash, and escaping first would tear such a
  // character apart.
  std::printf("  comment:        \"%s\"\n", text_escaped(sjis_to_utf8(h.comment)).c_str());
  std::printf("  dummy comment:  \"%s\"\n", text_escaped(sjis_to_utf8(h.dummy_comment)).c_str());
  std::printf("  mode:           0x%02X (%s)\n", h.mode,
              h.has_palette ? "palette in the file" : "no palette: the default one");
  std::printf("  aspect:         %d, %d (%s)\n", h.aspect[0], h.aspect[1], aspect_meaning(h.aspect));
  std::printf("  planes:         %d\n", h.planes);
  std::printf("  machine code:   \"%s\" (%02X %02X %02X %02X)\n", machine_code_text(h.machine_code).c_str(),
              h.machine_code[0], h.machine_code[1], h.machine_code[2], h.machine_code[3]);
  std::printf("  machine data:   %u bytes\n", unsigned(h.machine_data_length));
  // Positions are stored high byte first: the data 00 15 00 1E prints as x 21, y 30. A record of
  // any other type is printed as a transparent colour, taken from the low four bits of its fourth
  // byte.
  for (const PiMachineRecord& r : h.records) {
    if (r.type == kPiRecordPosition)
      std::printf("    position:     x %u, y %u\n", unsigned(r.data[0] << 8 | r.data[1]),
                  unsigned(r.data[2] << 8 | r.data[3]));
    else
      std::printf("    transparent:  colour %u\n", unsigned(r.data[3] & 15));
  }
  std::printf("  size:           %u x %u\n", unsigned(h.width), unsigned(h.height));
  const uint8_t (*palette)[3] = palette_in_use(h);
  std::printf("  palette:       %s", h.has_palette ? "" : " the default one (none in the file):\n                ");
  // Two rows of eight entries. Each component prints as one hex digit, so the intensities 15, 7, 0
  // show as F70.
  for (int i = 0; i < 16; ++i) {
    if (i == 8) std::printf("\n                ");
    std::printf(" %2d:%X%X%X", i, palette[i][0], palette[i][1], palette[i][2]);
  }
  std::printf("\n  loader:         %d %s\n", info.load_result, load_result_text(info.load_result));
}

// Writes one object of the array that command_info opens and closes. The separator goes in front
// of every entry but the first, and no line break follows the object, so the last entry ends
// without a stray comma.
void print_info_json(const FileInfo& info, bool first) {
  const PiHeaderInfo& h = info.header;
  std::printf("%s{\"file\": %s, \"format\": \"%s\", \"signature\": \"Pi\",\n", first ? "" : ",\n",
              json_string(info.path).c_str(), info.from_gra ? "gra" : "pi");
  std::printf("  \"comment\": %s, \"dummy_comment\": %s,\n", json_string(sjis_to_utf8(h.comment)).c_str(),
              json_string(sjis_to_utf8(h.dummy_comment)).c_str());
  std::printf("  \"mode\": %d, \"has_palette\": %s, \"aspect\": [%d, %d], \"planes\": %d,\n", h.mode,
              h.has_palette ? "true" : "false", h.aspect[0], h.aspect[1], h.planes);
  std::printf("  \"machine_code\": %s, \"machine_code_bytes\": [%d, %d, %d, %d],\n",
              json_string(machine_code_text(h.machine_code)).c_str(), h.machine_code[0],
              h.machine_code[1], h.machine_code[2], h.machine_code[3]);
  std::printf("  \"machine_data_length\": %u, \"records\": [", unsigned(h.machine_data_length));
  // Counted by index because the comma between records depends on the position in the list.
  for (size_t i = 0; i < h.records.size(); ++i) {
    const PiMachineRecord& r = h.records[i];
    if (r.type == kPiRecordPosition)
      std::printf("%s{\"type\": \"position\", \"x\": %u, \"y\": %u}", i ? ", " : "",
                  unsigned(r.data[0] << 8 | r.data[1]), unsigned(r.data[2] << 8 | r.data[3]));
    else
      std::printf("%s{\"type\": \"transparent\", \"colour\": %u}", i ? ", " : "", unsigned(r.data[3] & 15));
  }
  std::printf("],\n  \"width\": %u, \"height\": %u,\n  \"palette\": [", unsigned(h.width), unsigned(h.height));
  const uint8_t (*palette)[3] = palette_in_use(h);
  for (int i = 0; i < 16; ++i)
    std::printf("%s[%d, %d, %d]", i ? ", " : "", palette[i][0], palette[i][1], palette[i][2]);
  std::printf("],\n  \"load_result\": %d, \"load_message\": %s}", info.load_result,
              json_string(load_result_text(info.load_result)).c_str());
}

// Takes each file through three steps, opening, header, trial load, and stops at the first that
// fails. A bad file is reported and the loop goes on; only a failing standard output ends it
// early.
int command_info(int argc, char** argv) {
  Arguments args;
  std::string problem;
  if (!split_arguments(argc, argv, {}, {"--json"}, &args, &problem)) return usage_error("%s", problem.c_str());
  if (args.operands.empty()) return usage_error("info: no file given");
  // --json is the only option that the split lets through, so the presence of any option means
  // JSON.
  const bool json = !args.options.empty();
  int status = 0;
  bool first = true;
  if (json) std::printf("[");
  for (const std::string& path : args.operands) {
    FileInfo info;
    info.path = path;
    PiSource source;
    std::string error;
    int16_t header = PiHeaderOk;
    // The empty branch is deliberate: open_pi_source has already put its reason into `error`, and
    // the later steps, which need the bytes, are skipped.
    if (!open_pi_source(path, &source, &error)) {
    } else if ((header = read_pi_header(source.bytes.data(), source.bytes.size(), &info.header)) !=
               PiHeaderOk) {
      error = header == PiHeaderNotPi ? "not a Pi file" : "the file ends inside its Pi header";
    } else if ((info.load_result = load_as_viewer(source.bytes)) == kLoadNoTemporaryFile) {
      // A refusal by the loader is information and is printed with the header, leaving the exit
      // status at 0. Only kLoadNoTemporaryFile turns into an error of the run.
      error = load_picture_result_text(info.load_result);
    }
    info.from_gra = source.from_gra;
    if (!error.empty()) {
      // On standard error; in JSON also as an entry, so that entries and
      // files stay in the same order.
      error_line("%s: %s", path.c_str(), error.c_str());
      status = kExitFailed;
      if (json) {
        std::printf("%s{\"file\": %s, \"error\": %s}", first ? "" : ",\n", json_string(path).c_str(),
                    json_string(error).c_str());
        first = false;
        // Flushed per file, so that a long list stops as soon as the reader of the pipe has gone.
        // This early return leaves the JSON array unclosed, since nothing more can be written.
        if (int failed = flush_stdout()) return worse(status, failed);
      }
      continue;
    }
    if (json) {
      print_info_json(info, first);
    } else {
      if (!first) std::printf("\n");
      print_info_text(info);
    }
    first = false;
    // The same early stop as for a bad file, with an earlier failure kept in `status`.
    if (int failed = flush_stdout()) return worse(status, failed);
  }
  if (json) std::printf("%s]\n", first ? "" : "\n");
  return worse(status, flush_stdout());
}

// --- topng ---

int command_topng(int argc, char** argv) {
  // Options are checked and the directory is made before the first picture is read, so bad usage
  // writes nothing. After that each input stands alone: a failure sets `status` and moves on to
  // the next.
  Arguments args;
  std::string problem;
  if (!split_arguments(argc, argv, {"-o", "--tone"}, {"--screen", "--no-aspect"}, &args, &problem))
    return usage_error("%s", problem.c_str());
  std::string directory = ".";
  long tone = 100;
  bool screen = false, no_aspect = false;
  // When an option is repeated, the last one given wins.
  for (const auto& [name, value] : args.options) {
    if (name == "-o") directory = value;
    if (name == "--tone" && !parse_number(value.c_str(), 0, 255, &tone))
      return usage_error("--tone takes a number from 0 to 255, not '%s'", value.c_str());
    if (name == "--screen") screen = true;
    if (name == "--no-aspect") no_aspect = true;
  }
  if (args.operands.empty()) return usage_error("topng: no file given");
  if (screen && no_aspect)
    return usage_error("--no-aspect does not apply to --screen, which shows what the screen shows");
  // An empty name would turn the path built below into "/NAME.png", in the root directory.
  if (directory.empty()) return usage_error("-o takes a directory, not an empty name");
  {
    // A missing directory is made, parents included, as mekto's png:DIR is.
    std::error_code made;
    std::filesystem::create_directories(directory, made);
    // create_directories also returns false for a directory that already exists, so its result
    // says little; the error code and a look at the path decide.
    if (made || !std::filesystem::is_directory(directory)) {
      error_line("%s: cannot make the directory: %s", directory.c_str(),
                 made ? made.message().c_str() : "a file of that name is in the way");
      return kExitFailed;
    }
  }
  int status = 0;
  // The PNGs written so far, by name, and the input that each came from: a
  // later input with the same PNG name would silently replace one.
  std::map<std::string, std::string> written_from;
  for (const std::string& path : args.operands) {
    const std::string out = directory + "/" + base_name_without_extension(path) + ".png";
    // The normalised path serves as the key: x/A.PI and y/A.GRA both lead to ./A.png, which is
    // stored as "A.png".
    const std::string out_key = std::filesystem::path(out).lexically_normal().string();
    auto earlier = written_from.find(out_key);
    if (earlier != written_from.end()) {
      error_line("%s: %s: would overwrite the PNG just written from %s", path.c_str(), out.c_str(),
                 earlier->second.c_str());
      status = kExitFailed;
      continue;
    }
    std::error_code same_error;
    // Possible when a Pi file is itself named *.png and the output goes to its own directory.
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
    bool written;
    if (screen) {
      int16_t result = load_as_viewer(source.bytes);
      if (result != LoadOk) {
        error_line("%s: %s", path.c_str(), load_picture_result_text(result));
        status = kExitFailed;
        continue;
      }
      // Has to stand between the load and the rendering: the tone is applied to the palette that
      // the load left in the work area, and render_rgb shows the palette as last sent to the
      // machine.
      set_palette_tone(uint16_t(tone));
      // Three bytes per screen pixel, whatever the size of the picture.
      std::vector<uint8_t> rgb(size_t(pc98::kScreenWidth) * pc98::kScreenHeight * 3);
      pc98::render_rgb(rgb.data());
      written = png::write_rgb(out.c_str(), rgb.data(), pc98::kScreenWidth, pc98::kScreenHeight);
    } else {
      LoadedPicture loaded;
      int16_t result = load_picture(source.bytes, &loaded);
      if (result != LoadOk) {
        error_line("%s: %s", path.c_str(), load_picture_result_text(result));
        status = kExitFailed;
        continue;
      }
      const PiPicture& picture = loaded.picture;
      uint8_t palette[16][3], scaled[16][3];
      // Here the tone is worked out from the palette alone, without sending anything to the
      // machine; the pixels keep their indices.
      palette_at_tone(picture.palette, unsigned(tone), palette);
      // Spreads the 16 levels over a full byte: 7 becomes 119 and 15 becomes 255.
      for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) scaled[i][c] = uint8_t(palette[i][c] * 17);
      const bool doubled = !no_aspect && loaded.header.aspect[0] == 2 && loaded.header.aspect[1] == 1;
      // Declared outside the branch below because `indices` may point to it until the PNG is
      // written.
      std::vector<uint8_t> rows;
      const std::vector<uint8_t>* indices = &picture.pixels;
      int height = picture.height;
      if (doubled) {
        const size_t w = picture.width;
        rows.resize(picture.pixels.size() * 2);
        for (size_t y = 0; y < picture.height; ++y) {
          std::memcpy(&rows[2 * y * w], &picture.pixels[y * w], w);
          std::memcpy(&rows[(2 * y + 1) * w], &picture.pixels[y * w], w);
        }
        indices = &rows;
        height *= 2;
      }
      written = png::write_indexed(out.c_str(), indices->data(), picture.width, height, scaled, 16);
    }
    if (!written) {
      error_line("%s: cannot write %s", path.c_str(), out.c_str());
      status = kExitFailed;
    } else {
      // Entered only after a successful write: when one input fails, a later one with the same PNG
      // name may still produce it.
      written_from[out_key] = path;
    }
  }
  return status;
}

// --- frompng ---

uint8_t to_four_bits(uint8_t component) { return uint8_t((component + 8) / 17); }

// Fills size, pixels and palette of `picture` in one of two ways: from the PNG's own indices, or
// by numbering its colours as they appear. On false, *error holds the reason and the picture may
// be partly filled.
bool picture_from_png(const png::Image& image, PiPicture* picture, std::string* error) {
  if (image.width < kPiMinEncodeWidth || image.width > kPiMaxEncodeWidth) {
    *error = "width " + std::to_string(image.width) + " is outside 8 to 1280 pixels";
    return false;
  }
  if (image.height < 1 || image.height > 65535) {
    *error = "height " + std::to_string(image.height) + " is outside 1 to 65535 lines";
    return false;
  }
  picture->width = uint16_t(image.width);
  picture->height = uint16_t(image.height);
  const size_t count = size_t(image.width) * image.height;
  bool small_indices = image.indexed && image.indices.size() == count;
  // One index of 16 or more sends the whole picture down the colour-counting way, which may still
  // succeed if few enough different colours are in use.
  for (size_t i = 0; small_indices && i < count; ++i) small_indices = image.indices[i] < 16;
  if (small_indices) {
    // The file's own palette order is kept.
    picture->pixels = image.indices;
    // A short palette leaves the remaining entries as they were; entries past 16 can be dropped
    // because no pixel refers to them.
    size_t entries = std::min<size_t>(16, image.palette.size() / 3);
    // to_four_bits rounds to the nearest of the 16 levels, which lie 17 apart: 8 gives 0, 9 gives
    // 1, and 255 gives (255 + 8) / 17 = 15.
    for (size_t i = 0; i < entries; ++i)
      for (int c = 0; c < 3; ++c) picture->palette[i][c] = to_four_bits(image.palette[3 * i + c]);
    return true;
  }
  // Keys are full 24-bit colours and values are the indices, given in order of first appearance.
  // Colours are counted before rounding: components 254 and 255 both become 15, yet they take up
  // two entries.
  std::unordered_map<uint32_t, uint8_t> colours;
  picture->pixels.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = &image.rgb[3 * i];
    uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    auto found = colours.find(key);
    if (found == colours.end()) {
      // The index has 8 bits and wraps at the 257th colour, so the pixels are meaningful only when
      // the count below is at most 16.
      uint8_t index = uint8_t(colours.size());
      found = colours.emplace(key, index).first;
      if (index < 16)
        for (int c = 0; c < 3; ++c) picture->palette[index][c] = to_four_bits(p[c]);
    }
    picture->pixels[i] = found->second;
  }
  // Tested after the loop, not inside it, so that the message can name the full number of colours.
  if (colours.size() > 16) {
    *error = "the picture has " + std::to_string(colours.size()) +
             " colours; a Pi picture holds at most 16";
    return false;
  }
  return true;
}

// A record in place of the one of its type given before: the last wins.
void set_record(std::vector<PiMachineRecord>* records, const PiMachineRecord& record) {
  // Keeps at most one record per type when records are added only through here. A replacement
  // takes the old place in the list.
  for (PiMachineRecord& r : *records)
    if (r.type == record.type) {
      r = record;
      return;
    }
  records->push_back(record);
}

// Turns the options into header fields and records first and reads the PNG only when all of them
// are valid. The order for the files is the same as elsewhere: check that the output is not the
// input, read, convert, write.
int command_frompng(int argc, char** argv) {
  Arguments args;
  std::string problem;
  if (!split_arguments(argc, argv, {"--comment", "--pos", "--transparent", "--aspect"}, {}, &args, &problem))
    return usage_error("%s", problem.c_str());
  if (args.operands.size() != 2) return usage_error("frompng takes IN.png and OUT.PI");
  PiPicture picture;
  for (const auto& [name, value] : args.options) {
    long a, b;
    if (name == "--comment") {
      if (!utf8_to_sjis(value, &picture.comment))
        return usage_error("--comment: the text has no Shift-JIS form");
      // 0x1A ends the comment in a Pi file, so one inside the text would cut it short and let the
      // rest be read as header. The converted bytes are searched, since these are what goes into
      // the file.
      if (picture.comment.find('\x1a') != std::string::npos)
        return usage_error("--comment may not hold the character 0x1A");
    } else if (name == "--pos") {
      if (!parse_pair(value.c_str(), 0, 65535, &a, &b))
        return usage_error("--pos takes X,Y from 0 to 65535, not '%s'", value.c_str());
      // The loader refuses a picture whose first byte, y * 80 + x / 8 in
      // 16 bits, lies at 32768 or beyond.
      const unsigned offset = uint16_t(uint16_t(a) / 8 + 80 * uint16_t(b));
      // Position 0,409 gives 32720 and passes; 639,409 gives 32720 + 79 = 32799 and is refused.
      // The sum wraps as the loader's does: 0,820 gives 65600 - 65536 = 64 and passes.
      if (offset >= 32768)
        return usage_error("--pos %ld,%ld: the first byte would lie at VRAM offset %u (y * 80 + x / 8, "
                           "in 16 bits); the loader takes at most 32767",
                           a, b, offset);
      set_record(&picture.records, pi_position_record(uint16_t(a), uint16_t(b)));
    } else if (name == "--transparent") {
      if (!parse_number(value.c_str(), 0, 15, &a))
        return usage_error("--transparent takes a colour from 0 to 15, not '%s'", value.c_str());
      set_record(&picture.records, pi_transparent_record(uint8_t(a)));
    } else if (name == "--aspect") {
      if (!parse_pair(value.c_str(), 0, 255, &a, &b))
        return usage_error("--aspect takes N,M from 0 to 255, not '%s'", value.c_str());
      picture.aspect[0] = uint8_t(a);
      picture.aspect[1] = uint8_t(b);
    }
  }
  const std::string& in = args.operands[0];
  const std::string& out = args.operands[1];
  // Comes before anything is read or written, as a command must not destroy the picture it is
  // about to convert.
  if (is_its_own_input(in, out)) return kExitFailed;
  png::Image image;
  std::string error;
  if (!png::read(in.c_str(), &image, &error)) {
    error_line("%s: %s", in.c_str(), error.c_str());
    return kExitFailed;
  }
  if (!picture_from_png(image, &picture, &error)) {
    error_line("%s: %s", in.c_str(), error.c_str());
    return kExitFailed;
  }
  return write_pi_output(in, picture, out);
}

// --- togra ---

int command_togra(int argc, char** argv) {
  Arguments args;
  std::string problem;
  if (!split_arguments(argc, argv, {"--lead"}, {}, &args, &problem)) return usage_error("%s", problem.c_str());
  if (args.operands.size() != 2) return usage_error("togra takes IN.PI and OUT.GRA");
  std::string lead = "GRA picture made by pitool\r\n";
  // --lead is the only option of this command, so the name need not be looked at; the last one
  // wins.
  for (const auto& option : args.options) lead = option.second;
  // The byte 0x1A is refused in the lead for the same kind of reason as in a comment: it marks the
  // end of text.
  if (lead.find('\x1a') != std::string::npos) return usage_error("--lead may not hold the byte 0x1A");
  const std::string& in = args.operands[0];
  const std::string& out = args.operands[1];
  if (is_its_own_input(in, out)) return kExitFailed;
  PiSource source;
  std::string error;
  if (!open_pi_source(in, &source, &error)) {
    error_line("%s: %s", in.c_str(), error.c_str());
    return kExitFailed;
  }
  std::vector<uint8_t> gra;
  // Works from the Pi bytes to a buffer, so OUT.GRA is not touched if the rewrite fails.
  if (!pi_to_gra(source.bytes, lead, &gra, &error)) {
    error_line("%s: %s", in.c_str(), error.c_str());
    return kExitFailed;
  }
  return write_output(out, gra);
}

// --- load ---

int command_load(int argc, char** argv) {
  // Runs in fixed stages: options, machine reset and --vram-in, the load, the later tones, the
  // result line, and then the output files. A refusal by the loader is a result to be printed, not
  // a failure of the command.
  Arguments args;
  std::string problem;
  if (!split_arguments(argc, argv,
                       {"--x", "--y", "--tone", "--flags", "--buffer-len", "--align-skip",
                        "--then-tone", "--vram-in", "--vram-out", "--png"},
                       {"--counted"}, &args, &problem))
    return usage_error("%s", problem.c_str());
  if (args.operands.size() != 1) return usage_error("load takes one FILE");
  LoadCall call;
  // Collected in the order given, because --then-tone may be repeated and the tones can only be
  // applied after the load.
  std::vector<uint16_t> then_tones;
  std::string vram_in, vram_out, png_out;
  for (const auto& [name, value] : args.options) {
    long v = 0;
    // Parses the value of the current option into v and prints the usage error itself; the callers
    // only have to return kExitUsage.
    auto number = [&](long low, long high) {
      if (parse_number(value.c_str(), low, high, &v)) return true;
      usage_error("%s takes a number from %ld to %ld, not '%s'", name.c_str(), low, high, value.c_str());
      return false;
    };
    if (name == "--x" || name == "--y") {
      if (!number(-32768, 32767)) return kExitUsage;
      (name == "--x" ? call.x : call.y) = int16_t(v);
    } else if (name == "--tone" || name == "--then-tone") {
      // All 16 bits are accepted and handed on, so that the loader's own use of the low 8 bits can
      // be tried: 300 acts as 44.
      if (!number(0, 65535)) return kExitUsage;
      if (name == "--tone")
        call.tone = uint16_t(v);
      else
        then_tones.push_back(uint16_t(v));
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
      vram_in = value;
    } else if (name == "--vram-out") {
      vram_out = value;
    } else if (name == "--png") {
      png_out = value;
    }
  }
  const std::string& path = args.operands[0];
  // A counted name carries its length in a single byte, so 255 characters is the limit.
  if (call.counted && path.size() > 255)
    return usage_error("--counted: the name is longer than 255 characters");

  // The reset must come before the VRAM dump is read in, or it would undo it.
  pc98::reset();
  if (!vram_in.empty() && !pc98::load_vram(vram_in.c_str())) {
    error_line("%s: cannot read a .vram file of %zu bytes", vram_in.c_str(), pc98::kVramDumpBytes);
    return kExitFailed;
  }
  int16_t result;
  std::string comment;
  // A *.GRA file goes through the header rewrite, as for info and topng;
  // one that cannot be read is left to the loader, which says why.
  PiSource source;
  std::string error;
  const bool rewrite = ends_with_gra(path) && std::filesystem::exists(path);
  if (rewrite && !open_pi_source(path, &source, &error)) {
    error_line("%s: %s", path.c_str(), error.c_str());
    return kExitFailed;
  }
  {
    // The inner block ends the catching before the result line is printed. The text has to be
    // copied out before `caught` goes away.
    ConsoleCatch caught;
    result = rewrite ? load_bytes(source.bytes, call) : load_file(path, call);
    comment = caught.text();
  }
  // No result line is printed in this case, as the value is none of the loader's own results.
  if (result == kLoadNoTemporaryFile) {
    error_line("%s: %s", path.c_str(), load_picture_result_text(result));
    return kExitFailed;
  }
  // The run still succeeds (the load ran), but a file that the loader could
  // not open or read is not passed over in silence.
  if (result > 0) error_line("%s: %s", path.c_str(), load_result_text(result));
  // Each tone sends the palette again, so only the last one shows in the --png picture. The result
  // line does not mention the tone.
  for (uint16_t tone : then_tones) set_palette_tone(tone);

  // The work area where the loader placed it in the buffer it was lent.
  const LoaderWorkArea* wa = current_work_area;
  // The pointer stays null when the buffer was too small for the load to start; the fields are
  // then printed as 0 and the transparent colour as none.
  const uint8_t flags = wa ? wa->flags : 0;
  std::printf("result %d width %u height %u x %d y %d transparent ", result, wa ? wa->width : 0,
              wa ? wa->height : 0, wa ? wa->pos_x : 0, wa ? wa->pos_y : 0);
  if (flags & FlagTransparent)
    std::printf("%u", unsigned(wa->transparent_colour & 15));
  else
    std::printf("none");
  std::printf(" mode %d\n", pc98::machine.lines_200 ? 200 : 400);
  // Written by length, not as a C string, so a zero byte in the comment does not end it.
  std::fwrite(comment.data(), 1, comment.size(), stdout);
  // A failure here does not skip the files below: --vram-out and --png are still written, and the
  // worst status is returned.
  int status = flush_stdout();
  if (!vram_out.empty() && !pc98::save_vram(vram_out.c_str())) {
    error_line("%s: cannot write", vram_out.c_str());
    status = worse(status, kExitFailed);
  }
  if (!png_out.empty()) {
    std::vector<uint8_t> rgb(size_t(pc98::kScreenWidth) * pc98::kScreenHeight * 3);
    pc98::render_rgb(rgb.data());
    if (!png::write_rgb(png_out.c_str(), rgb.data(), pc98::kScreenWidth, pc98::kScreenHeight)) {
      error_line("%s: cannot write", png_out.c_str());
      status = worse(status, kExitFailed);
    }
  }
  return status;
}

// --- sample ---

int command_sample(int argc, char** argv) {
  Arguments args;
  std::string problem;
  if (!split_arguments(argc, argv, {}, {}, &args, &problem)) return usage_error("%s", problem.c_str());
  if (args.operands.size() != 2) return usage_error("sample takes NAME and OUT.PI");
  PiPicture picture;
  // An unknown name is a mistake in the command line, so it ends with status 2 and not with 1.
  if (!make_sample(args.operands[0], &picture))
    return usage_error("no sample called '%s'", args.operands[0].c_str());
  return write_pi_output(args.operands[0], picture, args.operands[1]);
}

// --- thumbnail ---

constexpr long kThumbnailDefaultSize = 256;
// The usage text states the default size but not this limit; the message for a bad -s does.
constexpr long kThumbnailLargestSize = 4096;

int command_thumbnail(int argc, char** argv) {
  Arguments args;
  std::string problem;
  if (!split_arguments(argc, argv, {"-s"}, {}, &args, &problem))
    return usage_error("%s", problem.c_str());
  long size = kThumbnailDefaultSize;
  // -s is the only option, so each value is a size. Every one is checked, and the last one counts.
  for (const auto& [name, value] : args.options)
    if (!parse_number(value.c_str(), 1, kThumbnailLargestSize, &size))
      return usage_error("%s takes a size from 1 to %ld pixels, not '%s'", name.c_str(),
                         kThumbnailLargestSize, value.c_str());
  if (args.operands.size() != 2) return usage_error("thumbnail takes IN and OUT.png");
  const std::string& in = args.operands[0];
  const std::string& out = args.operands[1];
  if (is_its_own_input(in, out)) return kExitFailed;
  PiSource source;
  std::string error;
  if (!open_pi_source(in, &source, &error)) {
    error_line("%s: %s", in.c_str(), error.c_str());
    return kExitFailed;
  }
  LoadedPicture loaded;
  const int16_t result = load_picture(source.bytes, &loaded);
  if (result != LoadOk) {
    error_line("%s: %s", in.c_str(), load_picture_result_text(result));
    return kExitFailed;
  }
  // A 200-line picture shows each line twice on the screen; make_thumbnail is told so that the
  // proportions match that view.
  const bool doubled = loaded.header.aspect[0] == 2 && loaded.header.aspect[1] == 1;
  Thumbnail thumbnail;
  std::vector<uint8_t> file;
  // The PNG is encoded only if the thumbnail was made, and both stay in memory, so a failure of
  // either leaves OUT.png as it was.
  if (!make_thumbnail(loaded.picture, doubled, int(size), &thumbnail) ||
      !png::encode_rgb(thumbnail.rgb.data(), thumbnail.width, thumbnail.height, &file)) {
    error_line("%s: cannot make its thumbnail", in.c_str());
    return kExitFailed;
  }
  return write_output(out, file);
}

// `run` gets the arguments that follow the command name and returns the exit status of the
// program.
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};
// run_pitool searches this table for an exact match of the name; a command that is not entered
// here cannot be reached.
constexpr Command kCommands[] = {
    {"info", command_info},   {"topng", command_topng}, {"frompng", command_frompng},
    {"togra", command_togra}, {"load", command_load},   {"sample", command_sample},
    {"thumbnail", command_thumbnail},
};

}  // namespace

// Answers the help and version requests itself and passes anything else to the table. The result
// is the exit status, and the help and version texts end in flush_stdout so that a closed pipe or
// full disk shows in it.
int run_pitool(int argc, char** argv) {
  // Paths come from a Unix command line: a backslash is part of a name.
  dos::use_literal_paths();
  if (argc < 2) return usage_error("no command given");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return flush_stdout();
  }
  if (command == "--version") {
    std::printf("pitool %s\n", PITOOL_VERSION);
    return flush_stdout();
  }
  for (const Command& c : kCommands)
    if (command == c.name) {
      // "--help" among the options asks for the usage; after "--" it is a file.
      for (int i = 2; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--help") == 0) {
          // Found before the command splits its arguments, so --help wins even where it stands as
          // the value of another option, and no file is touched.
          std::fputs(kUsage, stdout);
          return flush_stdout();
        }
      // Drops the program name and the command name, so that index 0 is the first real argument.
      return c.run(argc - 2, argv + 2);
    }
  return usage_error("unknown command '%s'", command.c_str());
}
