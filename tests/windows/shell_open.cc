// Opens a file as Explorer's double click does and checks the viewer that
// comes up: ShellExecuteExW with the "open" verb on FILE (the user's
// association, whatever program it names), then the process it started
// must be PROGRAM, show a window titled TITLE, show FRAME.png's pixels
// (when given: the png: presenter's frame of that picture, which the
// window shows at a whole factor between black bars), and end with exit
// code 0 once the window is closed, as by its close button.
//   shell_open FILE PROGRAM TITLE [FRAME.png]
// Wine 8's HKEY_CLASSES_ROOT is the machine's classes alone, without the
// user's (HKCU\Software\Classes) that Windows merges into it, so its
// ShellExecute finds no association for a per-user registration. There,
// and only there (the shell finds none, HKEY_CLASSES_ROOT lacks the
// extension and the user's classes have it), the file is opened by the
// open command of the user's class, as the shell would read it
// (IQueryAssociations' ASSOCSTR_COMMAND on that class's key, %1 the
// file), started by CreateProcessW. Every wait is bounded; exit code 1 on
// a failure, 2 on a usage error.
#include <windows.h>
// The shell's headers need Windows' first; initguid.h makes shlguid.h's
// class and interface ids defined here.
#include <initguid.h>
#include <shellapi.h>
#include <shlguid.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "present/png.h"

namespace {

constexpr DWORD kWindowWaitMs = 60000;
constexpr DWORD kPixelsWaitMs = 20000;
constexpr DWORD kExitWaitMs = 30000;

std::string utf8_from_wide(const std::wstring& wide) {
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(size_t(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), int(wide.size()), text.data(), size, nullptr,
                        nullptr);
  return text;
}

int failed(const std::wstring& what) {
  std::printf("shell_open: %s\n", utf8_from_wide(what).c_str());
  return 1;
}

std::wstring user_classes_key(const std::wstring& name) { return L"Software\\Classes\\" + name; }

// The user's class of the file's extension (HKCU\Software\Classes\.ext's
// default value), "" when it has none.
std::wstring user_class_of(const std::wstring& file) {
  wchar_t value[256] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, user_classes_key(PathFindExtensionW(file.c_str())).c_str(),
                   nullptr, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
    return L"";
  return value;
}

// Whether HKEY_CLASSES_ROOT leaves out the user's class of the file's
// extension, which Windows merges into it.
bool classes_root_lacks_user_classes(const std::wstring& file) {
  const wchar_t* extension = PathFindExtensionW(file.c_str());
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, extension, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    RegCloseKey(key);
    return false;
  }
  return !user_class_of(file).empty();
}

// The open command of the user's class of the file, %1 replaced by the
// file (the command quotes "%1" itself), run.
bool open_by_command(const std::wstring& file, PROCESS_INFORMATION* process) {
  const std::wstring name = user_class_of(file);
  HKEY class_key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, user_classes_key(name).c_str(), 0, KEY_READ, &class_key) !=
      ERROR_SUCCESS) {
    failed(L"no key of the class " + name + L" in the user's classes");
    return false;
  }
  IQueryAssociations* associations = nullptr;
  wchar_t command[2048] = {};
  DWORD size = ARRAYSIZE(command);
  HRESULT result = AssocCreate(CLSID_QueryAssociations, IID_IQueryAssociations,
                               reinterpret_cast<void**>(&associations));
  if (SUCCEEDED(result)) result = associations->Init(0, nullptr, class_key, nullptr);
  if (SUCCEEDED(result))
    result = associations->GetString(0, ASSOCSTR_COMMAND, L"open", command, &size);
  if (associations) associations->Release();
  RegCloseKey(class_key);
  if (FAILED(result)) {
    failed(L"no open command of the class " + name);
    return false;
  }
  std::printf("shell_open: the open command of %s: %s\n", utf8_from_wide(name).c_str(),
              utf8_from_wide(command).c_str());
  std::wstring line = command;
  const size_t at = line.find(L"%1");
  if (at == std::wstring::npos) {
    failed(L"no %1 in the open command");
    return false;
  }
  line.replace(at, 2, file);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      process)) {
    failed(L"the open command did not start (error " + std::to_wstring(GetLastError()) + L")");
    return false;
  }
  CloseHandle(process->hThread);
  return true;
}

bool open_file(const std::wstring& file, PROCESS_INFORMATION* process) {
  SHELLEXECUTEINFOW execute = {};
  execute.cbSize = sizeof execute;
  execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  execute.lpVerb = L"open";
  execute.lpFile = file.c_str();
  execute.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&execute)) {
    if (!execute.hProcess) {
      failed(L"ShellExecuteExW gave no process");
      return false;
    }
    std::printf("shell_open: opened through ShellExecuteExW\n");
    process->hProcess = execute.hProcess;
    process->dwProcessId = GetProcessId(execute.hProcess);
    return true;
  }
  const INT_PTR code = reinterpret_cast<INT_PTR>(execute.hInstApp);
  if (code == SE_ERR_NOASSOC && classes_root_lacks_user_classes(file)) {
    std::printf(
        "shell_open: ShellExecuteExW found no association: HKEY_CLASSES_ROOT here leaves out "
        "the user's classes; the user's class's open command run instead\n");
    return open_by_command(file, process);
  }
  failed(L"ShellExecuteExW failed (error " + std::to_wstring(GetLastError()) + L", result " +
         std::to_wstring(code) + L")");
  return false;
}

struct Search {
  DWORD process_id;
  const std::wstring* title;
  HWND found;
  std::wstring seen;  // a title of the process's windows, for the message
};

