#!/usr/bin/env bash
# The Windows mekto against the Linux one: the same runs in two copies of
# the same folder, one by each program, must leave the same files (names
# and bytes), print the same bytes on standard output and standard error
# (MEKTO_CONSOLE=sjis, both redirected to files) and end with the same exit
# code. The runs: the samples converted, converted again over their Pi
# files, with K and answers, with a size limit, into an output folder by a
# DOS path, a missing file and a read-only target, a killed run's files
# put right; the pictures shown with no display; Japanese names, shown
# in the utf8 console (Linux names them in UTF-8, Windows in code page
# 932: the sjis console's bytes differ there by design); then every
# convert fuzz corpus file's GRA part (after its four bytes that choose
# the fuzz run) with the options and answer those bytes choose. The screen
# too: /D and /K runs on the samples and the real picture (when there)
# with the png:DIR presenter, whose frames (PNG, text and VRAM files)
# must be the same, the PNG files in their pixels as the Linux build reads
# them (PNG_PIXELS): the two builds' codecs compress their own ways.
#
#   tests/windows/compare_mekto.sh LINUX_MEKTO WINDOWS_MEKTO.exe WINE SAMPLES CORPUS_DIR \
#                                  PNG_PIXELS [REAL_PICTURES]
#
# WINEPREFIX and the rest of Wine's environment are the caller's; Wine runs
# in a UTF-8 locale, which is how it reads the Linux side's file names.
set -euo pipefail
export LC_ALL=C

linux=$(readlink -f "$1")
windows=$(readlink -f "$2")
wine=$3
samples=$(readlink -f "$4")
corpus=$(readlink -f "$5")
png_pixels=$(readlink -f "$6")
real=""
if [ -n "${7:-}" ] && [ -d "$7" ]; then real=$(readlink -f "$7"); fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

runs=0
failures=0
console=sjis  # the console of the runs
screen=""     # the presenter of the runs (MEKTO_SCREEN), when one is chosen

# What a folder holds: each file's path and digest, the read-only bit too;
# for a PNG file what it shows.
listing() {
  (cd "$1" && find . -type f -print0 | sort -z | while IFS= read -r -d '' file; do
     mode=w
     [ -w "$file" ] || mode=r
     case "$file" in
       *.png) printf '%s %s\n' "$mode" "$("$png_pixels" "$file" || true)" ;;
       *) printf '%s %s %s\n' "$(sha1sum <"$file" | cut -d' ' -f1)" "$mode" "$file" ;;
     esac
   done)
}

# run NAME PREPARE STDIN ARGS...: PREPARE (a function) fills the folder,
# STDIN is the bytes of standard input; both programs run in copies of it.
run() {
  local name=$1 prepare=$2 input=$3
  shift 3
  local side
  for side in linux windows; do
    rm -rf "$work/$side"
    mkdir -p "$work/$side/run"
    (cd "$work/$side/run" && "$prepare")
    printf '%s' "$input" >"$work/$side/stdin"
  done
  local linux_code=0 windows_code=0
  (cd "$work/linux/run" && env MEKTO_CONSOLE=$console ${screen:+"MEKTO_SCREEN=$screen"} "$linux" "$@" <"$work/linux/stdin" \
     >"$work/linux/stdout" 2>"$work/linux/stderr") || linux_code=$?
  (cd "$work/windows/run" && env MEKTO_CONSOLE=$console ${screen:+"MEKTO_SCREEN=$screen"} LC_ALL=C.UTF-8 timeout 60 "$wine" "$windows" "$@" \
     <"$work/windows/stdin" >"$work/windows/stdout" 2>"$work/windows/stderr") || windows_code=$?
  runs=$((runs + 1))
  local problem=""
  [ "$linux_code" = "$windows_code" ] || problem+=" exit code $linux_code against $windows_code;"
  cmp -s "$work/linux/stdout" "$work/windows/stdout" || problem+=" standard output differs;"
  cmp -s "$work/linux/stderr" "$work/windows/stderr" || problem+=" standard error differs;"
  if [ "$(listing "$work/linux/run")" != "$(listing "$work/windows/run")" ]; then
    problem+=" the files differ;"
  fi
  if [ -n "$problem" ]; then
    failures=$((failures + 1))
    echo "$name:$problem" >&2
    if [ "$failures" -le 3 ]; then
      diff <(od -c "$work/linux/stdout") <(od -c "$work/windows/stdout") | head -10 >&2 || true
      diff <(od -c "$work/linux/stderr") <(od -c "$work/windows/stderr") | head -10 >&2 || true
      diff <(listing "$work/linux/run") <(listing "$work/windows/run") | head -10 >&2 || true
    fi
  fi
}

