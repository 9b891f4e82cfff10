#!/bin/sh
# Installs the build into a fresh prefix and uses everything from there:
# mekto converts the installed samples and pitool reads one result; the
# manual pages render without a warning and name every command and option
# of pitool's usage; the bash completion completes commands, options and
# file names; the MIME entry makes Pi files image/x-pi; and the
# thumbnailer's Exec line, run as a file manager runs it, writes a PNG of
# the right size.
#
#   install_test.sh BUILD_DIR [terminal]
#
# With "terminal" (the build has the terminal presenter) the installed mekto
# also shows a picture through the installed presenters' module, and says
# so clearly once that module is gone.
set -eu
build=$1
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
pitool topng -|--fast --help --no-aspect --recursive --screen --small --tone -o -r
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
  # As a desktop asks: Pi and GRA files by name and content, text that
  # begins with "Pi" as text, a Graphite file named .gra as Graphite; the
  # viewer's desktop entry opens Pi files.
  if command -v gio >/dev/null 2>&1 && command -v xdg-mime >/dev/null 2>&1; then
    "$prefix/bin/pitool" togra out/SUNSET.PI mime/SUNSET.GRA
    cp mime/SUNSET.GRA mime/gra-no-extension
    printf 'Pizza list' > mime/shopping
    printf '<?xml version="1.0"?><graph/>' > mime/chart.gra
    while read -r file want; do
      type=$(XDG_CURRENT_DESKTOP=GNOME XDG_DATA_HOME="$PWD/mime/home" \
             XDG_DATA_DIRS="$prefix/share:/usr/share" xdg-mime query filetype "mime/$file")
      test "$type" = "$want" || fail "xdg-mime gives $file the type '$type', not $want"
    done <<CASES
upper.PI image/x-pi
SUNSET.GRA image/x-pc98-gra
gra-no-extension image/x-pc98-gra
shopping text/plain
chart.gra application/x-graphite
CASES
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

# --- the thumbnailer: its Exec line with %s, %i and %o put in, each word
# one argument, pitool found on PATH, as a file manager runs it.
thumbnailer="$prefix/share/thumbnailers/pitool.thumbnailer"
grep -q '^MimeType=image/x-pi;image/x-pc98-gra;$' "$thumbnailer" ||
  fail "the thumbnailer is not for image/x-pi and image/x-pc98-gra"
"$prefix/bin/pitool" togra out/SKYLINE.PI out/SKYLINE.GRA
exec_line=$(sed -n 's/^Exec=//p' "$thumbnailer")
# name size | width height of the thumbnail
while read -r name size width height; do
  input="$PWD/out/$name"
  case $name in *.*) ;; *) input=$input.PI ;; esac
  output="$PWD/thumbnail of $name.png"
  set --
  for word in $exec_line; do
    case $word in
      %s) word=$size ;;
      %i) word=$input ;;
      %o) word=$output ;;
    esac
    set -- "$@" "$word"
  done
  PATH="$prefix/bin:$PATH" "$@" || fail "$exec_line failed on $name"
  # The PNG signature, then IHDR: width and height (big-endian), then 8-bit
  # RGB or, for a picture of at most 256 colours, indexed at 1 to 8 bits.
  header=$(od -An -tu1 -N26 "$output" | tr -s ' \n' ' ')
  want=" 137 80 78 71 13 10 26 10 0 0 0 13 73 72 68 82 0 0 $((width / 256)) $((width % 256)) 0 0 $((height / 256)) $((height % 256)) "
  case $header in "$want"8\ 2\  | "$want"[1248]\ 3\ ) header=$want ;; esac
  test "$header" = "$want" || fail "thumbnail of $name at $size: header$header, not$want"
done <<CASES
SUNSET 128 128 80
SKYLINE 128 128 80
EMBLEM 128 128 128
EMBLEM 256 192 192
SHAPES 1000 640 400
SKYLINE.GRA 128 128 80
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
