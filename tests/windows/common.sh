# What the scripts that run a Windows program under Wine beside its Linux
# build share, sourced by each with its arguments, of which the first
# three are always LINUX_PROGRAM WINDOWS_PROGRAM.exe WINE: the two programs
# ($linux, $windows) and Wine ($wine), a work folder ($work) removed at the
# end, and the counts of runs and of failures.
set -euo pipefail
export LC_ALL=C

linux=$(readlink -f "$1")
windows=$(readlink -f "$2")
wine=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=0
failures=0

# compare_sides NAME LINUX_CODE WINDOWS_CODE [PROBLEM]: a run made on both
# sides, in $work/linux and $work/windows (its folder run/, its stdout and
# stderr), must end with the same exit code, print the same bytes and leave the
# same files, as the caller's `listing FOLDER` shows them. One that does
# not, or that the caller found a PROBLEM with already (said first), is
# counted and said, the first three with where they differ: the
# console's bytes through $console_shown (a command that prints a file,
# `cat` unless set).
console_shown=cat
compare_sides() {
  local name=$1 linux_code=$2 windows_code=$3 problem=${4:-} side stream
  runs=$((runs + 1))
  [ "$linux_code" = "$windows_code" ] || problem+=" exit code $linux_code against $windows_code;"
  cmp -s "$work/linux/stdout" "$work/windows/stdout" || problem+=" standard output differs;"
  cmp -s "$work/linux/stderr" "$work/windows/stderr" || problem+=" standard error differs;"
  for side in linux windows; do listing "$work/$side/run" >"$work/$side/listing"; done
  cmp -s "$work/linux/listing" "$work/windows/listing" || problem+=" the files differ;"
  [ -n "$problem" ] || return 0
  failures=$((failures + 1))
  echo "$name:$problem" >&2
  [ "$failures" -le 3 ] || return 0
  for stream in stdout stderr; do
    diff <($console_shown "$work/linux/$stream") <($console_shown "$work/windows/$stream") | head -10 >&2 || true
  done
  diff "$work/linux/listing" "$work/windows/listing" | head -10 >&2 || true
}
