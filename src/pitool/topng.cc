// pitool topng: each file as an indexed PNG of its 16 (or 256) colours, or as the
// 640 x 400 screen that mekto shows; directories of files in one call, and
// standard input and output.
#include "topng.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

#include "command_line.h"
#include "host/os.h"
#include "host/path_names.h"
#include "pi256_files.h"
#include "picture_tree.h"
#include "piload/piload.h"
#include "pitool/pi_files.h"
#include "pitool/pi_header.h"
#include "pitool/picture.h"
#include "pool.h"
#include "present/png.h"

namespace {

struct TopngOptions {
  std::string directory = ".";
  bool to_stdout = false;  // -o -
  uint16_t tone = 100;
  bool screen = false;
  bool no_aspect = false;
  bool recursive = false;
  int level = png::kLevelDefault;        // zlib's: --fast, --small or -0 to -9
  int threads = default_thread_count();  // -j
};

// 0, or the usage error's exit code.
int read_topng_options(const Arguments& args, TopngOptions* options) {
  for (const auto& [name, value] : args.options) {
    if (name == "-o") options->directory = value;
    if (name == "--tone" && !parse_tone(value.c_str(), &options->tone))
      return usage_error("--tone takes a whole number, as mekto /T does, not '%s'", value.c_str());
    if ((name == "-j" || name == "--jobs") && !parse_thread_count(value.c_str(), &options->threads))
      return usage_error("%s takes a number of threads from 1 to 256, not '%s'", name.c_str(),
                         value.c_str());
    if (name == "--screen") options->screen = true;
    if (name == "--no-aspect") options->no_aspect = true;
    if (name == "-r" || name == "--recursive") options->recursive = true;
    if (name == "--fast") options->level = png::kLevelFast;
    if (name == "--small") options->level = png::kLevelSmall;
    if (name.size() == 2 && name[0] == '-' && name[1] >= '0' && name[1] <= '9')
      options->level = name[1] - '0';
  }
  if (args.operands.empty()) return usage_error("topng: no file given");
  if (options->screen && options->no_aspect)
    return usage_error("--no-aspect does not apply to --screen, which shows what the screen shows");
  if (options->directory.empty()) return usage_error("-o takes a directory, not an empty name");
  options->to_stdout = options->directory == "-";
  return 0;
}

// Why `directory` could not be made, as the standard library's
// create_directories tells it: a file where it or a folder above it should
// be, a status that cannot be asked, or the first missing folder's refusal;
// 0 when it is made after all.
host::Error why_not_made(const std::string& directory) {
  // Each folder that the path names, the outermost first: the path up to
  // each separator (not one that ends in a separator already), then all.
  std::vector<std::string> folders;
  for (size_t at = 1; at < directory.size(); ++at) {
    const bool separator = (directory[at] == '/' || directory[at] == '\\') &&
                           host::last_name_start(directory.substr(0, at + 1)) == at + 1;
    if (separator && host::last_name_start(directory.substr(0, at)) != at)
      folders.push_back(directory.substr(0, at));
  }
  folders.push_back(directory);
  size_t first_missing = folders.size();
  while (first_missing > 0) {
    host::FileInfo info;
    const host::Error error = host::os.path_info(folders[first_missing - 1].c_str(), &info);
    if (error == 0) {
      if (info.kind != host::FileKind::kDirectory) return ENOTDIR;
      break;
    }
    if (error != ENOENT && error != ENOTDIR) return error;
    --first_missing;
  }
  for (size_t i = first_missing; i < folders.size(); ++i)
    if (const host::Error error = host::os.make_directory(folders[i].c_str());
        error != 0 && !(error == EEXIST && is_directory(folders[i])))
      return error;
  return 0;
}

// A missing directory is made, parents included, as mekto's png:DIR is,
// by the host, which takes the names' bytes as the program's (code page
// 932 on Windows).
bool make_output_directory(const std::string& directory) {
  if (host::os.make_directories(directory.c_str())) return true;
  const host::Error error = why_not_made(directory);
  if (error != 0 || !is_directory(directory)) {
    error_line("%s: cannot make the directory: %s", directory.c_str(),
               error != 0 ? std::strerror(error) : "a file of that name is in the way");
    return false;
  }
  return true;
}

std::string base_name_without_extension(const std::string& path) {
  if (path == "-") return "stdin";
  std::string name = path.substr(host::last_name_start(path));
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// The screen as mekto shows the file, at the tone.
bool screen_png(const std::string& path, const PiSource& source, const TopngOptions& options,
                std::vector<uint8_t>* png_file) {
  int16_t result = load_as_viewer(source.bytes);
  if (result != LoadOk) {
    error_line("%s: %s", path.c_str(), load_picture_result_text(result));
    return false;
  }
  set_palette_tone(options.tone);
  return encode_screen_png(options.level, png_file);
}

// The picture itself, cropped, its palette indices kept.
bool picture_png(const std::string& path, const PiSource& source, const TopngOptions& options,
                 LoadedPicture* loaded_out, std::vector<uint8_t>* png_file) {
  LoadedPicture& loaded = *loaded_out;
  int16_t result = load_picture(source.bytes, &loaded);
  if (result != LoadOk) {
    error_line("%s: %s", path.c_str(), load_picture_result_text(result));
    return false;
  }
  const PiPicture& picture = loaded.picture;
  uint8_t palette[16][3], scaled[16][3];
  palette_at_tone(picture.palette, options.tone, palette);
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) scaled[i][c] = uint8_t(palette[i][c] * 17);
  const bool doubled = !options.no_aspect && shows_lines_twice(loaded.header);
  std::vector<uint8_t> rows;
  if (doubled) rows = doubled_lines(picture.pixels, picture.width, picture.height);
  const std::vector<uint8_t>& indices = doubled ? rows : picture.pixels;
  const int height = doubled ? picture.height * 2 : picture.height;
  return png::encode_indexed(indices.data(), picture.width, height, scaled, 16, png_file,
                             options.level);
}

// A 256-colour file, through the format-level decoder: its 256 entries as
// stored. The PC-98 screen cannot show it.
bool picture_png_256(const std::string& path, const PiSource& source, const TopngOptions& options,
                     std::vector<uint8_t>* png_file, DataEnd* data_end) {
  if (options.screen) {
    error_line("%s: %s; --screen cannot show it", path.c_str(), kNotFor16Colours);
    return false;
  }
  Decoded256 decoded;
  const int16_t result = decode_256(source.bytes, &decoded);
  if (result != Pi256Ok && result != Pi256DataCut) {
    error_line("%s: %s", path.c_str(), pi256_result_text(result));
    return false;
  }
  *data_end = decoded.end;
  const Pi256Picture& picture = decoded.picture;
  const bool doubled = !options.no_aspect && shows_lines_twice(picture.aspect);
  // An empty result is reported by the caller as a PNG that cannot be made.
  png_256(picture, options.tone, doubled, options.level, png_file);
  return true;
}

// Whether the PNG of the picture, as its header gives it, stays within the
// pixels that a PNG may have; asked before anything is decoded, so that a
// picture whose PNG cannot be made costs nothing. Lines shown twice count
// twice, and the line says how to have them once.
bool fits_a_png(const std::string& path, const PiHeaderInfo& header, const TopngOptions& options) {
  static_assert(png::kMaxPixels == 67108864, "the limit as the lines name it");
  const uint64_t width = header.width, height = header.height;
  const bool doubled = !options.no_aspect && shows_lines_twice(header);
  if (width * height * (doubled ? 2 : 1) <= png::kMaxPixels) return true;
  if (doubled && width * height <= png::kMaxPixels)
    error_line(
        "%s: %u x %u with its lines shown twice (2:1 pixels) is %u x %u, more than the "
        "67,108,864 pixels a PNG may have; --no-aspect writes each line once",
        path.c_str(), unsigned(width), unsigned(height), unsigned(width), unsigned(2 * height));
  else
    error_line("%s: %u x %u is more than the 67,108,864 pixels a PNG may have", path.c_str(),
               unsigned(width), unsigned(height));
  return false;
}

// The folders of the output tree, each made when missing and entered
// relative to the one above it without following a link, so that no file
// lands outside the output directory whatever is planted in it. The output
// directory itself is taken as named.
class OutputTree {
 public:
  explicit OutputTree(const std::string& root) : root_(root) {}
  ~OutputTree() { close_folder(); }
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;

