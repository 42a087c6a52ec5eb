#!/bin/bash
# A shares two files with B through the Share dialog; B receives the item list
# and shows both files under "Shared with me", each named with its size.
exec "${KST_HARNESS:-$(dirname "$0")/../netns-harness.sh}" '
    printf "hello" > "$KST_WORK/one.txt"
    head -c 20000 /dev/zero > "$KST_WORK/two.bin"
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        "select-node:$KST_PEER_ADDR" \
        "answer-files:$KST_WORK/one.txt,$KST_WORK/two.bin" click:btShare \
        expect-local-count:2 \
        "select-node:$KST_PEER_ADDR" \
        "expect-local:one.txt/:/5" "expect-local:two.bin/:/20000" \
        sync:done close
' '
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        "wait-log:Received items: 2" \
        "select-node:$KST_PEER_ADDR" \
        expect-remote-count:2 \
        "expect-remote:one.txt/:/5" "expect-remote:two.bin/:/20000" \
        sync:done close
'
