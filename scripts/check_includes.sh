#!/usr/bin/env bash
# The include rules that the compiler cannot hold by itself, checked over
# the sources (the Layers tests run it, in both builds):
#   - no include by a parent path ("../present/presenter.h"): every include
#     goes through the include roots, which offer public headers only;
#   - outside src/host/, no source of the programs includes a header of the
#     operating system (unistd.h, fcntl.h, sys/*.h, dirent.h, dlfcn.h,
#     termios.h, poll.h, ...), nor of a system library but the presenters'
#     own, listed below. Tests (*_test.cc) and tests/, bench/, fuzz/ and
#     web/ watch the system directly;
#   - no CMake file outside web/ names a path in web/: the native build
#     does not reach into the web page's.
#   scripts/check_includes.sh [--root DIR]
# Prints each break as FILE:LINE: what, and fails when there is one.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
own_tree=1
if [ "${1:-}" = "--root" ]; then
  root=$(cd "$2" && pwd)
  own_tree=0
fi
cd "$root"

# The presenters call their libraries, and always will.
library_headers='
src/present/png.cc                  png.h
src/present/png_system.cc           zlib.h
src/present/presenter_terminal.cc   chafa.h
src/present/presenter_web.cc        emscripten.h
src/present/presenter_window.cc     SDL.h X11/Xlib.h
'
# Headers of the operating system and of the system libraries; the C and
# C++ standard libraries' (errno.h, signal.h, cstdio) and the compiler's
# (immintrin.h) are not.
system_header() {
  case "$1" in
    unistd.h | fcntl.h | dirent.h | dlfcn.h | termios.h | poll.h | pthread.h | pty.h | iconv.h | \
      sys/* | linux/* | asm/*) return 0 ;;
    png.h | pngconf.h | libpng*/* | SDL* | chafa* | X11/* | emscripten* | zlib.h | glib*) return 0 ;;
  esac
  return 1
}

declare -A allowed=()   # "file header" -> 1
while read -r file headers; do
  [ -n "$file" ] || continue
  for header in $headers; do allowed["$file $header"]=1; done
done <<<"$library_headers"

if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1 && [ $own_tree = 1 ]; then
  files() { git ls-files --cached --others --exclude-standard -- "$@"; }
else
  files() { find "$@" -type f 2>/dev/null | sed 's|^\./||' | sort; }
fi

breaks=0
complain() {
  echo "$1"
  breaks=$((breaks + 1))
}

include_pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]*)[>"]'
while IFS= read -r file; do
  case "$file" in
    *.cc | *.h | *.c | *.cpp) ;;
    *) continue ;;
  esac
  case "$file" in web/node_modules/*) continue ;; esac
  [ -f "$file" ] || continue
  number=0
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    [[ $line =~ $include_pattern ]] || continue
    header=${BASH_REMATCH[1]}
    if [[ $header == *../* || $header == ../* || $header == /* ]]; then
      complain "$file:$number: \"$header\": an include by a path of its own; include a public header through its library's root"
    fi
    case "$file" in
      src/host/* | *_test.cc) continue ;;
      src/*) ;;
      *) continue ;;
    esac
    if system_header "$header" && [ -z "${allowed["$file $header"]:-}" ]; then
      complain "$file:$number: <$header>: a system header outside host/; call the system through host/"
    fi
  done <"$file"
done < <(files src tests bench fuzz web)

# CMake files outside web/ that name a path in it (comments aside).
while IFS= read -r file; do
  case "$file" in
    web/* | tests/layers/CMakeLists.txt) continue ;;  # the latter: this rule's own test case
    CMakeLists.txt | */CMakeLists.txt | *.cmake) ;;
    *) continue ;;
  esac
  [ -f "$file" ] || continue
  number=0
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    code=${line%%#*}
    if [[ $code =~ (^|[^[:alnum:]_.-])web/ ]]; then
      complain "$file:$number: names a path in web/: the native build does not reach into the web page's"
    fi
  done <"$file"
done < <(files .)

if [ $breaks -gt 0 ]; then
  echo "check_includes: $breaks break(s) of the include rules" >&2
  exit 1
fi