  // The open folder `relative` ("" for the output directory), or nullptr
  // after an error line.
  host::Folder* folder(const std::string& relative) {
    if (folder_ && relative == relative_) return folder_;
    close_folder();
    host::Folder* folder = nullptr;
    if (const host::Error error = host::os.open_folder(root_.c_str(), &folder); error != 0) {
      error_line("%s: cannot make the directory: %s", root_.c_str(), std::strerror(error));
      return nullptr;
    }
    std::string shown = root_;
    // The folder's names, as the listing gave them, apart at each "/".
    for (size_t start = 0, end; start <= relative.size(); start = end + 1) {
      end = std::min(relative.find('/', start), relative.size());
      const std::string name = relative.substr(start, end - start);
      if (name.empty() || name == ".") continue;
      shown += "/" + name;
      if (name == ".." || !enter(&folder, name)) {
        const char* why = name == ".." ? "it lies outside the output directory" : reason_;
        error_line("%s: cannot make the directory: %s", shown.c_str(), why);
        host::os.close_folder(folder);
        return nullptr;
      }
    }
    folder_ = folder;
    relative_ = relative;
    return folder_;
  }

 private:
  // Makes `name` in `*folder` when missing and enters it; false, with the
  // reason kept, when it cannot or something else is in the way.
  bool enter(host::Folder** folder, const std::string& name) {
    host::Folder* inner = nullptr;
    if (const host::Error error = host::os.enter_folder(*folder, name.c_str(), true, &inner);
        error != 0) {
      host::FileInfo info;
      const bool exists = host::os.name_info_in(*folder, name.c_str(), &info) == 0;
      reason_ = exists && info.kind == host::FileKind::kLink ? "a link of that name is in the way"
                : exists && info.kind != host::FileKind::kDirectory
                    ? "a file of that name is in the way"
                    : std::strerror(error);
      return false;
    }
    host::os.close_folder(*folder);
    *folder = inner;
    return true;
  }
  void close_folder() {
    host::os.close_folder(folder_);
    folder_ = nullptr;
  }

