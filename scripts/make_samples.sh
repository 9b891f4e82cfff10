#!/usr/bin/env bash
# Draws the bundled sample pictures with pitool and stores them under
# samples/ as GRA files, each with a leading block of its own.
#   scripts/make_samples.sh [PITOOL]
# PITOOL defaults to build/src/pitool/pitool, which is built if missing.
set -euo pipefail
cd "$(dirname "$0")/.."

pitool=${1:-build/src/pitool/pitool}
if [ ! -x "$pitool" ]; then
  cmake -S . -B build >/dev/null
  cmake --build build --target pitool
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# sample NAME FILE [togra options]
sample() {
  local name=$1 file=$2
  shift 2
  "$pitool" sample "$name" "$work/$name.PI"
  "$pitool" togra "$work/$name.PI" "samples/$file" "$@"
  echo "samples/$file"
}

# A lead longer than one block: the converter drops the blocks before the
# one that holds the 0x1A.
sample sunset SUNSET.GRA \
  --lead $'SUNSET.GRA - a sample picture for MEKTO: a sky in 16 colours with ordered\r\ndithering.\r\n'
sample shapes SHAPES.GRA --lead $'SHAPES.GRA: flat colours\r\n'
sample document DOCUMENT.GRA --lead $'DOCUMENT.GRA: a text screen\r\n'
# A 200-line picture: its aspect bytes must pass the converter unchanged.
sample skyline SKYLINE.GRA --lead $'SKYLINE.GRA: 640 x 200, lines shown twice\r\n'
# An empty lead: the file begins with its 0x1A.
sample emblem EMBLEM.GRA --lead ''
