#!/bin/sh
# Installs the build into a fresh prefix, then converts the installed
# samples with the installed mekto and reads one result with pitool.
#
#   install_test.sh BUILD_DIR [terminal]
#
# With "terminal" (the build has the terminal presenter) the installed mekto
# also shows a picture through the installed presenters' module, and says
# so clearly once that module is gone.
set -eu
build=$1
presenter=${2:-}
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

if [ "$presenter" = terminal ]; then
  module=$(find "$prefix" -name 'mekto-presenters.so')
  test -n "$module"
  MEKTO_SCREEN=terminal "$prefix/bin/mekto" /D out/SUNSET </dev/null >/dev/null
  rm "$module"
  status=0
  MEKTO_SCREEN=terminal "$prefix/bin/mekto" /D out/SUNSET </dev/null >/dev/null 2>"$prefix/err" || status=$?
  test "$status" -eq 2
  grep -q 'the terminal presenter is not available: .*mekto-presenters.so' "$prefix/err"
fi
