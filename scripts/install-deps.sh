#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, if missing.
# Runs apt-get as root, or through sudo for a user who has it.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libpng-dev libsdl2-dev libchafa-dev libglib2.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  unifont
)
if [ "${1:-}" = "--test" ]; then
  # The window, terminal and fuzzing tests drive real programs; xprop (in
  # x11-utils) reads the window's title.
  packages+=(xvfb xdotool x11-apps x11-utils tmux clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  apt_get=(apt-get)
elif command -v sudo >/dev/null 2>&1; then
  apt_get=(sudo apt-get)
else
  echo "These packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${apt_get[@]}" update -qq
"${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}"
