#!/bin/bash
# The whole exchange in both directions over one connection: each side shares
# a big file (a few MiB, no multiple of the 16384-byte block) and a small one
# with the other, sees the other's two files with their bars at 0, downloads
# the other's big file (the copy is byte for byte the original, its bar is at
# 100 on both sides, the small file's stays at 0), compares it by Checksum
# and pings the other. The two sides take turns where one side's transfer
# would otherwise cross the other's on the connection: A shares first (and
# so opens the connection), then B; A downloads, then B; the pings go out
# at the same moment.
# Each side leaves a copy of its big file in $KST_SYNC_DIR for the other.
exec "${KST_HARNESS:-$(dirname "$0")/../netns-harness.sh}" '
    set -o pipefail
    mine=$((2 * 1024 * 1024 + 777)) theirs=$((4 * 1024 * 1024 - 5))
    head -c "$mine" /dev/urandom > "$KST_WORK/big-a.bin"
    printf "small a" > "$KST_WORK/small-a.txt"
    cp "$KST_WORK/big-a.bin" "$KST_SYNC_DIR/big-a.bin.orig"
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        "select-node:$KST_PEER_ADDR" \
        "answer-files:$KST_WORK/big-a.bin,$KST_WORK/small-a.txt" click:btShare \
        expect-local-count:2 \
        sync:a-shared \
        timeout:20000 \
        "wait-log:Received items: 2" \
        "select-node:$KST_PEER_ADDR" \
        expect-remote-count:2 expect-local-count:2 \
        "expect-bar:remoteList:big-b.bin/:/$theirs:0" \
        "expect-bar:remoteList:small-b.txt/:/7:0" \
        "select-remote:big-b.bin/:/$theirs" click:btDown \
        timeout:60000 \
        "wait-log:Flushing to hdd." \
        "expect-bar:remoteList:big-b.bin/:/$theirs:100" \
        "expect-bar:remoteList:small-b.txt/:/7:0" \
        sync:a-downloaded \
        sync:b-downloaded \
        "expect-bar:localList:big-a.bin/:/$mine:100" \
        "expect-bar:localList:small-a.txt/:/7:0" \
        mark "select-remote:big-b.bin/:/$theirs" click:btCheck \
        timeout:20000 \
        "wait-log-after-mark: Files are equal." \
        "expect-no-log-after-mark: Files NOT equal!" \
        sync:a-checked \
        sync:b-checked \
        mark "select-node:$KST_PEER_ADDR" sync:ping click:btPing \
        "wait-log-after-mark:$KST_PEER_NAME : Received PING." \
        sync:done close | tee "$KST_WORK/driver.out" || exit 1
    cmp "$HOME/big-b.bin" "$KST_SYNC_DIR/big-b.bin.orig" || { echo "FAIL: the copy of B'"'"'s file differs"; exit 1; }
' '
    set -o pipefail
    mine=$((4 * 1024 * 1024 - 5)) theirs=$((2 * 1024 * 1024 + 777))
    head -c "$mine" /dev/urandom > "$KST_WORK/big-b.bin"
    printf "small b" > "$KST_WORK/small-b.txt"
    cp "$KST_WORK/big-b.bin" "$KST_SYNC_DIR/big-b.bin.orig"
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        sync:a-shared \
        timeout:20000 \
        "wait-log:Received items: 2" \
        "select-node:$KST_PEER_ADDR" \
        expect-remote-count:2 expect-local-count:0 \
        "expect-bar:remoteList:big-a.bin/:/$theirs:0" \
        "expect-bar:remoteList:small-a.txt/:/7:0" \
        "answer-files:$KST_WORK/big-b.bin,$KST_WORK/small-b.txt" click:btShare \
        expect-local-count:2 expect-remote-count:2 \
        timeout:60000 \
        sync:a-downloaded \
        "expect-bar:localList:big-b.bin/:/$mine:100" \
        "expect-bar:localList:small-b.txt/:/7:0" \
        "select-remote:big-a.bin/:/$theirs" click:btDown \
        "wait-log:Flushing to hdd." \
        "expect-bar:remoteList:big-a.bin/:/$theirs:100" \
        "expect-bar:remoteList:small-a.txt/:/7:0" \
        sync:b-downloaded \
        timeout:20000 \
        sync:a-checked \
        mark "select-remote:big-a.bin/:/$theirs" click:btCheck \
        "wait-log-after-mark: Files are equal." \
        "expect-no-log-after-mark: Files NOT equal!" \
        sync:b-checked \
        mark "select-node:$KST_PEER_ADDR" sync:ping click:btPing \
        "wait-log-after-mark:$KST_PEER_NAME : Received PING." \
        sync:done close | tee "$KST_WORK/driver.out" || exit 1
    cmp "$HOME/big-a.bin" "$KST_SYNC_DIR/big-a.bin.orig" || { echo "FAIL: the copy of A'"'"'s file differs"; exit 1; }
'
