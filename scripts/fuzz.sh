#!/usr/bin/env bash
# Fuzzing with the targets that fuzz/CMakeLists.txt lists: target X_fuzz,
# with its seed corpus in fuzz/corpus/X, kept crashers in fuzz/regressions/X
# and its dictionary in fuzz/dict/X.dict (the load and pi16 targets use pi.dict).
#
#   scripts/fuzz.sh --replay BUILD_DIR
#       builds every X_fuzz_replay in BUILD_DIR (any compiler; the test script
#       passes its ASan/UBSan build) and runs each over its corpus and
#       regressions. Fails if any input fails.
#   scripts/fuzz.sh --run [TARGET] [SECONDS]
#       builds the libFuzzer targets with clang, ASan and UBSan in build-fuzz
#       (or $MEKTO_FUZZ_BUILD) and fuzzes TARGET (default: all, one after
#       another) for SECONDS each (default 60), seeded from the corpus. New
#       inputs go to the build's corpus/X; crashers to fuzz/regressions/X.
#   scripts/fuzz.sh TARGET SECONDS
#       the same; TARGET may be given without "_fuzz", and "all" fuzzes every
#       target at once, side by side on up to four cores.
#   scripts/fuzz.sh --merge TARGET
#       adds to fuzz/corpus/X only the inputs of the build's corpus/X that
#       reach code the seeds do not (libFuzzer's -merge=1), to keep it small.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=4

targets() {
  sed -n 's/^ *mekto_fuzz_target(NAME \([A-Za-z0-9_]*\).*/\1/p' fuzz/CMakeLists.txt
}

short_name() { echo "${1%_fuzz}"; }

dictionary() {
  local name
  name=$(short_name "$1")
  case $name in load | pi16) name=pi ;; esac
  [ -f "fuzz/dict/$name.dict" ] && echo "fuzz/dict/$name.dict"
  return 0
}

replay() {
  local build=$1
  # The fuzz directory is part of a build only when MEKTO_FUZZ is on; under
  # gcc that builds the replay programs alone.
  if [ ! -d "$build/fuzz" ]; then
    cmake -S . -B "$build" -DMEKTO_FUZZ=ON >/dev/null
  fi
  local names=()
  for target in $(targets); do names+=("${target}_replay"); done
  [ ${#names[@]} -eq 0 ] && return 0
  cmake --build "$build" -j "$jobs" --target "${names[@]}"
  local failed=0
  for target in $(targets); do
    local name inputs=()
    name=$(short_name "$target")
    for dir in "fuzz/corpus/$name" "fuzz/regressions/$name"; do
      [ -d "$dir" ] && inputs+=("$dir")
    done
    [ ${#inputs[@]} -eq 0 ] && continue
    if ! "$build/fuzz/${target}_replay" "${inputs[@]}"; then
      echo "replay of $target failed" >&2
      failed=1
    fi
  done
  return $failed
}

configure_fuzz_build() {
  CC=clang CXX=clang++ cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMEKTO_FUZZ=ON -DMEKTO_SANITIZE=ON -DMEKTO_TESTS=OFF -DMEKTO_BENCH=OFF \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
}

# Fuzzes one built target for `seconds`.
fuzz_one() {
  local build=$1 target=$2 seconds=$3
  local name dict
  name=$(short_name "$target")
  dict=$(dictionary "$target")
  mkdir -p "$build/corpus/$name" "fuzz/regressions/$name"
  local seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
    ${dict:+-dict="$dict"} -artifact_prefix="fuzz/regressions/$name/" \
    "$build/corpus/$name" "${seeds[@]}"
}

run() {
  local only=${1:-} seconds=${2:-60}
  local build=${MEKTO_FUZZ_BUILD:-build-fuzz}
  configure_fuzz_build "$build"
  for target in $(targets); do
    [ -n "$only" ] && [ "$only" != "$target" ] && continue
    cmake --build "$build" -j "$jobs" --target "$target"
    fuzz_one "$build" "$target" "$seconds"
  done
}

# TARGET as given on the command line: X or X_fuzz; "all" or nothing: every one.
full_name() {
  case "${1:-all}" in
    all) echo "" ;;
    *_fuzz) echo "$1" ;;
    *) echo "${1}_fuzz" ;;
  esac
}

# Every target at once, each in its own process (output in the build's
# X_fuzz.log), at most $jobs side by side.
run_all() {
  local seconds=${1:-60}
  local build=${MEKTO_FUZZ_BUILD:-build-fuzz}
  configure_fuzz_build "$build"
  local names=()
  for target in $(targets); do names+=("$target"); done
  cmake --build "$build" -j "$jobs" --target "${names[@]}"
  local pids=() failed=0
  for target in "${names[@]}"; do
    if [ ${#pids[@]} -ge "$jobs" ]; then
      wait "${pids[0]}" || failed=1
      pids=("${pids[@]:1}")
    fi
    echo "fuzzing $target for $seconds s: $build/$target.log"
    fuzz_one "$build" "$target" "$seconds" > "$build/$target.log" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  return $failed
}

merge() {
  local target name build=${MEKTO_FUZZ_BUILD:-build-fuzz}
  target=$(full_name "${1:?target}")
  name=$(short_name "$target")
  mkdir -p "fuzz/corpus/$name"
  "$build/fuzz/$target" -merge=1 "fuzz/corpus/$name" "$build/corpus/$name"
}

case "${1:-}" in
  --replay) replay "${2:?build directory}" ;;
  --run) run "$(full_name "${2:-}")" "${3:-}" ;;
  --merge) merge "${2:-}" ;;
  all) run_all "${2:-}" ;;
  [a-z]*) run "$(full_name "$1")" "${2:-}" ;;
  *) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 1 ;;
esac
