#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, if missing.
# Runs apt-get as root, or through sudo for a user who has it.
#   --test  also what the tests need, the web page's included
#   --web   also what scripts/web.sh needs
#   --viewers  also what scripts/bench_viewers.sh sets beside pitool view (feh)
#   --windows  also what scripts/windows.sh needs (the MinGW-w64 cross
#           compiler, its zlib, Wine to run the tests, NSIS, GoogleTest's source)
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libpng-dev libsdl2-dev libchafa-dev libglib2.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  unifont
)
if [ "${1:-}" = "--test" ]; then
  # The window, terminal and fuzzing tests drive real programs; xprop (in
  # x11-utils) reads the window's title, xclip the clipboard that the
  # viewer fills; the packaging tests render the
  # manual pages and read the MIME entry.
  packages+=(xvfb xdotool xclip x11-apps x11-utils tmux clang clang-format man-db groff-base shared-mime-info)
  # The viewer's full-screen test needs a window manager (evilwm, small);
  # the desktop tests ask gio and xdg-mime and validate the desktop entry;
  # the Debian package is built with dpkg-shlibdeps and checked by lintian.
  packages+=(evilwm desktop-file-utils libglib2.0-bin xdg-utils dpkg-dev lintian)
fi
if [ "${1:-}" = "--test" ] || [ "${1:-}" = "--web" ]; then
  # The web page (scripts/web.sh): emscripten builds it, npm fetches its
  # packages from the lock file, Python serves it, node and headless
  # Chromium run its tests. A node from elsewhere (NodeSource) brings its
  # own npm, which Debian's npm package would conflict with.
  packages+=(emscripten nodejs python3 chromium-headless-shell)
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi

if [ "${1:-}" = "--viewers" ]; then
  # The viewer's figures: the same pictures in feh, timed the same way.
  packages+=(xvfb xdotool feh)
fi

if [ "${1:-}" = "--windows" ]; then
  # The posix-thread flavour of the cross compiler: its libstdc++ has
  # std::thread and std::mutex. wine64 runs the 64-bit programs (wine gives
  # the `wine` command that starts them); googletest is the source that
  # scripts/windows.sh builds with the cross compiler; xvfb the X display
  # that Wine shows the window presenter's test on.
  packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 nsis googletest xvfb)
fi

updated=0
# Installs those of the named packages that are not installed yet.
install_missing() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  echo "Installing: ${missing[*]}"
  local apt_get
  if [ "$(id -u)" -eq 0 ]; then
    apt_get=(apt-get)
  elif command -v sudo >/dev/null 2>&1; then
    apt_get=(sudo apt-get)
  else
    echo "These packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [ "$updated" -eq 0 ]; then
    "${apt_get[@]}" -o DPkg::Lock::Timeout=600 update -qq
    updated=1
  fi
  "${apt_get[@]}" -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
}

# The package that holds the fuzzer and sanitizer runtimes of the installed
# clang: libclang-rt-N-dev where the release has one, else
# libclang-common-N-dev, which held them before; N is clang's major version.
clang_runtime_package() {
  local major candidate
  major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
  [ -n "$major" ] || return 0
  for candidate in "libclang-rt-$major-dev" "libclang-common-$major-dev"; do
    if dpkg-query -W "$candidate" >/dev/null 2>&1 || apt-cache show "$candidate" >/dev/null 2>&1; then
      echo "$candidate"
      return 0
    fi
  done
}

install_missing "${packages[@]}"
if [ "${1:-}" = "--test" ]; then
  runtime=$(clang_runtime_package)
  if [ -n "$runtime" ]; then install_missing "$runtime"; fi
fi
