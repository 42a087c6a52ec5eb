#!/bin/bash
# Runs two commands side by side on two hosts of their own: network namespaces
# joined by a veth pair, so each copy of the program has its own ports 7000 and
# 7001 and sees the other as a separate machine.
#
#   netns-harness.sh 'COMMAND FOR A' 'COMMAND FOR B'
#
# Each command runs under bash inside its namespace with:
#   KST_SIDE, KST_PEER_SIDE    a / b
#   KST_SELF_ADDR, KST_PEER_ADDR, KST_SELF_NAME, KST_PEER_NAME
#                              (the peer's address and name as this side's
#                              copy shows them in its node list and log)
#   KST_WORK                   a scratch directory of its own
#   HOME                       an empty home directory of its own
#   KST_SYNC_DIR               a directory both sides share (see the driver's sync step)
# Every output line is prefixed with [a] or [b]. The exit code is 0 when both
# commands succeed, 1 otherwise, and 77 when this machine cannot make
# namespaces (not root, no `ip netns`, no veth); with KST_NETNS_REQUIRED=1 that
# is a failure instead, so a run that must test this cannot skip it quietly.
# KST_NETNS_TIMEOUT (seconds, default 90) bounds the run.
# KST_NETNS_FAMILY chooses the hosts' addresses:
#   ipv4 (default)     10.77.0.1 and 10.77.0.2, named in the hosts file
#   ipv6-link-local    IPv6 only, link-local fe80::77:1 and fe80::77:2 and
#                      no names: each side knows the other by the address
#                      with its own interface (KST_PEER_ADDR fe80::77:2%kva123)
#   ipv6-ula           IPv6 only, link-local addresses and the unique local
#                      fd77::1 and fd77::2, named in the hosts file
#   dual-stack         the IPv4 addresses and names, and fd77::1 and fd77::2 too
# On IPv6 only, loopback carries no multicast, as on most hosts.
#
# The addresses exist only inside these namespaces, so nothing here ever
# reaches another machine.

set -u

SKIP=77
readonly NS_A=kst-a-$$ NS_B=kst-b-$$
readonly VETH_A=kva$$ VETH_B=kvb$$
readonly NAME_A=kestrelia-a NAME_B=kestrelia-b
FAMILY=${KST_NETNS_FAMILY:-ipv4}
case "$FAMILY" in
    ipv4 | dual-stack)
        ADDR_A=10.77.0.1 ADDR_B=10.77.0.2 PREFIX=24
        PEER_OF_A=$ADDR_B PEER_OF_B=$ADDR_A ;;
    ipv6-link-local)
        ADDR_A=fe80::77:1 ADDR_B=fe80::77:2 PREFIX=64
        PEER_OF_A=$ADDR_B%$VETH_A PEER_OF_B=$ADDR_A%$VETH_B ;;
    ipv6-ula)
        ADDR_A=fd77::1 ADDR_B=fd77::2 PREFIX=64
        PEER_OF_A=$ADDR_B PEER_OF_B=$ADDR_A ;;
    *)
        echo "unknown KST_NETNS_FAMILY $FAMILY" >&2
        exit 2 ;;
esac
# A peer without a name in the hosts file is named by its address.
if [ "$FAMILY" = ipv6-link-local ]; then
    PEER_NAME_OF_A=$PEER_OF_A PEER_NAME_OF_B=$PEER_OF_B
else
    PEER_NAME_OF_A=$NAME_B PEER_NAME_OF_B=$NAME_A
fi
TIMEOUT=${KST_NETNS_TIMEOUT:-90}
# The checks scenarios share; a side loads them with: source "$KST_SCENARIO_LIB"
export KST_SCENARIO_LIB
KST_SCENARIO_LIB="$(cd "$(dirname "$0")" && pwd)/scenario-lib.sh"

