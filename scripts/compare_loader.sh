#!/usr/bin/env bash
# Compares this checkout's Pi loader with the one of an earlier revision:
# speed, and what the loads leave in VRAM.
#
#   scripts/compare_loader.sh BASE_REV [ROUNDS]
#       builds BASE_REV in a temporary worktree and this checkout, both as
#       Release builds with the same flags and this checkout's benchmark
#       program, and runs the two alternately for ROUNDS rounds (default 9)
#       on the same picture files. Prints each benchmark's median time per
#       build and the median of the rounds' ratios (BASE_REV's time / this
#       checkout's: above 1 is faster).
#   scripts/compare_loader.sh --vram BASE_REV
#       loads every committed load fuzz input as the fuzz target calls it,
#       every Pi file that the convert fuzz inputs, the samples and the real
#       pictures give, at several placements, and RANDOM_FILES (default
#       6000) random files with random calls, through both builds, and
#       compares result, both VRAM pages, palette, port writes and comment
#       output of every load. Exit status 1 if any load differs.
#
# MEKTO_CORPUS: the directory that holds E004.PI (default ../shared/corpus/real
# beside the checkout). JOBS: parallel build jobs (default 4). MIN_TIME:
# seconds per benchmark and run (default 0.3).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

check_vram=0
if [ "${1:-}" = --vram ]; then
  check_vram=1
  shift
