// Holds a file open without sharing, as another program may (an editor, a
// viewer): `hold_file PATH SIGN` opens PATH for reading and writing with no
// sharing, makes the file SIGN once it holds it, and keeps PATH open until
// SIGN is gone (a minute at most). Exit code 1 when PATH cannot be opened.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hold_file PATH SIGN\n");
    return 2;
  }
  HANDLE held = ::CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_file: cannot open %s (error %lu)\n", argv[1], ::GetLastError());
    return 1;
  }
  HANDLE sign = ::CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (sign != INVALID_HANDLE_VALUE) ::CloseHandle(sign);
  for (int waited = 0; waited < 60000; waited += 20) {
    if (::GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES) break;
    ::Sleep(20);
  }
  ::CloseHandle(held);
  return 0;
}
