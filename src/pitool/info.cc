// pitool info: each file's header fields, palette and the loader's verdict,
// as text or as JSON.
#include "info.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "command_line.h"
#include "host/text.h"
#include "pi256_files.h"
#include "piload/piload.h"
#include "pitool/pi_files.h"
#include "pitool/pi_header.h"
#include "pitool/picture.h"
#include "pool.h"

namespace {

// Bytes shown in a line of text: printable as they are, the rest escaped.
std::string text_escaped(const std::string& bytes) { return escaped_bytes(bytes, "\\x%02X", true); }

// `bytes` with every byte that is not part of a well-formed UTF-8 character
// (overlong forms, surrogates and values past U+10FFFF included) as U+FFFD.
std::string valid_utf8(const std::string& bytes) {
  std::string out;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // There is no step in the loop header: the call moves i past a character that it accepts, and
  // the other branch steps over a single bad byte. The bytes 41 FF 42 thus become A, U+FFFD, B.
  for (size_t i = 0; i < bytes.size();) {
    const size_t start = i;
    uint32_t code;
    if (text::next_utf8_character(data, bytes.size(), &i, &code)) {
      out.append(bytes, start, i - start);
    } else {
      out += text::kReplacementCharacter;
      ++i;
    }
  }
  return out;
}

// A name in a line of text, as text_escaped shows it; where names are
// code page 932 (Windows), a character's second byte stays with it, even
// a "\\" (表 is 95 5C).
std::string path_escaped(const std::string& path) {
  if (!text::names_are_cp932()) return text_escaped(path);
  std::string out;
  for (size_t at = 0; at < path.size(); ++at) {
    if (text::sjis_lead_byte(uint8_t(path[at])) && at + 1 < path.size() &&
        text::sjis_trail_byte(uint8_t(path[at + 1]))) {
      out.append(path, at, 2);
      ++at;
    } else {
      out += text_escaped(path.substr(at, 1));
    }
  }
  return out;
}

// A JSON string: always valid UTF-8, bytes that are not shown as U+FFFD.
std::string json_string(const std::string& text) {
  return "\"" + escaped_bytes(valid_utf8(text), "\\u%04X", true) + "\"";
}

// A name as UTF-8 text: where names are code page 932, converted; false
// when it is no text there.
bool name_text(const std::string& path, std::string* utf8) {
  if (!text::names_are_cp932()) {
    *utf8 = path;
    return text::valid_utf8(reinterpret_cast<const uint8_t*>(path.data()), path.size());
  }
  utf8->clear();
  return text::convert("UTF-8", "CP932", path.data(), path.size(), utf8);
}

// A name as a JSON string, in UTF-8.
std::string json_path(const std::string& path) {
  std::string utf8;
  name_text(path, &utf8);
  return json_string(utf8);
}

// For a name that is no text, a field "path_bytes" that gives every byte
// of the name in hex, so that the name can be recovered; else nothing.
std::string json_path_bytes(const std::string& path) {
  std::string utf8;
  if (name_text(path, &utf8)) return "";
  std::string field = ", \"path_bytes\": \"";
  for (unsigned char c : path) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", c);
    field += hex;
  }
  return field + "\"";
}

// What command_info gathers about one 16-colour file before either printer runs. 256-colour files
// do not pass through it; print_info_256 prints those from the source itself.
struct FileInfo {
  std::string path;
  size_t file_size = 0;
  bool from_gra = false;
  // Filled only after the loader has accepted the file; otherwise it keeps its initial state, and
  // the printers leave out the damage line.
  DataEnd data_end;
  PiHeaderInfo header;
  // Set only once the header has been read. A refusal by the loader is information to print, not
  // an error of the command.
  int16_t load_result = 0;
};

// A plane count other than 4 and 8: its palette and data have no form that
// pitool knows, so the header is shown up to the size and no palette.
bool planes_unknown(const PiHeaderInfo& header) { return header.planes != 4 && header.planes != 8; }
std::string planes_unknown_text(const PiHeaderInfo& header) {
  return std::to_string(header.planes) +
         " planes: pitool reads 16-colour (4 planes) and 256-colour (8 planes) files only";
}

// The four bytes as ASCII, with a dot for each one outside 0x20 to 0x7E: 41 42 00 7F gives "AB..".
// Quotes and backslashes pass unchanged, so the JSON caller still has to escape the result.
std::string machine_code_text(const uint8_t* code) {
  std::string text;
  for (int i = 0; i < 4; ++i) text += code[i] >= 0x20 && code[i] < 0x7F ? char(code[i]) : '.';
  return text;
}

