#!/bin/sh
# Installs the build into a fresh prefix and uses everything from there:
# mekto converts the installed samples and pitool reads one result; the
# manual pages render without a warning and name every command and option
# of pitool's usage; the bash completion completes commands, options and
# file names; the MIME entry types Pi and GRA files and nothing else, as
# pitool reads each file; and the thumbnailer's Exec line, run as GNOME's
# thumbnail host runs it, writes a PNG of the right size with exit status 0,
# damaged files included.
#
#   install_test.sh BUILD_DIR [terminal]
#
# With "terminal" (the build has the terminal presenter) the installed mekto
# also shows a picture through the installed presenters' module, and says
# so clearly once that module is gone.
set -eu
build=$(cd "$1" && pwd)
presenter=${2:-}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() {
  echo "install test: $*" >&2
  exit 1
}
cmake --install "$build" --prefix "$prefix" >/dev/null
"$prefix/bin/pitool" --version
test -f "$prefix/share/doc/mekto/README.md"
# Every picture that the README shows is there beside it.
for picture in $(sed -n 's/.*](\(docs\/[^)]*\)).*/\1/p' "$prefix/share/doc/mekto/README.md"); do
  test -f "$prefix/share/doc/mekto/$picture" || fail "the README shows $picture, which is not installed"
done
cd "$prefix/share/doc/mekto"
mkdir out
MEKTO_SCREEN=none "$prefix/bin/mekto" 'samples/*' out >/dev/null
"$prefix/bin/pitool" info out/SUNSET.PI >/dev/null
test "$(ls out | wc -l)" -eq "$(ls samples/*.GRA | wc -l)"

for tool in man bash update-mime-database; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/install-deps.sh --test installs it)"
done

# --- manual pages: found through MANPATH, rendered without a warning (as
# UTF-8, as Debian checks manual pages: mekto.1 quotes the Japanese texts).
{
  for page in mekto pitool; do
    file=$(MANPATH="$prefix/share/man" man -w "$page") || fail "man -w $page finds nothing"
    test "$file" = "$prefix/share/man/man1/$page.1" || fail "man -w $page gives $file"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -E UTF-8 -l "$file" 2>&1 >/dev/null)
    test -z "$warnings" || fail "$page.1: $warnings"
  done
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$prefix/share/man/man1/pitool.1" 2>/dev/null)
  # Every command and option of the usage text is in the page and in the
  # completion.
  usage=$("$prefix/bin/pitool" --help)
  commands=$(printf '%s\n' "$usage" | sed -n 's/^  pitool \([a-z]*\).*/\1/p')
  test -n "$commands" || fail "no commands in pitool --help"
  options=$(printf '%s\n' "$usage" | grep -o -- '\[-[-a-z]*' | tr -d '[' | sort -u)
  for word in $commands $options; do
    printf '%s\n' "$rendered" | grep -q -- "$word" || fail "pitool.1 does not mention $word"
    grep -q -- "$word" "$prefix/share/bash-completion/completions/pitool" ||
      fail "the completion does not offer $word"
  done
  mekto_page=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$prefix/share/man/man1/mekto.1" 2>/dev/null)
  for word in MEKTO_SCREEN MEKTO_CONSOLE TMP TEMP MEKTO_SCALE MEKTO_FULLSCREEN MEKTO_ASPECT \
              MEKTO_TERMINAL MEKTO_TERMINAL_SIZE MEKTO_FONT 130 200; do
    printf '%s\n' "$mekto_page" | grep -q -- "$word" || fail "mekto.1 does not mention $word"
  done
}