if [ $# -ne 2 ]; then
    echo "usage: $0 'COMMAND FOR A' 'COMMAND FOR B'" >&2
    exit 2
fi
CMD_A=$1
CMD_B=$2

skip() {
    if [ "${KST_NETNS_REQUIRED:-0}" = 1 ]; then
        echo "FAIL: $* (KST_NETNS_REQUIRED=1)"
        exit 1
    fi
    echo "SKIP: $*"
    exit $SKIP
}

if [ "$(id -u)" -ne 0 ]; then
    skip "network namespaces need root (running as uid $(id -u))"
fi
if ! command -v ip >/dev/null 2>&1; then
    skip "the ip command (iproute2) is not installed"
fi

WORK=$(mktemp -d "/tmp/kst-netns-$$.XXXXXX")
PIDS=()

cleanup() {
    trap - EXIT INT TERM
    # Everything still running inside our namespaces is ours.
    local ns pid
    for pid in "${PIDS[@]}"; do
        kill -TERM "$pid" 2>/dev/null
    done
    for ns in "$NS_A" "$NS_B"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do
            kill -TERM "$pid" 2>/dev/null
        done
    done
    sleep 0.2
    for ns in "$NS_A" "$NS_B"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do
            kill -KILL "$pid" 2>/dev/null
        done
        ip netns del "$ns" 2>/dev/null
        rm -rf "/etc/netns/$ns"
    done
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Namespaces of earlier runs that were killed outright (no trap ran), named
# after a harness process that no longer exists.
for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E '^kst-[ab]-[0-9]+$'); do
    if ! kill -0 "${ns##*-}" 2>/dev/null; then
        for pid in $(ip netns pids "$ns" 2>/dev/null); do
            kill -KILL "$pid" 2>/dev/null
        done
        ip netns del "$ns" 2>/dev/null
        rm -rf "/etc/netns/$ns" "/tmp/kst-netns-${ns##*-}".*
    fi
done

# A step of the set-up that fails means this machine cannot host the two copies.
must() {
    "$@" 2>"$WORK/err" || skip "cannot set up the namespaces: '$*' failed: $(cat "$WORK/err")"
}

must ip netns add "$NS_A"
must ip netns add "$NS_B"
# The pair is created straight inside the namespaces, so it never appears on the host.
must ip link add "$VETH_A" netns "$NS_A" type veth peer name "$VETH_B" netns "$NS_B"

setup_side() {
    local ns=$1 dev=$2 addr=$3 link_local=$4 ula=$5
    must ip -n "$ns" link set lo up
    if [ "$FAMILY" = ipv4 ] || [ "$FAMILY" = dual-stack ]; then
        must ip -n "$ns" addr add "$addr/$PREFIX" dev "$dev"
        [ "$FAMILY" = dual-stack ] && must ip -n "$ns" addr add "$ula/64" dev "$dev" nodad
        must ip -n "$ns" link set "$dev" up
        # Discovery sends to 224.0.0.1; without a default route it needs this one.
        must ip -n "$ns" route add 224.0.0.0/4 dev "$dev"
    else
        # Addresses of our own choosing, usable at once (no duplicate detection).
        must ip -n "$ns" link set "$dev" addrgenmode none
        must ip -n "$ns" addr add "$link_local/64" dev "$dev" nodad
        [ "$addr" = "$link_local" ] || must ip -n "$ns" addr add "$addr/$PREFIX" dev "$dev" nodad
        must ip -n "$ns" link set "$dev" up
    fi
    # `ip netns exec` mounts these over /etc/hosts and /etc/resolv.conf, so the
    # program's reverse lookups answer at once from the hosts file.
    mkdir -p "/etc/netns/$ns"
    {
        echo "127.0.0.1 localhost"
        echo "::1 localhost ip6-localhost ip6-loopback"
        if [ "$FAMILY" != ipv6-link-local ]; then
            echo "$ADDR_A $NAME_A"
            echo "$ADDR_B $NAME_B"
        fi
    } >"/etc/netns/$ns/hosts"
    printf 'options timeout:1 attempts:1\n' >"/etc/netns/$ns/resolv.conf"
}
setup_side "$NS_A" "$VETH_A" "$ADDR_A" fe80::77:1 fd77::1
setup_side "$NS_B" "$VETH_B" "$ADDR_B" fe80::77:2 fd77::2
# The side brought up last reports its carrier a moment later; a copy that
# starts before would find no link up (as on a host whose cable is out).
for _ in $(seq 50); do
    ip -n "$NS_A" link show "$VETH_A" | grep -q "state UP" && ip -n "$NS_B" link show "$VETH_B" | grep -q "state UP" \
        && break
    sleep 0.1
done

mkdir -p "$WORK/sync" "$WORK"/{a,b}/{home,work,runtime}
chmod 700 "$WORK"/{a,b}/runtime

start_side() {
    local side=$1 peer=$2 ns=$3 addr=$4 peer_addr=$5 name=$6 peer_name=$7 cmd=$8
    env KST_SIDE="$side" KST_PEER_SIDE="$peer" \
        KST_SELF_ADDR="$addr" KST_PEER_ADDR="$peer_addr" \
        KST_SELF_NAME="$name" KST_PEER_NAME="$peer_name" \
        KST_WORK="$WORK/$side/work" KST_SYNC_DIR="$WORK/sync" HOME="$WORK/$side/home" XDG_RUNTIME_DIR="$WORK/$side/runtime" \
        timeout --kill-after=5 "$TIMEOUT" \
        ip netns exec "$ns" bash -c "$cmd" \
        > >(sed -u "s/^/[$side] /") 2>&1 </dev/null &
    PIDS+=($!)
}
start_side a b "$NS_A" "$ADDR_A" "$PEER_OF_A" "$NAME_A" "$PEER_NAME_OF_A" "$CMD_A"
start_side b a "$NS_B" "$ADDR_B" "$PEER_OF_B" "$NAME_B" "$PEER_NAME_OF_B" "$CMD_B"

wait "${PIDS[0]}"
RC_A=$?
wait "${PIDS[1]}"
RC_B=$?
PIDS=()
# Let the prefixing filters print their last lines.
sleep 0.1

echo "side a exited with $RC_A, side b with $RC_B"
[ "$RC_A" -eq 124 ] || [ "$RC_B" -eq 124 ] && echo "a side ran over ${TIMEOUT} s and was stopped"
[ "$RC_A" -eq 0 ] && [ "$RC_B" -eq 0 ]
