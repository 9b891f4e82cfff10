#!/usr/bin/env bash
# Every call of the operating system goes through host/: no program source
# outside src/host/ includes a POSIX or Linux header or calls the system by
# its global name (the project writes system calls as ::name(...)), and no
# file outside src/host/, src/present/presenter_web.cc and web/ asks for
# __EMSCRIPTEN__ or for Windows (_WIN32 and its kind). The tests
# (*_test.cc, tests/, fuzz/, bench/) drive the programs from outside
# (processes, pipes, terminals) and may call the system, but do not ask
# which host they run on either.
#
# Windows' own headers (<windows.h> and the COM and shell headers) are
# included in src/host/ and, deliberately, in src/shell/: that folder is
# Explorer's thumbnail provider, a Windows component through and through
# (a COM server whose every interface is Windows'), built for Windows
# alone, so its calls cannot go through the host's table. The presenters
# (src/present/presenter_*.cc) may call their system's window and
# graphics libraries, as scripts/check_includes.sh lets them.
#
# scripts/check_system_calls.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
export LC_ALL=C

headers='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd|fcntl|dirent|dlfcn|termios|poll|signal|pthread|strings|spawn|glob|pwd|grp|iconv|libgen|sched|semaphore|syslog|(sys|linux|asm|arpa|netinet)/[^>]*)\.h>'
calls='(^|[^A-Za-z0-9_:>.])::(open|openat|creat|read|pread|write|pwrite|writev|readv|close|stat|lstat|fstat|fstatat|statfs|fstatfs|unlink|unlinkat|rename|renameat|renameat2|link|linkat|symlink|readlink|access|mkdir|rmdir|chdir|getcwd|opendir|readdir|closedir|dirfd|getdents|fcntl|ioctl|isatty|poll|select|tcgetattr|tcsetattr|dlopen|dlsym|dlclose|dlerror|sigaction|signal|kill|raise|getpid|geteuid|getuid|fchown|fchmod|chmod|chown|fsync|fdatasync|dup|dup2|pipe|fork|execv|execvp|waitpid|_exit|mmap|munmap|copy_file_range|syscall|getrandom|getentropy|clock_gettime|nanosleep|usleep|fdopen|fileno|memrchr)[[:space:]]*\('

failures=0

# Program sources outside host/.
while IFS= read -r file; do
  if grep -qE "$headers" "$file" || grep -qE "$calls" "$file"; then
    echo "$file: calls the system outside host/ (use host::os):"
    grep -nE "$headers" "$file" | sed 's/^/  /' || true
    grep -nE "$calls" "$file" | sed 's/^/  /' || true
    failures=$((failures + 1))
  fi
done < <(find src -path src/host -prune -o -type f \( -name '*.cc' -o -name '*.h' \) \
           ! -name '*_test.cc' -print | sort)

# Windows' headers outside host/ and the folders excepted above.
windows_headers='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(windows|winbase|winreg|winuser|wingdi|objbase|objidl|ole2|propsys|shlobj|shlwapi|shobjidl|shellapi|thumbcache|commctrl|wincodec|dwmapi|uxtheme)\.h>'
while IFS= read -r file; do
  case "$file" in src/host/* | src/shell/* | src/present/presenter_*.cc | *_test.cc) continue ;; esac
  echo "$file: includes Windows' headers outside host/ (a Windows-only component needs a folder of its own, excepted here)"
  grep -niE "$windows_headers" "$file" | sed 's/^/  /'
  failures=$((failures + 1))
done < <(grep -rliE --include='*.cc' --include='*.h' --include='*.c' "$windows_headers" src 2>/dev/null | sort)

# The platform is asked in host/ alone (and where the web page is its own
# program): neither the browser's runtime nor Windows.
platforms='__EMSCRIPTEN__|_WIN32|_WIN64|__MINGW32__|__MINGW64__|_MSC_VER'
while IFS= read -r file; do
  echo "$file: asks for the platform outside host/ (choose the implementation in src/host/CMakeLists.txt)"
  grep -nwE "$platforms" "$file" | sed 's/^/  /'
  failures=$((failures + 1))
done < <(grep -rlwE --include='*.cc' --include='*.h' --include='*.c' "$platforms" src tests bench fuzz 2>/dev/null |
           grep -vE '^src/host/|^src/present/presenter_web\.cc$' | sort)

if [ "$failures" -gt 0 ]; then
  echo "$failures problem(s)"
  exit 1
fi
echo "no system calls outside host/"