# --- bash completion, driven by COMP_WORDS and COMP_CWORD as bash does.
{
  mkdir completion
  cd completion
  mkdir pics
  touch A.PI b.gra c.png notes.txt pics/D.Pi 'my pic.PI' '[x].gra'
  # Completes each case's words with the completion file $1 for command
  # $2, sourced alone as bash-completion does (mekto's finds pitool's
  # beside it): words (the last is the one completed) | the completions,
  # sorted.
  complete_cases='
    . "$1"
    function=$(complete -p "$2" | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
    status=0
    while IFS="|" read -r words want; do
      read -r -a COMP_WORDS <<<"$words"
      if [[ $words == *" " ]]; then COMP_WORDS+=(""); fi
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMPREPLY=()
      "$function" "$2" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      got=$(printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " ")
      if [ "$got" != "$want " ]; then
        echo "completion of \"$words\": \"$got\", not \"$want \"" >&2
        status=1
      fi
    done
    exit $status
  '
  LC_ALL=C bash -c "$complete_cases" completion \
    "$prefix/share/bash-completion/completions/pitool" pitool <<"CASES" || fail "bash completion"
pitool t|thumbnail togra topng
pitool in|info
pitool topng --s|--screen --small
pitool topng -|--fast --help --jobs --no-aspect --recursive --screen --small --tone -j -o -r
pitool thumbnail -|--help -s
pitool info |A.PI [x].gra b.gra my pic.PI pics
pitool info my|my pic.PI
pitool info [|[x].gra
pitool topng pics/|pics/D.Pi
pitool topng -o |pics
pitool thumbnail A.PI |c.png pics
pitool thumbnail -s 128 |A.PI [x].gra b.gra my pic.PI pics
pitool frompng |c.png pics
pitool sample s|shapes skyline sunset
pitool sample sunset |A.PI my pic.PI pics
pitool topng --tone |
pitool topng -j |
pitool v|view
pitool view -|--help --no-wrap --recursive --reverse --screen --sort --tone -n -r -s
pitool view |A.PI [x].gra b.gra my pic.PI pics
pitool view -n 3 p|pics
pitool view -s |
pitool view --sort n|name natural
CASES
  LC_ALL=C bash -c "$complete_cases" completion \
    "$prefix/share/bash-completion/completions/mekto" mekto <<"CASES" || fail "mekto bash completion"
mekto /|/C /D /G /K /S /T
mekto -d|/D
mekto /t|/T
mekto |[x].gra b.gra pics
mekto /S4096 |[x].gra b.gra pics
mekto /D |A.PI my pic.PI pics
mekto /D /T70 my|my pic.PI
mekto /D pics/|pics/D.Pi
mekto b.gra |pics
mekto /D A.PI |
CASES
  cd ..
}

# --- the MIME entry: the database built at install time knows Pi files by
# name in any case and by content, as a file manager asks for them.
{
  grep -q '^50:image/x-pi:\*\.pi$' "$prefix/share/mime/globs2" || fail "no *.pi in globs2"
  if command -v gio >/dev/null 2>&1; then
    mkdir mime mime/home
    cp out/SUNSET.PI mime/upper.PI
    cp out/SUNSET.PI mime/lower.pi
    cp out/SUNSET.PI mime/no-extension
    for file in upper.PI lower.pi no-extension; do
      type=$(XDG_DATA_HOME="$PWD/mime/home" XDG_DATA_DIRS="$prefix/share" \
             gio info -a standard::content-type "mime/$file" | sed -n 's/.*content-type: //p')
      test "$type" = image/x-pi || fail "gio gives $file the type '$type'"
    done
  fi
  # As a desktop asks, and as pitool reads each file: every sample and
  # the real picture E004 (as named and with no extension), the edges of
  # the GRA rule (62 spaces of dummy comment, a 0x1A at offset 1023 and one
  # at 1024), and files that are neither: text that begins with "Pi", a 0x00
  # before the 0x1A, binary data that holds 1A 00, a Graphite chart named
  # .gra, the period game's headerless E004.G, and system files of the kind
  # that the first kilobyte's 1A 00 made GRA pictures (a message table of
  # little-endian numbers, a time zone, a compiled script of cmake's). The
  # type and pitool agree on each: a Pi or GRA picture for both, or for
  # neither.
  if command -v gio >/dev/null 2>&1 && command -v xdg-mime >/dev/null 2>&1; then
    cases=mime/cases
    : > "$cases"
    add_case() {  # name wanted-type
      printf '%s %s\n' "$1" "$2" >> "$cases"
    }
    for sample in samples/*.GRA; do
      name=$(basename "$sample" .GRA)
      cp "$sample" "mime/$name.GRA"
      cp "$sample" "mime/$name-gra"
      cp "out/$name.PI" "mime/$name.PI"
      cp "out/$name.PI" "mime/$name-pi"
      add_case "$name.GRA" image/x-pc98-gra
      add_case "$name-gra" image/x-pc98-gra
      add_case "$name.PI" image/x-pi
      add_case "$name-pi" image/x-pi
    done
    corpus=$(sed -n 's/^MEKTO_CORPUS_DIR:PATH=//p' "$build/CMakeCache.txt")
    if [ -f "$corpus/E004.PI" ]; then
      cp "$corpus/E004.PI" mime/E004.PI
      cp "$corpus/E004.PI" mime/e004
      cp "$corpus/E004.G" mime/E004.G
      add_case E004.PI image/x-pi
      add_case e004 image/x-pi
      add_case E004.G other
    else
      echo "install test: no E004.PI in $corpus; its file types are not checked" >&2
    fi
    "$prefix/bin/pitool" togra --lead '' out/SKYLINE.PI mime/spaces-62
    add_case spaces-62 image/x-pc98-gra
    lead=$(printf '%1023s' '' | tr ' ' L)
    "$prefix/bin/pitool" togra --lead "$lead" out/SUNSET.PI mime/mark-at-1023
    add_case mark-at-1023 image/x-pc98-gra
    "$prefix/bin/pitool" togra --lead "${lead}L" out/SUNSET.PI mime/mark-at-1024
    add_case mark-at-1024 other
    printf 'Pizza list' > mime/shopping
    add_case shopping other
    printf 'Pi notes\000on the 0x00 byte\032 and more' > mime/notes
    add_case notes other
    # Bytes of a fixed pseudo-random sequence with a 1A 00 amid them, and a
    # table of little-endian (number, offset) pairs as a message catalogue
    # holds them.
    printf "$(awk 'BEGIN { x = 7; for (i = 0; i < 600; i++) {
                    x = (x * 75 + 74) % 65537
                    printf "\\%03o", i == 300 ? 26 : i == 301 ? 0 : x % 256 } }')" > mime/random-binary
    add_case random-binary other
    for number in 1 24 25 26 27 28; do
      printf "\\$(printf %03o "$number")\\000\\000\\000\\071\\022\\000\\000"
    done > mime/messages.mtb
    add_case messages.mtb other
    printf '<?xml version="1.0"?><graph/>' > mime/chart.gra
    add_case chart.gra application/x-graphite
    echo 'message("${CMAKE_ROOT}")' > mime/root.cmake
    cmake_root=$(cmake -P mime/root.cmake 2>&1)
    for system in /usr/share/zoneinfo/Europe/Paris \
                  "$cmake_root/Modules/Internal/CPack/CPack.OSXX11.main.scpt.in"; do
      if [ -f "$system" ]; then
        cp "$system" "mime/system-$(basename "$system")"
        add_case "system-$(basename "$system")" other
      fi
    done
    while read -r file want; do
      type=$(XDG_CURRENT_DESKTOP=GNOME XDG_DATA_HOME="$PWD/mime/home" \
             XDG_DATA_DIRS="$prefix/share:/usr/share" xdg-mime query filetype "mime/$file")
      case $want in
        other) case $type in image/x-pi | image/x-pc98-gra) fail "xdg-mime gives $file the type $type" ;; esac ;;
        *) test "$type" = "$want" || fail "xdg-mime gives $file the type '$type', not $want" ;;
      esac
      read_as=$("$prefix/bin/pitool" info --json "mime/$file" 2>/dev/null |
                sed -n 's/.*"format": "\([a-z]*\)".*/\1/p')
      case $type in
        image/x-pi) agrees=pi ;;
        image/x-pc98-gra) agrees=gra ;;
        *) agrees= ;;
      esac
      test "$read_as" = "$agrees" || fail "$file: the type is $type, pitool reads it as '${read_as:-nothing}'"
    done < "$cases"
    for type in image/x-pi image/x-pc98-gra; do
      apps=$(PATH="$prefix/bin:$PATH" XDG_DATA_HOME="$PWD/mime/home" XDG_DATA_DIRS="$prefix/share:/usr/share" \
             XDG_CONFIG_HOME="$PWD/mime/home" gio mime "$type")
      case $apps in *pitool-view.desktop*) ;; *) fail "gio mime $type: $apps" ;; esac
    done
  fi
  if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$prefix/share/applications/pitool-view.desktop" ||
      fail "pitool-view.desktop does not validate"
  fi
}

