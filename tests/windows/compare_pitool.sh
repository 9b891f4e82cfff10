#!/usr/bin/env bash
# The Windows pitool against the Linux one: the same runs in two copies of
# the same folder, one by each program, must print the same bytes on
# standard output and standard error, end with the same exit code and
# leave the same files: the same bytes, but for PNG files, which the two
# builds' codecs compress their own ways, the same pixels (size, RGB,
# alpha, palette and indices), as the Linux build reads them (PNG_PIXELS).
# The runs: info (text and JSON), topng (plain, --screen, a tree with -r),
# frompng (16 and 256 colours), thumbnail and failures, on the samples
# (their Pi files made by the Linux mekto, and the GRA files), the real
# pictures when there, and every 256-colour fuzz corpus file; then a tree
# of Japanese folders and files, whose messages are compared in code page
# 932, the bytes in which pitool.exe names them; last, two inputs whose PNG
# names differ in case alone, one PNG on Windows.
#
#   tests/windows/compare_pitool.sh LINUX_PITOOL WINDOWS_PITOOL.exe WINE PNG_PIXELS LINUX_MEKTO \
#                                   SAMPLES PI256_CORPUS [REAL_PICTURES]
#
# WINEPREFIX and the rest of Wine's environment are the caller's; Wine runs
# in a UTF-8 locale, which is how it reads the Linux side's file names.
source "$(dirname "$0")/common.sh" "$@"

png_pixels=$(readlink -f "$4")
mekto=$(readlink -f "$5")
samples=$(readlink -f "$6")
pi256=$(readlink -f "$7")
real=""
if [ -n "${8:-}" ] && [ -d "$8" ]; then real=$(readlink -f "$8"); fi

# What a folder holds: each file's path and its bytes' digest, or for a
# PNG file what it shows (a few processes for the whole folder).
listing() {
  (cd "$1" &&
   find . -type f ! -name '*.png' ! -name '*.PNG' -print0 | sort -z | xargs -0 -r sha1sum &&
   { find . -type f \( -name '*.png' -o -name '*.PNG' \) -print0 | sort -z |
       xargs -0 -r "$png_pixels" || true; })
}

