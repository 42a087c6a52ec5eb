#!/bin/bash
# Validates the AppStream metadata $1 as a software centre reads it, and
# checks that it launches the desktop entry $2.
set -u
metainfo=$1
entry=$2

fail() {
    echo "FAIL: $*"
    exit 1
}

command -v appstreamcli >/dev/null || fail "appstreamcli is missing (scripts/deps.sh installs it)"
# Warnings fail the validation as errors do.
appstreamcli validate --no-net --explain "$metainfo" || fail "appstreamcli validate rejects $metainfo"
id=$(basename "$metainfo" .metainfo.xml)
grep -q "<id>$id</id>" "$metainfo" || fail "the component id is not the file's name $id"
grep -q "<launchable type=\"desktop-id\">$(basename "$entry")</launchable>" "$metainfo" \
    || fail "it does not launch $(basename "$entry")"
[ "$(basename "$entry" .desktop)" = "$id" ] || fail "the desktop entry is not named after the id $id"
if grep -q '<screenshot' "$metainfo"; then
    fail "a screenshot entry: it needs a published address"
fi
exit 0
