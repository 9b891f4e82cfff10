/*
 * Gives the viewer three services on a POSIX system: noticing terminal resizes, asking the
 * terminal a question, and moving a file to the trash. A signal handler sets a flag that
 * take_terminal_resize reads and clears. A question is written to standard output and its answer
 * read byte by byte from standard input, with line mode off meanwhile. For the trash,
 * move_to_trash picks a folder on the file's own file system, because the move is a rename, and
 * trash_into records the origin and moves the file there.
 */
#include "host/viewer_host.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace viewer_host {
namespace {

volatile sig_atomic_t resized = 0;

void on_resize(int) { resized = 1; }

// --- the trash

int make_private_directory(const std::string& path) {
  // An existing name counts as success whatever lies there, so move_to_trash checks a volume's
  // trash with is_real_directory and its owner afterwards.
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  return errno;
}

// mkdir -p, each new folder private.
int make_directories(const std::string& path) {
  // The search starts at 1 to pass over the leading slash: "/a/b/c" makes "/a", then "/a/b", and
  // the last call makes the whole path.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1))
    if (int failure = make_private_directory(path.substr(0, slash)); failure && failure != EEXIST)
      return failure;
  return make_private_directory(path);
}

// A folder that is a folder, not a link to one.
bool is_real_directory(const std::string& path, struct stat* info) {
  return ::lstat(path.c_str(), info) == 0 && S_ISDIR(info->st_mode);
}

// The file system of `path`, or of its nearest folder that exists.
bool device_of(std::string path, dev_t* device) {
  struct stat info;
  for (;;) {
    if (::stat(path.c_str(), &info) == 0) {
      *device = info.st_dev;
      return true;
    }
    // The data folder may not exist yet; what is made later lands on the file system of its
    // nearest existing parent, so that one's device is the answer.
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
      return ::stat("/", &info) == 0 && (*device = info.st_dev, true);
    path.resize(slash);
  }
}

// Only the folder is resolved, not the last name, so a link given to move_to_trash is trashed
// itself rather than its target. Empty when the folder cannot be resolved.
std::string absolute_folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  char resolved[PATH_MAX];
  if (!::realpath(folder.c_str(), resolved)) return "";
  return resolved;
}

// The top of the mount that holds `folder` (an absolute path without
// links): the last folder up the tree on the same file system.
std::string mount_top(const std::string& folder, dev_t device) {
  std::string top = folder;
  while (top != "/") {
    const size_t slash = top.find_last_of('/');
    const std::string parent = slash == 0 ? "/" : top.substr(0, slash);
    struct stat info;
    // With a disk mounted at "/mnt/disk", "/mnt/disk/a/b" climbs to "/mnt/disk" and stops there,
    // since "/mnt" has another device. A parent that cannot be read ends the climb too.
    if (::stat(parent.c_str(), &info) != 0 || info.st_dev != device) break;
    top = parent;
  }
  return top;
}

// A trash's Path= value: the bytes, with those outside the URI's
// unreserved set and '/' as %XX.
std::string percent_encoded(const std::string& path) {
  std::string out;
  // The unsigned type keeps bytes above 0x7F valid for isalnum and two digits long in %02X; "a b"
  // becomes "a%20b".
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("-._~/", c)) {
      out += char(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

// The number goes before the extension: "photo.png" with 2 gives "photo.2.png". A leading dot
// starts no extension, so ".profile" gives ".profile.2".
std::string numbered_name(const std::string& name, int number) {
  if (number == 1) return name;
  const size_t dot = name.find_last_of('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  return stem + "." + std::to_string(number) + extension;
}

bool write_all(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + at, text.size() - at);
    if (wrote < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, or the loop could spin without progress.
    if (wrote <= 0) return false;
    at += size_t(wrote);
  }
  return true;
}

// Into the trash folder `trash`; `recorded` is the Path= the info file keeps.
bool trash_into(const std::string& trash, const std::string& path, const std::string& name,
                const std::string& recorded, std::string* trashed_as, std::string* error) {
  const std::string files = trash + "/files", info = trash + "/info";
  if (int failure = make_directories(files); failure) {
    *error = files + ": " + std::strerror(failure);
    return false;
  }
  if (int failure = make_directories(info); failure) {
    *error = info + ": " + std::strerror(failure);
    return false;
  }
  char date[32];
  const time_t now = ::time(nullptr);
  struct tm local;
  ::localtime_r(&now, &local);
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  // Built once for all attempts: Path= keeps the original place, whatever number the trashed name
  // gets.
  const std::string text =
      "[Trash Info]\nPath=" + percent_encoded(recorded) + "\nDeletionDate=" + date + "\n";
  for (int number = 1; number < 10000; ++number) {
    const std::string entry = numbered_name(name, number);
    const std::string info_path = info + "/" + entry + ".trashinfo";
    // The info file, made exclusively, claims the name; only then is the
    // file moved, so that two trashings never take the same name.
    const int fd =
        ::open(info_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      *error = info_path + ": " + std::strerror(errno);
      return false;
    }
    const bool written = write_all(fd, text);
    const bool closed = ::close(fd) == 0;
    struct stat taken;
    const std::string target = files + "/" + entry;
    // rename would silently replace a file already at the target, such as one whose info file is
    // gone, so the name must be free in files/ as well.
    if (written && closed && ::lstat(target.c_str(), &taken) != 0 && errno == ENOENT) {
      // If the move fails, the info file is removed so that no record stays without its file; the
      // error text is taken first, since unlink may change errno.
      if (::rename(path.c_str(), target.c_str()) == 0) {
        *trashed_as = target;
        return true;
      }
      *error = std::strerror(errno);
      ::unlink(info_path.c_str());
      return false;
    }
    // EEXIST here means that files/ had no free place under this name: the claim is dropped and
    // the next number tried. A failed write or close ends the attempt instead.
    const int failure = written && closed ? EEXIST : errno;
    ::unlink(info_path.c_str());
    if (failure != EEXIST) {
      *error = info_path + ": " + std::strerror(failure);
      return false;
    }
  }
  *error = "no free name in " + files;
  return false;
}

}  // namespace

void watch_terminal_size() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_resize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a read waiting for a key returns
  ::sigaction(SIGWINCH, &action, nullptr);
}

