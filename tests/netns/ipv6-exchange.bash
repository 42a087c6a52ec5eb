#!/bin/bash
# Two hosts with IPv6 only, set up as netns-harness.sh does for
#
#   ipv6-exchange.bash ipv6-link-local   link-local addresses only, no names
#   ipv6-exchange.bash ipv6-ula          a unique local prefix as well, with names
#
# Both copies bind and listen on IPv6 (nothing claims IPv4) and hear each
# other's HELLOs on the link's all-nodes group; on the unique local prefix
# each knows the other by that address, which needs no interface. B
# downloads the 3 MB file A shares: the copy is exact and Checksum finds the
# files equal, with their SHA-256 sums. B presses Stop; A removes B at once
# on its goodbye, and A's file for B in ~/Kestrelia is one plain name: B's
# host name, or its address without the interface where B has no name.
# The scenarios ipv6-link-local.sh and ipv6-ula.sh run this.

export KST_NETNS_FAMILY=${1:-}
case "$KST_NETNS_FAMILY" in
    ipv6-link-local) export CONFIG_FOR_B=fe80::77:2 ;;
    ipv6-ula) export CONFIG_FOR_B=kestrelia-b ;;
    *)
        echo "usage: $0 ipv6-link-local|ipv6-ula" >&2
        exit 2 ;;
esac
export SIZE=$((3 * 1024 * 1024 + 123))

# Start on IPv6 alone, until the other copy is heard.
export START='
    mark click:btStart
    "wait-log:Bind IPv6 ok" "wait-log:Server listening on :::7000" "wait-log:Multicast = 1"
    "wait-log:Listen IPv6 ok" "wait-log:Server listening on :::7001"
    "wait-log:Received HELLO from $KST_PEER_ADDR"
    "expect-no-log-after-mark:IPv4" "expect-no-log-after-mark:No interface for"
    "expect-node:$KST_PEER_ADDR" sync:heard
'

exec "${KST_HARNESS:-$(dirname "$0")/netns-harness.sh}" '
    set -o pipefail
    big="$KST_WORK/big.bin"
    head -c "$SIZE" /dev/urandom > "$big"
    printf "small" > "$KST_WORK/small.txt"
    cp "$big" "$KST_SYNC_DIR/big.bin.orig"
    eval "steps=($START)"
    "$KST_DRIVER" sync:start "${steps[@]}" \
        "select-node:$KST_PEER_ADDR" \
        "answer-files:$big,$KST_WORK/small.txt" click:btShare \
        expect-local-count:2 \
        timeout:20000 \
        "wait-log:Sending $big" \
        "expect-bar:localList:big.bin/:/$SIZE:100" \
        "wait-log:Sending SUM ." \
        "wait-log:$KST_PEER_NAME : Received BYE ." \
        "wait-log:$KST_PEER_ADDR removed." \
        "expect-no-node:$KST_PEER_ADDR" \
        sync:done close || exit 1
    ls -la "$HOME/Kestrelia"
    files=$(ls "$HOME/Kestrelia")
    if [ "$files" != "$CONFIG_FOR_B" ]; then
        echo "FAIL: the configuration files for B are \"$files\", not \"$CONFIG_FOR_B\""
        exit 1
    fi
' '
    set -o pipefail
    source "$KST_SCENARIO_LIB"
    eval "steps=($START)"
    "$KST_DRIVER" sync:start "${steps[@]}" \
        timeout:20000 \
        "wait-log:Received items: 2" \
        "select-node:$KST_PEER_ADDR" \
        expect-remote-count:2 \
        "select-remote:big.bin/:/$SIZE" click:btDown \
        "wait-log:Flushing to hdd." \
        "expect-bar:remoteList:big.bin/:/$SIZE:100" \
        mark "select-remote:big.bin/:/$SIZE" click:btCheck \
        "wait-log-after-mark: Files are equal." \
        "expect-no-log-after-mark: Files NOT equal!" \
        click:btStop expect-node-count:0 \
        sync:done close | tee "$KST_WORK/driver.out" || exit 1

    fails=0
    same_file "$HOME/big.bin" "$KST_SYNC_DIR/big.bin.orig" "the downloaded copy differs from the file A shares" \
        || fails=1
    shown_sums_are "$KST_WORK/driver.out" "$KST_SYNC_DIR/big.bin.orig" || fails=1
    home_holds_only big.bin "besides big.bin and the Kestrelia folder the home holds" || fails=1
    exit $fails
'
