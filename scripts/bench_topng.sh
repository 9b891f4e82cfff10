#!/usr/bin/env bash
# Times `pitool topng` on 16-colour pictures of one pixel count in two
# shapes, 1280 x 500 (wider than the PC-98 screen) and 640 x 1000, and on
# the same pictures as 256-colour files:
#
#   scripts/bench_topng.sh [PITOOL [BASE_PITOOL]]
#       (default: build/src/pitool/pitool)
#
# The pictures are made by PITOOL's frompng from PNGs of mixed content
# (blocks of noise among flat and striped areas), so that both shapes code
# alike. Each run is one process writing the PNG to /dev/null; the
# commands alternate for RUNS rounds (default 11) and the medians are
# printed, with the ratio of the two shapes, and with BASE_PITOOL the
# median of the rounds' ratios BASE / PITOOL for each picture.
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
. scripts/bench_pitools.sh

pitool=$(realpath "${1:-build/src/pitool/pitool}")
base=${2:+$(realpath "$2")}
runs=${RUNS:-11}
check_programs "$pitool" ${base:+"$base"}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 scripts/bench_mixed_png.py "$work/wide.png" 1280 500 0 7
python3 scripts/bench_mixed_png.py "$work/tall.png" 640 1000 0 7
for shape in wide tall; do
  "$pitool" frompng "$work/$shape.png" "$work/$shape.PI" >/dev/null
  "$pitool" frompng "$work/$shape.png" "$work/${shape}256.PI" --colours 256 >/dev/null
done

python3 - "$work" "$runs" "$pitool" "$base" <<'PY'
import statistics, subprocess, sys, time
work, runs, pitool, base = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
pictures = ['wide', 'tall', 'wide256', 'tall256']
programs = [('new', pitool)] + ([('base', base)] if base else [])
def run(program, picture):
    start = time.perf_counter()
    subprocess.run([program, 'topng', f'{work}/{picture}.PI', '-o', '-'], check=True,
                   stdout=subprocess.DEVNULL)
    return time.perf_counter() - start
for name, program in programs:
    for picture in pictures:
        run(program, picture)  # warm-up
times = {(n, p): [] for n, _ in programs for p in pictures}
for round_ in range(runs):
    order = programs if round_ % 2 == 0 else programs[::-1]
    for picture in pictures:
        for name, program in order:
            times[(name, picture)].append(run(program, picture))
ms = lambda v: statistics.median(v) * 1000
sizes = {'wide': '1280 x 500, 16 colours', 'tall': '640 x 1000, 16 colours',
         'wide256': '1280 x 500, 256 colours', 'tall256': '640 x 1000, 256 colours'}
print(f'{runs} rounds; median wall time per run (ms)')
for picture in pictures:
    line = f'{sizes[picture]:26} {ms(times[("new", picture)]):8.1f}'
    if base:
        ratios = [b / n for b, n in zip(times[('base', picture)], times[('new', picture)])]
        line += f'   base {ms(times[("base", picture)]):8.1f}   base / new {statistics.median(ratios):.2f}'
    print(line)
for name, _ in programs:
    shape = [w / t for w, t in zip(times[(name, 'wide')], times[(name, 'tall')])]
    print(f'{name}: 1280 x 500 / 640 x 1000, 16 colours: {statistics.median(shape):.2f} (median of the rounds)')
PY
