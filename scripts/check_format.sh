#!/usr/bin/env bash
# The C++ sources as clang-format writes them (.clang-format): lists the
# files that differ and fails. With --fix, rewrites them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format}
command -v "$format" >/dev/null 2>&1 || { echo "check_format: $format is missing: run scripts/install-deps.sh --test" >&2; exit 1; }
mapfile -t files < <(git ls-files '*.cc' '*.h' '*.c' | grep -v '^web/node_modules/')
if [ "${1:-}" = "--fix" ]; then
  "$format" -i "${files[@]}"
  exit 0
fi
"$format" --dry-run -Werror "${files[@]}" 2>&1 | grep -o '^[^:]*:[0-9]*:[0-9]*: error' | cut -d: -f1 | sort -u | sed 's/$/: not as clang-format writes it (scripts\/check_format.sh --fix)/' >&2 && exit 1
exit 0
