#!/bin/bash
# Two users download from each other at the same moment, on one connection:
#
#   mutual-download.bash full    over the full-speed link
#   mutual-download.bash slow    over a link slowed to 100 Mbit/s each way
#
# Each side shares a file of 256 MiB (random bytes) with the other; they take
# turns sharing, then both press Download at the same instant (sync-at). The
# two answers are made to cross: once a side has read the other's request,
# its link holds everything it sends (an htb class at 8 bit/s, whose one
# packet of credit a throwaway datagram takes; the tc in use here has no
# netem), so both answers have started
# (each side logged "Sending FILE.") before either side can read the other's.
# Then the hold is lifted: the link runs at full speed, or at 100 Mbit/s.
# Both copies are byte for byte the originals, both bars reach 100, no error line is logged,
# and the connection still carries a ping each way afterwards.
# Printed for each side, for bench/mutual: the time from the click to the end
# of both bodies, the growth of resident memory (the peak during the exchange
# over the amount before) and the longest stall of the window.
# The scenarios mutual-download.sh and mutual-download-slow.sh run this.

LINK=${1:-}
if [ "$LINK" != full ] && [ "$LINK" != slow ]; then
    echo "usage: $0 full|slow" >&2
    exit 2
fi
export LINK

# Both sides run the same steps, mirrored; only the order of sharing differs.
SIDE='
    set -o pipefail
    size=$((256 * 1024 * 1024))
    mine="$KST_WORK/big-$KST_SIDE.bin"
    theirs="big-$KST_PEER_SIDE.bin"
    head -c "$size" /dev/urandom > "$mine" || exit 1
    # A link, not a copy: the other side compares its download with it.
    ln "$mine" "$KST_SYNC_DIR/big-$KST_SIDE.bin"
    dev=$(ip -o link show type veth | awk -F": " "{print \$2}" | cut -d@ -f1)
    export dev
    # Everything this side sends waits in an htb class at 8 bit/s; its one
    # packet of credit goes to a throwaway datagram. Replacing the class lets
    # the line go (what it held is sent again by TCP).
    hold() {
        tc qdisc add dev "$dev" root handle 1: htb default 1 &&
            tc class add dev "$dev" parent 1: classid 1:1 htb rate 8bit ceil 8bit burst 1 cburst 1 2>/dev/null &&
            echo held > "/dev/udp/$KST_PEER_ADDR/9"
    }
    if [ "$LINK" = slow ]; then
        release() { tc qdisc replace dev "$dev" root tbf rate 100mbit burst 256kb latency 50ms; }
    else
        release() { tc qdisc del dev "$dev" root; }
    fi
    # The program is the driver; a step run: is its child.
    memory() { awk -v key="$1:" "\$1 == key {print \$2}" "/proc/$PPID/status"; }
    before() { memory VmRSS > "$KST_WORK/rss.before"; }
    clicked() { date +%s%N > "$KST_WORK/clicked"; }
    after() {
        memory VmHWM > "$KST_WORK/hwm.after"
        echo $(( ($(date +%s%N) - $(cat "$KST_WORK/clicked")) / 1000000 )) > "$KST_WORK/took.ms"
    }
    export -f memory before clicked after hold release
    share=("select-node:$KST_PEER_ADDR" "answer-files:$mine" click:btShare expect-local-count:1)
    heard=(timeout:20000 "wait-log:Received items: 1" "select-node:$KST_PEER_ADDR" expect-remote-count:1)
    if [ "$KST_SIDE" = a ]; then
        turns=("${share[@]}" sync:a-shared "${heard[@]}" sync:b-heard)
    else
        turns=(sync:a-shared "${heard[@]}" "${share[@]}" sync:b-heard)
    fi
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        "${turns[@]}" \
        "select-remote:$theirs/:/$size" \
        run:before stall-watch:start \
        sync-at:download:3000 click:btDown run:clicked \
        timeout:15000 \
        "wait-log:Sending file big-$KST_SIDE.bin" run:hold \
        "wait-log:Sending FILE." \
        sync:both-answering run:release \
        timeout:150000 \
        "wait-log:TDown : $theirs: " \
        "wait-log:TUploader : big-$KST_SIDE.bin: " \
        run:after stall-report \
        "expect-bar:remoteList:$theirs/:/$size:100" \
        "expect-bar:localList:big-$KST_SIDE.bin/:/$size:100" \
        mark sync:exchanged \
        timeout:10000 click:btPing \
        "wait-log-after-mark:$KST_PEER_NAME : Received PING." \
        sync:done close | tee "$KST_WORK/driver.out" || exit 1

    source "$KST_SCENARIO_LIB"
    same_file "$HOME/$theirs" "$KST_SYNC_DIR/$theirs" "the copy of the other side'"'"'s file differs" || exit 1
    rm -f "$HOME/$theirs"
    # Both answers started before this side read the other'"'"'s.
    answered=$(grep -n -m1 "Sending FILE\.$" "$KST_WORK/driver.out" | cut -d: -f1)
    received=$(grep -n -m1 "Received FILE\.$" "$KST_WORK/driver.out" | cut -d: -f1)
    if [ -z "$answered" ] || [ -z "$received" ] || [ "$answered" -gt "$received" ]; then
        echo "FAIL: the answers did not cross (Sending FILE. at line ${answered:-none}, Received FILE. at ${received:-none})"
        exit 1
    fi
    if grep -E "^log: .* : ERROR" "$KST_WORK/driver.out"; then
        echo "FAIL: error lines in the log"
        exit 1
    fi
    growth=$(( ($(cat "$KST_WORK/hwm.after") - $(cat "$KST_WORK/rss.before")) / 1024 ))
    stall=$(sed -n "s/^stall: max \([0-9.]*\) ms.*/\1/p" "$KST_WORK/driver.out")
    echo "figures ($LINK link): both bodies in $(cat "$KST_WORK/took.ms") ms, resident memory +$growth MiB, longest stall $stall ms"
'

exec "${KST_HARNESS:-$(dirname "$0")/netns-harness.sh}" "$SIDE" "$SIDE"
