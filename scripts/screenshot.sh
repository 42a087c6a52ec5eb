#!/bin/bash
# Makes a screenshot for docs/: two copies of the program in network namespaces
# (tests/netns/netns-harness.sh, needs root) find each other and share files;
# copy A runs on a virtual X display and its real window is captured there.
#   (default)   docs/screenshot.png: A has shared a file, downloaded one of B's
#               (its bar finished), cancelled the download of another (its bar
#               stopped) and picked a third; the tooltip of B's row in the node
#               list is up. Copy B's link is slowed with tc so that the
#               cancelled download is still moving when it is cancelled.
#   --transfer  docs/screenshot-transfer.png: A is caught in the middle of a
#               download, with the tooltip of its moving bar (speed and time
#               left) up. Copy B's link is slowed with tc so that the download
#               still moves when A is captured.
#
#   scripts/screenshot.sh [--transfer] [BUILD_DIR]     (default: build-test, as left by ./test.sh)

set -u
TRANSFER=
if [ "${1:-}" = --transfer ]; then
    TRANSFER=1
    shift
fi
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build-test}" && pwd) || exit 1
export KST_DRIVER=$BUILD/tests/driver/kestrelia-driver
export KST_SHOT=$ROOT/docs/screenshot${TRANSFER:+-transfer}.png
[ -x "$KST_DRIVER" ] || { echo "no driver at $KST_DRIVER: build first" >&2; exit 1; }
for tool in Xvfb xwininfo import tc; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (xvfb, x11-utils, imagemagick, iproute2)" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/kst-shot.XXXXXX)
XVFB_PID=
cleanup() {
    [ -n "$XVFB_PID" ] && kill -TERM "$XVFB_PID" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x800x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
KST_DISPLAY=":$(head -n1 "$WORK/display")"
export KST_DISPLAY

# shellcheck disable=SC2016  # the two commands expand inside their namespaces
if [ -z "$TRANSFER" ]; then
    # A: shares one file with B, receives B's three, downloads one of them (its
    # bar finished), starts the download of big.iso and cancels it midway (its
    # bar stopped), picks report.pdf and rests the pointer on B's row.
    # B: shares three files with A over a link of 200 Mbit/s. Both hold still
    # at "shot" while A is captured. The tooltip is a window of its own, so
    # the screen is captured and cut to A's window.
    "$ROOT/tests/netns/netns-harness.sh" '
        printf "notes for b" > "$KST_WORK/notes.txt"
        DISPLAY=$KST_DISPLAY QT_QPA_PLATFORM=xcb "$KST_DRIVER" sync:start click:btStart \
            "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
            "select-node:$KST_PEER_ADDR" \
            "answer-files:$KST_WORK/notes.txt" click:btShare \
            "wait-log:Received items: 3" \
            "select-node:$KST_PEER_ADDR" "select-remote:holiday.jpg/:/245760" \
            click:btDown "wait-log:Flushing to hdd." "expect-bar:remoteList:holiday.jpg/:/245760:100" \
            "select-remote:big.iso/:/268435456" click:btDown "wait-log:Receiving big.iso" sleep:5000 \
            "menu:remoteList:big.iso/:/268435456:Cancel transfer" "show-tip:remoteList:big.iso/:/268435456:cancelled" \
            "select-remote:report.pdf/:/1048576" \
            "rest-on:nodeList:$KST_PEER_ADDR:files go to" \
            sync:shot sleep:3000 close &
        until [ -e "$KST_SYNC_DIR/shot.a" ] && [ -e "$KST_SYNC_DIR/shot.b" ]; do sleep 0.1; done
        sleep 0.5
        geometry=$(DISPLAY=$KST_DISPLAY xwininfo -name Kestrelia |
            awk "/Absolute upper-left X/ {x=\$4} /Absolute upper-left Y/ {y=\$4} /Width:/ {w=\$2} /Height:/ {h=\$2}
                 END {print w \"x\" h \"+\" x \"+\" y}")
        DISPLAY=$KST_DISPLAY import -window root -crop "$geometry" +repage "$KST_SHOT" && echo "saved $KST_SHOT"
        wait
    ' '
        dev=$(ip -o link show type veth | awk -F": " "{print \$2}" | cut -d@ -f1 | head -n1)
        tc qdisc add dev "$dev" root tbf rate 200mbit burst 256kb latency 100ms
        head -c 245760 /dev/zero > "$KST_WORK/holiday.jpg"
        head -c 1048576 /dev/zero > "$KST_WORK/report.pdf"
        truncate -s 268435456 "$KST_WORK/big.iso"
        "$KST_DRIVER" sync:start click:btStart \
            "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
            "wait-log:Received items: 1" \
            "select-node:$KST_PEER_ADDR" \
            "answer-files:$KST_WORK/holiday.jpg,$KST_WORK/report.pdf,$KST_WORK/big.iso" click:btShare \
            sync:shot sleep:3000 close
    '
else
    # A: receives B's list, downloads big.iso and shows its bar's tooltip once the
    # rate is known. B: shares big.iso and notes.txt over a link of 200 Mbit/s.
    # The tooltip is a window of its own, so the screen is captured and cut to A's window.
    "$ROOT/tests/netns/netns-harness.sh" '
        DISPLAY=$KST_DISPLAY QT_QPA_PLATFORM=xcb "$KST_DRIVER" sync:start click:btStart \
            "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
            "wait-log:Received items: 2" \
            "select-node:$KST_PEER_ADDR" "select-remote:big.iso/:/1073741824" \
            click:btDown "wait-log:Receiving big.iso" sleep:4000 \
            "show-tip:remoteList:big.iso/:/1073741824: left" \
            sync:shot sleep:3000 close &
        until [ -e "$KST_SYNC_DIR/shot.a" ] && [ -e "$KST_SYNC_DIR/shot.b" ]; do sleep 0.1; done
        sleep 0.5
        geometry=$(DISPLAY=$KST_DISPLAY xwininfo -name Kestrelia |
            awk "/Absolute upper-left X/ {x=\$4} /Absolute upper-left Y/ {y=\$4} /Width:/ {w=\$2} /Height:/ {h=\$2}
                 END {print w \"x\" h \"+\" x \"+\" y}")
        DISPLAY=$KST_DISPLAY import -window root -crop "$geometry" +repage "$KST_SHOT" && echo "saved $KST_SHOT"
        wait
    ' '
        dev=$(ip -o link show type veth | awk -F": " "{print \$2}" | cut -d@ -f1 | head -n1)
        tc qdisc add dev "$dev" root tbf rate 200mbit burst 256kb latency 100ms
        truncate -s 1073741824 "$KST_WORK/big.iso"
        printf "notes for a" > "$KST_WORK/notes.txt"
        "$KST_DRIVER" sync:start click:btStart \
            "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
            "select-node:$KST_PEER_ADDR" \
            "answer-files:$KST_WORK/big.iso,$KST_WORK/notes.txt" click:btShare \
            sync:shot sleep:3000 close
    '
fi
