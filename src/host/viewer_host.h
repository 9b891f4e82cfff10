// What a collection viewer asks of the host beyond the files it reads: the
// terminal's size changes, one question to the terminal with a short
// time limit, and a file moved to the desktop's trash.
#pragma once
#include <cstddef>
#include <string>

namespace viewer_host {

// From now on a change of the terminal's size (SIGWINCH) is noted, and a
// read that waits for a key is cut short by it.
void watch_terminal_size();
// True once after each change of size noted since the last call.
bool take_terminal_resize();

// Writes `query` to standard output and reads the terminal's answer from
// standard input, which must be a terminal, up to and including the byte
// `last`, waiting at most `timeout_ms` for each byte; standard input is
// raw meanwhile, then as it was. The answer ("" when none came).
std::string ask_terminal(const char* query, char last, int timeout_ms);
// Whether a device-attributes answer (ESC [ ? 62 ; 4 ; 22 c) names sixel
// graphics: attribute 4 among its parameters.
bool attributes_have_sixel(const std::string& answer);

// Moves `path` into the desktop's trash, laid out as file managers read
// it: the home trash ($XDG_DATA_HOME/Trash, by
// default ~/.local/share/Trash) when the file is on the home trash's file
// system, else its volume's ($TOPDIR/.Trash/$UID where the administrator
// made a sticky .Trash, else $TOPDIR/.Trash-$UID). The file is renamed
// into files/, never copied nor unlinked, after its info/NAME.trashinfo is
// written (NAME made unique there). False, with the reason, when no trash
// on the file's own file system can take it; the file is then where it was.
bool move_to_trash(const std::string& path, std::string* trashed_as, std::string* error);

}  // namespace viewer_host