samples_here() { cp "$samples"/*.GRA .; }
samples_converted() {
  samples_here
  "$linux" '*.GRA' >/dev/null 2>&1 || true
}
samples_in_folder() {
  mkdir -p in out
  cp "$samples"/*.GRA in/
}
read_only_target() {
  samples_here
  printf 'old' >SUNSET.PI
  chmod a-w SUNSET.PI
}

run samples samples_here '' '*.GRA'
run samples-again samples_converted '' '*.GRA'
run samples-confirmed samples_converted 'YNYNY' /K '*.GRA'
run samples-size-limit samples_here '' /S30000 '*'
run samples-dos-paths samples_in_folder '' 'in\*.GRA' 'out\'
run samples-missing-folder samples_in_folder '' 'in\*.GRA' 'nowhere\'
run missing-file samples_here '' NOSUCH.GRA
run read-only-target read_only_target '' SUNSET.GRA
run usage samples_here ''
# The Pi files shown with the default presenter and no display: no window
# on either system (Wine without X has none to give), the keys from
# standard input.
run samples-shown samples_converted '     ' /D '*.PI'
run samples-shown-confirmed samples_converted 'YY' /G /K '*.GRA'

# What a killed /K run leaves: its new file with its staged name as a
# second name, and the original kept aside; the next run puts it back. A
# process number that no process has, on either system.
dead_run_leftovers() {
  samples_here
  printf 'new' >SUNSET.PI
  ln SUNSET.PI .SUNSET.PI.3999999-0000abcd.tmp
  printf 'old' >.SUNSET.PI.3999999-0000abcd.tmp.old
  printf 'staged' >.EMBLEM.PI.3999999-0000beef.tmp
}
run dead-run-leftovers dead_run_leftovers '' SHAPES.GRA

japanese_names() {
  cp "$samples/SUNSET.GRA" "表.GRA"
  cp "$samples/SHAPES.GRA" "ｶﾀｶﾅ.GRA"
  cp "$samples/EMBLEM.GRA" "plain.GRA"
}
console=utf8
run japanese-names japanese_names 'YNY' /K '*.GRA'
console=sjis

# The screen's frames, one at each key awaited: the samples shown (G),
# converted and shown (D), and asked for (K); the real picture shown as it
# is and converted from behind a GRA file's leading block.
screen=png:frames
run frames-show-gra samples_here '     ' /G '*.GRA'
run frames-show-pi samples_here '     ' /D '*.GRA'
run frames-confirmed samples_here 'YNYNY' /K '*.GRA'
run frames-confirmed-shown samples_here 'YNYNY' /K /D /T4 '*.GRA'
if [ -n "$real" ]; then
  real_here() {
    cp "$real/E004.PI" .
    { head -c 40 /dev/zero | tr '\0' G; tail -c +3 "$real/E004.PI"; } >E004.GRA
  }
  run frames-real-shown real_here ' ' /D E004.PI
  run frames-real-confirmed real_here 'Y' /K E004.GRA
  run frames-real-confirmed-shown real_here 'N' /K /D E004.GRA
fi
screen=""

# A corpus file's run: byte 0 bit 0 confirms (K), bit 1 shows the GRA file
# (G), bit 2 sets a size limit of bytes 2-3; byte 1 bits 0-1 the answer,
# bit 6 an old Pi file there; the rest is the GRA file.
corpus_file=""
corpus_here() {
  tail -c +5 "$corpus_file" >PICTURE.GRA
  local flags
  flags=$(od -An -tu1 -j1 -N1 "$corpus_file" | tr -d ' ')
  if [ $((flags & 64)) -ne 0 ]; then printf 'old' >PICTURE.PI; fi
}
answers=(N Y "$(printf '\033')" Y)
for corpus_file in "$corpus"/*; do
  [ -f "$corpus_file" ] || continue
  [ "$(wc -c <"$corpus_file")" -ge 4 ] || continue
  mode=$(od -An -tu1 -N1 "$corpus_file" | tr -d ' ')
  flags=$(od -An -tu1 -j1 -N1 "$corpus_file" | tr -d ' ')
  limit=$(od -An -tu2 -j2 -N2 "$corpus_file" | tr -d ' ')
  options=()
  if [ $((mode & 1)) -ne 0 ]; then options+=(/K); fi
  if [ $((mode & 2)) -ne 0 ]; then options+=(/G); fi
  if [ $((mode & 4)) -ne 0 ]; then options+=("/S$limit"); fi
  run "corpus $(basename "$corpus_file")" corpus_here "${answers[$((flags & 3))]}" \
    "${options[@]}" PICTURE.GRA
done

echo "mekto: Linux and Windows agree on $((runs - failures)) of $runs runs (files, console bytes, exit codes)"
[ "$failures" -eq 0 ]
