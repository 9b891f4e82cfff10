#!/usr/bin/env bash
# pitool view beside feh under Xvfb, timed the same way from outside
# (build/bench/viewer_latency): from starting the viewer to its window
# showing the first picture, and from each key (xdotool) to the next
# picture shown. The same 640 x 400 pictures, Pi files for pitool and
# their PNG files for feh, each viewer's window 1280 x 800 with the
# picture fitted to it. Runs alternate between the viewers.
#   scripts/bench_viewers.sh [ROUNDS] [KEYS]   (default 5 rounds of 40 keys)
# Needs: scripts/install-deps.sh --viewers, and a build in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
keys=${2:-40}
pitool=build/src/pitool/pitool
latency=build/bench/viewer_latency
for tool in Xvfb xdotool feh; do
  command -v "$tool" >/dev/null || { echo "needs $tool: scripts/install-deps.sh --viewers" >&2; exit 2; }
done
[ -x "$pitool" ] && [ -x "$latency" ] || { echo "build first (cmake --build build)" >&2; exit 2; }

work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/pi" "$work/png"
# Two pictures taken in turn, so that every key changes the window.
for i in $(seq -w 1 $((keys + 1))); do
  if [ $((10#$i % 2)) -eq 1 ]; then sample=sunset; else sample=shapes; fi
  "$pitool" sample $sample "$work/pi/P$i.PI"
done
"$pitool" topng "$work"/pi/*.PI -o "$work/png" 2>/dev/null

# A display of its own, numbered by the server.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
for round in $(seq 1 "$rounds"); do
  echo "round $round"
  printf '  pitool view: '
  MEKTO_SCREEN=window "$latency" pitool space "$keys" "$pitool" view "$work/pi"
  printf '  feh:         '
  "$latency" feh space "$keys" feh -g 1280x800 -Z -. "$work/png"
done
