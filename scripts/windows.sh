#!/usr/bin/env bash
# The Windows build, made with Debian's MinGW-w64 cross compiler, and its
# tests under Wine: mekto.exe and pitool.exe on the Windows host
# (src/host/win32/, PNG files through Windows' own codec), the libraries'
# tests that run there, the fuzz replays, the codec check and the window
# presenter's test under an X display of its own.
#   scripts/windows.sh build    build-windows/: mekto.exe, the libraries and their tests as .exe
#   scripts/windows.sh test     build, then check that every .exe and .dll needs
#                               only Windows' own DLLs, run the tests under Wine,
#                               compare the codec's output, mekto's and pitool's
#                               runs and the thumbnail provider's bitmaps with
#                               the Linux build's, install and uninstall the
#                               installer, then show the window under Xvfb
#   scripts/windows.sh package  build, then the installer (NSIS):
#                               build-windows/package/mekto-VERSION-setup.exe
# JOBS sets the build's parallelism (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."

out=build-windows
jobs=${JOBS:-$(nproc)}
toolchain=cmake/mingw-w64-x86_64.cmake

# GoogleTest for the cross compiler, from Debian's source package, built
# once per version of that package into build-windows/googletest.
build_googletest() {
  local version stamp=$out/googletest/install/version
  version=$(dpkg-query -W -f='${Version}' googletest)
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then return 0; fi
  rm -rf "$out/googletest"
  cmake -S /usr/src/googletest -B "$out/googletest/build" -DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PWD/$out/googletest/install" >/dev/null
  cmake --build "$out/googletest/build" -j "$jobs" >/dev/null
  cmake --install "$out/googletest/build" >/dev/null
  echo "$version" >"$stamp"
}

# The 64-bit loader: wine64 where the release has it (Debian 12), else
# the one `wine` that runs both kinds of program.
find_wine() {
  local candidate
  for candidate in "$(command -v wine64 || true)" /usr/lib/wine/wine64 "$(command -v wine || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
      echo "$candidate"
      return 0
    fi
  done
  echo "no wine64 or wine: scripts/install-deps.sh --windows installs it" >&2
  return 1
}

build() {
  scripts/install-deps.sh --windows
  build_googletest
  # Tests run through Wine (ctest starts each one through the emulator),
  # headless, in a prefix of the build's own.
  local wine
  wine=$(find_wine)
  cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEKTO_CORE_ONLY=OFF \
    -DMEKTO_TESTS=ON -DMEKTO_BENCH=OFF -DGTest_DIR="$PWD/$out/googletest/install/lib/cmake/GTest" \
    "-DCMAKE_CROSSCOMPILING_EMULATOR=env;WINEPREFIX=$PWD/$out/wine;WINEDEBUG=-all;$wine" >/dev/null
  cmake --build "$out" -j "$jobs"
}

# Every DLL that a program or the thumbnail provider's DLL imports must
# come with Windows: the C runtime, kernel32 and the system's own
# libraries; never libstdc++, libgcc, libwinpthread or zlib, which are
# linked in.
check_imports() {
  local system_dlls='^(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+|ntdll|user32|gdi32|advapi32|shell32|ole32|oleaut32|shlwapi|comctl32|comdlg32|windowscodecs|ws2_32|bcrypt|userenv|uxtheme|dwmapi|version|imm32|winmm|setupapi)\.dll$'
  local exe dll count=0 bad=0
  while IFS= read -r exe; do
    count=$((count + 1))
    while IFS= read -r dll; do
      if ! echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$system_dlls"; then
        echo "$exe imports $dll, which Windows does not have" >&2
        bad=1
      fi
    done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  done < <(find "$out" \( -name '*.exe' -o -name '*.dll' \) -not -path "$out/googletest/*" -not -path "$out/wine/*" \
             -not -path "$out/native/*" -not -path "$out/package/*" -not -path "*/CMakeFiles/*" | sort)
  if [ "$count" -eq 0 ]; then
    echo "no .exe in $out" >&2
    return 1
  fi
  if [ ! -f "$out/src/shell/pitool-thumbnails.dll" ]; then
    echo "no pitool-thumbnails.dll in $out" >&2
    return 1
  fi
  [ "$bad" -eq 0 ] || return 1
  echo "imports: the $count programs and DLLs need only Windows' own DLLs"
}

