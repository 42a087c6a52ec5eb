#!/bin/bash
# Starts the real program on a virtual X display, checks that its window
# "Kestrelia" appears at its designed size and that the program keeps running,
# then ends it; started again with its scale doubled, the window fits the screen.
#
#   smoke.sh PATH/TO/Tarnwick
#
# Exit codes: 0 passed, 1 failed, 77 skipped (no Xvfb or xwininfo here).

set -u
readonly APPEAR_TIMEOUT_S=20
readonly EXPECTED_SIZE="863x721"
readonly SCREEN_WIDTH=1280
readonly SCREEN_HEIGHT=1024

if [ $# -ne 1 ] || [ ! -x "$1" ]; then
    echo "usage: $0 PATH/TO/Tarnwick" >&2
    exit 2
fi
BIN=$1

for tool in Xvfb xwininfo; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (packages xvfb, x11-utils)"
        exit 77
    fi
done

WORK=$(mktemp -d /tmp/kst-smoke.XXXXXX)
XVFB_PID=
APP_PID=
cleanup() {
    trap - EXIT INT TERM
    [ -n "$APP_PID" ] && kill -KILL "$APP_PID" 2>/dev/null
    [ -n "$XVFB_PID" ] && kill -TERM "$XVFB_PID" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "FAIL: $*"
    echo "---- program output ----"
    cat "$WORK/app.log" 2>/dev/null
    echo "---- Xvfb output ----"
    cat "$WORK/xvfb.log" 2>/dev/null
    exit 1
}

# -displayfd picks a free display and writes its number once the server is ready.
Xvfb -displayfd 3 -screen 0 "${SCREEN_WIDTH}x${SCREEN_HEIGHT}x24" -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do
    [ -s "$WORK/display" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || fail "Xvfb did not start"
    sleep 0.1
done
[ -s "$WORK/display" ] || fail "Xvfb gave no display number"
DISPLAY=":$(head -n1 "$WORK/display")"
export DISPLAY
echo "Xvfb on $DISPLAY"

mkdir -p "$WORK/home" "$WORK/runtime"
chmod 700 "$WORK/runtime"

# Starts the program with the environment settings given, waits for its
# window and sets width and height to its size in the display's pixels;
# checks that it keeps running, then ends it.
show_window() {
    HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" QT_QPA_PLATFORM=xcb env "$@" \
        "$BIN" >"$WORK/app.log" 2>&1 </dev/null &
    APP_PID=$!

    local found=
    for _ in $(seq $((APPEAR_TIMEOUT_S * 10))); do
        kill -0 "$APP_PID" 2>/dev/null || fail "the program exited before its window appeared"
        if xwininfo -name Kestrelia >"$WORK/xwininfo" 2>/dev/null; then
            found=1
            break
        fi
        sleep 0.1
    done
    [ -n "$found" ] || fail "no window named Kestrelia within ${APPEAR_TIMEOUT_S} s"

    width=$(awk '/Width:/ {print $2}' "$WORK/xwininfo")
    height=$(awk '/Height:/ {print $2}' "$WORK/xwininfo")
    echo "window Kestrelia appeared, ${width}x${height} ($*)"

    # Still alive a moment later: it did not crash right after showing.
    sleep 1
    kill -0 "$APP_PID" 2>/dev/null || fail "the program exited after its window appeared"
    kill -TERM "$APP_PID"
    wait "$APP_PID" 2>/dev/null
    APP_PID=
}

show_window QT_SCALE_FACTOR=1
[ "${width}x${height}" = "$EXPECTED_SIZE" ] || fail "the window is ${width}x${height}, not $EXPECTED_SIZE"

# Scaled twice, the form would need 1726x1442 of the 1280x1024 screen: the
# window is cut to the screen.
show_window QT_SCALE_FACTOR=2
[ "$width" -le "$SCREEN_WIDTH" ] && [ "$height" -le "$SCREEN_HEIGHT" ] \
    || fail "scaled twice, the window is ${width}x${height}, more than the screen's ${SCREEN_WIDTH}x${SCREEN_HEIGHT}"
echo "passed"
