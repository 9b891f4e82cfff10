// File types in the current user's classes (HKCU\Software\Classes), which
// Windows merges over the machine's: no administrator is needed, and no
// other user sees them. What register_types writes, for each type:
//   PROGID                         (default) the description
//   PROGID\shell\open\command      (default) "PROGRAM" ARGUMENTS
//   .EXT                           (default) PROGID, when it named no other type
//   .EXT\OpenWithProgids           PROGID (an empty value)
//   .EXT\ShellEx\{IID_IThumbnailProvider}  (default) the provider's class id,
//                                  when it named no other handler
// and once:
//   CLSID\{class id}               (default) the provider's name
//   CLSID\{class id}\InprocServer32  (default) the DLL, ThreadingModel Apartment
// unregister_types takes each of them away only where it still holds what
// was written, and then the keys that are left empty.
#include <shlobj.h>
#include <windows.h>

#include <string>

#include "host/file_types.h"
#include "win32.h"

namespace file_types {

namespace {

// Explorer asks an extension's ShellEx key of this interface's id for the
// thumbnail provider's class.
constexpr const wchar_t* kThumbnailHandler = L"ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";

std::wstring wide(const char* ascii) {
  std::wstring text;
  for (; *ascii; ++ascii) text += wchar_t(static_cast<unsigned char>(*ascii));
  return text;
}

std::string narrow(const std::wstring& text) {
  std::string bytes;
  for (wchar_t c : text) bytes += c < 0x80 ? char(c) : '?';
  return bytes;
}

bool fail(std::string* error, const char* what, const std::wstring& key, LONG code) {
  *error = std::string(what) + " HKCU\\Software\\Classes\\" + narrow(key) + " (Windows error " +
           std::to_string(code) + ")";
  return false;
}

// The user's classes, opened for writing. Windows always has the key (the
// user's classes hive); a fresh Wine prefix may not, and gets it.
bool open_classes(HKEY* classes, std::string* error) {
  const LONG code = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0,
                                    KEY_ALL_ACCESS, nullptr, classes, nullptr);
  if (code == ERROR_SUCCESS) return true;
  *error = "cannot open HKCU\\Software\\Classes (Windows error " + std::to_string(code) + ")";
  return false;
}

bool set_text(HKEY classes, const std::wstring& key, const wchar_t* name, const std::wstring& value,
              std::string* error) {
  const LONG code = RegSetKeyValueW(classes, key.c_str(), name, REG_SZ, value.c_str(),
                                    DWORD((value.size() + 1) * sizeof(wchar_t)));
  return code == ERROR_SUCCESS || fail(error, "cannot write", key, code);
}

// A string value: "" when there is none (or an empty one), and for a value
// that is no string or longer than any name, one that matches no type
// name or class id, so that it is left as it is.
std::wstring text_of(HKEY classes, const std::wstring& key, const wchar_t* name) {
  wchar_t value[1024];
  DWORD size = sizeof(value), type = 0;
  const LONG code =
      RegGetValueW(classes, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, value, &size);
  if (code == ERROR_FILE_NOT_FOUND) return L"";
  if (code != ERROR_SUCCESS || type != REG_SZ) return L"\n(another value)";
  return value;
}

bool is_empty(HKEY classes, const std::wstring& key) {
  HKEY opened;
  if (RegOpenKeyExW(classes, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  DWORD subkeys = 0, values = 0;
  const LONG code = RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                     &values, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(opened);
  return code == ERROR_SUCCESS && subkeys == 0 && values == 0;
}

bool gone(LONG code) { return code == ERROR_SUCCESS || code == ERROR_FILE_NOT_FOUND; }

bool delete_value(HKEY classes, const std::wstring& key, const wchar_t* name, std::string* error) {
  const LONG code = RegDeleteKeyValueW(classes, key.c_str(), name);
  return gone(code) || fail(error, "cannot remove a value of", key, code);
}

bool delete_tree(HKEY classes, const std::wstring& key, std::string* error) {
  LONG code = RegDeleteTreeW(classes, key.c_str());
  if (gone(code)) code = RegDeleteKeyW(classes, key.c_str());
  return gone(code) || fail(error, "cannot remove", key, code);
}

// The key and then each of its parents up to `top` (not beyond), while empty.
bool delete_if_empty(HKEY classes, std::wstring key, const std::wstring& top, std::string* error) {
  for (;;) {
    if (!is_empty(classes, key)) return true;
    const LONG code = RegDeleteKeyW(classes, key.c_str());
    if (!gone(code)) return fail(error, "cannot remove", key, code);
    if (key == top) return true;
    const size_t cut = key.rfind(L'\\');
    if (cut == std::wstring::npos) return true;
    key.resize(cut);
  }
}

// The program's full path and the DLL's beside it.
bool paths(const Registration& registration, std::wstring* program, std::wstring* dll,
           std::string* error) {
  static wchar_t buffer[host::win32::kWidePathCapacity];
  if (registration.program.empty()) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer, DWORD(host::win32::kWidePathCapacity));
    if (length == 0 || length >= host::win32::kWidePathCapacity) {
      *error = "cannot tell where this program is";
      return false;
    }
    program->assign(buffer, length);
  } else {
    if (!host::win32::wide_from_bytes(registration.program.data(), registration.program.size(),
                                      buffer, host::win32::kWidePathCapacity)) {
      *error = registration.program + ": cannot be written in UTF-16";
      return false;
    }
    wchar_t full[MAX_PATH * 4];
    const DWORD length =
        GetFullPathNameW(buffer, DWORD(sizeof(full) / sizeof(full[0])), full, nullptr);
    if (length == 0 || length >= sizeof(full) / sizeof(full[0])) {
      *error = registration.program + ": cannot tell its full path";
      return false;
    }
    program->assign(full, length);
  }
  const size_t folder_end = program->find_last_of(L"\\/");
  *dll = (folder_end == std::wstring::npos ? std::wstring() : program->substr(0, folder_end + 1)) +
         wide(registration.thumbnail_dll);
  const DWORD attributes = GetFileAttributesW(dll->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *error = std::string("no ") + registration.thumbnail_dll + " beside the program";
    return false;
  }
  return true;
}

void tell_the_desktop() { SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); }

}  // namespace

