#!/bin/bash
# Both users press Ping and then Share (one file) at the same moment, before
# any connection exists between the two copies: each copy connects to the
# other at once, and whichever connection wins, every command must arrive.
# Both pings are logged on both sides (each logs the other's), and both item
# lists are received, each once.
side='
    set -o pipefail
    printf "from %s" "$KST_SIDE" > "$KST_WORK/note-$KST_SIDE.txt"
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        "select-node:$KST_PEER_ADDR" \
        "answer-files:$KST_WORK/note-$KST_SIDE.txt" \
        sync-at:go:300 click:btPing click:btShare \
        expect-local-count:1 \
        timeout:15000 \
        "wait-log:$KST_PEER_NAME : Received PING." \
        "wait-log:$KST_PEER_NAME : Received items: 1" \
        "select-node:$KST_PEER_ADDR" \
        "expect-remote:note-$KST_PEER_SIDE.txt/:/6" \
        sync:done close | tee "$KST_WORK/driver.out" || exit 1
    refused=$(grep -c "Connection alreadedy exists." "$KST_WORK/driver.out")
    echo "note: this side refused $refused connections of the other"
    # Whichever connection won, no command ran twice.
    for line in "Received PING." "Received ITEMS."; do
        count=$(grep -c " : $KST_PEER_NAME : $line" "$KST_WORK/driver.out")
        [ "$count" = 1 ] || { echo "FAIL: \"$line\" logged $count times"; exit 1; }
    done
'
exec "${KST_HARNESS:-$(dirname "$0")/../netns-harness.sh}" "$side" "$side"
