#!/usr/bin/env bash
# Times the conversion of 1,000 GRA files of 20-60 KB, and compares peak
# memory for 10 and for 1,000 files:
#  - into an empty folder, against cp of the same files (the shell's
#    expansion of the wildcard timed with it);
#  - over the outputs of an earlier run, against the least a safe writer
#    does (bench/staged_copy.c: a temporary file, fsync, rename), since
#    mekto flushes every file that replaces another before the rename.
#
#   scripts/bench_convert.sh [path/to/mekto]   (default: build/src/driver/mekto)
#
# Each comparison alternates the two programs, which goes first changing
# every round, and gives the median time of each (RUNS rounds into the
# empty folder, default 21; REPLACE_RUNS over existing outputs, default 5).
# Only the program's run is timed, not the emptying of the folder. The
# files have random bodies behind a leading block that holds a 0x1A and a
# dummy comment, so every one is converted. Peak memory needs GNU time
# (falls back to reading the process's VmHWM).
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

mekto=$(realpath "${1:-build/src/driver/mekto}")
if [ ! -x "$mekto" ]; then
  echo "mekto not found at $mekto; build first or give its path" >&2
  exit 1
fi
runs=${RUNS:-21}
replace_runs=${REPLACE_RUNS:-5}
source_dir=$PWD

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MEKTO_CONSOLE=sjis MEKTO_SCREEN=none

# make_files DIR COUNT: COUNT GRA files of 20-60 KB in DIR.
source "$source_dir/scripts/bench_gra_files.sh"
make_files() { make_gra_files "$1" "$2" "$work/pool"; }

# peak_rss_kb COMMAND...: the command's peak resident set size in KB.
peak_rss_kb() {
  if [ -x /usr/bin/time ] && /usr/bin/time -v true >/dev/null 2>&1; then
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': *' '/Maximum resident set size/ {print $2}'
  else
    # Without GNU time: the program stops at its first key wait (mode D on
    # a FIFO), so its VmHWM can be read while it lives.
    "$@" >/dev/null & local pid=$!
    local peak=0 value
    while kill -0 "$pid" 2>/dev/null; do
      value=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
      [ -n "$value" ] && [ "$value" -gt "$peak" ] && peak=$value
      sleep 0.01
    done
    wait "$pid" || true
    echo "$peak"
  fi
}

echo "Making 1,000 GRA files of 20-60 KB ..."
make_files "$work/in1000" 1000
mkdir -p "$work/in10"
cp "$work"/in1000/P000[0-9].GRA "$work/in10/"
total=$(du -sk --apparent-size "$work/in1000" | cut -f1)
echo "  $total KB in all"

# The safe writer, built beside mekto by CMake (MEKTO_BENCH) or here.
writer=$(dirname "$(dirname "$(dirname "$mekto")")")/bench/staged_copy
if [ ! -x "$writer" ]; then
  writer=$work/staged_copy
  cc -O2 -o "$writer" "$source_dir/bench/staged_copy.c"
fi

cd "$work"

# seconds COMMAND...: the wall-clock time of one run, in seconds.
seconds() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.6f\n", b - a}'
}

median() { sort -n | awk '{v[NR] = $1} END {printf "%.4f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

fresh_out() { rm -rf out && mkdir out; }
convert_into_empty() { fresh_out; seconds "$mekto" 'in1000/*.GRA' out >>mekto.times; }
# The shell's expansion of the wildcard is timed with cp, as mekto's own
# directory search is timed with mekto.
copy_into_empty() { fresh_out; seconds eval 'cp in1000/*.GRA out/' >>cp.times; }
convert_over_outputs() { seconds "$mekto" 'in1000/*.GRA' out >>mekto-replace.times; }
write_over_outputs() { seconds "$writer" out in1000/*.GRA >>writer-replace.times; }

# alternate ROUNDS FIRST SECOND: both once per round, FIRST first in odd rounds.
alternate() {
  local rounds=$1 first=$2 second=$3 i
  for ((i = 0; i < rounds; i++)); do
    if ((i % 2 == 0)); then "$first"; "$second"; else "$second"; "$first"; fi
  done
}

echo
echo "Into an empty folder: mekto vs cp of the same files ($runs alternating runs)"
convert_into_empty; copy_into_empty  # warm-up
: >mekto.times; : >cp.times
alternate "$runs" convert_into_empty copy_into_empty
mekto_s=$(median <mekto.times)
cp_s=$(median <cp.times)
ratio=$(awk -v a="$mekto_s" -v b="$cp_s" 'BEGIN {printf "%.2f", a / b}')
echo "  mekto:  $mekto_s s (median)"
echo "  cp:     $cp_s s (median)"
echo "  mekto / cp = $ratio (target: 1.05 or less)"

echo
echo "Over the outputs of an earlier run: mekto vs a temporary-file, fsync and rename writer ($replace_runs alternating runs)"
fresh_out
"$mekto" 'in1000/*.GRA' out >/dev/null
: >mekto-replace.times; : >writer-replace.times
alternate "$replace_runs" convert_over_outputs write_over_outputs
mekto_replace_s=$(median <mekto-replace.times)
writer_s=$(median <writer-replace.times)
replace_ratio=$(awk -v a="$mekto_replace_s" -v b="$writer_s" 'BEGIN {printf "%.2f", a / b}')
echo "  mekto:        $mekto_replace_s s (median)"
echo "  staged_copy:  $writer_s s (median)"
echo "  mekto / staged_copy = $replace_ratio"

echo
echo "Peak memory (RSS)"
rm -rf out && mkdir out
rss10=$(peak_rss_kb "$mekto" 'in10/*.GRA' out)
rm -rf out && mkdir out
rss1000=$(peak_rss_kb "$mekto" 'in1000/*.GRA' out)
echo "  10 files:    $rss10 KB"
echo "  1,000 files: $rss1000 KB"
