#!/bin/bash
# B vanishes as a machine does whose power is cut: B's copy has a connection
# open to A (it pinged A), then B's link goes away, the copy is killed while
# the link is down, and whatever B's kernel still holds of the connection is
# destroyed, so A never sees a FIN or a RST and still holds its end of the
# connection as open. The link comes back and B starts again, before A's
# timers give B up. The new copy's commands must reach A all the same: B
# pings A every 3 s until A has logged the ping (A has 45 s for that), then
# shares a file, which A must receive.
#
# The link stays down until A has dropped its end of the dead connection, and
# A measures how long that took: its keepalive must find the peer gone within
# about 15 s (at most 20 s here).
exec "${KST_HARNESS:-$(dirname "$0")/../netns-harness.sh}" '
    (
        for _ in $(seq 600); do [ -e "$KST_SYNC_DIR/link-down" ] && break; sleep 0.1; done
        while ss -Htn state established dst "$KST_PEER_ADDR" | grep -q .; do sleep 0.1; done
        seconds=$(awk -v down="$(cat "$KST_SYNC_DIR/link-down")" -v now="$(date +%s.%N)" \
            "BEGIN { printf \"%.1f\", now - down }")
        echo "the dead connection went $seconds s after the link"
        echo "$seconds" > "$KST_SYNC_DIR/dead-after"
    ) &
    watcher=$!
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        "wait-log:$KST_PEER_NAME : Received PING." sync:pinged \
        timeout:45000 mark sync:vanished \
        timeout:45000 \
        "wait-log-after-mark:$KST_PEER_NAME : Received PING." sync:heard-again \
        timeout:15000 \
        "wait-log-after-mark:$KST_PEER_NAME : Received items: 1" \
        "select-node:$KST_PEER_ADDR" "expect-remote:note.txt/:/4" \
        "expect-node-count:1" \
        sync:done close
    status=$?
    wait $watcher
    seconds=$(cat "$KST_SYNC_DIR/dead-after" 2>/dev/null)
    if ! awk -v s="${seconds:-999}" "BEGIN { exit !(s <= 20) }"; then
        echo "FAIL: the dead connection was kept ${seconds:-for ever} s"
        exit 1
    fi
    exit $status
' '
    source "$KST_SCENARIO_LIB"
    printf "note" > "$KST_WORK/note.txt"
    dev=$(ip -o link show | awk -F": " "\$2 != \"lo\" { split(\$2, name, \"@\"); print name[1] }")
    echo "the link of this side is $dev"
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        "select-node:$KST_PEER_ADDR" click:btPing \
        sync:pinged sleep:120000 &
    driver=$!
    if ! both_reached pinged $driver 300; then
        echo "FAIL: the first copy never got its ping to A"
        kill -9 $driver 2>/dev/null
        exit 1
    fi
    echo "connections before:"; ss -tn
    ip link set "$dev" down || exit 1
    date +%s.%N > "$KST_SYNC_DIR/link-down"
    kill -9 $driver
    wait $driver
    echo "killed the copy (status $?) with the link down"
    # The killed copy leaves its end to the kernel, which would send the FIN
    # (or a RST) once the link is back; a machine without power sends nothing.
    ss -K dst "$KST_PEER_ADDR" >/dev/null 2>&1
    left=$(ss -Htan dst "$KST_PEER_ADDR")
    if [ -n "$left" ]; then
        echo "FAIL: cannot drop the connection of the killed copy: $left"
        exit 1
    fi
    # A machine without power answers nothing, for as long as it takes A to notice.
    for _ in $(seq 400); do [ -e "$KST_SYNC_DIR/dead-after" ] && break; sleep 0.1; done
    ip link set "$dev" up || exit 1
    # Taking the link down dropped the multicast route along with it.
    ip route replace 224.0.0.0/4 dev "$dev" || exit 1

    "$KST_DRIVER" sync:vanished click:btStart \
        timeout:15000 "select-node:$KST_PEER_ADDR" \
        timeout:45000 click-until-sync:heard-again:btPing:3000 \
        "answer-files:$KST_WORK/note.txt" click:btShare \
        timeout:20000 sync:done close
'
