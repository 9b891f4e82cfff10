/*
 * Turns the command line into settings, a file pattern, a copy buffer and an output directory,
 * then hands each file found to the converter or the Pi viewer. run_mekto fixes the order:
 * parse_options comes first because the mode it sets decides the default extension, the buffer
 * size and where the output directory comes from. The steps pass their results on through shared
 * globals such as run_settings, pattern, output_dir and copy_buffer, so two runs cannot overlap.
 * Path lengths are checked before a name is built, which lets the name builders copy without
 * checks of their own.
 */
#include "driver/driver.h"

#include <cstring>

#include "convert/convert.h"
#include "dos/console.h"
#include "dos/dos.h"
#include "screen/screen.h"

// The :: is needed: inside the constructor a bare convert_file names the member, which would then
// be initialized from itself.
DriverHooks::DriverHooks() : convert_file(::convert_file) {}
DriverHooks driver_hooks;

char pattern[kPathBufferSize];

// The Shift-JIS bytes are spelled as escapes so that the source encoding cannot change them. The
// string break before "DARE" matters: a hex escape takes all the hex digits that follow it, so D
// and A would be read as part of \x8a.
const char kUsageText[] =
    "MEKTO Ver3.00\n"
    "Usage : MEKTO.EXE ([/!-]opution) input_file (output_directry)\n"
    // "  OPTION:  K   (変換確認のための表示を行う)"
    "  OPTION:  K   (\x95\xcf\x8a\xb7\x8a\x6d\x94\x46\x82\xcc\x82\xbd\x82\xdf\x82\xcc\x95\x5c\x8e\xa6\x82\xf0\x8d\x73\x82\xa4)\n"
    // "        :  Sxx (ファイルサイズが xx バイト以下のデータは変換しない)"
    "        :  Sxx (\x83\x74\x83\x40\x83\x43\x83\x8b\x83\x54\x83\x43\x83\x59\x82\xaa xx \x83\x6f\x83\x43\x83\x67\x88\xc8\x89\xba\x82\xcc\x83\x66\x81\x5b\x83\x5e\x82\xcd\x95\xcf\x8a\xb7\x82\xb5\x82\xc8\x82\xa2)\n"
    // "        :  G   (GRAファイルの表示)"
    "        :  G   (GRA\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x95\x5c\x8e\xa6)\n"
    // "        :  D   (Piファイルの表示)"
    "        :  D   (Pi\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x95\x5c\x8e\xa6)\n"
    // "        :  Txx (トーンの設定)"
    "        :  Txx (\x83\x67\x81\x5b\x83\x93\x82\xcc\x90\xdd\x92\xe8)\n"
    // "        :  C   (画面をクリアしてから、グラフィックの表示を行う)"
    "        :  C   (\x89\xe6\x96\xca\x82\xf0\x83\x4e\x83\x8a\x83\x41\x82\xb5\x82\xc4\x82\xa9\x82\xe7\x81\x41\x83\x4f\x83\x89\x83\x74\x83\x42\x83\x62\x83\x4e\x82\xcc\x95\x5c\x8e\xa6\x82\xf0\x8d\x73\x82\xa4)\n"
    "\n"
    "  EX. MEKTO.EXE C:\\RURA*.GRA D:\\CG\n"
    // "      ＣドライブのディレクトリDAREにあるすべてのＧＲＡファイルを、"
    "      \x82\x62\x83\x68\x83\x89\x83\x43\x83\x75\x82\xcc\x83\x66\x83\x42\x83\x8c\x83\x4e\x83\x67\x83\x8a"
    "DARE\x82\xc9\x82\xa0\x82\xe9\x82\xb7\x82\xd7\x82\xc4\x82\xcc\x82\x66\x82\x71\x82\x60\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x81\x41\n"
    // "      Ｐｉ形式に変換して、ＤドライブのディレクトリＣＧに作成します"
    "      \x82\x6f\x82\x89\x8c\x60\x8e\xae\x82\xc9\x95\xcf\x8a\xb7\x82\xb5\x82\xc4\x81\x41\x82\x63\x83\x68\x83\x89\x83\x43\x83\x75\x82\xcc\x83\x66\x83\x42\x83\x8c\x83\x4e\x83\x67\x83\x8a\x82\x62\x82\x66\x82\xc9\x8d\xec\x90\xac\x82\xb5\x82\xdc\x82\xb7\n"
    "\n"
    // "ワイルドカードが使用できます"
    "\x83\x8f\x83\x43\x83\x8b\x83\x68\x83\x4a\x81\x5b\x83\x68\x82\xaa\x8e\x67\x97\x70\x82\xc5\x82\xab\x82\xdc\x82\xb7\n"
    // "拡張子が <GRA> の場合は、省略してもかまいません"
    "\x8a\x67\x92\xa3\x8e\x71\x82\xaa <GRA> \x82\xcc\x8f\xea\x8d\x87\x82\xcd\x81\x41\x8f\xc8\x97\xaa\x82\xb5\x82\xc4\x82\xe0\x82\xa9\x82\xdc\x82\xa2\x82\xdc\x82\xb9\x82\xf1\n"
    // "詳しくは README.TXT をお読みください"
    "\x8f\xda\x82\xb5\x82\xad\x82\xcd README.TXT \x82\xf0\x82\xa8\x93\xc7\x82\xdd\x82\xad\x82\xbe\x82\xb3\x82\xa2\n";

