#!/usr/bin/env bash
# mekto.exe under Wine on names that are Windows' own hazards, where the
# Linux mekto cannot be the reference (its names are other files): each run
# must leave exactly the files it names, with the bytes that the Linux
# mekto makes of the same GRA file under a plain name, and say what it
# could not do.
#   - a name in another case: "a.gra" converted with /K where "A.PI" is
#     there, answered N (A.PI comes back) and Y (A.PI holds the new file);
#   - names that Windows takes for devices (CON.GRA, "lpt1 .GRA"), files
#     under them made as another program can: never opened, the run goes on;
#   - trailing dots and spaces: "A.GRA." and "B.GRA " are their own files,
#     beside "A.GRA" and "B.GRA";
#   - a stream named as the output folder ("OUT:x"): nothing is made;
#   - a target that another program holds open without sharing: after the
#     tries, the failed write's message, the old file kept, the run going on.
#
#   tests/windows/hazards_mekto.sh LINUX_MEKTO WINDOWS_MEKTO.exe WINE SAMPLES HOLD_FILE.exe
source "$(dirname "$0")/common.sh" "$@"

samples=$(readlink -f "$4")
hold_file=$(readlink -f "$5")
holding=""  # a file of the run's folder that hold_file.exe holds open during the run

# The Pi file that the Linux mekto makes of the sample `name`.
expected_pi() {
  local name=$1
  mkdir -p "$work/expected"
  if [ ! -f "$work/expected/$name.PI" ]; then
    (cd "$work/expected" && cp "$samples/$name.GRA" . && "$linux" "$name.GRA" >/dev/null)
  fi
  echo "$work/expected/$name.PI"
}

# What the folder holds: each name and its digest.
listing() {
  (cd "$1" && find . -type f -print0 | sort -z | while IFS= read -r -d '' file; do
     printf '%s [%s]\n' "$(sha1sum <"$file" | cut -d' ' -f1)" "${file#./}"
   done)
}

digest() { sha1sum <"$1" | cut -d' ' -f1; }

# check NAME EXPECTED_FILES EXPECTED_CODE OUTPUT_PATTERN STDIN ARGS...: the
# run in a folder that `prepare_NAME` fills; EXPECTED_FILES is what
# `listing` must print (in any order), OUTPUT_PATTERN a grep pattern that standard output
# must hold ("" for none).
check() {
  local name=$1 expected=$2 expected_code=$3 pattern=$4 input=$5
  shift 5
  rm -rf "$work/run"
  mkdir -p "$work/run"
  (cd "$work/run" && "prepare_$name")
  local holder=""
  if [ -n "$holding" ]; then
    rm -f "$work/held"
    (cd "$work/run" && timeout 90 "$wine" "$hold_file" "$holding" "$work/held") &
    holder=$!
    for _ in $(seq 600); do
      [ -e "$work/held" ] && break
      sleep 0.05
    done
    [ -e "$work/held" ] || echo "hazards $name: hold_file.exe does not hold $holding" >&2
  fi
  local code=0
  (cd "$work/run" && printf '%s' "$input" | MEKTO_CONSOLE=sjis LC_ALL=C.UTF-8 timeout 60 "$wine" "$windows" "$@" \
     >"$work/stdout" 2>"$work/stderr") || code=$?
  if [ -n "$holder" ]; then
    rm -f "$work/held"
    wait "$holder" || true
  fi
  runs=$((runs + 1))
  local problem=""
  [ "$code" = "$expected_code" ] || problem+=" exit code $code, not $expected_code;"
  local got
  got=$(listing "$work/run" | sort)
  expected=$(echo "$expected" | sort)
  if [ "$got" != "$expected" ]; then
    problem+=" the files differ;"
  fi
  if [ -n "$pattern" ] && ! tr -d '\r' <"$work/stdout" | grep -aq -- "$pattern"; then
    problem+=" standard output lacks \"$pattern\";"
  fi
  if [ -n "$problem" ]; then
    failures=$((failures + 1))
    echo "hazards $name:$problem" >&2
    diff <(echo "$expected") <(echo "$got") | head -10 >&2 || true
    od -c "$work/stdout" | head -10 >&2
    head -5 "$work/stderr" >&2
  fi
}