// The lines that 16- and 256-colour files share, in text and in JSON.
void print_comments_text(const std::string& comment, const std::string& dummy_comment) {
  print_text(stdout, "  comment:        \"%s\"\n", text_escaped(sjis_to_utf8(comment)).c_str());
  print_text(stdout, "  dummy comment:  \"%s\"\n",
             text_escaped(sjis_to_utf8(dummy_comment)).c_str());
}
void print_machine_code_text(const uint8_t* code) {
  print_text(stdout, "  machine code:   \"%s\" (%02X %02X %02X %02X)\n",
             machine_code_text(code).c_str(), code[0], code[1], code[2], code[3]);
}
void print_comments_json(const std::string& comment, const std::string& dummy_comment) {
  print_text(stdout, "  \"comment\": %s, \"dummy_comment\": %s,\n",
             json_string(sjis_to_utf8(comment)).c_str(),
             json_string(sjis_to_utf8(dummy_comment)).c_str());
}
void print_machine_code_json(const uint8_t* code) {
  print_text(stdout, "  \"machine_code\": %s, \"machine_code_bytes\": [%d, %d, %d, %d],\n",
             json_string(machine_code_text(code)).c_str(), code[0], code[1], code[2], code[3]);
}
// The machine data's records as the 16-colour loader reads them, one line
// each in text and one object each in JSON. `colour_mask` keeps the bits of
// a transparent colour that the file's colours can have.
void print_records_text(const std::vector<PiMachineRecord>& records, unsigned colour_mask) {
  for (const PiMachineRecord& r : records) {
    if (r.type == kPiRecordPosition)
      print_text(stdout, "    position:     x %u, y %u\n", unsigned(r.data[0] << 8 | r.data[1]),
                 unsigned(r.data[2] << 8 | r.data[3]));
    else print_text(stdout, "    transparent:  colour %u\n", unsigned(r.data[3] & colour_mask));
  }
}
void print_records_json(const std::vector<PiMachineRecord>& records, unsigned colour_mask) {
  for (size_t i = 0; i < records.size(); ++i) {
    const PiMachineRecord& r = records[i];
    if (r.type == kPiRecordPosition)
      print_text(stdout, "%s{\"type\": \"position\", \"x\": %u, \"y\": %u}", i ? ", " : "",
                 unsigned(r.data[0] << 8 | r.data[1]), unsigned(r.data[2] << 8 | r.data[3]));
    else
      print_text(stdout, "%s{\"type\": \"transparent\", \"colour\": %u}", i ? ", " : "",
                 unsigned(r.data[3] & colour_mask));
  }
}

// For 16-colour files the aspect is told as a screen height; print_info_256 applies the same test
// to the bare aspect bytes but words it as the shape of a pixel.
const char* aspect_meaning(const PiHeaderInfo& header) {
  return shows_lines_twice(header) ? "200-line screen, lines shown twice" : "400-line screen";
}

// The palette that the loader uses for the file: its own, or the default
// one when the mode says that the file has none.
const uint8_t (*palette_in_use(const PiHeaderInfo& header))[3] {
  // The result points at existing storage and nothing is copied, so the header must outlive its
  // use.
  return header.has_palette ? header.palette : DefaultPalette;
}

