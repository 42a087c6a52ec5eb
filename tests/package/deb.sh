#!/bin/bash
# Builds the Debian package as scripts/package.sh does, for release, in a
# tree of its own below the build $1 (project version $2, sources in $3), and
# checks its control fields and its files: what apt needs to install it with
# its dependencies, and what a desktop needs to show it. lintian, Debian's
# package checker, must find no error and no warning in it.
set -u
build=$1
upstream=$2
source=$3
work=$(mktemp -d /tmp/kst-package.XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}

for tool in cmake cpack dpkg-deb dpkg-shlibdeps dpkg-parsechangelog appstreamcli lintian; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs it)"
done
# The package's version is that of the changelog's newest entry, whose
# upstream part is the project's.
version=$(dpkg-parsechangelog -l "$source/data/changelog" -S Version) || fail "dpkg-parsechangelog cannot read data/changelog"
[ "${version%-*}" = "$upstream" ] || fail "data/changelog is at $version, the project at $upstream"

release="$build/package-release"
{ cmake -S "$source" -B "$release" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
    cmake --build "$release" -j"$(nproc)" --target Tarnwick manpage changelog; } >"$work/build.log" 2>&1 \
    || { tail -n 40 "$work/build.log"; fail "the release build failed"; }
cpack --config "$release/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
deb="$work/kestrelia_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no kestrelia_${version}_${arch}.deb, only: $(cd "$work" && ls -- *.deb 2>/dev/null)"

field() {
    dpkg-deb -f "$deb" "$1"
}
expect_field() {
    local value
    value=$(field "$1")
    [ "$value" = "$2" ] || fail "$1 is '$value', not '$2'"
}
expect_field Package kestrelia
expect_field Version "$version"
expect_field Architecture "$arch"
expect_field Section net
expect_field Priority optional
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer is not 'Name <address>': $(field Maintainer)"
[ "$(field Description | head -n 1)" = "share files with the other computers on the local network" ] \
    || fail "the short description is '$(field Description | head -n 1)'"
[ "$(field Description | wc -l)" -gt 2 ] || fail "the description has no long part"
[ -z "$(field Homepage)" ] || fail "a Homepage the project does not have: $(field Homepage)"

# dpkg-shlibdeps names the package of every library the binary links, each
# with the lowest version whose symbols it uses; a list written by hand
# would miss that version.
depends=$(field Depends)
for library in libc6 libstdc++6 libqt5core5a libqt5gui5 libqt5widgets5 libqt5network5 libssl3; do
    [[ ", $depends" == *", $library (>= "[0-9]*")"* ]] || fail "Depends lacks '$library (>= ...)': $depends"
done
[ "$(field Recommends)" = xdg-utils ] || fail "Recommends is '$(field Recommends)', not xdg-utils (which opens received files)"

# Exactly these files, owned by root, only the binary executable; the
# lowercase command and its page are links.
expected="-rwxr-xr-x root/root ./usr/bin/Tarnwick
lrwxrwxrwx root/root ./usr/bin/tarnwick -> Tarnwick
-rw-r--r-- root/root ./usr/share/applications/org.kestrelia.Tarnwick.desktop
-rw-r--r-- root/root ./usr/share/doc/kestrelia/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/kestrelia/copyright
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/org.kestrelia.Tarnwick.svg
-rw-r--r-- root/root ./usr/share/lintian/overrides/kestrelia
-rw-r--r-- root/root ./usr/share/man/man1/Tarnwick.1.gz
lrwxrwxrwx root/root ./usr/share/man/man1/tarnwick.1.gz -> Tarnwick.1.gz
-rw-r--r-- root/root ./usr/share/metainfo/org.kestrelia.Tarnwick.metainfo.xml"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6, $7, $8 }' | sed 's/ *$//' | sort -k 3)
[ "$files" = "$expected" ] || fail "the package holds:
$files
instead of:
$expected"

root="$work/root"
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb cannot unpack the package"
[[ $(head -c 4 "$root/usr/bin/Tarnwick" | od -An -c | tr -d ' ') == 177ELF ]] || fail "usr/bin/Tarnwick is not an ELF binary"
entry="$root/usr/share/applications/org.kestrelia.Tarnwick.desktop"
[ "$(sed -n 's/^Exec=//p' "$entry")" = Tarnwick ] || fail "the entry does not start Tarnwick"
[ "$(sed -n 's/^Icon=//p' "$entry")" = org.kestrelia.Tarnwick ] || fail "the entry does not name the packaged icon"
gzip -t "$root/usr/share/man/man1/Tarnwick.1.gz" || fail "the manual page is not a gzip file"
# The metadata, checked against the desktop entry beside it.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree rejects the package's files"
cmp -s <(gzip -dc "$root/usr/share/doc/kestrelia/changelog.Debian.gz") "$source/data/changelog" \
    || fail "changelog.Debian.gz is not the compressed data/changelog"

# Debian's checks of a binary package; the two spelling notes on the
# program's own log texts are overridden in the package itself. Warnings
# and errors fail; every tag is shown, infos and overridden ones too
# (lintian counts an overridden tag as failing when it shows it).
lintian --display-info --show-overrides "$deb" 2>&1 | grep -v 'running with root privileges'
lintian --info --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 \
    || { cat "$work/lintian.log"; fail "lintian finds errors or warnings"; }

echo "kestrelia_${version}_${arch}.deb: Depends: $depends"