# The pictures every run starts from: the samples' GRA files and the Pi
# files the Linux mekto makes of them, the real pictures, the 256-colour
# corpus in a folder of its own, and PNG files of the samples made by the
# Linux pitool (frompng's input, the same on both sides).
base=$work/base
mkdir -p "$base/pi256" "$base/png"
cp "$samples"/*.GRA "$base/"
(cd "$base" && "$mekto" '*.GRA' >/dev/null 2>&1) || true
if [ -n "$real" ]; then cp "$real"/E004.PI "$real"/E004PI.PNG "$base/"; fi
for file in "$pi256"/*; do [ -f "$file" ] && cp "$file" "$base/pi256/"; done
(cd "$base" && "$linux" topng -o png ./*.PI >/dev/null 2>&1) || true
head -c 300 "$base/png/SUNSET.png" >"$base/png/CUT.png"
printf 'not a picture\n' >"$base/png/TEXT.png"

# run NAME ARGS...: both programs in copies of the base folder, standard
# input a pipe from the file $stdin, or with stdin_file=1 the file itself
# (which Wine hands over as a handle that GetFileInformationByHandle
# refuses: the host asks GetFileInformationByHandleEx instead).
stdin=/dev/null
stdin_file=""
prepare=""  # a function that adds to both copies, when set
# The streams (stdout, stderr) whose Linux bytes, names in UTF-8, are
# compared as code page 932: the bytes in which pitool.exe has the names.
sjis_streams=""
# run_side SIDE PROGRAM ARGS...: one side's run in its copy, standard
# input as run has it.
run_side() {
  local side=$1
  shift
  if [ -n "$stdin_file" ]; then
    (cd "$work/$side/run" && "$@" <"$stdin" >"$work/$side/stdout" 2>"$work/$side/stderr")
  else
    (cd "$work/$side/run" && "$@" < <(cat "$stdin") >"$work/$side/stdout" 2>"$work/$side/stderr")
  fi
}
run() {
  local name=$1
  shift
  local side
  for side in linux windows; do
    rm -rf "$work/$side"
    mkdir -p "$work/$side"
    cp -a "$base" "$work/$side/run"
    if [ -n "$prepare" ]; then (cd "$work/$side/run" && "$prepare"); fi
  done
  local linux_code=0 windows_code=0
  run_side linux "$linux" "$@" || linux_code=$?
  LC_ALL=C.UTF-8 run_side windows timeout 300 "$wine" "$windows" "$@" || windows_code=$?
  # pitool says why on every failure. A Windows run that failed where the
  # Linux one did not, printing nothing at all, ended in Wine, not in the
  # program (seen about once in a thousand starts on a loaded machine):
  # it is said and run once more from a fresh copy, and that run counts.
  if [ "$windows_code" != 0 ] && [ "$linux_code" = 0 ] && [ ! -s "$work/windows/stdout" ] &&
     [ ! -s "$work/windows/stderr" ]; then
    echo "$name: Wine ended pitool.exe with exit code $windows_code and nothing printed; run again" >&2
    rm -rf "$work/windows/run"
    cp -a "$base" "$work/windows/run"
    if [ -n "$prepare" ]; then (cd "$work/windows/run" && "$prepare"); fi
    windows_code=0
    LC_ALL=C.UTF-8 run_side windows timeout 300 "$wine" "$windows" "$@" || windows_code=$?
  fi
  local problem=""
  local stream
  for stream in $sjis_streams; do
    iconv -f UTF-8 -t CP932 "$work/linux/$stream" >"$work/linux/$stream.sjis" ||
      problem+=" the Linux $stream has no code page 932 form;"
    mv "$work/linux/$stream.sjis" "$work/linux/$stream"
  done
  # A PNG file on standard output (-o -) by what it shows.
  if [ "$(head -c 4 "$work/linux/stdout" | od -An -tx1 | tr -d ' ')" = 89504e47 ]; then
    for side in linux windows; do
      mv "$work/$side/stdout" "$work/$side/stdout.png"
      "$png_pixels" "$work/$side/stdout.png" | sed 's/^[^:]*://' >"$work/$side/stdout" || true
    done
  fi
  compare_sides "$name" "$linux_code" "$windows_code" "$problem"
}

pis=()
gras=()
for file in "$base"/*.PI; do pis+=("$(basename "$file")"); done
for file in "$base"/*.GRA; do gras+=("$(basename "$file")"); done
pictures=("${pis[@]}" "${gras[@]}")
corpus=()
for file in "$base"/pi256/*; do corpus+=("pi256/$(basename "$file")"); done

run info info "${pictures[@]}"
run info-json info --json "${pictures[@]}"
run info-pi256 info "${corpus[@]}"
run info-pi256-json info --json "${corpus[@]}"
# A Pi file and its GRA file would make PNG files of one name: apart.
for kind in pis gras; do
  declare -n files=$kind
  run "topng $kind" topng -o out "${files[@]}"
  run "topng-screen $kind" topng --screen -o out "${files[@]}"
  run "topng-screen-tone $kind" topng --screen --tone 40 --no-aspect -j 3 -o out "${files[@]}"
  run "topng-fast $kind" topng --fast -o out "${files[@]}"
  unset -n files
done
run topng-clash topng -o out "${pictures[@]}"
run topng-to-stdout topng -o - SUNSET.PI
run topng-screen-to-stdout topng --screen -o - SKYLINE.GRA
stdin=$base/SHAPES.PI
run topng-from-stdin topng - -o out
run info-from-stdin info -
stdin_file=1
run topng-from-stdin-file topng - -o out
run topng-from-stdin-file-to-stdout topng - -o -
run info-from-stdin-file info -
run info-from-stdin-file-json info --json -
stdin=$base/SKYLINE.GRA
run info-gra-from-stdin-file info -
stdin=$base
run info-from-stdin-folder info -
stdin_file=""
stdin=/dev/null
run topng-pi256 topng -o out "${corpus[@]}"
run topng-tree topng -r . -o out
run topng-folder topng pi256
run frompng-samples-SUNSET frompng png/SUNSET.png SUNSET2.PI --comment 'made again' --pos 8,16
# CUT.png and TEXT.png among them: a PNG cut short and a file that is none.
for file in "$base"/png/*.png; do
  name=$(basename "$file" .png)
  run "frompng $name" frompng "png/$name.png" "$name.NEW.PI"
done
if [ -n "$real" ]; then
  run frompng-real frompng E004PI.PNG E004.NEW.PI
  run frompng-real-256 frompng E004PI.PNG E004.256.PI --colours 256
  run thumbnail-real-png thumbnail E004PI.PNG t.png
fi
for picture in "${pictures[@]}" "${corpus[@]}"; do
  run "thumbnail $picture" thumbnail "$picture" t.png
done
run thumbnail-small thumbnail -s 48 SUNSET.PI t.png
# Japanese names (UTF-8 on Linux, code page 932 in pitool.exe, whose
# messages would show them in their own bytes): files made alike.
japanese_names() {
  cp SUNSET.PI 表.PI
  cp SHAPES.PI ｶﾀｶﾅ.PI
}
prepare=japanese_names
run japanese-names topng -o 出力 表.PI ｶﾀｶﾅ.PI
run japanese-thumbnail thumbnail 表.PI 小.png
run japanese-frompng frompng png/SUNSET.png 夕日.PI
# A tree of Japanese folders and files, their names' bytes in the same
# order in UTF-8 and in code page 932, some of whose second bytes are "\"
# (表 95 5C, ソ 83 5C), which must not split a name on Windows: walked,
# converted into a Japanese output tree, named in messages (a file that is
# no picture, one that is cut short), listed by info and thumbnail.
japanese_tree() {
  mkdir -p 写真/ソフト 写真/表 写真/空 縮小
  cp SUNSET.PI 写真/夕日.PI
  cp SKYLINE.GRA 写真/ｶﾀｶﾅ.GRA
  cp SHAPES.PI 写真/ソフト/表.PI
  cp EMBLEM.PI 写真/表/ソ.PI
  head -c 200 DOCUMENT.PI >写真/表/壊れ.PI
  printf 'not a picture\n' >写真/ソフト/予定.PI
  printf 'notes\n' >写真/メモ.txt
}
prepare=japanese_tree
sjis_streams="stdout stderr"
run japanese-tree topng -r 写真 -o 出力/木
run japanese-tree-flat topng 写真 -o 出力
run japanese-tree-folders topng 写真/ソフト 写真/表 -o 出力
run japanese-tree-screen topng -r --screen -j 2 写真/ -o 出力
run japanese-info info 写真/ソフト/表.PI 写真/表/壊れ.PI
run japanese-info-folder info 写真
run japanese-thumbnail-folder thumbnail 写真/ソフト/表.PI 縮小/表.png
run japanese-thumbnail-missing-folder thumbnail 写真/夕日.PI 無い/夕日.png
run japanese-output-under-file topng 写真/夕日.PI -o 写真/夕日.PI/出力
# JSON is UTF-8 on both: pitool.exe converts its names.
sjis_streams=stderr
run japanese-info-json info --json 写真/表 写真/夕日.PI 写真/ソフト/表.PI
sjis_streams=""
prepare=""
run missing info NOSUCH.PI
run topng-missing topng NOSUCH.PI SUNSET.PI
run usage topng

# Names that differ in case alone are one file on Windows: pitool.exe keeps
# the first PNG of d1/a.PI and d2/A.pi and reports the second as the Linux
# pitool reports an exact clash (d1/a.PI and d2/a.PI), by its own names.
case_clash() {
  local side=$1 second=$2
  rm -rf "$work/$side"
  mkdir -p "$work/$side/run/d1" "$work/$side/run/d2"
  cp "$base/SUNSET.PI" "$work/$side/run/d1/a.PI"
  cp "$base/SHAPES.PI" "$work/$side/run/d2/$second"
}
case_clash linux a.PI
case_clash windows A.pi
linux_code=0
windows_code=0
run_side linux "$linux" topng -o out d1/a.PI d2/a.PI || linux_code=$?
LC_ALL=C.UTF-8 run_side windows timeout 300 "$wine" "$windows" topng -o out d1/a.PI d2/A.pi ||
  windows_code=$?
runs=$((runs + 1))
sed 's#^pitool: d2/a\.PI: out/a\.png:#pitool: d2/A.pi: out/A.png:#' "$work/linux/stderr" \
  >"$work/linux/stderr.named"
listing "$work/linux/run/out" >"$work/linux/listing"
listing "$work/windows/run/out" >"$work/windows/listing"
if [ "$linux_code" != 1 ] || [ "$windows_code" != 1 ] ||
   ! grep -q 'would overwrite' "$work/linux/stderr" ||
   ! cmp -s "$work/linux/stderr.named" "$work/windows/stderr" ||
   ! cmp -s "$work/linux/stdout" "$work/windows/stdout" ||
   ! cmp -s "$work/linux/listing" "$work/windows/listing"; then
  failures=$((failures + 1))
  echo "topng-case-clash: exit codes $linux_code and $windows_code; PNGs or messages differ" >&2
  diff "$work/linux/stderr.named" "$work/windows/stderr" | head -10 >&2 || true
  diff "$work/linux/listing" "$work/windows/listing" | head -10 >&2 || true
fi

echo "pitool: Linux and Windows agree on $((runs - failures)) of $runs runs (files and PNG pixels, console bytes, exit codes)"
[ "$failures" -eq 0 ]
