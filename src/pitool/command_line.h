// What every pitool command shares: exit codes, error lines, standard
// output that may fail, the split of arguments into options and operands,
// numbers, and output files that never replace their own input.
#pragma once
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "pi/pi_encode.h"
#include "pitool/pi_files.h"

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Standard output is a pipe whose reader has gone: the status of a program
// that SIGPIPE ended (128 + 13), without a message.
constexpr int kExitBrokenPipe = 141;

// `bytes` with CR, LF and tab as \\r, \\n, \\t and the other control bytes
// in `hex_format` ("\\x%02X" for text, "\\u%04X" for JSON); with `quotes`,
// backslash and double quote escaped too.
std::string escaped_bytes(const std::string& bytes, const char* hex_format, bool quotes);
// The control bytes escaped as \\xNN, as pitool info shows a name.
inline std::string control_bytes_escaped(const std::string& bytes) {
  return escaped_bytes(bytes, "\\x%02X", false);
}

// Text for standard output or error (`stream` is stdout or stderr), its
// names in the names' bytes (code page 932 on Windows): through the C
// library's stream, as it stands; to a terminal through the host, after
// what the stream holds, so that a console that takes characters (Windows')
// is given them from the bytes' own encoding, not its code page's.
void print_text(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
void put_text(std::FILE* stream, const std::string& text);
// Standard output's text from now on: UTF-8 (JSON, `utf8`) or in the
// names' bytes (the default).
void set_standard_output_utf8(bool utf8);

// One line on standard error, "pitool: " in front, control bytes escaped.
void error_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// While one of these lives, error_line on its thread keeps each line's
// message in `lines` instead of printing it, so that work done on other
// threads can have its lines printed in order; print_error_lines prints
// them then, as error_line would have.
class ErrorLineCatch {
 public:
  explicit ErrorLineCatch(std::vector<std::string>* lines);
  ~ErrorLineCatch();
  ErrorLineCatch(const ErrorLineCatch&) = delete;
  ErrorLineCatch& operator=(const ErrorLineCatch&) = delete;

 private:
  std::vector<std::string>* outer_;
};
void print_error_lines(const std::vector<std::string>& lines);
// As error_line, then the hint to --help; returns kExitUsage.
int usage_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One line of progress on standard error (a terminal), redrawn in place;
// error lines clear it first, and clear_status_line takes it away.
void show_status_line(const std::string& text);
void clear_status_line();

// Flushes standard output: 0 while it takes what is written; else
// kExitBrokenPipe (reader gone, no message) or kExitFailed with one message,
// given once however often this is called.
int flush_stdout();

// The worse of two exit statuses.
inline int worse(int a, int b) { return a > b ? a : b; }

// Arguments after the command: options with their values, and operands.
struct Arguments {
  std::vector<std::string> operands;
  std::vector<std::pair<std::string, std::string>> options;  // in order given
};
// `with_value`: the options that take a value; `flags`: those that do not.
// A lone "-" is an operand; after "--" everything is.
bool split_arguments(int argc, char** argv, std::initializer_list<const char*> with_value,
                     std::initializer_list<const char*> flags, Arguments* out,
                     std::string* problem);

// Decimal, leading zeros included, or hex after "0x", within low..high.
bool parse_number(const char* text, long low, long high, long* value);
// Two such numbers as "A,B".
bool parse_pair(const char* text, long low, long high, long* a, long* b);

// A tone as mekto /T takes it: any whole number in 32 bits, negative ones
// included; the loader uses its low 8 bits as the percent.
bool parse_tone(const char* text, uint16_t* tone);

// True, with an error line, when `out` names the same file as `in`: a
// command never writes over its own input.
bool is_its_own_input(const std::string& in, const std::string& out);

// True when `a` and `b` both name one regular file or folder, links
// followed; false when either is missing, or is a device or a pipe.
bool same_file(const std::string& a, const std::string& b);
// For a command that reads one picture and writes `out`: `in` opened as a
// Pi source (open_pi_source). 0, or one error line and kExitFailed when
// `out` is `in` itself or `in` cannot be read.
int open_input_apart_from_output(const std::string& in, const std::string& out, PiSource* source);

// Writes `bytes` to `path` ("-": standard output): 0, or one error line
// and kExitFailed (or kExitBrokenPipe). A new file takes `new_file_mode`
// within the umask (see write_whole_file).
int write_output(const std::string& path, const std::vector<uint8_t>& bytes,
                 uint32_t new_file_mode = 0666);
// Encodes `picture` (named `name` in messages) into the Pi file `path`.
int write_pi_output(const std::string& name, const PiPicture& picture, const std::string& path,
                    uint32_t new_file_mode = 0666);