void print_info_text(const FileInfo& info) {
  const PiHeaderInfo& h = info.header;
  print_text(stdout, "%s\n", path_escaped(info.path).c_str());
  print_text(stdout, "  format:         %s\n",
             info.from_gra ? "GRA, read through the converter's header rewrite" : "Pi");
  print_text(stdout, "  signature:      Pi\n");
  print_comments_text(h.comment, h.dummy_comment);
  print_text(stdout, "  mode:           0x%02X (%s)\n", h.mode,
             h.has_palette ? "palette in the file" : "no palette: the default one");
  print_text(stdout, "  aspect:         %d, %d (%s)\n", h.aspect[0], h.aspect[1],
             aspect_meaning(h));
  if (planes_unknown(h))
    print_text(
        stdout,
        "  planes:         %d (neither 4, 16 colours, nor 8, 256 colours: not read further)\n",
        h.planes);
  else print_text(stdout, "  planes:         %d\n", h.planes);
  print_machine_code_text(h.machine_code);
  print_text(stdout, "  machine data:   %u bytes\n", unsigned(h.machine_data_length));
  print_records_text(h.records, 15);
  print_text(stdout, "  size:           %u x %u\n", unsigned(h.width), unsigned(h.height));
  if (planes_unknown(h)) {
    print_text(stdout, "  loader:         %d %s\n", info.load_result,
               load_result_text(info.load_result));
    return;
  }
  const uint8_t(*palette)[3] = palette_in_use(h);
  print_text(stdout, "  palette:       %s",
             h.has_palette ? "" : " the default one (none in the file):\n                ");
  for (int i = 0; i < 16; ++i) {
    if (i == 8) print_text(stdout, "\n                ");
    print_text(stdout, " %2d:%X%X%X", i, palette[i][0], palette[i][1], palette[i][2]);
  }
  print_text(stdout, "\n  loader:         %d %s\n", info.load_result,
             load_result_text(info.load_result));
  if (info.data_end.used_up)
    print_text(stdout, "  damaged:        %s\n",
               data_end_text(info.file_size, info.data_end).c_str());
}

void print_info_json(const FileInfo& info, bool first) {
  const PiHeaderInfo& h = info.header;
  print_text(stdout, "%s{\"file\": %s, \"format\": \"%s\", \"signature\": \"Pi\",\n",
             first ? "" : ",\n", json_path(info.path).c_str(), info.from_gra ? "gra" : "pi");
  print_comments_json(h.comment, h.dummy_comment);
  print_text(stdout, "  \"mode\": %d, \"has_palette\": %s, \"aspect\": [%d, %d], \"planes\": %d,\n",
             h.mode, h.has_palette ? "true" : "false", h.aspect[0], h.aspect[1], h.planes);
  print_machine_code_json(h.machine_code);
  print_text(stdout, "  \"machine_data_length\": %u, \"records\": [",
             unsigned(h.machine_data_length));
  print_records_json(h.records, 15);
  print_text(stdout, "],\n  \"width\": %u, \"height\": %u,\n", unsigned(h.width),
             unsigned(h.height));
  if (planes_unknown(h)) {
    print_text(stdout, "  \"load_result\": %d, \"load_message\": %s,\n  \"error\": %s%s}",
               info.load_result, json_string(load_result_text(info.load_result)).c_str(),
               json_string(planes_unknown_text(h)).c_str(), json_path_bytes(info.path).c_str());
    return;
  }
  print_text(stdout, "  \"palette\": [");
  const uint8_t(*palette)[3] = palette_in_use(h);
  for (int i = 0; i < 16; ++i)
    print_text(stdout, "%s[%d, %d, %d]", i ? ", " : "", palette[i][0], palette[i][1],
               palette[i][2]);
  print_text(stdout, "],\n  \"load_result\": %d, \"load_message\": %s", info.load_result,
             json_string(load_result_text(info.load_result)).c_str());
  if (info.data_end.used_up)
    print_text(stdout, ",\n  \"data_end\": {\"byte\": %zu, \"line\": %d, \"message\": %s}",
               info.file_size, info.data_end.line,
               json_string(data_end_text(info.file_size, info.data_end)).c_str());
  print_text(stdout, "%s}", json_path_bytes(info.path).c_str());
}