# A Wine of our own: a private prefix in the build tree, no display, no
# Mono or Gecko installers, no desktop menu entries. The server is started
# first and kept up for the whole run, so that each test's start is short;
# every step is bounded in time, and a prefix that does not come up is
# made again once.
start_wine() {
  wine=$(find_wine)
  wineserver=$(dirname "$(readlink -f "$wine")")/wineserver
  [ -x "$wineserver" ] || wineserver=$(command -v wineserver)
  export WINEPREFIX="$PWD/$out/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  unset DISPLAY WAYLAND_DISPLAY
  trap 'stop_display; stop_wine' EXIT
  local attempt
  for attempt in 1 2; do
    mkdir -p "$WINEPREFIX"
    if timeout 30 "$wineserver" -p && timeout 180 "$wine" wineboot --init >/dev/null 2>&1 &&
       timeout 60 "$wine" cmd /c exit 0 >/dev/null 2>&1; then
      return 0
    fi
    echo "Wine did not start in $WINEPREFIX (attempt $attempt)" >&2
    timeout 30 "$wineserver" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
  done
  return 1
}

stop_wine() {
  timeout 30 "$wineserver" -k 2>/dev/null || true
}

# The Linux programs that the Windows ones are compared with: a native
# build of the same sources.
build_native() {
  cmake -S . -B "$out/native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEKTO_CORE_ONLY=OFF -DMEKTO_TESTS=ON -DMEKTO_BENCH=OFF \
    -DMEKTO_WINDOW=OFF -DMEKTO_TERMINAL=OFF >/dev/null
  cmake --build "$out/native" -j "$jobs" --target codec_digest mekto pitool png_pixels >/dev/null
}

# The codec's digest of the samples, the 256-colour fuzz corpus, the real
# pictures and pictures it draws, from the native build and from the
# Windows build under Wine: the lines must be the same.
compare_codec() {
  local inputs=(--generated samples fuzz/corpus/pi256)
  local corpus=${MEKTO_CORPUS_DIR:-../shared/corpus/real}
  if [ -d "$corpus" ]; then inputs+=("$corpus"); fi
  "$out/native/tests/codec/codec_digest" "${inputs[@]}" >"$out/codec_linux.txt"
  # Wine's C runtime ends lines with CR LF in text mode.
  timeout 120 "$wine" "$out/tests/codec/codec_digest.exe" "${inputs[@]}" | tr -d '\r' >"$out/codec_windows.txt"
  if ! cmp -s "$out/codec_linux.txt" "$out/codec_windows.txt"; then
    echo "The codec's output differs between Linux and Windows:" >&2
    diff "$out/codec_linux.txt" "$out/codec_windows.txt" | head -20 >&2
    return 1
  fi
  echo "codec: Linux and Windows agree on $(wc -l <"$out/codec_linux.txt") pictures and files"
}

