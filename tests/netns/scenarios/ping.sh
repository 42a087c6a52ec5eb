#!/bin/bash
# A pings B once both know each other; B logs the PING.
exec "${KST_HARNESS:-$(dirname "$0")/../netns-harness.sh}" '
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        "select-node:$KST_PEER_ADDR" click:btPing \
        "wait-log:Sending PING." \
        sync:done close
' '
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        "wait-log:$KST_PEER_NAME : Received PING." \
        sync:done close
'