// A 256-colour file: its header as the format-level decoder reads it, its
// 256 entries as stored, and whether the data holds the whole picture.
// False when the file is refused or damaged.
bool print_info_256(const std::string& path, const PiSource& source, const Decoded256& decoded,
                    int16_t result, bool json, bool first) {
  const Pi256Picture& p = decoded.picture;
  if (result != Pi256Ok && result != Pi256DataCut && result != Pi256EmptySize &&
      result != Pi256TooLarge) {
    const std::string error = std::string(pi256_result_text(result)) + ", 256 colours (8 planes)";
    error_line("%s: %s", path.c_str(), error.c_str());
    if (json)
      print_text(stdout, "%s{\"file\": %s, \"error\": %s%s}", first ? "" : ",\n",
                 json_path(path).c_str(), json_string(error).c_str(),
                 json_path_bytes(path).c_str());
    return false;
  }
  // As a 16-colour file's, not applied to the picture.
  const std::vector<PiMachineRecord> records =
      pi_machine_records(p.extension.data(), p.extension.size());
  const std::string damaged = result == Pi256DataCut ? data_end_text(source.file_size, decoded.end)
                              : result != Pi256Ok    ? pi256_result_text(result)
                                                     : "";
  if (!damaged.empty()) error_line("%s: %s", path.c_str(), damaged.c_str());
  const char* loader = "-32 not supported: mekto shows 16-colour files only";
  if (json) {
    print_text(stdout, "%s{\"file\": %s, \"format\": \"%s\", \"signature\": \"Pi\",\n",
               first ? "" : ",\n", json_path(path).c_str(), source.from_gra ? "gra" : "pi");
    print_comments_json(p.comment, p.dummy_comment);
    print_text(
        stdout,
        "  \"mode\": %d, \"has_palette\": %s, \"aspect\": [%d, %d], \"planes\": 8, \"colours\": 256,\n",
        p.mode, p.has_palette ? "true" : "false", p.aspect[0], p.aspect[1]);
    print_machine_code_json(p.machine_code);
    print_text(stdout, "  \"machine_data_length\": %zu, \"records\": [", p.extension.size());
    print_records_json(records, 255);
    print_text(stdout, "],\n");
    print_text(stdout, "  \"width\": %u, \"height\": %u,\n", unsigned(p.width), unsigned(p.height));
    if (!p.has_palette)
      print_text(stdout, "  \"palette_note\": %s,\n", json_string(kPi256PlaceholderNote).c_str());
    print_text(stdout, "  \"palette\": [");
    for (int i = 0; i < 256; ++i)
      print_text(stdout, "%s[%d, %d, %d]", i ? ", " : "", p.palette[i][0], p.palette[i][1],
                 p.palette[i][2]);
    print_text(stdout, "],\n  \"load_result\": -32, \"load_message\": %s",
               json_string(loader).c_str());
    if (result == Pi256DataCut)
      print_text(stdout, ",\n  \"data_end\": {\"byte\": %zu, \"line\": %d, \"message\": %s}",
                 source.file_size, decoded.end.line, json_string(damaged).c_str());
    else if (!damaged.empty())
      print_text(stdout, ",\n  \"error\": %s", json_string(damaged).c_str());
    print_text(stdout, "%s}", json_path_bytes(path).c_str());
    return damaged.empty();
  }
  if (!first) print_text(stdout, "\n");
  print_text(stdout, "%s\n", path_escaped(path).c_str());
  print_text(
      stdout, "  format:         %s\n",
      source.from_gra ? "GRA, read through the converter's header rewrite" : "Pi, 256 colours");
  print_text(stdout, "  signature:      Pi\n");
  print_comments_text(p.comment, p.dummy_comment);
  print_text(stdout, "  mode:           0x%02X (%s)\n", p.mode,
             p.has_palette ? "palette in the file" : kPi256PlaceholderNote);
  print_text(stdout, "  aspect:         %d, %d (%s)\n", p.aspect[0], p.aspect[1],
             shows_lines_twice(p.aspect) ? "pixels twice as tall as wide, lines shown twice"
                                         : "square pixels");
  print_text(stdout, "  planes:         8 (256 colours)\n");
  print_machine_code_text(p.machine_code);
  print_text(stdout, "  machine data:   %zu bytes\n", p.extension.size());
  print_records_text(records, 255);
  print_text(stdout, "  size:           %u x %u\n", unsigned(p.width), unsigned(p.height));
  print_text(stdout, "  palette:        %s",
             p.has_palette ? "256 entries, RRGGBB" : "placeholder, RRGGBB");
  for (int i = 0; i < 256; ++i) {
    if (i % 8 == 0) print_text(stdout, "\n                ");
    print_text(stdout, " %3d:%02X%02X%02X", i, p.palette[i][0], p.palette[i][1], p.palette[i][2]);
  }
  print_text(stdout, "\n  loader:         %s\n", loader);
  if (!damaged.empty()) print_text(stdout, "  damaged:        %s\n", damaged.c_str());
  return damaged.empty();
}

// What info learns of one file before it prints anything: read, and
// decoded as its entry needs.
struct Examined {
  FileInfo info;
  PiSource source;
  std::string error;
  bool colours_256 = false;
  Decoded256 decoded;
  int16_t result_256 = 0;
};