  std::string root_;
  std::string relative_;
  host::Folder* folder_ = nullptr;
  const char* reason_ = "";
};

// The PNG's name, and its path for messages and for the checks.
std::string png_name(const Job& job) { return base_name_without_extension(job.path) + ".png"; }
std::string output_path(const Job& job, const TopngOptions& options) {
  return options.directory + "/" + (job.folder.empty() ? "" : job.folder + "/") + png_name(job);
}

enum class Outcome { Written, Failed, Damaged };

// One file's PNG as made, before it is written; error lines are given
// while it is made.
struct Made {
  Outcome outcome = Outcome::Failed;
  std::vector<uint8_t> png_file;
  uint32_t new_file_mode = 0666;
  std::string damage;  // the data-end line of a damaged file
};

// One file: read and drawn. Errors are given here. Touches the machine
// model only for --screen.
void make_one(const Job& job, const TopngOptions& options, Made* made) {
  const std::string& path = job.path;
  PiSource source;
  std::string error;
  if (!open_pi_source(path, &source, &error)) {
    error_line("%s: %s", path.c_str(), error.c_str());
    return;
  }
  // A file that info refuses is refused here with the same words.
  PiHeaderInfo header;
  const int16_t header_result = read_pi_header(source.bytes.data(), source.bytes.size(), &header);
  if (header_result != PiHeaderOk) {
    error_line("%s: %s", path.c_str(), pi_header_result_text(header_result));
    return;
  }
  if (!options.screen && !fits_a_png(path, header, options)) return;
  std::vector<uint8_t>& png_file = made->png_file;
  LoadedPicture loaded;  // the picture's load, which the data-end check reuses
  DataEnd data_end;
  const bool colours_256 = header.planes == 8;
  if (colours_256 && !picture_png_256(path, source, options, &png_file, &data_end)) return;
  if (!colours_256) {
    const bool drawn = options.screen ? screen_png(path, source, options, &png_file)
                                      : picture_png(path, source, options, &loaded, &png_file);
    if (!drawn) return;
  }
  if (png_file.empty()) {
    error_line("%s: cannot encode the PNG", path.c_str());
    return;
  }
  if (!colours_256) check_data_end(source.bytes, &data_end, &loaded);
  made->new_file_mode = source.new_file_mode;
  made->outcome = data_end.used_up ? Outcome::Damaged : Outcome::Written;
  if (data_end.used_up) made->damage = data_end_text(source.file_size, data_end);
}

// The made PNG written; what the loader drew is written all the same for a
// damaged file, which is then named.
Outcome write_one(const Job& job, const TopngOptions& options, const std::string& out,
                  host::Folder* out_folder, const Made& made) {
  if (made.outcome == Outcome::Failed) return Outcome::Failed;
  std::string error;
  if (options.to_stdout) {
    std::fwrite(made.png_file.data(), 1, made.png_file.size(), stdout);
  } else if (!write_whole_file_in(out_folder, png_name(job), made.png_file, &error,
                                  made.new_file_mode)) {
    error_line("%s: cannot write %s: %s", job.path.c_str(), out.c_str(), error.c_str());
    return Outcome::Failed;
  }
  if (made.outcome == Outcome::Damaged) error_line("%s: %s", job.path.c_str(), made.damage.c_str());
  return made.outcome;
}

// Whether the files may be made on several threads: the machine model of
// --screen is one for the process, and an input that an earlier file's PNG
// could replace (a name ending in .png) must be read after that PNG is
// written, as one after the other reads it.
bool may_run_at_once(const TopngOptions& options, const std::vector<Job>& jobs) {
  if (options.screen || options.to_stdout) return false;
  for (const Job& job : jobs)
    if (job.path.size() >= 4 && strcasecmp(job.path.c_str() + job.path.size() - 4, ".png") == 0)
      return false;
  return true;
}

// The progress line: on a terminal, for more than a few files.
class Progress {
 public:
  explicit Progress(size_t total)
      : total_(total),
        shown_(total > 4 && host::os.is_terminal(host::kStandardError)),
        start_(std::chrono::steady_clock::now()) {}
  ~Progress() { clear_status_line(); }
  void before(size_t done, const std::string& name) {
    if (!shown_) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char text[160];
    std::snprintf(text, sizeof text, "[%zu/%zu] %.1f files/s ", done, total_,
                  seconds > 0 ? double(done) / seconds : 0.0);
    // The name's end, so that the line fits a narrow terminal.
    const size_t room = 40;
    const std::string shown = name.size() > room ? "..." + name.substr(name.size() - room) : name;
    show_status_line(text + control_bytes_escaped(shown));
  }

