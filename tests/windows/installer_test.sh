#!/usr/bin/env bash
# The Windows installer under Wine, silently (/S), into the user's program
# folder of the prefix, where nothing may be yet: the files there, the
# keys that `pitool register` writes (pitool view as the open command of
# .pi and .gra, the thumbnail provider's class and handlers) and the
# uninstaller's entry; the provider created through its registered class
# id (the installed DLL) giving the same bitmaps as the DLL of the build;
# a Pi file opened as Explorer's double click opens it (SHELL_OPEN.exe,
# tests/windows/shell_open.cc), with a display (DISPLAY set): the
# installed pitool.exe's viewer in its window, titled for that file,
# showing the png: presenter's frame of it, ending with exit code 0 once
# the window is closed; then the uninstaller, silently: no file left, and
# the user's classes and uninstall entries as they were before.
#
#   tests/windows/installer_test.sh INSTALLER.exe WINE THUMBNAIL_TEST.exe BITMAPS_DIR [SHELL_OPEN.exe]
#
# BITMAPS_DIR holds the build's DLL's bitmaps (compare_thumbnails' kept
# ones). WINEPREFIX, DISPLAY and the rest of Wine's environment are the
# caller's; without a display or SHELL_OPEN.exe the file is not opened,
# with a note.
set -euo pipefail
export LC_ALL=C

installer=$(readlink -f "$1")
wine=$2
thumbnail_test=$(readlink -f "$3")
built_bitmaps=$(readlink -f "$4")
shell_open=${5:+$(readlink -f "$5")}
samples=$(readlink -f "$(dirname "$0")/../../samples")
class_id=$(sed -n 's/.*kThumbnailProviderClsid = "\(.*\)";/\1/p' "$(dirname "$0")/../../src/pitool/thumbnail.h")
handler='{e357fccd-a995-4576-b01f-234630154e96}'
classes='HKCU\Software\Classes'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Mekto'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "installer: $*" >&2
  failures=$((failures + 1))
}

run() { timeout 120 "$wine" "$@" 2>/dev/null | tr -d '\r'; }

# A string value ("" when the key or value is not there).
value_of() {
  local key=$1 name=${2:-}
  if [ -z "$name" ]; then
    run reg query "$key" /ve || true
  else
    run reg query "$key" /v "$name" || true
  fi | sed -n 's/^    .*    REG_[A-Z_]*    //p'
}

expect_value() {
  local want=$1 got
  got=$(value_of "${@:2}")
  [ "$got" = "$want" ] || fail "${*:2}: '$got', not '$want'"
}

# The user's classes and the uninstaller's entries, as text; the two keys
# themselves, which Windows always has and a fresh prefix gets from the
# installer, left out.
registry_state() {
  local key file=$work/export.reg
  for key in "$classes" 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall'; do
    rm -f "$file"
    if run reg export "$key" "$(run winepath -w "$file")" /y >/dev/null && [ -f "$file" ]; then
      iconv -f UTF-16 -t UTF-8 "$file" | tr -d '\r' | grep -vxF "[HKEY_CURRENT_USER${key#HKCU}]" |
        grep -v '^$' | grep -v '^Windows Registry Editor' || true
    fi
  done
}

folder=$(run cmd /c echo '%LOCALAPPDATA%\Programs\Mekto')
unix_folder=$(run winepath -u "$folder")
if [ -e "$unix_folder" ]; then
  echo "installer: $folder is there before the installer ran" >&2
  exit 1
fi
registry_state >"$work/before.txt"

timeout 120 "$wine" "$installer" /S || fail "the installer ended with $?"
for file in mekto.exe pitool.exe pitool-thumbnails.dll README.md COPYRIGHT.txt uninstall.exe; do
  [ -f "$unix_folder/$file" ] || fail "no $file in $folder"
done

# What pitool register wrote, and the uninstaller's entry.
for type in '.pi Mekto.PiPicture' '.gra Mekto.GraPicture'; do
  set -- $type
  expect_value "$2" "$classes\\$1"
  expect_value "" "$classes\\$1\\OpenWithProgids" "$2"
  expect_value "$class_id" "$classes\\$1\\ShellEx\\$handler"
  expect_value "\"$folder\\pitool.exe\" view \"%1\"" "$classes\\$2\\shell\\open\\command"