// Touches no machine model, so that files may be examined on several
// threads; the bytes and pixels that the entry does not show are let go.
void examine(const std::string& path, Examined* examined) {
  FileInfo& info = examined->info;
  PiSource& source = examined->source;
  info.path = path;
  int16_t header = PiHeaderOk;
  if (!open_pi_source(path, &source, &examined->error)) {
  } else if (is_256_colour_pi(source.bytes)) {
    examined->colours_256 = true;
    examined->result_256 = decode_256(source.bytes, &examined->decoded);
    examined->decoded.picture.pixels = std::vector<uint8_t>();
  } else if ((header = read_pi_header(source.bytes.data(), source.bytes.size(), &info.header)) !=
             PiHeaderOk) {
    examined->error = pi_header_result_text(header);
  } else if ((info.load_result = viewer_result(source.bytes)) == LoadOk) {
    check_data_end(source.bytes, &info.data_end);
  }
  info.file_size = source.file_size;
  info.from_gra = source.from_gra;
  source.bytes = std::vector<uint8_t>();
}

// One file's entry, as examined: 0, or the status to end the call with
// at once (standard output failed).
int print_examined(const Examined& examined, bool json, bool* first, int* status) {
  const FileInfo& info = examined.info;
  const std::string& path = info.path;
  const std::string& error = examined.error;
  if (error.empty() && examined.colours_256) {
    if (!print_info_256(path, examined.source, examined.decoded, examined.result_256, json, *first))
      *status = kExitFailed;
    *first = false;
    return flush_stdout();
  }
  if (!error.empty()) {
    // On standard error; in JSON also as an entry, so that entries and
    // files stay in the same order.
    error_line("%s: %s", path.c_str(), error.c_str());
    *status = kExitFailed;
    if (json) {
      print_text(stdout, "%s{\"file\": %s, \"error\": %s%s}", *first ? "" : ",\n",
                 json_path(path).c_str(), json_string(error).c_str(),
                 json_path_bytes(path).c_str());
      *first = false;
      return flush_stdout();
    }
    return 0;
  }
  if (planes_unknown(info.header)) {
    // The header is shown; the file counts as failed.
    error_line("%s: %s", path.c_str(), planes_unknown_text(info.header).c_str());
    *status = kExitFailed;
  }
  if (info.data_end.used_up) {
    // The entry is shown in full; the file still counts as failed.
    error_line("%s: %s", path.c_str(), data_end_text(info.file_size, info.data_end).c_str());
    *status = kExitFailed;
  }
  if (json) {
    print_info_json(info, *first);
  } else {
    if (!*first) print_text(stdout, "\n");
    print_info_text(info);
  }
  *first = false;
  return flush_stdout();
}

}  // namespace

int command_info(int argc, char** argv) {
  Arguments args;
  std::string problem;
  if (!split_arguments(argc, argv, {"-j", "--jobs"}, {"--json"}, &args, &problem))
    return usage_error("%s", problem.c_str());
  if (args.operands.empty()) return usage_error("info: no file given");
  bool json = false;
  int threads = default_thread_count();
  for (const auto& [name, value] : args.options) {
    if (name == "--json") json = true;
    if (name != "--json" && !parse_thread_count(value.c_str(), &threads))
      return usage_error("%s takes a number of threads from 1 to 256, not '%s'", name.c_str(),
                         value.c_str());
  }
  int status = 0;
  bool first = true;
  // JSON is UTF-8, its names converted; the text form gives names in
  // their bytes.
  set_standard_output_utf8(json);
  if (json) print_text(stdout, "[");
  // Files are examined on the threads and printed here in order; slot
  // i % window holds file i in between.
  const std::vector<std::string>& paths = args.operands;
  const size_t window = threads > 1 ? 4 * size_t(threads) : 1;
  std::vector<Examined> examined(std::min(window, paths.size()));
  std::atomic<bool> stopped{false};
  int stop_status = 0;
  auto work = [&](size_t i) {
    if (!stopped) examine(paths[i], &examined[i % window]);
  };
  auto deliver = [&](size_t i) {
    Examined done = std::move(examined[i % window]);
    examined[i % window] = Examined();
    if (stopped) return;
    if (int failed = print_examined(done, json, &first, &status)) {
      stop_status = worse(status, failed);
      stopped = true;
    }
  };
  run_in_order(paths.size(), threads, window, work, deliver);
  if (stopped) return stop_status;
  if (json) print_text(stdout, "%s]\n", first ? "" : "\n");
  return worse(status, flush_stdout());
}