// A visible top-level window of the process with the title.
HWND window_of(DWORD process_id, const std::wstring& title, std::wstring* seen) {
  Search search = {process_id, &title, nullptr, L""};
  EnumWindows(
      [](HWND window, LPARAM parameter) -> BOOL {
        Search* search = reinterpret_cast<Search*>(parameter);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != search->process_id || !IsWindowVisible(window)) return TRUE;
        wchar_t text[512] = {};
        GetWindowTextW(window, text, ARRAYSIZE(text));
        search->seen = text;
        if (search->seen != *search->title) return TRUE;
        search->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  *seen = search.seen;
  return search.found;
}

// The window's client area as the display shows it, in RGB.
bool capture(HWND window, int* width, int* height, std::vector<uint8_t>* rgb) {
  RECT client;
  POINT origin = {0, 0};
  if (!GetClientRect(window, &client) || !ClientToScreen(window, &origin)) return false;
  *width = client.right;
  *height = client.bottom;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = *width;
  info.bmiHeader.biHeight = -*height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool done = false;
  if (memory && bitmap) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    done = BitBlt(memory, 0, 0, *width, *height, screen, origin.x, origin.y, SRCCOPY);
    GdiFlush();
    const uint32_t* pixels = static_cast<const uint32_t*>(bits);
    rgb->resize(size_t(*width) * *height * 3);
    for (size_t i = 0; i < size_t(*width) * *height; ++i) {
      (*rgb)[i * 3] = uint8_t(pixels[i] >> 16);
      (*rgb)[i * 3 + 1] = uint8_t(pixels[i] >> 8);
      (*rgb)[i * 3 + 2] = uint8_t(pixels[i]);
    }
    SelectObject(memory, old);
  }
  if (bitmap) DeleteObject(bitmap);
  if (memory) DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return done;
}

// How many pixels of the window differ from the frame fitted by the
// largest whole factor and centred between black bars; -1 when the window
// is smaller than the frame or cannot be read.
long differences(HWND window, const png::Image& frame) {
  int width = 0, height = 0;
  std::vector<uint8_t> shown;
  if (!capture(window, &width, &height, &shown)) return -1;
  const int scale = std::min(width / int(frame.width), height / int(frame.height));
  if (scale < 1) return -1;
  const int left = (width - int(frame.width) * scale) / 2;
  const int top = (height - int(frame.height) * scale) / 2;
  long count = 0;
  static const uint8_t black[3] = {0, 0, 0};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int fx = (x - left) / scale, fy = (y - top) / scale;
      const bool inside = x >= left && y >= top && fx < int(frame.width) && fy < int(frame.height);
      const uint8_t* expected = inside ? &frame.rgb[(size_t(fy) * frame.width + fx) * 3] : black;
      if (std::memcmp(&shown[(size_t(y) * width + x) * 3], expected, 3) != 0) ++count;
    }
  return count;
}

std::wstring image_of(HANDLE process) {
  wchar_t path[MAX_PATH * 4] = {};
  DWORD size = ARRAYSIZE(path);
  if (!QueryFullProcessImageNameW(process, 0, path, &size)) return L"";
  return path;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> args(arguments + 1, arguments + count);
  LocalFree(arguments);
  if (args.size() != 3 && args.size() != 4) {
    std::fprintf(stderr, "usage: shell_open FILE PROGRAM TITLE [FRAME.png]\n");
    return 2;
  }
  const std::wstring& file = args[0];
  const std::wstring& title = args[2];
  png::Image frame;
  if (args.size() == 4) {
    std::string error;
    if (!png::read(utf8_from_wide(args[3]).c_str(), &frame, &error))
      return failed(L"cannot read the frame " + args[3]);
  }

  PROCESS_INFORMATION process = {};
  if (!open_file(file, &process)) return 1;
  int status = 0;
  const std::wstring image = image_of(process.hProcess);
  if (lstrcmpiW(image.c_str(), args[1].c_str()) != 0) {
    status = failed(L"the file opened " + image + L", not " + args[1]);
  }

  HWND window = nullptr;
  std::wstring seen;
  for (DWORD waited = 0; !window && waited < kWindowWaitMs; waited += 50) {
    if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) break;
    window = window_of(process.dwProcessId, title, &seen);
  }
  if (!window) {
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.hProcess, &code);
    failed(code == STILL_ACTIVE
               ? L"no window titled " + title + L" (a title seen: '" + seen + L"')"
               : L"the viewer ended with " + std::to_wstring(code) + L" before its window showed");
    TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    return 1;
  }
  std::printf("shell_open: %s showed its window\n", utf8_from_wide(image).c_str());

  if (frame.width > 0) {
    // The title comes before the first paint: the pixels are waited for.
    long different = -1;
    for (DWORD waited = 0; waited < kPixelsWaitMs; waited += 100) {
      different = differences(window, frame);
      if (different == 0) break;
      Sleep(100);
    }
    if (different != 0) {
      status = failed(different < 0 ? std::wstring(L"the window's pixels could not be read")
                                    : std::to_wstring(different) +
                                          L" pixels of the window are not the png: frame's");
    } else {
      std::printf("shell_open: the window shows the png: frame\n");
    }
  }

  // As the close button does; WM_CLOSE ends the viewer as q does.
  PostMessageW(window, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(process.hProcess, kExitWaitMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    status = failed(L"the viewer did not end once its window was closed");
  } else {
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    if (code != 0) status = failed(L"the viewer ended with exit code " + std::to_wstring(code));
  }
  CloseHandle(process.hProcess);
  return status;
}
