#!/bin/bash
# B asks A for a file and pings it while B's link is pulled, longer than the
# pause a word needs behind it: B's system keeps both unacknowledged and
# delivers them together once the link is back. The pause must count from
# when A has the word, not from when B wrote it, or A reads the ping's byte
# as part of the file's name: A must serve the file under its own name, log
# the ping, and find no name it does not know; B must receive the file.
exec "${KST_HARNESS:-$(dirname "$0")/../netns-harness.sh}" '
    printf "note" > "$KST_WORK/note.txt"
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        "select-node:$KST_PEER_ADDR" \
        "answer-files:$KST_WORK/note.txt" click:btShare \
        expect-local-count:1 \
        sync:shared \
        timeout:60000 \
        "wait-log:$KST_PEER_NAME : Received NAME." \
        "wait-log:$KST_PEER_NAME : Received PING." \
        "wait-log:Sending file note.txt" \
        "wait-log:Sending $KST_WORK/note.txt" \
        sync:done \
        "expect-no-log-after-mark:not found!" \
        "expect-no-log-after-mark:Unknown msg" \
        close
' '
    # Taking the link down drops the multicast route with it.
    dev=$(ip -o link show | awk -F": " "\$2 != \"lo\" { split(\$2, name, \"@\"); print name[1] }")
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        "wait-log:Received items: 1" \
        sync:shared \
        "select-node:$KST_PEER_ADDR" \
        "run:ip link set $dev down" \
        "select-remote:note.txt/:/4" click:btDown \
        "wait-log:Sending NAME." \
        click:btPing \
        sleep:4000 \
        "run:ip link set $dev up && ip route replace 224.0.0.0/4 dev $dev" \
        timeout:60000 \
        "wait-log:Flushing to hdd." \
        "wait-log:Sending PING." \
        sync:done close || exit 1
    [ "$(cat "$HOME/note.txt" 2>/dev/null)" = note ] && exit 0
    echo "FAIL: the file did not arrive whole"
    exit 1
'