 private:
  size_t total_;
  bool shown_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

int command_topng(int argc, char** argv) {
  Arguments args;
  std::string problem;
  if (!split_arguments(argc, argv, {"-o", "--tone", "-j", "--jobs"},
                       {"--screen", "--no-aspect", "-r", "--recursive", "--fast", "--small", "-0",
                        "-1", "-2", "-3", "-4", "-5", "-6", "-7", "-8", "-9"},
                       &args, &problem))
    return usage_error("%s", problem.c_str());
  TopngOptions options;
  if (int usage = read_topng_options(args, &options)) return usage;

  std::vector<Job> jobs;
  TreeCounts tree;
  bool any_tree = false;
  for (const std::string& operand : args.operands) {
    if (operand != "-" && is_directory(operand)) {
      any_tree = true;
      add_tree(operand, options.recursive, &jobs, &tree);
    } else {
      jobs.push_back(Job{operand, ""});
    }
  }
  if (options.to_stdout && (jobs.size() != 1 || any_tree))
    return usage_error("-o - writes one PNG to standard output: give one file");
  if (!options.to_stdout && !make_output_directory(options.directory)) return kExitFailed;

  // A damaged file's PNG is written and the file counts as failed too.
  int written = 0, failed = tree.unreadable, damaged = 0;
  // The PNGs written so far, by name, and the input that each came from: a
  // later input with the same PNG name would silently replace one. Names
  // are the same as the file system takes them: "a.png" and "A.png" are
  // one PNG on Windows.
  struct FileSystemOrder {
    bool operator()(const std::string& a, const std::string& b) const {
      return host::os.compare_names(a.c_str(), b.c_str()) < 0;
    }
  };
  std::map<std::string, std::string, FileSystemOrder> written_from;
  {
    Progress progress(jobs.size());
    OutputTree tree_out(options.directory);
    // Files are made on the threads, each with its error lines kept, and
    // handed on here in list order: checked, written, counted, their lines
    // printed, as one after the other.
    // Slot i % window holds file i from its making to its handing on: the
    // pool starts no file a window or more ahead of the one handed on.
    const int threads = may_run_at_once(options, jobs) ? options.threads : 1;
    const size_t window = threads > 1 ? 4 * size_t(threads) : 1;
    std::vector<Made> made(std::min(window, jobs.size()));
    std::vector<std::vector<std::string>> lines(made.size());
    auto make = [&](size_t i) {
      ErrorLineCatch caught(&lines[i % window]);
      make_one(jobs[i], options, &made[i % window]);
    };
    auto deliver = [&](size_t i) {
      const Made done = std::move(made[i % window]);
      const std::vector<std::string> done_lines = std::move(lines[i % window]);
      made[i % window] = Made();
      lines[i % window].clear();
      const Job& job = jobs[i];
      const std::string& path = job.path;
      progress.before(i, path);
      host::Folder* out_folder = options.to_stdout ? nullptr : tree_out.folder(job.folder);
      if (!options.to_stdout && !out_folder) {
        ++failed;
        return;
      }
      const std::string out = options.to_stdout ? "-" : output_path(job, options);
      // The PNGs' paths differ in their last names and folders alone,
      // none of which is "." or "..": as they are, they tell one PNG.
      const std::string& out_key = out;
      if (!options.to_stdout) {
        auto earlier = written_from.find(out_key);
        if (earlier != written_from.end()) {
          error_line("%s: %s: would overwrite the PNG just written from %s", path.c_str(),
                     out.c_str(), earlier->second.c_str());
          ++failed;
          return;
        }
        if (same_file(path, out)) {
          error_line("%s: its PNG name %s is the file itself; it is not replaced", path.c_str(),
                     out.c_str());
          ++failed;
          return;
        }
      }
      print_error_lines(done_lines);
      const Outcome outcome = write_one(job, options, out, out_folder, done);
      if (outcome != Outcome::Failed && !options.to_stdout) written_from[out_key] = path;
      written += outcome != Outcome::Failed;
      failed += outcome != Outcome::Written;
      damaged += outcome == Outcome::Damaged;
    };
    run_in_order(jobs.size(), threads, window, make, deliver);
  }
  if (any_tree) {
    char damaged_text[64] = "";
    if (damaged)
      std::snprintf(damaged_text, sizeof damaged_text,
                    " (%d of them damaged, written all the same)", damaged);
    error_line("%d written, %d failed%s, %d skipped (not Pi or GRA files)", written, failed,
               damaged_text, tree.passed_over);
    if (tree.folders_passed)
      error_line("%d folder%s not entered: give -r (--recursive) to take the files in them",
                 tree.folders_passed, tree.folders_passed == 1 ? "" : "s");
  }
  int status = failed ? kExitFailed : 0;
  // Nothing found but folders: the call did not do what was meant.
  if (jobs.empty() && tree.folders_passed) status = kExitFailed;
  if (options.to_stdout) status = worse(status, flush_stdout());
  return status;
}
