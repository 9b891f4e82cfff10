#include "picture_tree.h"

#include <algorithm>
#include <cerrno>

#include "command_line.h"
#include "host/os.h"
#include "pitool/pi_files.h"

namespace fs = std::filesystem;

bool is_picture_name(const fs::path& name) {
  const std::string extension = name.extension().string();
  return (extension.size() == 3 && ends_with_pi(extension)) ||
         (extension.size() == 4 && ends_with_gra(extension));
}

void add_tree(const std::string& directory, bool recursive, std::vector<Job>* jobs,
              TreeCounts* counts) {
  std::vector<fs::path> found;
  std::error_code error;
  auto consider = [&](const fs::directory_entry& entry) {
    std::error_code type_error;
    if (!recursive && entry.is_directory(type_error)) ++counts->folders_passed;
    if (!entry.is_regular_file(type_error)) return;
    if (is_picture_name(entry.path().filename())) found.push_back(entry.path());
    else ++counts->passed_over;
  };
  auto listing_failed = [&](const std::string& where, const std::error_code& why) {
    error_line("%s: cannot read the directory: %s", where.c_str(), why.message().c_str());
    ++counts->unreadable;
  };
  if (recursive) {
    fs::recursive_directory_iterator it(directory, fs::directory_options::none, error), end;
    if (error) return listing_failed(directory, error);
    for (; it != end; it.increment(error)) {
      if (error) {
        listing_failed(directory, error);
        break;
      }
      if (host::Error refused = 0;
          it->is_directory(error) &&
          (refused = host::os.may_list(it->path().generic_string().c_str())) != 0) {
        // Listed as failed and passed over; the rest of the tree goes on.
        listing_failed(it->path().generic_string(),
                       std::error_code(refused, std::generic_category()));
        it.disable_recursion_pending();
        continue;
      }
      consider(*it);
    }
  } else {
    fs::directory_iterator it(directory, error), end;
    if (error) return listing_failed(directory, error);
    for (; it != end; it.increment(error)) {
      if (error) {
        listing_failed(directory, error);
        break;
      }
      consider(*it);
    }
  }
  std::sort(found.begin(), found.end());
  for (const fs::path& file : found) {
    const fs::path relative = file.lexically_relative(directory).parent_path();
    jobs->push_back(Job{file.generic_string(), relative == "." ? "" : relative.generic_string()});
  }
}