namespace {

constexpr char kOutOfMemoryMessage[] =
    "\x83\x81\x83\x82\x83\x8a\x82\xaa\x91\xab\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42\n";  // メモリが足りません。
constexpr char kNotFoundMessage[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1\n";  // ファイルが見つかりません
constexpr char kConvertedCountMessage[] =
    "\n %d \x8c\xc2\x82\xcc\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x95\xcf\x8a\xb7\x82\xb5\x82\xdc\x82\xb5\x82\xbd\n";  // \n %d 個のファイルを変換しました
constexpr char kInputPathTooLongMessage[] =
    "\x93\xfc\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x83\x70\x83\x58\x82\xaa\x92\xb7\x82\xb7\x82\xac\x82\xdc\x82\xb7\n";  // 入力ファイルのパスが長すぎます
constexpr char kOutputPathTooLongMessage[] =
    "\x8f\x6f\x97\xcd\x83\x66\x83\x42\x83\x8c\x83\x4e\x83\x67\x83\x8a\x82\xcc\x83\x70\x83\x58\x82\xaa\x92\xb7\x82\xb7\x82\xac\x82\xdc\x82\xb7\n";  // 出力ディレクトリのパスが長すぎます

// The longest names a directory entry gives: up to 255 bytes, and the base
// name of one without a dot followed by ".PI", behind mode G's prefix.
constexpr size_t kLongestFoundName = dos::kNameCapacity - 1;
// The - 1 drops the terminator that sizeof counts in the prefix, and the 3 is the length of ".PI".
constexpr size_t kLongestOutputName = sizeof kViewFilePrefix - 1 + kLongestFoundName + 3;

// A plain conversion asks for this size once; the other runs ask for the large size and settle for
// the fallback.
constexpr uint16_t kPlainCopySize = 2048;
constexpr uint16_t kLargeCopySize = 30720;
constexpr uint16_t kFallbackCopySize = 20480;

// The transfer area of the walk: each find step puts its entry here, over the one before.
dos::FindData find_data;

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Decides both the first buffer size and whether a smaller one is tried after it.
bool plain_convert_mode() {
  return run_settings.mode == ModeConvert && run_settings.confirm_each == 0;
}

// `directory` + a "\\" unless it ends in a separator, into output_dir.
bool set_output_dir(const char* directory) {
  size_t length = std::strlen(directory);
  // The length test comes first so that an empty string is not read at index -1.
  bool needs_separator = length == 0 || !is_separator(directory[length - 1]);
  size_t total = length + (needs_separator ? 1 : 0);
  // Room for the longest output name is claimed before anything is written, so build_names can
  // append unchecked. The >= keeps one byte for the terminator.
  if (total + kLongestOutputName >= sizeof output_dir) {
    console::print(kOutputPathTooLongMessage);
    return false;
  }
  std::memcpy(output_dir, directory, length);
  if (needs_separator) output_dir[length++] = '\\';
  output_dir[length] = '\0';
  output_dir_separator_added = needs_separator;
  return true;
}

// An empty value counts as unset, which lets choose_output_directory go on from TMP to TEMP and
// then to ".\".
const char* environment_directory(const char* name) {
  const char* value = dos::get_environment(name);
  return value && value[0] ? value : nullptr;
}

// A found name's length; the transfer area holds at most kLongestFoundName.
size_t found_name_length(const char* name) {
  size_t length = 0;
  while (length < kLongestFoundName && name[length]) ++length;
  return length;
}

// The found name up to its last "." (host names may hold several), or all of it.
size_t base_name_length(const char* name) {
  size_t length = found_name_length(name);
  // Searching from the end gives 3 for "a.b.gra", and 0 for ".GRA", whose only dot comes first.
  for (size_t i = length; i > 0; --i) {
    if (name[i - 1] == '.') return i - 1;
  }
  return length;
}

// `base` need not end at base_length, since the extension brings the terminator. `buffer` must
// have room for both.
void set_name(char* buffer, const char* base, size_t base_length, const char* extension) {
  std::memcpy(buffer, base, base_length);
  std::strcpy(buffer + base_length, extension);
}

// Strictly less, so that the longest found name behind the prefix still leaves a byte for the
// terminator.
bool prefix_leaves_room(unsigned prefix_length) {
  return prefix_length + kLongestFoundName < sizeof input_path;
}

// input_path = prefix + found name; the prefix leaves room for every name a
// directory entry can hold.
const char* build_input_path(const char* walk_pattern, unsigned prefix_length) {
  // The found name is one component, whatever bytes it holds.
  if (prefix_length == 0) {
    // Without a prefix the result points into find_data itself, so it is good only until the next
    // find step.
    dos::mark_found_name(find_data.name, 0);
    return find_data.name;
  }
  size_t name_length = found_name_length(find_data.name);
  std::memcpy(input_path, walk_pattern, prefix_length);
  std::memcpy(input_path + prefix_length, find_data.name, name_length);
  input_path[prefix_length + name_length] = '\0';
  dos::mark_found_name(input_path, prefix_length);
  return input_path;
}

// A found "CAT.GRA" gives output_name "CAT.PI" and, with output_dir "D:\CG\", output_path
// "D:\CG\CAT.PI". The two parts are simply joined, so output_dir must already end in a separator,
// as set_output_dir leaves it.
void build_names() {
  size_t base_length = base_name_length(find_data.name);
  set_name(output_name, find_data.name, base_length, ".PI");
  set_name(input_name, find_data.name, base_length, ".GRA");
  size_t dir_length = std::strlen(output_dir);
  std::memcpy(output_path, output_dir, dir_length);
  std::strcpy(output_path + dir_length, output_name);
}

}  // namespace

int parse_options(int argc, const char* const* argv) {
  int index = 0;
  for (; index < argc; ++index) {
    const char* argument = argv[index];
    // An empty argument stops the loop too, and so counts as positional.
    if (argument[0] != '/' && argument[0] != '-') break;
    // One letter counts per argument: "/CK" sets C and ignores the K. A lone "/" has its
    // terminator here and falls to the default case.
    switch (argument[1]) {
      case 'C':
      case 'c': run_settings.clear_before_show = 1; break;
      case 'D':
      case 'd': run_settings.mode = ModeShowPi; break;
      case 'G':
      case 'g': run_settings.mode = ModeShowGra; break;
      case 'K':
      case 'k': run_settings.confirm_each = 1; break;
      case 'S':
      case 's':
        run_settings.skip_small_files = 1;
        // The number starts right after the letter: "/S1000" gives 1000, and a bare "/S" turns the
        // filter on with size 0.
        run_settings.min_file_size = dos::parse_decimal(argument + 2);
        break;
      case 'T':
      case 't':
        // The tone keeps the low 16 bits of the number.
        run_settings.tone_percent =
            static_cast<int16_t>(static_cast<uint16_t>(dos::parse_decimal(argument + 2)));
        break;
      default:  // another letter, or a prefix alone
        // Settings from earlier arguments stay changed; run_mekto prints the usage text and
        // returns without using them.
        return -1;
    }
  }
  return index;
}

void print_usage() { console::print(kUsageText); }

void print_out_of_memory() { console::print(kOutOfMemoryMessage); }

bool set_pattern(const char* argument) {
  const char* extension = run_settings.mode == ModeShowPi ? ".PI" : ".GRA";
  size_t length = std::strlen(argument);
  // A dot anywhere stops the append, even in the directory part: "FOO" becomes "FOO.GRA", but
  // "..\PICS\FOO" stays as typed.
  bool append = std::strchr(argument, '.') == nullptr;
  size_t total = length + (append ? std::strlen(extension) : 0);
  // Two limits apply: the whole pattern must fit its buffer, and its directory part must leave
  // room for the longest name the walk may put behind it.
  if (total >= sizeof pattern || !prefix_leaves_room(directory_prefix_length(argument))) {
    console::print(kInputPathTooLongMessage);
    return false;
  }
  // The + 1 copies the terminator, which strcat needs to find the end.
  std::memcpy(pattern, argument, length + 1);
  if (append) std::strcat(pattern, extension);
  return true;
}

bool choose_output_directory(const char* argument) {
  // Cleared first, so that mode D and a refused directory both leave an empty string.
  output_dir[0] = '\0';
  output_dir_separator_added = false;
  switch (run_settings.mode) {
    case ModeConvert:
      // An empty argument (which MS-DOS could not pass) is no directory.
      return set_output_dir(argument && argument[0] ? argument : ".\\");
    case ModeShowGra: {
      // `argument` plays no part in this mode.
      const char* directory = environment_directory("TMP");
      if (!directory) directory = environment_directory("TEMP");
      return set_output_dir(directory ? directory : ".\\");
    }
    default:  // mode D writes nothing
      return true;
  }
}

bool allocate_copy_buffer() {
  uint16_t size = plain_convert_mode() ? kPlainCopySize : kLargeCopySize;
  void* block = dos::heap_allocate(size);
  if (!block && !plain_convert_mode()) {
    size = kFallbackCopySize;
    block = dos::heap_allocate(size);
  }
  // On failure copy_buffer keeps its old value, so the caller has nothing new to release.
  if (!block) return false;
  copy_buffer.data = static_cast<uint8_t*>(block);
  copy_buffer.size = size;
  return true;
}

void release_copy_buffer() {
  dos::heap_release(copy_buffer.data);
  // Resetting the record keeps a released pointer from being used or released again.
  copy_buffer = CopyBuffer{};
}

// Each separator replaces the one before, so "..\PICS\FOO" gives 8 and "FOO" gives 0.
unsigned directory_prefix_length(const char* text) {
  unsigned length = 0;
  for (unsigned i = 0; text[i]; ++i) {
    if (is_separator(text[i])) length = i + 1;
  }
  return length;
}

WalkOutcome walk_files(const char* walk_pattern) {
  WalkOutcome outcome{0, false};
  unsigned prefix_length = directory_prefix_length(walk_pattern);
  // set_pattern has made this check for run_mekto; it is repeated for callers that pass a pattern
  // of their own.
  if (!prefix_leaves_room(prefix_length)) {
    console::print(kInputPathTooLongMessage);
    return outcome;
  }
  dos::set_transfer_address(&find_data);
  if (dos::find_first(walk_pattern, 0) != dos::kOk) {
    // Finding nothing is no error: end_process stays false, so run_mekto still prints its closing
    // output and returns 0.
    console::print(kNotFoundMessage);
    return outcome;
  }
  bool first_file = true;
  do {
    const char* path = build_input_path(walk_pattern, prefix_length);
    if (run_settings.mode == ModeShowPi) {
      screen_hooks.show_pi_file(path, run_settings.tone_percent);
      dos::read_key_no_echo();
    } else {
      // The names must be in place before the hook runs, since the call passes only the path.
      build_names();
      int16_t result = driver_hooks.convert_file(path);
      if (result == FileConverted) {
        ++outcome.converted_count;
      } else if (result == FileNotConverted) {
        // A first file that is not converted ends the walk with a count of 0; a later one is
        // passed over.
        if (first_file) return outcome;
      } else if (!first_file) {
        // A result other than these two ends the process only after the first file. On the first
        // file the walk goes on without counting it.
        outcome.end_process = true;
        return outcome;
      }
    }
    first_file = false;
  } while (dos::find_next() == dos::kOk);
  return outcome;
}

// Returns 1 for the usage text or a path that is too long, 200 when the buffer cannot be had, and
// 0 otherwise, even when no file was found.
int run_mekto(int argc, const char* const* argv) {
  if (argc == 0) {
    print_usage();
    return 1;
  }
  int first_positional = parse_options(argc, argv);
  if (first_positional < 0) {
    print_usage();
    return 1;
  }
  // With options alone the pattern is built from an empty string and becomes just ".GRA" or ".PI".
  if (!set_pattern(first_positional < argc ? argv[first_positional] : "")) return 1;
  if (!allocate_copy_buffer()) {
    print_out_of_memory();
    return 200;
  }
  const char* after_pattern = first_positional + 1 < argc ? argv[first_positional + 1] : nullptr;
  // The buffer is already held at this point, so a refusal has to release it.
  if (!choose_output_directory(after_pattern)) {
    release_copy_buffer();
    return 1;
  }
  // Printed only after the last early return, so a refused run leaves the screen mode alone.
  if (run_settings.mode != ModeConvert) console::print(console::kShowModeSetUp);

  WalkOutcome outcome = walk_files(pattern);
  // Results that end the process leave the buffer and the closing output be.
  if (outcome.end_process) return 0;
  release_copy_buffer();
  if (run_settings.mode == ModeConvert) {
    console::print(kConvertedCountMessage, static_cast<int>(outcome.converted_count));
  } else {
    console::print(console::kShowModeClosing);
  }
  return 0;
}
