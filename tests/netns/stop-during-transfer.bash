#!/bin/bash
# Stop pressed in the middle of a transfer, on one side of it:
#
#   stop-during-transfer.bash a    A, which serves the file, presses Stop
#   stop-during-transfer.bash b    B, which downloads it, presses Stop
#
# B downloads A's file; A's side of the veth is slowed to 3 MB/s, so the body
# takes some 6 s in any build and the Stop lands in its middle, at the first
# progress line of the stopping side (1.5 s into the body). The Stop is over
# within 5 s (it is meant to take less than 2: every worker looks at its stop
# request each 100 ms), the stopping side logs its transfer as stopped and
# the other side as cut off, and B keeps nothing under the file's name and no
# temporary file. The stopped side then presses Start, A shares again, and B
# downloads the file anew: the copy is A's file byte for byte. Both copies
# close normally and exit with 0 (in the sanitizer build: no report).
# The scenarios stop-while-serving.sh and stop-while-downloading.sh run this.

STOP_SIDE=${1:-}
if [ "$STOP_SIDE" != a ] && [ "$STOP_SIDE" != b ]; then
    echo "usage: $0 a|b (the side that presses Stop)" >&2
    exit 2
fi
export STOP_SIDE

# Both sides define the same helpers for their run: steps.
COMMON='
    size=$((16 * 1024 * 1024 + 777))
    export size KST_WORK
    stop_started() { date +%s%N > "$KST_WORK/stop.start"; }
    stop_took_at_most() {
        local ms=$(( ($(date +%s%N) - $(cat "$KST_WORK/stop.start")) / 1000000 ))
        echo "Stop took $ms ms"
        if [ "$ms" -gt "$1" ]; then
            echo "FAIL: Stop took $ms ms, more than $1"
            return 1
        fi
    }
    # Nothing of a cut download may be left: no file under its name and no
    # temporary file beside it. Hidden directories are left to the toolkit.
    nothing_left() {
        local left
        left=$(cd "$HOME" && find . -mindepth 1 -maxdepth 1 ! \( -name Kestrelia -type d \) \
            ! \( -name ".*" -type d \) -printf "%P\n")
        if [ -n "$left" ]; then
            echo "FAIL: after the cut download the home holds besides the Kestrelia folder: $left"
            ls -la "$HOME"
            return 1
        fi
    }
    export -f stop_started stop_took_at_most nothing_left
'

exec "${KST_HARNESS:-$(dirname "$0")/netns-harness.sh}" "$COMMON"'
    big="$KST_WORK/big.bin"
    head -c "$size" /dev/urandom > "$big"
    cp "$big" "$KST_SYNC_DIR/big.bin.orig"
    dev=$(ip -o link show type veth | awk -F": " "{print \$2}" | cut -d@ -f1)
    export dev
    tc qdisc add dev "$dev" root tbf rate 24mbit burst 32kb latency 400ms \
        || { echo "FAIL: cannot slow down $dev"; exit 1; }
    steps=(sync:start click:btStart
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard
        "select-node:$KST_PEER_ADDR"
        "answer-files:$big" click:btShare
        expect-local-count:1
        timeout:20000
        "wait-log:Sending $big")
    if [ "$STOP_SIDE" = a ]; then
        steps+=("wait-log:TUploader : $KST_PEER_ADDR/;/big.bin/:/$size"
            "expect-no-log-after-mark:TUploader : big.bin: "
            run:stop_started click:btStop "run:stop_took_at_most 5000"
            "wait-log:TUploader : ERROR: Sending $big stopped"
            expect-node-count:0
            "run:tc qdisc del dev \$dev root"
            mark click:btStart
            "wait-log-after-mark:Received HELLO from $KST_PEER_ADDR")
    else
        # How the cut upload ended is looked at afterwards, so that a wrong
        # ending does not hide how the rest goes.
        steps+=(sync:stopped
            "run:tc qdisc del dev \$dev root"
            timeout:30000
            sync:restarted mark
            timeout:20000)
    fi
    # Shared again: the new node on the restarted side has no list yet.
    steps+=("select-node:$KST_PEER_ADDR"
        "answer-files:$big" click:btShare
        expect-local-count:1
        "wait-log-after-mark:Sending $big"
        "expect-bar:localList:big.bin/:/$size:100"
        timeout:60000
        sync:done close)
    set -o pipefail
    "$KST_DRIVER" "${steps[@]}" | tee "$KST_WORK/driver.out" || exit 1
    if [ "$STOP_SIDE" = b ]; then
        # The log lines of the first upload: from its start to the next one.
        first=$(awk "/TUploader : Sending /{n++} n==1" "$KST_WORK/driver.out")
        if ! grep -q "TUploader : ERROR: " <<<"$first"; then
            echo "FAIL: the upload that B cut off logged no error"
            exit 1
        fi
        if grep -q "TUploader : big.bin: " <<<"$first"; then
            echo "FAIL: the upload that B cut off was logged as complete:"
            grep "TUploader : big.bin: " <<<"$first"
            exit 1
        fi
    fi
' "$COMMON"'
    set -o pipefail
    steps=(sync:start click:btStart
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard
        "wait-log:Received items: 1"
        "select-node:$KST_PEER_ADDR"
        "select-remote:big.bin/:/$size" click:btDown
        timeout:20000
        "wait-log:Receiving big.bin")
    if [ "$STOP_SIDE" = b ]; then
        steps+=("wait-log:TDown : $KST_PEER_ADDR/;/big.bin/:/$size"
            "expect-no-log-after-mark:TDown : big.bin: "
            run:stop_started click:btStop "run:stop_took_at_most 5000"
            "wait-log:TDown : ERROR: Download of big.bin cut off after "
            "wait-log: bytes (stopped)."
            expect-node-count:0
            run:nothing_left
            sync:stopped
            mark click:btStart
            "wait-log-after-mark:Received HELLO from $KST_PEER_ADDR"
            sync:restarted)
    else
        steps+=(timeout:30000
            "wait-log:TDown : ERROR: Download of big.bin cut off after "
            timeout:20000
            run:nothing_left
            mark)
    fi
    steps+=("wait-log-after-mark:Received items: 1"
        "select-node:$KST_PEER_ADDR"
        "select-remote:big.bin/:/$size" click:btDown
        "wait-log-after-mark:Flushing to hdd."
        "expect-bar:remoteList:big.bin/:/$size:100"
        timeout:60000
        sync:done close)
    "$KST_DRIVER" "${steps[@]}" | tee "$KST_WORK/driver.out" || exit 1

    fails=0
    cut=$(grep -oE "ERROR: Download of big.bin cut off after [0-9]+ of [0-9]+ bytes" "$KST_WORK/driver.out" | head -1)
    got=$(echo "$cut" | awk "{print \$8}")
    of=$(echo "$cut" | awk "{print \$10}")
    if [ -z "$got" ] || [ "$of" != "$size" ] || [ "$got" -ge "$size" ]; then
        echo "FAIL: the cut-off line \"$cut\" does not tell a body cut in its middle"
        fails=1
    fi
    if ! cmp "$HOME/big.bin" "$KST_SYNC_DIR/big.bin.orig"; then
        echo "FAIL: the copy downloaded after the restart differs from the file A shares"
        fails=1
    fi
    exit $fails
'
