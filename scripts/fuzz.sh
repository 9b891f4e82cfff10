#!/usr/bin/env bash
# Fuzzing with the targets that fuzz/CMakeLists.txt lists: target X_fuzz,
# with its seed corpus in fuzz/corpus/X, kept crashers in fuzz/regressions/X
# and its dictionary in fuzz/dict/X.dict (the load target uses pi.dict).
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
  [ "$name" = load ] && name=pi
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

run() {
  local only=${1:-} seconds=${2:-60}
  local build=${MEKTO_FUZZ_BUILD:-build-fuzz}
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMEKTO_FUZZ=ON -DMEKTO_SANITIZE=ON -DMEKTO_TESTS=OFF -DMEKTO_BENCH=OFF \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
  for target in $(targets); do
    [ -n "$only" ] && [ "$only" != "$target" ] && continue
    cmake --build "$build" -j "$jobs" --target "$target"
    local name dict
    name=$(short_name "$target")
    dict=$(dictionary "$target")
    mkdir -p "$build/corpus/$name" "fuzz/regressions/$name"
    local seeds=()
    [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
      ${dict:+-dict="$dict"} -artifact_prefix="fuzz/regressions/$name/" \
      "$build/corpus/$name" "${seeds[@]}"
  done
}

case "${1:-}" in
  --replay) replay "${2:?build directory}" ;;
  --run) run "${2:-}" "${3:-}" ;;
  *) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 1 ;;
esac
