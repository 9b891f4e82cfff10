#!/usr/bin/env bash
# Times `pitool topng -r` over a tree of 1,000 pictures in 10 folders, half
# of them 16-colour and half 256-colour files (640 x 400, mixed noise and
# flat areas), with one thread (-j 1) and with the default (one per
# processor), and checks that both write the same PNGs and print the same:
#
#   scripts/bench_topng_tree.sh [PITOOL [BASE_PITOOL]]
#       (default: build/src/pitool/pitool)
#
# Each run writes a new output tree, as the first conversion of a
# collection does (a PNG that replaces one is flushed to the disk first,
# one after the other). Whole runs alternate for RUNS rounds (default 9);
# the medians are printed, with the median of the rounds' ratios to the
# default, and with BASE_PITOOL (a build without -j) that one's runs too.
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
. scripts/bench_pitools.sh

pitool=$(realpath "${1:-build/src/pitool/pitool}")
base=${2:+$(realpath "$2")}
runs=${RUNS:-9}
check_programs "$pitool" ${base:+"$base"}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for seed in 0 1 2 3 4 5 6 7 8 9; do
  python3 scripts/bench_mixed_png.py "$work/p$seed.png" 640 400 "$seed"
done
mkdir -p "$work/tree"
for seed in 0 1 2 3 4 5 6 7 8 9; do
  "$pitool" frompng "$work/p$seed.png" "$work/p$seed.PI" >/dev/null
  "$pitool" frompng "$work/p$seed.png" "$work/q$seed.PI" --colours 256 >/dev/null
done
for folder in 0 1 2 3 4 5 6 7 8 9; do
  mkdir -p "$work/tree/f$folder"
  for i in $(seq 0 49); do
    seed=$(( (i + folder) % 10 ))
    cp "$work/p$seed.PI" "$work/tree/f$folder/A$i.PI"
    cp "$work/q$seed.PI" "$work/tree/f$folder/B$i.PI"
  done
done

# The same PNGs and the same lines, whatever the threads.
"$pitool" topng -r -j 1 "$work/tree" -o "$work/one" >"$work/one.out" 2>"$work/one.err"
"$pitool" topng -r "$work/tree" -o "$work/all" >"$work/all.out" 2>"$work/all.err"
diff -r "$work/one" "$work/all" >/dev/null || { echo "the PNGs differ" >&2; exit 1; }
cmp -s "$work/one.out" "$work/all.out" && cmp -s "$work/one.err" "$work/all.err" ||
  { echo "the output lines differ" >&2; exit 1; }
echo "-j 1 and the default: the same $(find "$work/one" -name '*.png' | wc -l) PNGs; $(cat "$work/all.err")"

python3 - "$work" "$runs" "$pitool" "$base" <<'PY'
import os, shutil, statistics, subprocess, sys, time
work, runs, pitool, base = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
commands = [('-j 1', [pitool, '-j', '1']), ('default', [pitool])]
if base:
    commands.append(('base', [base]))
def run(program):
    shutil.rmtree(f'{work}/out', ignore_errors=True)
    start = time.perf_counter()
    subprocess.run([program[0], 'topng', '-r', *program[1:], f'{work}/tree', '-o', f'{work}/out'],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start
for _, program in commands:
    run(program)  # warm-up
times = {name: [] for name, _ in commands}
for round_ in range(runs):
    order = commands if round_ % 2 == 0 else commands[::-1]
    for name, program in order:
        times[name].append(run(program))
print(f'{runs} rounds, {os.cpu_count()} processors; median wall time per run')
for name, _ in commands:
    line = f'{name:8} {statistics.median(times[name]) * 1000:8.1f} ms'
    if name != 'default':
        ratios = [a / b for a, b in zip(times[name], times['default'])]
        line += f'   {name} / default {statistics.median(ratios):.2f}'
    print(line)
PY
