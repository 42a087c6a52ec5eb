#!/bin/bash
# Both copies start while their link is down: A's own end is down, B's has no
# carrier (A's end being down). Once the link is back, each hears its own
# HELLO through multicast loopback, from an address it did not have as up at
# its start: it must drop it as its own, and list only the other copy.
# (The command strings run inside the namespaces, where $KST_* are set.)
exec "${KST_HARNESS:-$(dirname "$0")/../netns-harness.sh}" '
    dev=$(ip -o link show | awk -F": " "\$2 != \"lo\" { split(\$2, name, \"@\"); print name[1] }")
    ip link set "$dev" down || exit 1
    touch "$KST_SYNC_DIR/pulled"
    # Taking the link down dropped the multicast route with it.
    "$KST_DRIVER" mark click:btStart sync:started sleep:1000 \
        "run:ip link set $dev up && ip route replace 224.0.0.0/4 dev $dev" sync:back \
        timeout:15000 "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        sleep:5500 \
        "expect-no-log-after-mark:Received HELLO from $KST_SELF_ADDR" \
        "expect-no-log-after-mark:Added new node $KST_SELF_NAME" \
        "expect-node:$KST_PEER_ADDR" expect-node-count:1 \
        sync:done close
' '
    dev=$(ip -o link show | awk -F": " "\$2 != \"lo\" { split(\$2, name, \"@\"); print name[1] }")
    # The system notes the lost carrier a moment after A pulls the link.
    for _ in $(seq 100); do ip -o link show "$dev" | grep -q NO-CARRIER && break; sleep 0.1; done
    ip -o link show "$dev" | grep -q NO-CARRIER || { echo "FAIL: the link kept its carrier"; exit 1; }
    "$KST_DRIVER" mark click:btStart sync:started sync:back \
        timeout:15000 "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        sleep:5500 \
        "expect-no-log-after-mark:Received HELLO from $KST_SELF_ADDR" \
        "expect-no-log-after-mark:Added new node $KST_SELF_NAME" \
        "expect-node:$KST_PEER_ADDR" expect-node-count:1 \
        sync:done close
'