bool has_registry() { return true; }

bool register_types(const Registration& registration, std::string* error) {
  std::wstring program, dll;
  if (!paths(registration, &program, &dll, error)) return false;
  HKEY classes;
  if (!open_classes(&classes, error)) return false;
  const std::wstring class_id = wide(registration.thumbnail_class_id);
  const std::wstring command = L"\"" + program + L"\" " + wide(registration.open_arguments);
  bool written = true;
  for (int i = 0; i < registration.type_count && written; ++i) {
    const FileType& type = registration.types[i];
    const std::wstring prog_id = wide(type.prog_id), extension = wide(type.extension);
    const std::wstring handler = extension + L"\\" + kThumbnailHandler;
    const std::wstring opens_with = text_of(classes, extension, nullptr);
    const std::wstring thumbnails_by = text_of(classes, handler, nullptr);
    written = set_text(classes, prog_id, nullptr, wide(type.description), error) &&
              set_text(classes, prog_id + L"\\shell\\open\\command", nullptr, command, error) &&
              (!(opens_with.empty() || opens_with == prog_id) ||
               set_text(classes, extension, nullptr, prog_id, error));
    if (written) {
      const LONG code = RegSetKeyValueW(classes, (extension + L"\\OpenWithProgids").c_str(),
                                        prog_id.c_str(), REG_NONE, nullptr, 0);
      if (code != ERROR_SUCCESS) written = fail(error, "cannot write", extension, code);
    }
    written = written && (!(thumbnails_by.empty() || thumbnails_by == class_id) ||
                          set_text(classes, handler, nullptr, class_id, error));
  }
  const std::wstring server = L"CLSID\\" + class_id;
  written = written &&
            set_text(classes, server, nullptr, wide(registration.thumbnail_name), error) &&
            set_text(classes, server + L"\\InprocServer32", nullptr, dll, error) &&
            set_text(classes, server + L"\\InprocServer32", L"ThreadingModel", L"Apartment", error);
  RegCloseKey(classes);
  tell_the_desktop();
  return written;
}

bool unregister_types(const Registration& registration, std::string* error) {
  HKEY classes;
  if (!open_classes(&classes, error)) return false;
  const std::wstring class_id = wide(registration.thumbnail_class_id);
  bool removed = true;
  for (int i = 0; i < registration.type_count && removed; ++i) {
    const FileType& type = registration.types[i];
    const std::wstring prog_id = wide(type.prog_id), extension = wide(type.extension);
    const std::wstring handler = extension + L"\\" + kThumbnailHandler;
    if (text_of(classes, extension, nullptr) == prog_id)
      removed = delete_value(classes, extension, nullptr, error);
    removed = removed &&
              delete_value(classes, extension + L"\\OpenWithProgids", prog_id.c_str(), error) &&
              delete_if_empty(classes, extension + L"\\OpenWithProgids", extension, error);
    if (removed && text_of(classes, handler, nullptr) == class_id)
      removed = delete_value(classes, handler, nullptr, error) &&
                delete_if_empty(classes, handler, extension, error);
    removed = removed && delete_tree(classes, prog_id, error);
  }
  removed = removed && delete_tree(classes, L"CLSID\\" + class_id, error) &&
            delete_if_empty(classes, L"CLSID", L"CLSID", error);
  RegCloseKey(classes);
  tell_the_desktop();
  return removed;
}

}  // namespace file_types
