#!/usr/bin/env bash
# Times the conversion of 1,000 GRA files of 20-60 KB against a plain copy of
# the same files, and compares peak memory for 10 and for 1,000 files.
#
#   scripts/bench_convert.sh [path/to/mekto]   (default: build/src/driver/mekto)
#
# The files have random bodies behind a leading block that holds a 0x1A and
# a dummy comment, so every one is converted. Needs hyperfine for the timing
# (falls back to one timed run each) and GNU time for peak memory (falls
# back to reading the process's VmHWM).
set -euo pipefail
cd "$(dirname "$0")/.."

mekto=$(realpath "${1:-build/src/driver/mekto}")
if [ ! -x "$mekto" ]; then
  echo "mekto not found at $mekto; build first or give its path" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MEKTO_CONSOLE=sjis MEKTO_SCREEN=none

# make_files DIR COUNT: COUNT GRA files of 20-60 KB in DIR.
make_files() {
  local dir=$1 count=$2 i size offset
  mkdir -p "$dir"
  head -c $((60 * 1024 * 64)) /dev/urandom >"$work/pool"
  RANDOM=4711
  for ((i = 0; i < count; i++)); do
    size=$((20 * 1024 + (RANDOM * 32768 + RANDOM) % (40 * 1024)))
    offset=$(((RANDOM * 32768 + RANDOM) % (60 * 1024 * 63)))
    {
      printf 'GRA bench picture %04d ....' "$i"  # dropped by the rewrite
      printf '\032bench\000\000\001\001\004'      # 0x1A, dummy comment, fields
      dd if="$work/pool" iflag=skip_bytes,count_bytes skip="$offset" count="$size" status=none
    } >"$dir/P$(printf '%04d' "$i").GRA"
  done
}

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

cd "$work"
convert_cmd="rm -rf out && mkdir out && '$mekto' 'in1000/*.GRA' out >/dev/null"
copy_cmd="rm -rf out && mkdir out && cp in1000/*.GRA out/"

echo
echo "Time: mekto converting 1,000 files vs cp of the same files"
if command -v hyperfine >/dev/null 2>&1; then
  hyperfine --warmup 2 --runs 10 --export-json "$work/times.json" \
    -n mekto "$convert_cmd" -n cp "$copy_cmd"
  ratio=$(awk '
    /"command": "mekto"/ {which = "mekto"} /"command": "cp"/ {which = "cp"}
    /"mean":/ {gsub(/[,]/, "", $2); mean[which] = $2}
    END {printf "%.2f", mean["mekto"] / mean["cp"]}' "$work/times.json")
else
  start=$(date +%s.%N); sh -c "$convert_cmd"; mid=$(date +%s.%N); sh -c "$copy_cmd"; end=$(date +%s.%N)
  echo "  mekto: $(echo "$mid - $start" | bc) s   cp: $(echo "$end - $mid" | bc) s"
  ratio=$(echo "scale=2; ($mid - $start) / ($end - $mid)" | bc)
fi
echo "  mekto / cp = $ratio (target: 1.3 or less)"

echo
echo "Peak memory (RSS)"
rm -rf out && mkdir out
rss10=$(peak_rss_kb "$mekto" 'in10/*.GRA' out)
rm -rf out && mkdir out
rss1000=$(peak_rss_kb "$mekto" 'in1000/*.GRA' out)
echo "  10 files:    $rss10 KB"
echo "  1,000 files: $rss1000 KB"
