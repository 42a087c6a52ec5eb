#!/bin/bash
# Installs the build in $1 into a temporary prefix and checks what a desktop
# needs to show the program in its menu and its software centre, and the
# manual page.
set -u
build=$1
prefix=$(mktemp -d /tmp/kst-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
[ -x "$prefix/bin/Tarnwick" ] || fail "no executable bin/Tarnwick"
id=org.kestrelia.Tarnwick
entry="$prefix/share/applications/$id.desktop"
[ -f "$entry" ] || fail "no share/applications/$id.desktop"
grep -qx 'Name=Kestrelia' "$entry" || fail "the entry is not named Kestrelia"
grep -qx 'Exec=Tarnwick' "$entry" || fail "the entry does not start Tarnwick"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon $icon.svg under share/icons"
metainfo="$prefix/share/metainfo/$id.metainfo.xml"
[ -f "$metainfo" ] || fail "no share/metainfo/$id.metainfo.xml"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" \
    || fail "the metadata does not launch the installed entry $id.desktop"
[ -f "$prefix/share/man/man1/Tarnwick.1.gz" ] || fail "no share/man/man1/Tarnwick.1.gz"
if command -v man >/dev/null 2>&1; then
    [ "$(MANPATH="$prefix/share/man" man -w Tarnwick 2>&1)" = "$prefix/share/man/man1/Tarnwick.1.gz" ] \
        || fail "man does not find Tarnwick under share/man"
fi
if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
fi
echo "installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