fi
if [ $# -lt 1 ]; then
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
  exit 2
fi
base_rev=$1
rounds=${2:-9}
jobs=${JOBS:-4}
corpus=$(realpath -m "${MEKTO_CORPUS:-$repo/../shared/corpus/real}")
if [ ! -f "$corpus/E004.PI" ]; then
  echo "E004.PI not found in $corpus; set MEKTO_CORPUS" >&2
  exit 1
fi
base_commit=$(git rev-parse --verify "$base_rev^{commit}")

work=$(mktemp -d)
cleanup() {
  git worktree remove --force "$work/base" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

git worktree add --detach "$work/base" "$base_commit" >/dev/null 2>&1
# The same benchmark and dump sources on both sides, so that only the loader
# differs: BASE_REV gets this checkout's two programs, built against its
# piload and piencode libraries, in place of its own benchmarks.
mkdir "$work/base/compare_loader"
cp bench/piload_bench.cc bench/piload_dump.cc "$work/base/compare_loader/"
cat >"$work/base/compare_loader/CMakeLists.txt" <<'CMAKE'
find_package(benchmark REQUIRED)
add_executable(piload_bench piload_bench.cc)
# The machine model and the DOS services, where the base has them as
# libraries of their own: this checkout's libraries offer their uses to
# their own files only.
set(platform $<TARGET_NAME_IF_EXISTS:dos> $<TARGET_NAME_IF_EXISTS:pc98>)
target_link_libraries(piload_bench PRIVATE piload piencode ${platform} benchmark::benchmark)
target_compile_definitions(piload_bench PRIVATE MEKTO_CORPUS_DIR="${MEKTO_BENCH_CORPUS_DIR}")
add_executable(piload_dump piload_dump.cc)
target_link_libraries(piload_dump PRIVATE piload ${platform})
CMAKE
# A base from before the encoder joined the format's library has it in
# piencode/.
if [ -d "$work/base/src/piencode" ]; then
  sed -i 's#"pi/pi_encode.h"#"piencode/pi_encode.h"#' "$work/base/compare_loader/"*.cc
else
  sed -i 's/ piload piencode / piload /' "$work/base/compare_loader/CMakeLists.txt"
fi
# A base from before the platform's tiers has its headers in platform/.
if [ -f "$work/base/src/platform/dos.h" ]; then
  sed -i -E 's#"(dos|pc98|host|present)/#"platform/#' "$work/base/compare_loader/"*.cc
fi
if grep -qs inject_read_fault "$work/base/src/platform/dos.h" "$work/base/src/dos/dos.h"; then
  echo 'target_compile_definitions(piload_dump PRIVATE PILOAD_DUMP_SEAM_FUNCTIONS)' \
    >>"$work/base/compare_loader/CMakeLists.txt"
fi
if ! grep -qs MachineHooks "$work/base/src/platform/machine.h" "$work/base/src/pc98/machine.h"; then
  echo 'target_compile_definitions(piload_dump PRIVATE PILOAD_DUMP_PORT_LOG_IN_MACHINE)' \
    >>"$work/base/compare_loader/CMakeLists.txt"
fi
echo 'add_subdirectory(compare_loader)' >>"$work/base/CMakeLists.txt"

build() {  # SOURCE BUILD_DIR SIDE MEKTO_BENCH PROGRAMS_SUBDIR [MORE_TARGETS...]
  if ! { cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DMEKTO_TESTS=OFF -DMEKTO_BENCH="$4" \
           -DMEKTO_BENCH_CORPUS_DIR="$corpus" -DMEKTO_CORPUS_DIR="$corpus" &&
         cmake --build "$2" -j "$jobs" --target piload_bench piload_dump "${@:6}"; } >"$work/build-$3.log" 2>&1; then
    cat "$work/build-$3.log" >&2
    echo "building the $3 side failed" >&2
    exit 1
  fi
  mkdir -p "$work/programs-$3"
  cp "$2/$5/piload_bench" "$2/$5/piload_dump" "$work/programs-$3/"
}
echo "building $(git rev-parse --short "$base_commit") and this checkout ($(git rev-parse --short HEAD)$(git diff --quiet HEAD || echo ', with changes'))" >&2
build "$work/base" "$work/build-base" base OFF compare_loader
# Only this checkout's mekto makes the Pi files that both loaders get.
new_targets=()
[ $check_vram = 1 ] && new_targets+=(mekto)
build "$repo" "$work/build-new" new ON bench "${new_targets[@]}"

if [ $check_vram = 1 ]; then
  # Pi files from GRA files: each through this checkout's mekto, once, so
  # that both loaders get the same files.
  mkdir -p "$work/gra" "$work/pi"
  n=0
  for f in fuzz/corpus/convert/* fuzz/regressions/convert/*; do
    [ -f "$f" ] || continue
    n=$((n + 1))
    tail -c +5 "$f" >"$work/gra/C$(printf '%04d' $n).GRA"  # behind the 4 bytes that choose the run
  done
  for f in samples/*.GRA; do cp "$f" "$work/gra/"; done
  (cd "$work/gra" && for f in *.GRA; do
    MEKTO_SCREEN=none MEKTO_CONSOLE=sjis "$work/build-new/src/driver/mekto" "$f" ../pi >/dev/null </dev/null || true
  done)
  cp "$corpus/E004.PI" "$work/pi/"
  fuzz_inputs=()
  for f in fuzz/corpus/load/* fuzz/regressions/load/*; do [ -f "$f" ] && fuzz_inputs+=("$f"); done
  pi_files=("$work"/pi/*.PI)
  for side in base new; do
    "$work/programs-$side/piload_dump" --fuzz "${fuzz_inputs[@]}" >"$work/$side.txt"
    "$work/programs-$side/piload_dump" --pi "${pi_files[@]}" | sed "s|$work/pi/||" >>"$work/$side.txt"
    "$work/programs-$side/piload_dump" --random "${RANDOM_FILES:-6000}" 1 >>"$work/$side.txt"
  done
  loads=$(wc -l <"$work/new.txt")
  echo "${#fuzz_inputs[@]} load fuzz inputs, ${#pi_files[@]} Pi files, ${RANDOM_FILES:-6000} random files: $loads loads"
  awk '{ n[$4]++ } END { for (r in n) printf "  result %s: %d loads\n", r, n[r] }' "$work/new.txt" | sort -k2n
  if diff "$work/base.txt" "$work/new.txt" >"$work/diff.txt"; then
    echo "every load identical: result, VRAM of both pages, palette, port writes, comment"
    exit 0
  fi
  echo "loads that differ:"
  grep '^>' "$work/diff.txt" | sed 's/^> /  /'
  exit 1
fi

# CPU times in microseconds, one line per benchmark and run: ROUND SIDE NAME TIME.
export PILOAD_BENCH_PICTURES="$work/pictures"
mkdir -p "$PILOAD_BENCH_PICTURES"
run_side() {  # SIDE ROUND
  "$work/programs-$1/piload_bench" --benchmark_format=csv --benchmark_min_time="${MIN_TIME:-0.3}" 2>/dev/null |
    awk -F, -v side="$1" -v round="$2" '$1 ~ /^"BM_/ { gsub(/"/, "", $1); print round, side, $1, $4 }' >>"$work/times.txt"
}
: >"$work/times.txt"
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then run_side base $r; run_side new $r; else run_side new $r; run_side base $r; fi
  echo "round $r of $rounds" >&2
done

# The two runs of a round ran side by side in time, so the median of the
# rounds' ratios is the figure that a busy machine disturbs least.
echo "$rounds rounds; median CPU time per load (us); ratio = base / new, median of the rounds' ratios"
printf '%-26s %9s %9s %7s %13s\n' benchmark base new ratio "ratio range"
awk '
  { t[$2, $3, $1] = $4; names[$3] = 1; if ($1 > rounds) rounds = $1 }
  function median(v, m,   i, j, tmp) {
    for (i = 2; i <= m; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { tmp = v[j]; v[j] = v[j - 1]; v[j - 1] = tmp }
    return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
  }
  END {
    for (name in names) {
      m = 0
      for (r = 1; r <= rounds; r++) if ((("base", name, r) in t) && (("new", name, r) in t)) {
        m++; b[m] = t["base", name, r]; w[m] = t["new", name, r]; q[m] = b[m] / w[m]
      }
      mb = median(b, m); mw = median(w, m); mq = median(q, m)
      printf "%-26s %9.1f %9.1f %7.2f %6.2f-%-6.2f\n", name, mb, mw, mq, q[1], q[m]
    }
  }' "$work/times.txt" | sort
