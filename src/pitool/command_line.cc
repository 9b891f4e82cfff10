/*
 * Turns a tool's arguments into options, operands and numbers, and carries its text, errors and
 * finished files out. Text for either standard stream goes through write_text, which treats a
 * terminal differently from a file or pipe; failed writes of standard output are held back until
 * flush_stdout turns them into an exit code. Error messages pass through print_message, which
 * first wipes a shown status line or hands the line to an active ErrorLineCatch. The output
 * helpers return 0 or an exit code after reporting the failure themselves, so a caller only passes
 * the code on.
 */
#include "command_line.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/os.h"
#include "pitool/pi_files.h"

namespace {

// True from show_status_line until clear_status_line, so that clearing writes nothing when no
// status line stands.
bool status_shown = false;
bool standard_output_utf8 = false;
// The error of a write of standard output to a terminal, which flush_stdout
// reports as it does the stream's own.
int terminal_write_error = 0;

// Every stream other than stderr counts as standard output.
host::File file_of(std::FILE* stream) {
  return stream == stderr ? host::kStandardError : host::kStandardOutput;
}

void write_text(std::FILE* stream, const char* bytes, size_t length) {
  const host::File file = file_of(stream);
  if (!host::os.is_terminal(file)) {
    std::fwrite(bytes, 1, length, stream);
    return;
  }
  // The terminal is written past the stream's buffer, so text already buffered must go out first
  // or it would appear after this text.
  std::fflush(stream);
  const bool utf8 = file == host::kStandardOutput && standard_output_utf8;
  for (size_t at = 0; at < length;) {
    const int64_t n = utf8 ? host::os.write(file, bytes + at, length - at)
                           : host::os.write_name_text(file, bytes + at, length - at);
    // A partial write advances by n and goes round again; an interrupted or not yet ready write is
    // retried from the same place.
    if (n == -EINTR || n == -EAGAIN) continue;
    if (n <= 0) {
      // These writes never set the stream's own error flag, so the first failure is kept here for
      // flush_stdout. A write of 0 bytes carries no error number and counts as EIO. Failures on
      // standard error are dropped.
      if (file == host::kStandardOutput && !terminal_write_error)
        terminal_write_error = n < 0 ? int(-n) : EIO;
      return;
    }
    at += size_t(n);
  }
}

// The lines that error_line keeps on this thread instead of printing them.
thread_local std::vector<std::string>* caught_lines = nullptr;

// "pitool: ", the message, and `tail`. A name in the message reaches the
// terminal with its control bytes escaped, so that no name can set the
// window title or clear the screen.
void print_message(const char* tail, const char* format, va_list args) {
  // The first vsnprintf call uses up its argument list, so measuring works on a copy and args
  // stays fresh for the formatting.
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string message(length > 0 ? size_t(length) : 0, '\0');
  if (length > 0) std::vsnprintf(message.data(), message.size() + 1, format, args);
  // Only error_line passes a bare newline as tail, so usage errors are printed even while a catch
  // is active. The line is kept without prefix or escaping; both are added if print_error_lines
  // prints it later.
  if (caught_lines && std::strcmp(tail, "\n") == 0) {
    caught_lines->push_back(std::move(message));
    return;
  }
  clear_status_line();
  put_text(stderr, "pitool: " + control_bytes_escaped(message) + tail);
}

}  // namespace

void print_text(std::FILE* stream, const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
  // The returned length leaves out the closing zero: 511 characters still fit the buffer, while
  // 512 are formatted again from the copied arguments.
  if (size_t(length) < sizeof small) {
    write_text(stream, small, size_t(length));
  } else {
    std::string text(size_t(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    write_text(stream, text.data(), text.size());
  }
  va_end(again);
}

void put_text(std::FILE* stream, const std::string& text) {
  write_text(stream, text.data(), text.size());
}

void set_standard_output_utf8(bool utf8) { standard_output_utf8 = utf8; }

// Makes control bytes visible and passes other bytes from 0x80 up unchanged, so UTF-8 names stay
// readable. A 'u' in hex_format selects the code point form: C2 9B is then formatted as the single
// value 9B, otherwise it becomes \xC2\x9B. Backslashes and double quotes are escaped only with
// `quotes`.
std::string escaped_bytes(const std::string& bytes, const char* hex_format, bool quotes) {
  // The C1 controls (CSI, OSC, ST...) drive a UTF-8 terminal as the C0
  // ones do, from the pairs C2 80 to C2 9F: escaped as two bytes in text,
  // as their code point in JSON.
  const bool code_points = std::strchr(hex_format, 'u') != nullptr;
  std::string out;
  for (size_t at = 0; at < bytes.size(); ++at) {
    const unsigned char c = uint8_t(bytes[at]);
    // At the last byte next is 0, which fails the range test, so a trailing C2 is copied as it is.
    const unsigned char next = at + 1 < bytes.size() ? uint8_t(bytes[at + 1]) : 0;
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      char hex[16];
      if (code_points) std::snprintf(hex, sizeof hex, hex_format, next);
      else std::snprintf(hex, sizeof hex, "\\x%02X\\x%02X", c, next);
      out += hex;
      ++at;
    } else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (quotes && c == '\\') out += "\\\\";
    else if (quotes && c == '"') out += "\\\"";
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

// Catches nest: each one remembers the list it displaced and puts it back when destroyed. They
// must therefore end in reverse order, on the thread that made them, and the list must outlive the
// catch.
ErrorLineCatch::ErrorLineCatch(std::vector<std::string>* lines) : outer_(caught_lines) {
  caught_lines = lines;
}

ErrorLineCatch::~ErrorLineCatch() { caught_lines = outer_; }

void print_error_lines(const std::vector<std::string>& lines) {
  // The line is passed as an argument, not as the format, since a percent sign in a file name
  // would otherwise be read as a conversion.
  for (const std::string& line : lines) error_line("%s", line.c_str());
}

void error_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_message("\n", format, args);
  va_end(args);
}

int usage_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_message("\nTry 'pitool --help'.\n", format, args);
  va_end(args);
  return kExitUsage;
}

void show_status_line(const std::string& text) {
  // Carriage return, the text, the rest of the line erased.
  put_text(stderr, "\r" + text + "\x1b[K");
  std::fflush(stderr);
  status_shown = true;
}

void clear_status_line() {
  if (!status_shown) return;
  put_text(stderr, "\r\x1b[K");
  std::fflush(stderr);
  status_shown = false;
}

// The first failure is remembered, so later calls return the same code without a second message. A
// broken pipe gets its own code and no message.
int flush_stdout() {
  static int failed = 0;
  if (failed) return failed;
  // Cleared so that a stale error number is not blamed on this flush. If only an earlier write
  // failed, errno stays 0 and the message falls back to "write failed".
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = terminal_write_error ? terminal_write_error : errno;
  if (flushed && !std::ferror(stdout) && !terminal_write_error) return 0;
  if (error == EPIPE) return failed = kExitBrokenPipe;
  error_line("standard output: cannot write: %s", error ? std::strerror(error) : "write failed");
  return failed = kExitFailed;
}

// Sorts arguments into operands and (name, value) options, keeping order and repeats. A lone "-"
// is an operand, and everything after "--" is too. On false, `out` keeps what was gathered before
// the problem.
bool split_arguments(int argc, char** argv, std::initializer_list<const char*> with_value,
                     std::initializer_list<const char*> flags, Arguments* out,
                     std::string* problem) {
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
    // Only double-dash options are split at '='; "--x=" counts as giving an empty value, and
    // "-x=1" is looked up whole.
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
          // The next argument is taken whatever it looks like, even when it starts with '-'.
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
        out->options.emplace_back(arg, "");
      }
    if (!known) {
      *problem = "unknown option " + arg;
      return false;
    }
  }
  return true;
}

