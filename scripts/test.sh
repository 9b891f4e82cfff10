#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, the Windows
# build under Wine, the web page's build and tests, then the whole
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer, then
# every fuzz corpus file and kept crasher through its target in that build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEKTO_TESTS=ON -DMEKTO_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The Windows build (MinGW-w64) and its tests under Wine, where Debian's
# cross compiler and Wine for x86_64 can be had.
if [ "$(uname -m)" = x86_64 ] && [ -f /etc/debian_version ]; then
  scripts/windows.sh test
else
  echo "Windows build skipped: it needs an x86_64 Debian or Ubuntu machine (MinGW-w64 and Wine)"
fi

# The web page: the program in WebAssembly against the native one just
# built, and the page in headless Chromium.
MEKTO_NATIVE="$PWD/build/src/driver/mekto" scripts/web.sh test

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DMEKTO_SANITIZE=ON -DMEKTO_TESTS=ON -DMEKTO_BENCH=OFF >/dev/null
cmake --build build-sanitize -j "$jobs"
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh --replay build-sanitize
fi
