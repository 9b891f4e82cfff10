#!/usr/bin/env bash
# Installs what is missing, builds mekto and pitool, converts the bundled
# sample pictures into out/ and writes a PNG of each new Pi file beside it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEKTO_TESTS=OFF -DMEKTO_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" --target mekto pitool

mkdir -p out
build/src/driver/mekto 'samples/*' out
build/src/pitool/pitool topng out/*.PI -o out
echo
echo "Pi files and their PNG previews are in out/. Look at them on the PC-98 screen with:"
echo "  build/src/driver/mekto /D 'out/*'"
