#!/bin/bash
# Renders the installed manual page $1 (compressed from the source $2) as man
# does, and fails on any warning of groff (all of its kinds) or of man.
set -u
page=$1
source=$2

fail() {
    echo "FAIL: $*"
    exit 1
}

command -v man >/dev/null || fail "man is missing (scripts/deps.sh installs man-db)"
cmp -s <(gzip -dc "$page") "$source" || fail "$page is not the compressed $source"
# MANROFFSEQ empty: no preprocessors beyond the page's own; the width is fixed
# so that the line breaks, and their warnings, are the same everywhere.
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings=w -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "rendering warns:
$warnings"
# One line, so that a phrase split at a line break is still found.
text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | tr -s ' \n' '  ')
# whatis and apropos read the NAME line.
[ "$(lexgrog "$page" | sed 's/^[^:]*: //')" = '"Tarnwick - share files with the other computers on the local network"' ] \
    || fail "lexgrog reads the NAME line as: $(lexgrog "$page")"
# shellcheck disable=SC2088 # the literal text the page shows, not a path
for wanted in 'TARNWICK(1)' 'has no options of its own' 'UDP port 7000' 'TCP port 7001' '~/Kestrelia/' \
    'target directory' 'temporary file' 'No encryption' 'No authentication' 'No resume' \
    'tarnwick [Qt-option' 'Tooltips' 'Cancel transfer' 'Open containing folder' 'Open open a file' \
    'SIGTERM, SIGINT and SIGHUP end the program as closing the window does' 'exits with status 0'; do
    grep -qF -- "$wanted" <<<"$text" || fail "the page does not say '$wanted'"
done
exit 0
