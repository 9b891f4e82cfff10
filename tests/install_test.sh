#!/bin/sh
# Installs the build into a fresh prefix, then converts the installed
# samples with the installed mekto and reads one result with pitool.
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
"$prefix/bin/pitool" --version
test -f "$prefix/share/doc/mekto/README.md"
cd "$prefix/share/doc/mekto"
mkdir out
MEKTO_SCREEN=none "$prefix/bin/mekto" 'samples/*' out >/dev/null
"$prefix/bin/pitool" info out/SUNSET.PI >/dev/null
test "$(ls out | wc -l)" -eq "$(ls samples/*.GRA | wc -l)"
