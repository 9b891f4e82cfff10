#include "picture_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "command_line.h"
#include "host/os.h"
#include "host/path_names.h"
#include "pitool/pi_files.h"

namespace {

// A file found: its path's names below the directory named, its own last.
using Names = std::vector<std::string>;

struct Walk {
  bool recursive = false;
  TreeCounts* counts = nullptr;
  std::vector<Names> found;
};

// `name` in `folder`, with a separator between them unless `folder` ends
// in one (or in a drive, "C:").
std::string joined(const std::string& folder, const std::string& name) {
  return host::last_name_start(folder) == folder.size() ? folder + name : folder + "/" + name;
}

// Why the folder at `path` could not be listed: the host's listing keeps
// no reason, so the likely ones are asked again (it is gone or no folder,
// or it may not be read).
host::Error listing_refusal(const std::string& path) {
  host::FileInfo info;
  if (const host::Error missing = host::os.path_info(path.c_str(), &info); missing != 0)
    return missing;
  if (info.kind != host::FileKind::kDirectory) return ENOTDIR;
  if (const host::Error refused = host::os.may_list(path.c_str()); refused != 0) return refused;
  return EIO;
}

void listing_failed(const std::string& where, host::Error why, TreeCounts* counts) {
  error_line("%s: cannot read the directory: %s", where.c_str(), std::strerror(why));
  ++counts->unreadable;
}

// What the entry is, links followed: the listing's word where it is sure,
// else the file's status (a broken link is neither file nor folder).
host::FileKind followed_kind(host::Directory* listing, const host::DirectoryEntry& entry) {
  if (entry.kind != host::FileKind::kLink && entry.kind != host::FileKind::kUnknown)
    return entry.kind;
  host::FileInfo info;
  return host::os.entry_info(listing, entry.name, &info) == 0 ? info.kind : host::FileKind::kOther;
}

// Whether the entry itself is a folder (a link to one is not).
bool is_folder_itself(const host::DirectoryEntry& entry, const std::string& path) {
  if (entry.kind != host::FileKind::kUnknown) return entry.kind == host::FileKind::kDirectory;
  host::FileInfo info;
  return host::os.name_info(path.c_str(), &info) == 0 && info.kind == host::FileKind::kDirectory;
}

// The folder at `path` (`below`: its names under the directory named),
// entries in the listing's order, each folder's entries as it is met.
void walk_folder(const std::string& path, Names* below, Walk* walk) {
  host::Directory* listing = host::os.open_directory(path.c_str());
  if (!listing) {
    const std::string shown = below->empty() ? path : host::separators_as_one(path);
    return listing_failed(shown, listing_refusal(path), walk->counts);
  }
  host::DirectoryEntry entry;
  while (host::os.next_entry(listing, &entry)) {
    const std::string name = entry.name;
    if (name == "." || name == "..") continue;
    const std::string entry_path = joined(path, name);
    const host::FileKind kind = followed_kind(listing, entry);
    if (kind == host::FileKind::kDirectory) {
      if (!walk->recursive) {
        ++walk->counts->folders_passed;
        continue;
      }
      // Listed as failed and passed over; the rest of the tree goes on.
      if (const host::Error refused = host::os.may_list(entry_path.c_str()); refused != 0) {
        listing_failed(host::separators_as_one(entry_path), refused, walk->counts);
        continue;
      }
    }
    if (kind == host::FileKind::kRegular) {
      if (is_picture_name(name)) {
        walk->found.push_back(*below);
        walk->found.back().push_back(name);
      } else {
        ++walk->counts->passed_over;
      }
    }
    if (walk->recursive && kind == host::FileKind::kDirectory &&
        is_folder_itself(entry, entry_path)) {
      below->push_back(name);
      walk_folder(entry_path, below, walk);
      below->pop_back();
    }
  }
  host::os.close_directory(listing);
}

}  // namespace

bool is_picture_name(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  const std::string extension = name.substr(dot);
  return (extension.size() == 3 && ends_with_pi(extension)) ||
         (extension.size() == 4 && ends_with_gra(extension));
}

bool is_directory(const std::string& path) {
  host::FileInfo info;
  return host::os.path_info(path.c_str(), &info) == 0 && info.kind == host::FileKind::kDirectory;
}

void add_tree(const std::string& directory, bool recursive, std::vector<Job>* jobs,
              TreeCounts* counts) {
  Walk walk;
  walk.recursive = recursive;
  walk.counts = counts;
  Names below;
  walk_folder(directory, &below, &walk);
  // Folder by folder, as the names' bytes compare.
  std::sort(walk.found.begin(), walk.found.end());
  for (const Names& names : walk.found) {
    std::string path = directory, folder;
    for (size_t i = 0; i < names.size(); ++i) {
      path = joined(path, names[i]);
      if (i + 1 < names.size()) folder += (folder.empty() ? "" : "/") + names[i];
    }
    jobs->push_back(Job{host::separators_as_one(path), folder});
  }
}
