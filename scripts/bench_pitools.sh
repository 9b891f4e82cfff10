# Sourced by the pitool timings (scripts/bench_topng.sh,
# scripts/bench_topng_tree.sh).
# check_programs PITOOL...: each must be a program, or the timing stops.
check_programs() {
  local p
  for p in "$@"; do
    if [ ! -x "$p" ]; then
      echo "pitool not found at $p; build first or give its path" >&2
      exit 1
    fi
  done
}
