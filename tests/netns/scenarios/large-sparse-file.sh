#!/bin/bash
# A file of 4.5 GiB, past both 2^31 and 2^32 bytes: A shares a sparse file
# with random bytes written across those two offsets, at its start and at its
# end, so that a size or an offset kept in 32 bits shows. B sees the full
# size in the list, downloads the file, and Checksum on B finds both equal
# with the SHA-256 sums of the file; the copy is A's file byte for byte.
# B's copy takes 4.5 GiB of real disk space: without some 12 GiB free the
# scenario is skipped (a failure with KST_NETNS_REQUIRED=1). The copy is
# removed as soon as it has been compared, and on every other way out.
# ctest-timeout: 300
readonly NEED_GIB=12
free_kib=$(df -Pk /tmp | awk "NR == 2 {print \$4}")
if [ -z "$free_kib" ] || [ "$free_kib" -lt $((NEED_GIB * 1024 * 1024)) ]; then
    reason="a 4.5 GiB download needs ${NEED_GIB} GiB free under /tmp, there are $((${free_kib:-0} / 1024 / 1024)) GiB"
    if [ "${KST_NETNS_REQUIRED:-0}" = 1 ]; then
        echo "FAIL: $reason (KST_NETNS_REQUIRED=1)"
        exit 1
    fi
    echo "SKIP: $reason"
    exit 77
fi

exec "${KST_HARNESS:-$(dirname "$0")/../netns-harness.sh}" '
    huge="$KST_WORK/huge.bin"
    size=$((4608 * 1024 * 1024))
    truncate -s "$size" "$huge" || exit 1
    # Each run of random bytes straddles its offset.
    for at in 0 $((2 ** 31 - 2048)) $((2 ** 32 - 2048)) $((size - 1000)); do
        head -c 4096 /dev/urandom | head -c $((size - at)) \
            | dd of="$huge" bs=4096 seek="$at" oflag=seek_bytes conv=notrunc status=none || exit 1
    done
    [ "$(stat -c %s "$huge")" -eq "$size" ] || { echo "FAIL: the file is not $size bytes"; exit 1; }
    ln -s "$huge" "$KST_SYNC_DIR/huge.bin"
    # Left for B while the transfer runs.
    ( sha256sum < "$huge" | cut -c1-64 > "$KST_SYNC_DIR/huge.sum.part" \
        && mv "$KST_SYNC_DIR/huge.sum.part" "$KST_SYNC_DIR/huge.sum" ) &
    summer=$!
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        "select-node:$KST_PEER_ADDR" \
        "answer-files:$huge" click:btShare \
        "expect-local:huge.bin/:/$size" \
        timeout:30000 \
        "wait-log:Sending $huge" \
        timeout:200000 \
        "expect-bar:localList:huge.bin/:/$size:100" \
        "wait-log:Sending SUM ." \
        sync:done close
    rc=$?
    wait "$summer" || rc=1
    exit $rc
' '
    set -o pipefail
    size=$((4608 * 1024 * 1024))
    copy="$HOME/huge.bin"
    # The copy, and whatever a cut download left beside it.
    trap "rm -f \"\$HOME\"/huge.bin*" EXIT
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        "wait-log:Received items: 1" \
        "select-node:$KST_PEER_ADDR" \
        "expect-remote:huge.bin/:/$size" \
        "select-remote:huge.bin/:/$size" click:btDown \
        timeout:30000 \
        "wait-log:Receiving huge.bin" \
        timeout:200000 \
        "wait-log:Flushing to hdd." \
        "expect-bar:remoteList:huge.bin/:/$size:100" \
        mark "select-remote:huge.bin/:/$size" click:btCheck \
        "wait-log-after-mark: Files are equal." \
        "wait-log-after-mark:File: huge.bin" \
        "wait-log-after-mark: (Remote)" \
        "wait-log-after-mark: (Local) " \
        "expect-no-log-after-mark: Files NOT equal!" \
        sync:done close | tee "$KST_WORK/driver.out" || exit 1

    fails=0
    for _ in $(seq 600); do
        [ -e "$KST_SYNC_DIR/huge.sum" ] && break
        sleep 0.5
    done
    want=$(cat "$KST_SYNC_DIR/huge.sum" 2>/dev/null)
    remote=$(grep -oE "[0-9a-f]{64} \(Remote\)" "$KST_WORK/driver.out" | cut -c1-64)
    lsum=$(grep -oE "[0-9a-f]{64} \(Local\) " "$KST_WORK/driver.out" | cut -c1-64)
    if [ -z "$want" ] || [ "$remote" != "$want" ] || [ "$lsum" != "$want" ]; then
        echo "FAIL: the sums shown are remote \"$remote\" and local \"$lsum\", sha256sum gives \"$want\""
        fails=1
    fi
    if [ "$(stat -c %s "$copy")" != "$size" ]; then
        echo "FAIL: the copy is $(stat -c %s "$copy") bytes, not $size"
        fails=1
    fi
    if ! cmp "$copy" "$KST_SYNC_DIR/huge.bin"; then
        echo "FAIL: the copy differs from the file A shares"
        fails=1
    fi
    rm -f "$copy"
    exit $fails
'
