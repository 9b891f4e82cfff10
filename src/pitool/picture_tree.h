// The Pi and GRA files of a directory tree, by name, in name order: what
// topng converts and view shows when a directory is named. Names are the
// program's bytes, listed and asked about through the host.
#pragma once
#include <string>
#include <vector>

// One file found or named: its path, and the folder it was found in,
// relative to the directory named ("" for the directory itself or a file
// named on its own).
struct Job {
  std::string path;
  std::string folder;
};

// True for a name (no folder) that ends in .PI or .GRA, any case, after
// something: ".PI" alone is a hidden file's name, not a picture's.
bool is_picture_name(const std::string& name);

// True when `path` names a folder, links followed.
bool is_directory(const std::string& path);

struct TreeCounts {
  int passed_over = 0;     // files that are not Pi or GRA files by name
  int unreadable = 0;      // directories that could not be listed
  int folders_passed = 0;  // folders not entered, without `recursive`
};

// The Pi and GRA files in `directory` (and with `recursive` below it), in
// name order (folder by folder, each name's bytes), folders kept relative
// to `directory`. Names only: no file is opened, so a folder of any size
// is listed at once. A folder that cannot be listed is named in an error
// line and counted; the rest of the tree goes on. A link to a folder is
// never entered.
void add_tree(const std::string& directory, bool recursive, std::vector<Job>* jobs,
              TreeCounts* counts);
