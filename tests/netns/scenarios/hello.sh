#!/bin/bash
# Two copies started together each hear the other's HELLO within 6 s of Start:
# the first HELLO goes out 5000 ms after Start.
# (The command strings run inside the namespaces, where $KST_* are set.)
exec "${KST_HARNESS:-$(dirname "$0")/../netns-harness.sh}" '
    "$KST_DRIVER" sync:start click:btStart timeout:6000 \
        "wait-log:Received HELLO from $KST_PEER_ADDR" \
        "expect-node:$KST_PEER_ADDR" \
        sync:heard close
' '
    "$KST_DRIVER" sync:start click:btStart timeout:6000 \
        "wait-log:Received HELLO from $KST_PEER_ADDR" \
        "expect-node:$KST_PEER_ADDR" \
        sync:heard close
'