old=$(printf 'old' | sha1sum | cut -d' ' -f1)
sunset=$(digest "$samples/SUNSET.GRA")
shapes=$(digest "$samples/SHAPES.GRA")
emblem=$(digest "$samples/EMBLEM.GRA")
sunset_pi=$(digest "$(expected_pi SUNSET)")
shapes_pi=$(digest "$(expected_pi SHAPES)")
emblem_pi=$(digest "$(expected_pi EMBLEM)")

# A file's name where Windows is blind to case: "a.PI", the target of
# "a.gra", is "A.PI".
prepare_case_no() {
  cp "$samples/SUNSET.GRA" a.gra
  printf 'old' >A.PI
}
prepare_case_yes() { prepare_case_no; }
check case_no "$old [A.PI]
$sunset [a.gra]" 0 "" N /K a.gra
check case_yes "$sunset_pi [A.PI]
$sunset [a.gra]" 0 "" Y /K a.gra

# Files named for devices: each one said that it cannot be opened
# (ファイル ... が開けません), the others converted.
cannot_open=$(printf '\x82\xaa\x8a\x4a\x82\xaf\x82\xdc\x82\xb9\x82\xf1')
prepare_devices() {
  cp "$samples/SUNSET.GRA" A.GRA
  cp "$samples/SHAPES.GRA" CON.GRA
  cp "$samples/SHAPES.GRA" NUL.GRA
  cp "$samples/SHAPES.GRA" COM1.GRA
  cp "$samples/EMBLEM.GRA" PLAIN.GRA
  cp "$samples/SHAPES.GRA" "lpt1 .GRA"
}
devices_left="$sunset_pi [A.PI]
$sunset [A.GRA]
$shapes [COM1.GRA]
$shapes [CON.GRA]
$shapes [NUL.GRA]
$emblem_pi [PLAIN.PI]
$emblem [PLAIN.GRA]
$shapes [lpt1 .GRA]"
check devices "$devices_left" 0 "CON.GRA *$cannot_open" "" '*.GRA'
check devices "$devices_left" 0 "lpt1 .GRA *$cannot_open" "" '*.GRA'

# Trailing dots and spaces: "A.GRA." makes "A.GRA.PI", "B.GRA " makes
# "B.PI", each of its own bytes.
prepare_trailing() {
  cp "$samples/SUNSET.GRA" A.GRA
  cp "$samples/SHAPES.GRA" A.GRA.
  cp "$samples/EMBLEM.GRA" "B.GRA "
}
check trailing "$sunset [A.GRA]
$shapes [A.GRA.]
$shapes_pi [A.GRA.PI]
$sunset_pi [A.PI]
$emblem [B.GRA ]
$emblem_pi [B.PI]" 0 "" "" '*.*'

# A stream as the output folder: the target cannot be made (ファイル ... が作成出来ません).
cannot_create=$(printf '\x82\xaa\x8d\xec\x90\xac\x8f\x6f\x97\x88\x82\xdc\x82\xb9\x82\xf1')
prepare_stream() {
  cp "$samples/SUNSET.GRA" A.GRA
  mkdir OUT
}
check stream "$sunset [A.GRA]" 0 "A.PI *$cannot_create" "" A.GRA 'OUT:x'

# A target held open by another program: B.PI cannot be replaced, which
# the run says (ファイル B.PI の書き込みに失敗しました); it goes on to C.GRA.
write_failed=$(printf '\x82\xcc\x8f\x91\x82\xab\x8d\x9e\x82\xdd\x82\xc9\x8e\xb8\x94\x73')
prepare_held() {
  cp "$samples/SUNSET.GRA" A.GRA
  cp "$samples/SHAPES.GRA" B.GRA
  cp "$samples/EMBLEM.GRA" C.GRA
  printf 'old' >B.PI
}
holding=B.PI
check held "$sunset [A.GRA]
$sunset_pi [A.PI]
$shapes [B.GRA]
$old [B.PI]
$emblem [C.GRA]
$emblem_pi [C.PI]" 0 "B.PI *$write_failed" "" '*.GRA'
holding=""

if [ "$failures" -ne 0 ]; then
  echo "hazards: $failures of $runs runs of mekto.exe went wrong" >&2
  exit 1
fi
echo "hazards: mekto.exe ran $runs times on Windows' own hazards as it should"
