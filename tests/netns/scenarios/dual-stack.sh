#!/bin/bash
# Two hosts with IPv4 and IPv6 on their link find each other over IPv4 alone,
# as hosts with IPv4 only do: each binds and listens on IPv4, is known to the
# other by its IPv4 address, and answers a ping.
export KST_NETNS_FAMILY=dual-stack
exec "${KST_HARNESS:-$(dirname "$0")/../netns-harness.sh}" '
    "$KST_DRIVER" sync:start mark click:btStart \
        "wait-log:Bind IPv4 ok" "wait-log:Listen IPv4 ok" \
        "wait-log:Received HELLO from $KST_PEER_ADDR" \
        "expect-node:$KST_PEER_ADDR" expect-node-count:1 \
        "expect-no-log-after-mark:IPv6" sync:heard \
        "select-node:$KST_PEER_ADDR" click:btPing \
        "wait-log:Sending PING." \
        sync:done close
' '
    "$KST_DRIVER" sync:start mark click:btStart \
        "wait-log:Bind IPv4 ok" "wait-log:Listen IPv4 ok" \
        "wait-log:Received HELLO from $KST_PEER_ADDR" \
        "expect-node:$KST_PEER_ADDR" expect-node-count:1 \
        "expect-no-log-after-mark:IPv6" sync:heard \
        "wait-log:$KST_PEER_NAME : Received PING." \
        sync:done close
'