// Accepts decimal or 0x numbers from low to high inclusive, and leaves *value alone on failure.
// "-0x10" gives -16; "12x" and "0x" fail because text remains at end.
bool parse_number(const char* text, long low, long high, long* value) {
  if (!text || !*text) return false;
  // Leading zeros are decimal, not octal: "010" is ten and "08" is eight.
  const char* digits = text[0] == '-' || text[0] == '+' ? text + 1 : text;
  const bool hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  errno = 0;
  char* end;
  long v = std::strtol(text, &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

// Splits at the first comma, so "3,4,5" fails on "4,5". By then *a has already been set.
bool parse_pair(const char* text, long low, long high, long* a, long* b) {
  if (!text) return false;
  const char* comma = std::strchr(text, ',');
  if (!comma) return false;
  std::string first(text, size_t(comma - text));
  return parse_number(first.c_str(), low, high, a) && parse_number(comma + 1, low, high, b);
}

// Values wrap to 16 bits instead of being refused: -1 becomes 65535 and 65636 becomes 100.
bool parse_tone(const char* text, uint16_t* tone) {
  long value;
  if (!parse_number(text, -2147483648L, 2147483647L, &value)) return false;
  *tone = uint16_t(value);
  return true;
}

// Compares file identity, not spelling, so two paths to one file match. A path whose information
// cannot be read, such as an output not yet created, matches nothing, and neither does a device or
// pipe.
bool same_file(const std::string& a, const std::string& b) {
  host::FileInfo a_info, b_info;
  auto file_or_folder = [](const host::FileInfo& info) {
    return info.kind == host::FileKind::kRegular || info.kind == host::FileKind::kDirectory;
  };
  return host::os.path_info(a.c_str(), &a_info) == 0 &&
         host::os.path_info(b.c_str(), &b_info) == 0 && file_or_folder(a_info) &&
         file_or_folder(b_info) && a_info.id == b_info.id;
}

bool is_its_own_input(const std::string& in, const std::string& out) {
  if (!same_file(in, out)) return false;
  error_line("%s: is the input itself; it is not replaced", out.c_str());
  return true;
}

// The identity check comes before opening, so a refused pair never opens the source.
int open_input_apart_from_output(const std::string& in, const std::string& out, PiSource* source) {
  if (is_its_own_input(in, out)) return kExitFailed;
  std::string error;
  if (open_pi_source(in, source, &error)) return 0;
  error_line("%s: %s", in.c_str(), error.c_str());
  return kExitFailed;
}

int write_output(const std::string& path, const std::vector<uint8_t>& bytes,
                 uint32_t new_file_mode) {
  if (path == "-") {
    // The fwrite result is not needed here: a failure marks the stream, and flush_stdout reports
    // it.
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return flush_stdout();
  }
  std::string error;
  if (write_whole_file(path, bytes, &error, new_file_mode)) return 0;
  error_line("%s: cannot write: %s", path.c_str(), error.c_str());
  return kExitFailed;
}

// The picture is encoded in memory first, so a failed encoding leaves the output path untouched.
int write_pi_output(const std::string& name, const PiPicture& picture, const std::string& path,
                    uint32_t new_file_mode) {
  std::vector<uint8_t> file;
  int16_t result = encode_pi(picture, &file);
  if (result != PiEncodeOk) {
    error_line("%s: %s", name.c_str(), pi_encode_result_text(result));
    return kExitFailed;
  }
  return write_output(path, file, new_file_mode);
}