# Every fuzz target of the build over its corpus and kept crashers, as
# scripts/fuzz.sh --replay does on Linux: a finding aborts the program.
replay_fuzz() {
  local replay name dirs dir
  for replay in "$out"/fuzz/*_fuzz_replay.exe; do
    [ -e "$replay" ] || continue
    name=$(basename "$replay" _fuzz_replay.exe)
    dirs=()
    for dir in "fuzz/corpus/$name" "fuzz/regressions/$name"; do
      if [ -d "$dir" ]; then dirs+=("$dir"); fi
    done
    timeout 300 "$wine" "$replay" "${dirs[@]}" | tr -d '\r'
  done
}

# mekto.exe against the Linux mekto on the samples, every convert fuzz
# corpus file and the real pictures: the same files (PNG frames by their
# pixels), console bytes and exit codes.
compare_mekto() {
  tests/windows/compare_mekto.sh "$out/native/src/driver/mekto" "$out/src/driver/mekto.exe" "$wine" \
    samples fuzz/corpus/convert "$out/native/tests/png_pixels" "${MEKTO_CORPUS_DIR:-../shared/corpus/real}"
}

# pitool.exe against the Linux pitool on the samples, the real pictures
# and the 256-colour fuzz corpus: info, topng, frompng, thumbnail.
compare_pitool() {
  tests/windows/compare_pitool.sh "$out/native/src/pitool/pitool" "$out/src/pitool/pitool.exe" "$wine" \
    "$out/native/tests/png_pixels" "$out/native/src/driver/mekto" samples fuzz/corpus/pi256 \
    "${MEKTO_CORPUS_DIR:-../shared/corpus/real}"
}

# An X display of its own (Xvfb) for Wine, for the installer's test (a
# file opened in the viewer's window) and the window presenter's test:
# Wine's server is started again with it, as Wine takes the desktop's
# size when its server starts. Without Xvfb nothing is started and the
# steps that need a display say so.
xvfb=""
start_display() {
  if ! command -v Xvfb >/dev/null; then
    echo "display: no Xvfb (scripts/install-deps.sh --windows installs it): no window shown" >&2
    return 0
  fi
  stop_wine
  local display_file=$out/xvfb-display number=""
  rm -f "$display_file"
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$display_file" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do
    number=$(head -n1 "$display_file" 2>/dev/null || true)
    if [ -n "$number" ] || ! kill -0 "$xvfb" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [ -z "$number" ]; then
    echo "display: Xvfb did not start" >&2
    stop_display
    return 1
  fi
  export DISPLAY=":$number"
  timeout 30 "$wineserver" -p >/dev/null 2>&1
}

stop_display() {
  [ -n "$xvfb" ] || return 0
  stop_wine
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  xvfb=""
  unset DISPLAY
}

# The window presenter's test, on the display; without one it is skipped,
# with a note.
window_test() {
  local test_program=$out/src/present/presenter_window_win32_test.exe code=0
  [ -e "$test_program" ] || return 0
  if [ -z "${DISPLAY:-}" ]; then
    echo "window: no display, the window presenter's test not run" >&2
    return 0
  fi
  timeout 180 "$wine" "$test_program" </dev/null >"$out/window_test.txt" 2>&1 || code=$?
  tr -d '\r' <"$out/window_test.txt" | grep -E '^\[  (PASSED|FAILED|SKIPPED) |Failure|^[^[].*:[0-9]+: ' || true
  if [ "$code" -ne 0 ]; then
    echo "window: the window presenter's test failed under Xvfb (exit code $code)" >&2
    return 1
  fi
  echo "window: the window presenter's test passed under Xvfb"
}

# The thumbnail provider's bitmaps of the samples and E004.PI (its test
# keeps them) against the Linux `pitool thumbnail`'s PNG files.
compare_thumbnails() {
  local kept=$out/thumbnails pictures=(samples/*.GRA)
  local corpus=${MEKTO_CORPUS_DIR:-../shared/corpus/real}
  if [ -f "$corpus/E004.PI" ]; then pictures+=("$corpus/E004.PI"); fi
  rm -rf "$kept"
  mkdir -p "$kept"
  MEKTO_THUMBNAIL_OUT="$kept" timeout 120 "$wine" "$out/src/shell/thumbnail_provider_test.exe" \
    --gtest_filter='*PicturesGivePitoolsPixels*' >"$kept/test.txt" 2>&1 || { cat "$kept/test.txt" >&2; return 1; }
  python3 tests/windows/compare_thumbnails.py "$out/native/src/pitool/pitool" "$out/native/tests/png_pixels" \
    "$kept" "${pictures[@]}"
}

# mekto.exe on Windows' own hazards (device names, trailing dots and
# spaces, streams, names in another case, a target held open), where the
# Linux mekto makes the expected files of plain names.
hazards_mekto() {
  tests/windows/hazards_mekto.sh "$out/native/src/driver/mekto" "$out/src/driver/mekto.exe" "$wine" samples \
    "$out/tests/windows/hold_file.exe"
}

run_tests() {
  build
  check_imports
  build_native
  start_wine
  ctest --test-dir "$out" --output-on-failure -j "$jobs" --timeout 300
  replay_fuzz
  compare_codec
  compare_mekto
  hazards_mekto
  compare_pitool
  compare_thumbnails
  start_display
  test_installer
  window_test
  stop_display
}

# The installer: the programs and the thumbnail provider's DLL without
# their debugging symbols, the README and the copyright text, staged and
# packed by makensis (packaging/windows/mekto.nsi).
make_installer() {
  local stage=$out/package/stage version file
  version=$(sed -n 's/^project(mekto VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  rm -rf "$out/package"
  mkdir -p "$stage"
  for file in src/driver/mekto.exe src/pitool/pitool.exe src/shell/pitool-thumbnails.dll; do
    if [ ! -f "$out/$file" ]; then
      echo "no $out/$file: the installer needs it" >&2
      return 1
    fi
    x86_64-w64-mingw32-strip -o "$stage/$(basename "$file")" "$out/$file"
  done
  cp README.md "$stage/README.md"
  cp packaging/debian/copyright "$stage/COPYRIGHT.txt"
  installer=$out/package/mekto-$version-setup.exe
  makensis -V2 -DSTAGE="$PWD/$stage" -DVERSION="$version" -DOUTFILE="$PWD/$installer" \
    packaging/windows/mekto.nsi
  echo "installer: $installer ($(du -k "$installer" | cut -f1) KB)"
}

# The installer under Wine, installed and uninstalled silently, against
# the build's DLL's bitmaps that compare_thumbnails kept; on the display,
# a picture opened through its association in the installed viewer.
test_installer() {
  make_installer
  tests/windows/installer_test.sh "$installer" "$wine" "$out/src/shell/thumbnail_provider_test.exe" \
    "$out/thumbnails" "$out/tests/windows/shell_open.exe"
}

case "${1:-}" in
  build) build ;;
  test) run_tests ;;
  package)
    build
    make_installer
    ;;
  *)
    echo "usage: scripts/windows.sh build|test|package" >&2
    exit 1
    ;;
esac
