#!/bin/bash
# Stop on A says BYE over TCP: B removes A from its node list at once, long
# before A's death timer would. A stops once B is in its list: a peer whose
# name is still being looked up is not a node yet and gets no goodbye.
exec "${KST_HARNESS:-$(dirname "$0")/../netns-harness.sh}" '
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" \
        "expect-node:$KST_PEER_ADDR" sync:heard \
        click:btStop \
        expect-node-count:0 \
        sync:done close
' '
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" \
        "expect-node:$KST_PEER_ADDR" sync:heard \
        timeout:5000 \
        "wait-log:$KST_PEER_NAME : Received BYE ." \
        "wait-log:$KST_PEER_ADDR removed." \
        "expect-no-node:$KST_PEER_ADDR" \
        sync:done close
'
