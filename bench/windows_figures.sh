#!/usr/bin/env bash
# The Windows figures of README.md, measured on one machine with the Linux
# build beside the Windows build under Wine:
#  - the conversion of 1,000 GRA files of 20-60 KB (scripts/bench_convert.sh's
#    files) into an empty folder: mekto.exe under Wine, `cmd /c copy` of the
#    same files under Wine (the period tool's yardstick was a copy), and the
#    Linux mekto; each round runs the three in turn, the first of them
#    changing every round, and the median of each is given;
#  - the loader: piload_time (bench/piload_time.cc; E004.PI and piload_bench's
#    three 640 x 400 pictures) built for Windows and run under Wine, and
#    built for Linux, alternately; the median over the runs of each run's
#    median time per load.
# Release builds: build-bench (Linux) and build-windows-bench (Windows, with
# a Wine prefix of its own, kept up for the whole run, headless).
#
#   bench/windows_figures.sh     RUNS conversion rounds (default 11),
#                                LOADER_RUNS runs of each loader (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
source_dir=$PWD
runs=${RUNS:-11}
loader_runs=${LOADER_RUNS:-5}
jobs=${JOBS:-8}
corpus=$(realpath -m "${MEKTO_CORPUS_DIR:-../shared/corpus/real}")
native=build-bench
windows=build-windows-bench

scripts/install-deps.sh --windows >/dev/null
echo "Building: $native (Linux) and $windows (Windows), Release ..."
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DMEKTO_TESTS=OFF -DMEKTO_BENCH=ON >/dev/null
cmake --build "$native" -j "$jobs" --target mekto piload_time piload_bench >/dev/null
cmake -S . -B "$windows" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DMEKTO_CORE_ONLY=OFF -DMEKTO_TESTS=OFF -DMEKTO_BENCH=ON >/dev/null
cmake --build "$windows" -j "$jobs" --target mekto piload_time >/dev/null
linux_mekto=$PWD/$native/src/driver/mekto
windows_mekto=$PWD/$windows/src/driver/mekto.exe

# Wine as scripts/windows.sh starts it: the 64-bit loader, a private
# prefix, no display, the server up for the whole run.
wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine)
wineserver=$(dirname "$(readlink -f "$wine")")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
export WINEPREFIX="$PWD/$windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
work=$(mktemp -d)
trap 'timeout 30 "$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$WINEPREFIX"
timeout 30 "$wineserver" -p
timeout 180 "$wine" wineboot --init >/dev/null 2>&1
timeout 60 "$wine" cmd /c exit 0 >/dev/null 2>&1

export MEKTO_CONSOLE=sjis MEKTO_SCREEN=none
source scripts/bench_gra_files.sh
echo "Making 1,000 GRA files of 20-60 KB ..."
make_gra_files "$work/in1000" 1000 "$work/pool"
cd "$work"

# seconds COMMAND...: the wall-clock time of one run, in seconds.
seconds() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.6f\n", b - a}'
}
median() { sort -n | awk '{v[NR] = $1} END {printf "%.4f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# Each run into an empty folder, which must then hold the 1,000 files.
fresh_out() { rm -rf out && mkdir out; }
check_out() {
  local count
  count=$(find out -maxdepth 1 -type f | wc -l)
  if [ "$count" -ne 1000 ]; then
    echo "$1 left $count files, not 1,000" >&2
    exit 1
  fi
}
run_windows_mekto() { fresh_out; seconds "$wine" "$windows_mekto" 'in1000\*.GRA' 'out\' >>windows_mekto.times; check_out mekto.exe; }
run_windows_copy() { fresh_out; seconds "$wine" cmd /c copy /b 'in1000\*.GRA' 'out\' >>windows_copy.times; check_out "cmd /c copy"; }
run_linux_mekto() { fresh_out; seconds "$linux_mekto" 'in1000/*.GRA' out >>linux_mekto.times; check_out mekto; }

echo
echo "Conversion of 1,000 GRA files into an empty folder ($runs rounds, the order turning)"
order=(run_windows_mekto run_windows_copy run_linux_mekto)
run_windows_mekto; run_windows_copy; run_linux_mekto  # warm-up
: >windows_mekto.times; : >windows_copy.times; : >linux_mekto.times
for ((i = 0; i < runs; i++)); do
  for ((k = 0; k < 3; k++)); do "${order[(i + k) % 3]}"; done
done
windows_mekto_s=$(median <windows_mekto.times)
windows_copy_s=$(median <windows_copy.times)
linux_mekto_s=$(median <linux_mekto.times)
echo "  mekto.exe under Wine:      $windows_mekto_s s (median)"
echo "  cmd /c copy under Wine:    $windows_copy_s s (median)"
echo "  Linux mekto:               $linux_mekto_s s (median)"
awk -v m="$windows_mekto_s" -v c="$windows_copy_s" -v l="$linux_mekto_s" \
  'BEGIN {printf "  mekto.exe / copy = %.2f, mekto.exe / Linux mekto = %.1f\n", m / c, m / l}'

echo
echo "The loader: piload_time under Wine and on Linux ($loader_runs runs of each, alternating)"
PILOAD_BENCH_PICTURES=$work "$source_dir/$native/bench/piload_bench" --benchmark_filter=Load640 >/dev/null 2>&1
pictures=(piload_bench_dithered.PI piload_bench_flat.PI piload_bench_noise.PI)
if [ -f "$corpus/E004.PI" ]; then
  cp "$corpus/E004.PI" E004.PI
  pictures=(E004.PI "${pictures[@]}")
fi
windows_loads() { "$wine" "$source_dir/$windows/bench/piload_time.exe" "$@" "${pictures[@]}" | tr -d '\r' >>loader_windows.lines; }
linux_loads() { "$source_dir/$native/bench/piload_time" "$@" "${pictures[@]}" >>loader_linux.lines; }
# loader_table [-m]: the whole loads (the file opened and read each time),
# or with -m the loads from the bytes in memory.
loader_table() {
  : >loader_windows.lines; : >loader_linux.lines
  for ((i = 0; i < loader_runs; i++)); do
    if ((i % 2 == 0)); then windows_loads "$@"; linux_loads "$@"; else linux_loads "$@"; windows_loads "$@"; fi
  done
  printf '  %-26s %12s %12s %8s\n' picture "Wine (us)" "Linux (us)" ratio
  for picture in "${pictures[@]}"; do
    w=$(awk -v p="$picture" '$1 == p {print $2}' loader_windows.lines | median)
    l=$(awk -v p="$picture" '$1 == p {print $2}' loader_linux.lines | median)
    awk -v p="$picture" -v w="$w" -v l="$l" 'BEGIN {printf "  %-26s %12.1f %12.1f %8.2f\n", p, w, l, w / l}'
  done
}
echo " whole loads (the file opened and read each time):"
loader_table
echo " from the file's bytes in memory (decoding and drawing alone):"
loader_table -m
