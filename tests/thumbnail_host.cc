// Runs a .thumbnailer file's command for one picture as GNOME's thumbnail
// host runs it: the Exec line read from the key file and split into words
// by g_shell_parse_argv, %i %u %o %s %% put in within each word, the words
// run through g_spawn_sync with no shell between, and the thumbnail kept
// only when the command exits with 0 and the output file is there. The
// command's standard error is passed on.
//
//   thumbnail_host FILE.thumbnailer IN OUT.png SIZE
#include <glib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int fail(const char* what, const char* detail) {
  std::fprintf(stderr, "thumbnail_host: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  return 1;
}

// One word of the Exec line with its field codes put in; false for a code
// that a thumbnailer may not use.
bool expand_word(const char* word, const std::string& input, const std::string& uri,
                 const std::string& output, const std::string& size, std::string* expanded,
                 bool* got_input, bool* got_output) {
  expanded->clear();
  for (const char* p = word; *p; ++p) {
    if (*p != '%') {
      *expanded += *p;
      continue;
    }
    switch (*++p) {
      case 'i':
        *expanded += input;
        *got_input = true;
        break;
      case 'u':
        *expanded += uri;
        *got_input = true;
        break;
      case 'o':
        *expanded += output;
        *got_output = true;
        break;
      case 's': *expanded += size; break;
      case '%': *expanded += '%'; break;
      default: return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return fail("usage: thumbnail_host FILE.thumbnailer IN OUT.png SIZE", nullptr);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GKeyFile) entry = g_key_file_new();
  if (!g_key_file_load_from_file(entry, argv[1], G_KEY_FILE_NONE, &error))
    return fail(argv[1], error->message);
  g_autofree gchar* try_exec =
      g_key_file_get_string(entry, "Thumbnailer Entry", "TryExec", nullptr);
  g_autofree gchar* found = try_exec ? g_find_program_in_path(try_exec) : nullptr;
  if (try_exec && !found) return fail("TryExec not on PATH", try_exec);
  g_autofree gchar* exec = g_key_file_get_string(entry, "Thumbnailer Entry", "Exec", &error);
  if (!exec) return fail("no Exec line", error->message);
  g_auto(GStrv) words = nullptr;
  if (!g_shell_parse_argv(exec, nullptr, &words, &error)) return fail("Exec", error->message);

  const std::string input = argv[2], output = argv[3], size = argv[4];
  g_autofree gchar* absolute = g_canonicalize_filename(argv[2], nullptr);
  g_autofree gchar* uri = g_filename_to_uri(absolute, nullptr, &error);
  if (!uri) return fail(argv[2], error->message);
  std::vector<std::string> expanded;
  bool got_input = false, got_output = false;
  for (gchar** word = words; *word; ++word) {
    std::string text;
    if (!expand_word(*word, input, uri, output, size, &text, &got_input, &got_output))
      return fail("a field code that thumbnailers do not have", *word);
    expanded.push_back(text);
  }
  if (!got_input || !got_output) return fail("Exec takes no input or no output file", exec);
  std::vector<gchar*> child_argv;
  for (std::string& word : expanded) child_argv.push_back(word.data());
  child_argv.push_back(nullptr);

  g_autofree gchar* child_err = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, child_argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                    nullptr, &child_err, &status, &error))
    return fail("cannot run the command", error->message);
  std::fputs(child_err, stderr);
  if (!g_spawn_check_wait_status(status, &error))
    return fail("the command failed, so no thumbnail is kept", error->message);
  if (!g_file_test(argv[3], G_FILE_TEST_IS_REGULAR))
    return fail("the command succeeded but wrote no thumbnail", argv[3]);
  return 0;
}
