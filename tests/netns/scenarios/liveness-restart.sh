#!/bin/bash
# B is killed (SIGKILL) and started again, twice, each time well within A's
# 30 s: A keeps its node for B, hears B again ("Match with"), and every
# command of the new copy reaches A, and A's reach it.
#   1st kill: no connection between the two was ever opened.
#   2nd kill: the connection is open (B's second copy opened it, and the two
#             exchanged pings over it), so A holds a socket to the killed copy.
# After each restart B pings A and shares files with it (one file after the
# first restart, two after the second: A then offers those two, as a peer's
# new list replaces what it offered before); then A pings B.
# B's side runs its copies in the background and writes killed1.b/killed2.b
# once each copy is gone.
exec "${KST_HARNESS:-$(dirname "$0")/../netns-harness.sh}" '
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        timeout:15000 sync:killed1 mark \
        "wait-log-after-mark:Match with $KST_PEER_NAME. Resetting timer." \
        "wait-log-after-mark:$KST_PEER_NAME : Received PING." \
        "wait-log-after-mark:$KST_PEER_NAME : Received items: 1" \
        "expect-no-log-after-mark:Connection alreadedy exists." \
        "select-node:$KST_PEER_ADDR" "expect-remote:one.txt/:/3" expect-remote-count:1 \
        click:btPing sync:pinged1 \
        sync:killed2 mark \
        "wait-log-after-mark:Match with $KST_PEER_NAME. Resetting timer." \
        "wait-log-after-mark:$KST_PEER_NAME : Received PING." \
        "wait-log-after-mark:$KST_PEER_NAME : Received items: 2" \
        "expect-no-log-after-mark:Connection alreadedy exists." \
        "select-node:$KST_PEER_ADDR" \
        "expect-remote:two.txt/:/3" "expect-remote:three.txt/:/5" \
        expect-remote-count:2 \
        click:btPing sync:pinged2 \
        "expect-node:$KST_PEER_ADDR" expect-node-count:1 \
        "expect-no-log-after-mark:removed." \
        sync:done close
' '
    source "$KST_SCENARIO_LIB"
    for f in one two three; do printf "%s" "$f" > "$KST_WORK/$f.txt"; done
    driver=
    # Runs a copy in the background, to be killed.
    copy() {
        "$KST_DRIVER" "$@" sleep:120000 &
        driver=$!
    }
    # Waits for both sides to reach LABEL (or for the copy to fail), then kills the copy.
    kill_at() {
        local label=$1
        if ! both_reached "$label" $driver 400; then
            echo "FAIL: the copy did not reach $label"
            kill -9 $driver 2>/dev/null
            exit 1
        fi
        kill -9 $driver
        wait $driver
        echo "killed the copy at $label (status $?)"
    }
    copy sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard
    kill_at heard
    touch "$KST_SYNC_DIR/killed1.b"

    copy click:btStart timeout:15000 \
        "select-node:$KST_PEER_ADDR" click:btPing \
        "answer-files:$KST_WORK/one.txt" click:btShare \
        "wait-log:$KST_PEER_NAME : Received PING." sync:pinged1
    kill_at pinged1
    touch "$KST_SYNC_DIR/killed2.b"

    "$KST_DRIVER" click:btStart timeout:15000 \
        "select-node:$KST_PEER_ADDR" click:btPing \
        "answer-files:$KST_WORK/two.txt,$KST_WORK/three.txt" click:btShare \
        "wait-log:$KST_PEER_NAME : Received PING." sync:pinged2 \
        sync:done close
'