done
expect_value "$folder\\pitool-thumbnails.dll" "$classes\\CLSID\\$class_id\\InprocServer32"
expect_value Apartment "$classes\\CLSID\\$class_id\\InprocServer32" ThreadingModel
expect_value "\"$folder\\uninstall.exe\"" "$uninstall_key" UninstallString
expect_value "$folder" "$uninstall_key" InstallLocation

# The installed DLL through COM: every case of its test, and the same
# bitmaps as the build's DLL.
mkdir -p "$work/bitmaps"
if ! MEKTO_THUMBNAIL_REGISTERED="$folder\\pitool-thumbnails.dll" MEKTO_THUMBNAIL_OUT="$work/bitmaps" \
  timeout 300 "$wine" "$thumbnail_test" >"$work/thumbnail_test.txt" 2>&1; then
  cat "$work/thumbnail_test.txt" >&2
  fail "the provider created through its registered class failed its test"
fi
count=0
for bitmap in "$built_bitmaps"/*.ppm; do
  count=$((count + 1))
  cmp -s "$bitmap" "$work/bitmaps/$(basename "$bitmap")" ||
    fail "$(basename "$bitmap" .ppm): the installed provider's bitmap is not the build's"
done
[ "$count" -gt 0 ] || fail "no bitmaps of the build's DLL in $built_bitmaps"

# A Pi file opened through its association, in a folder whose name has a
# space and by a name in Japanese, as the shell hands them to the open
# command. The expected frame and title line are the installed viewer's
# own with the png: presenter; the window must agree with them.
opened=""
if [ -z "$shell_open" ] || [ -z "${DISPLAY:-}" ]; then
  echo "installer: no display (or no shell_open.exe): a file not opened through its association" >&2
else
  mkdir -p "$work/convert" "$work/open pictures" "$work/frames"
  (cd "$work/convert" && run "$folder\\mekto.exe" "$(run winepath -w "$samples/SUNSET.GRA")" . >/dev/null) ||
    fail "the installed mekto.exe did not convert SUNSET.GRA"
  mv "$work/convert/SUNSET.PI" "$work/open pictures/夕日.PI" || true
  picture=$(LC_ALL=C.UTF-8 run winepath -w "$work/open pictures/夕日.PI")
  title="$picture — 1 of 1 — 640×400, 16 colours"
  shown_title=$(MEKTO_SCREEN="png:$(run winepath -w "$work/frames")" LC_ALL=C.UTF-8 \
    timeout 120 "$wine" "$folder\\pitool.exe" view "$picture" < <(printf q) 2>&1 | tr -d '\r') ||
    fail "the installed pitool.exe's png: view of the picture failed"
  [ "$shown_title" = "$title" ] || fail "the viewer's title line: '$shown_title', not '$title'"
  if LC_ALL=C.UTF-8 timeout 240 "$wine" "$shell_open" "$picture" "$folder\\pitool.exe" "$title" \
    "$(run winepath -w "$work/frames/0001.png")" >"$work/shell_open.txt" 2>&1; then
    opened=", a Pi file opened through its association in the installed viewer (its window, title and pixels)"
  else
    fail "the file opened through its association: $(tr -d '\r' <"$work/shell_open.txt")"
  fi
  tr -d '\r' <"$work/shell_open.txt" | grep -F 'leaves out' || true
fi

# The uninstaller runs again from a copy of itself and returns at once:
# it is done when the folder is gone.
timeout 120 "$wine" "$unix_folder/uninstall.exe" /S || fail "the uninstaller ended with $?"
for _ in $(seq 1 120); do
  [ -e "$unix_folder" ] || break
  sleep 0.5
done
if [ -e "$unix_folder" ]; then
  fail "$folder is still there: $(ls -A "$unix_folder" | tr '\n' ' ')"
fi
# Its copy is still at work when the folder has gone (its own key goes
# after the folder): the registry is given up to 10 s to come back to
# what it was.
for _ in $(seq 1 20); do
  registry_state >"$work/after.txt"
  cmp -s "$work/before.txt" "$work/after.txt" && break
  sleep 0.5
done
if ! diff "$work/before.txt" "$work/after.txt" >"$work/diff.txt"; then
  fail "the registry is not as it was before: $(head -20 "$work/diff.txt")"
fi

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "installer: installed into $folder, registered, the installed provider's $count bitmaps the build's, uninstalled with nothing left$opened"
