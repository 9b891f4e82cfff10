#!/bin/sh
# Builds the Debian package from a build directory with cpack and checks it
# as a user and a Debian developer would: the name mekto_VERSION_amd64.deb,
# the libraries and the font as dependencies, every file in its system
# place (and nothing elsewhere), no maintainer scripts, the programs
# hardened (bound at start-up, fortified) and working from the unpacked
# tree with their presenters' module found beside them, lintian with no
# error, warning or info tag, and an install, removal and purge in a dpkg
# database of its own that leave nothing behind.
#
#   deb_test.sh BUILD_DIR
set -eu
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "deb test: $*" >&2
  exit 1
}
for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/install-deps.sh --test installs it)"
done
version=$("$build/src/pitool/pitool" --version | sed -n 's/^pitool //p')
(cd "$build" && cpack -G DEB -B "$scratch/package" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb="$scratch/package/mekto_${version}_$(dpkg --print-architecture).deb"
test -f "$deb" || fail "no $deb; cpack made: $(ls "$scratch/package")"

depends=$(dpkg-deb -f "$deb" Depends)
for package in libsdl2 libchafa libpng unifont; do
  case $depends in *"$package"*) ;; *) fail "Depends lacks $package: $depends" ;; esac
done

# Every file in the system's places, none anywhere else.
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's#^\./#/#' | while read -r path; do
  case $path in
    /usr/ | /usr/bin/ | /usr/bin/mekto | /usr/bin/pitool) ;;
    /usr/lib/ | /usr/lib/mekto/ | /usr/lib/mekto/mekto-presenters.so) ;;
    /usr/share/ | /usr/share/applications/ | /usr/share/applications/pitool-view.desktop) ;;
    /usr/share/bash-completion/ | /usr/share/bash-completion/completions/) ;;
    /usr/share/bash-completion/completions/mekto | /usr/share/bash-completion/completions/pitool) ;;
    /usr/share/doc/ | /usr/share/doc/mekto/*) ;;
    /usr/share/man/ | /usr/share/man/man1/ | /usr/share/man/man1/mekto.1.gz | /usr/share/man/man1/pitool.1.gz) ;;
    /usr/share/mime/ | /usr/share/mime/packages/ | /usr/share/mime/packages/mekto.xml) ;;
    /usr/share/thumbnailers/ | /usr/share/thumbnailers/pitool.thumbnailer) ;;
    *) echo "deb test: $path is not a place for this package's files" >&2; exit 1 ;;
  esac
done
# No maintainer scripts: the presenters' module is private, so nothing is
# for ldconfig, and a package with a postrm stays in state "rc" after its
# removal. The MIME and desktop caches are the triggers' work.
dpkg-deb -e "$deb" "$scratch/control"
scripts=$(ls "$scratch/control" | grep -v '^control$\|^md5sums$' || true)
test -z "$scripts" || fail "the package has maintainer scripts or other control files: $scripts"

root="$scratch/root"
dpkg -x "$deb" "$root"
# Bound at start-up with read-only relocations, and built with glibc's
# checked functions.
for binary in usr/bin/mekto usr/bin/pitool usr/lib/mekto/mekto-presenters.so; do
  dynamic=$(readelf -d "$root/$binary")
  case $dynamic in *BIND_NOW* | *"Flags: NOW"*) ;; *) fail "/$binary is not linked with -z now" ;; esac
  readelf -lW "$root/$binary" | grep -q GNU_RELRO || fail "/$binary has no RELRO segment"
done
for binary in usr/bin/mekto usr/bin/pitool; do
  readelf --dyn-syms -W "$root/$binary" | grep -q '__[a-z]*_chk' || fail "/$binary is not fortified"
done
for path in usr/bin/mekto usr/bin/pitool usr/lib/mekto/mekto-presenters.so \
            usr/share/applications/pitool-view.desktop \
            usr/share/bash-completion/completions/mekto usr/share/bash-completion/completions/pitool \
            usr/share/doc/mekto/README.md usr/share/doc/mekto/copyright usr/share/doc/mekto/changelog.gz \
            usr/share/man/man1/mekto.1.gz usr/share/man/man1/pitool.1.gz \
            usr/share/mime/packages/mekto.xml usr/share/thumbnailers/pitool.thumbnailer; do
  test -e "$root/$path" || fail "/$path is missing"
done

# The programs from the unpacked tree: a conversion, the viewer, and the
# presenters' module found beside the programs (a window without a display
# is refused by the module itself, not for want of it).
cd "$scratch"
mkdir pics out
"$root/usr/bin/pitool" sample sunset pics/SUNSET.PI
"$root/usr/bin/pitool" togra pics/SUNSET.PI pics/SUNSET.GRA
MEKTO_SCREEN=none "$root/usr/bin/mekto" 'pics/*' out >/dev/null
test -f out/SUNSET.PI || fail "mekto from the package converted nothing"
MEKTO_SCREEN=png:frames "$root/usr/bin/pitool" view pics </dev/null >/dev/null || fail "pitool view"
test -f frames/0001.png || fail "pitool view drew nothing"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY MEKTO_SCREEN=window "$root/usr/bin/mekto" /D pics/SUNSET \
  </dev/null >/dev/null 2>err || status=$?
test "$status" -eq 2 || fail "mekto /D without a display: exit $status"
if grep -q 'not available\|has no window presenter' err; then
  fail "the presenters' module is not found from the package: $(cat err)"
fi

# Every tag of warning or info level fails too: there are no overrides.
lintian --info --fail-on error,warning,info "$deb" >lintian.out 2>&1 || fail "lintian: $(cat lintian.out)"
if grep -q '^[EWI]: ' lintian.out; then fail "lintian: $(cat lintian.out)"; fi

# Installed, then removed, and installed again, then purged, in a dpkg
# database and root of their own (the libraries it depends on are not
# there, hence --force-depends): each time nothing is left of the package,
# neither files nor a state.
system="$scratch/system"
mkdir -p "$system/var/lib/dpkg/info" "$system/var/lib/dpkg/updates" "$system/var/lib/dpkg/triggers"
touch "$system/var/lib/dpkg/status" "$system/var/lib/dpkg/available"
private_dpkg() {
  dpkg --root="$system" --force-not-root --force-depends --log=/dev/null "$@" >dpkg.out 2>&1 ||
    fail "dpkg $*: $(cat dpkg.out)"
}
for removal in --remove --purge; do
  private_dpkg --install "$deb"
  test "$(dpkg-query --root="$system" -W -f='${db:Status-Abbrev}' mekto)" = "ii " ||
    fail "the package is not installed in the private root"
  test -x "$system/usr/bin/pitool" || fail "dpkg --install put no /usr/bin/pitool in place"
  private_dpkg "$removal" mekto
  state=$(dpkg-query --root="$system" -W -f='${db:Status-Abbrev}' mekto 2>/dev/null || true)
  test -z "$state" || fail "after dpkg $removal the package is in state '$state'"
  left=$(cd "$system" && find . -mindepth 1 -path ./var -prune -o -print)
  test -z "$left" || fail "dpkg $removal left: $left"
  left=$(ls "$system/var/lib/dpkg/info" | grep '^mekto\.' || true)
  test -z "$left" || fail "dpkg $removal left in its database: $left"
done
