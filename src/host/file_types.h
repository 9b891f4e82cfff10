// The programs' file types on the desktop of the current user: the program
// that opens each type and the DLL that makes its thumbnails. Windows keeps
// them in the user's classes in the registry (HKCU\Software\Classes); the
// other hosts have no such registry (their desktops read the installed
// files of packaging/), and say so.
#pragma once
#include <string>

namespace file_types {

struct FileType {
  const char* extension;    // ".pi"
  const char* prog_id;      // "Mekto.Pi": the type's own key
  const char* description;  // what Explorer calls the type
};

struct Registration {
  const FileType* types;
  int type_count;
  // The program that opens the files, "" for the running program itself,
  // and its arguments, "%1" the file ("view \"%1\"").
  std::string program;
  const char* open_arguments;
  // The thumbnail provider: its class id ("{...}"), its name, and its DLL,
  // a file in the program's folder, which must be there.
  const char* thumbnail_class_id;
  const char* thumbnail_name;
  const char* thumbnail_dll;
};

// Whether this host keeps file types this way (Windows).
bool has_registry();

// Writes the types for the current user alone: each type's key with its
// description and open command, the thumbnail provider's class (in
// process, apartment-threaded) and its thumbnail handler on each
// extension; an extension that already opens with another type keeps it,
// and lists ours among those it opens with. Then tells the desktop. False,
// with a one-line reason, when a key cannot be written (unregister
// removes what was).
bool register_types(const Registration& registration, std::string* error);
// Removes what register_types wrote and nothing else: another type that
// an extension opens with, another thumbnail handler, and the keys that
// hold anything more stay. False, with a one-line reason, when a key
// cannot be removed.
bool unregister_types(const Registration& registration, std::string* error);

}  // namespace file_types