# --- the thumbnailer, run as GNOME's thumbnail host runs it (a stand-in
# built with GLib, tests/thumbnail_host.cc: the Exec line split by
# g_shell_parse_argv, %s %i %o put in, run with no shell, the thumbnail
# kept only on exit status 0), pitool found on PATH. Names that begin with
# "-" or hold spaces, a GRA file without an extension and a damaged file
# (its thumbnail kept, what was decoded, the damage on standard error).
thumbnailer="$prefix/share/thumbnailers/pitool.thumbnailer"
host=${MEKTO_THUMBNAIL_HOST:-$build/tests/thumbnail_host}
test -x "$host" || fail "no thumbnail host at $host (build the target thumbnail_host)"
grep -q '^MimeType=image/x-pi;image/x-pc98-gra;$' "$thumbnailer" ||
  fail "the thumbnailer is not for image/x-pi and image/x-pc98-gra"
"$prefix/bin/pitool" togra out/SKYLINE.PI out/SKYLINE.GRA
mkdir thumbs
cp out/SKYLINE.GRA thumbs/skyline
cp out/SUNSET.PI thumbs/-s
cp out/EMBLEM.PI "thumbs/my emblem.PI"
head -c 2000 out/SUNSET.PI > thumbs/CUT.PI
# input | size | width | height of the thumbnail
while IFS='|' read -r input size width height; do
  output="$PWD/thumbnail of $(basename "$input").png"
  rm -f "$output"
  status=0
  (cd "$(dirname "$input")" && PATH="$prefix/bin:$PATH" "$host" "$thumbnailer" "$(basename "$input")" \
     "$output" "$size") 2>thumbnail.err || status=$?
  test "$status" -eq 0 || fail "no thumbnail of $input at $size: $(cat thumbnail.err)"
  case $input in
    */CUT.PI) grep -q '^pitool: CUT.PI: data ends at byte 2000, in line ' thumbnail.err ||
                fail "the damage of $input is not named: $(cat thumbnail.err)" ;;
    *) test ! -s thumbnail.err || fail "thumbnail of $input: $(cat thumbnail.err)" ;;
  esac
  # The PNG signature, then IHDR: width and height (big-endian), then 8-bit
  # RGB or, for a picture of at most 256 colours, indexed at 1 to 8 bits.
  header=$(od -An -tu1 -N26 "$output" | tr -s ' \n' ' ')
  want=" 137 80 78 71 13 10 26 10 0 0 0 13 73 72 68 82 0 0 $((width / 256)) $((width % 256)) 0 0 $((height / 256)) $((height % 256)) "
  case $header in "$want"8\ 2\  | "$want"[1248]\ 3\ ) header=$want ;; esac
  test "$header" = "$want" || fail "thumbnail of $input at $size: header$header, not$want"
done <<CASES
out/SUNSET.PI|128|128|80
out/SKYLINE.PI|128|128|80
out/EMBLEM.PI|128|128|128
out/EMBLEM.PI|256|192|192
out/SHAPES.PI|1000|640|400
out/SKYLINE.GRA|128|128|80
thumbs/skyline|128|128|80
thumbs/-s|64|64|40
thumbs/my emblem.PI|96|96|96
thumbs/CUT.PI|256|256|160
CASES

if [ "$presenter" = terminal ]; then
  module=$(find "$prefix" -name 'mekto-presenters.so')
  test -n "$module"
  MEKTO_SCREEN=terminal "$prefix/bin/mekto" /D out/SUNSET </dev/null >/dev/null
  rm "$module"
  status=0
  MEKTO_SCREEN=terminal "$prefix/bin/mekto" /D out/SUNSET </dev/null >/dev/null 2>"$prefix/err" || status=$?
  test "$status" -eq 2
  grep -q 'the terminal presenter is not available: .*mekto-presenters.so' "$prefix/err"
fi
