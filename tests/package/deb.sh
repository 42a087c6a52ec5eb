#!/bin/bash
# Builds the Debian package from the build in $1 (project version $2) and
# checks its control fields and its files: what apt needs to install it with
# its dependencies, and what a desktop needs to show it.
set -u
build=$1
version=$2
work=$(mktemp -d /tmp/kst-package.XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}

for tool in cpack dpkg-deb dpkg-shlibdeps appstreamcli; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs it)"
done
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 \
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

# Exactly these files, owned by root, only the binary executable.
expected="-rwxr-xr-x root/root ./usr/bin/Tarnwick
-rw-r--r-- root/root ./usr/share/applications/org.kestrelia.Tarnwick.desktop
-rw-r--r-- root/root ./usr/share/doc/kestrelia/copyright
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/org.kestrelia.Tarnwick.svg
-rw-r--r-- root/root ./usr/share/man/man1/Tarnwick.1.gz
-rw-r--r-- root/root ./usr/share/metainfo/org.kestrelia.Tarnwick.metainfo.xml"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort -k 3)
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
echo "kestrelia_${version}_${arch}.deb: Depends: $depends"