// A signal that lands between the test and the clearing merges with the resize being reported, so
// the caller should read the size after this returns true.
bool take_terminal_resize() {
  if (!resized) return false;
  resized = 0;
  return true;
}

// Returns whatever arrived before `last`, the timeout, a read failure or the 128-byte limit, so
// the caller must judge whether the answer is whole.
std::string ask_terminal(const char* query, char last, int timeout_ms) {
  std::string answer;
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return answer;
  struct termios saved;
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return answer;
  struct termios raw = saved;
  // Without ICANON the answer arrives without waiting for Enter; without ECHO it does not appear
  // on the screen.
  raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return answer;
  // From here to the restoring tcsetattr there must be no return, or the user's terminal would
  // stay without echo and line editing.
  if (write_all(STDOUT_FILENO, query)) {
    while (answer.size() < 128) {
      struct pollfd poller = {STDIN_FILENO, POLLIN, 0};
      // The timeout starts anew for each byte, so a slow answer can take longer in total than
      // `timeout_ms`.
      const int ready = ::poll(&poller, 1, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char byte;
      const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1) break;
      answer += byte;
      if (byte == last) break;
    }
  }
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return answer;
}

bool move_to_trash(const std::string& path, std::string* trashed_as, std::string* error) {
  struct stat file;
  if (::lstat(path.c_str(), &file) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  const std::string folder = absolute_folder(path);
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path ending in a slash leaves an empty name and is refused here, as are "." and "..".
  if (folder.empty() || name.empty() || name == "." || name == "..") {
    *error = "cannot tell the file's folder";
    return false;
  }
  const std::string absolute = folder == "/" ? "/" + name : folder + "/" + name;

  // The home trash, where the file lies on its file system.
  std::string data_home;
  // A relative value is passed over, since it would depend on the current folder; HOME is then
  // tried under the same rule.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    data_home = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    data_home = std::string(home) + "/.local/share";
  }
  dev_t home_device = 0;
  if (!data_home.empty() && device_of(data_home, &home_device) && home_device == file.st_dev)
    return trash_into(data_home + "/Trash", path, name, absolute, trashed_as, error);

  // Else the trash of the file's own volume, with paths relative to its top.
  const std::string top = mount_top(folder, file.st_dev);
  // With top "/mnt/disk", "/mnt/disk/a/b.png" is recorded as "a/b.png". The root already ends in
  // its slash, so there only one character is dropped.
  const std::string relative = top == "/" ? absolute.substr(1) : absolute.substr(top.size() + 1);
  const std::string uid = std::to_string(::getuid());
  const std::string base = top == "/" ? "" : top;
  struct stat shared;
  // The sticky bit keeps users from renaming or deleting each other's entries in a shared folder.
  // If this or a check on the user's own subfolder fails, the per-user folder below is used.
  if (is_real_directory(base + "/.Trash", &shared) && (shared.st_mode & S_ISVTX)) {
    struct stat own;
    const std::string trash = base + "/.Trash/" + uid;
    if ((make_private_directory(trash) == 0) && is_real_directory(trash, &own) &&
        own.st_uid == ::getuid())
      return trash_into(trash, path, name, relative, trashed_as, error);
  }
  const std::string trash = base + "/.Trash-" + uid;
  struct stat own;
  if (int failure = make_private_directory(trash); failure) {
    *error = trash + ": " + std::strerror(failure);
    return false;
  }
  // The folder may have existed before the call, so a link or another user's folder under that
  // name is refused before anything is moved.
  if (!is_real_directory(trash, &own) || own.st_uid != ::getuid()) {
    *error = trash + ": not a folder of this user's";
    return false;
  }
  return trash_into(trash, path, name, relative, trashed_as, error);
}

}  // namespace viewer_host
