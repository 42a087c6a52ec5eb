#!/bin/bash
# B downloads A's file and Checksum finds both equal; then A overwrites bytes
# in the middle of its file, keeping its size, and the next Checksum on B
# finds them NOT equal: A hashes its file as it is now, B its unchanged copy.
# A leaves copies of its file before and after the change in $KST_SYNC_DIR.
exec "${KST_HARNESS:-$(dirname "$0")/../netns-harness.sh}" '
    source "$KST_SCENARIO_LIB"
    big="$KST_WORK/big.bin"
    size=$((1024 * 1024 + 5000))
    head -c "$size" /dev/urandom > "$big"
    cp "$big" "$KST_SYNC_DIR/big.bin.orig"
    # Changes the file once B has its copy, meanwhile the window runs on.
    (
        wait_for_file "$KST_SYNC_DIR/changed.b" || { echo "FAIL: B never got to the change"; exit 1; }
        head -c 4096 /dev/urandom | dd of="$big" bs=4096 seek=100 conv=notrunc status=none
        [ "$(stat -c %s "$big")" -eq "$size" ] || { echo "FAIL: the change altered the size"; exit 1; }
        if cmp -s "$big" "$KST_SYNC_DIR/big.bin.orig"; then
            echo "FAIL: the change left the file as it was"
            exit 1
        fi
        cp "$big" "$KST_SYNC_DIR/big.bin.changed"
        touch "$KST_SYNC_DIR/changed.a"
    ) &
    changer=$!
    share_steps "$big"
    "$KST_DRIVER" "${SHARE_STEPS[@]}" \
        "expect-bar:localList:big.bin/:/$size:100" \
        timeout:60000 \
        sync:done close
    rc=$?
    wait "$changer" || rc=1
    exit $rc
' '
    set -o pipefail
    size=$((1024 * 1024 + 5000))
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        "wait-log:Received items: 1" \
        "select-node:$KST_PEER_ADDR" \
        "select-remote:big.bin/:/$size" click:btDown \
        timeout:20000 \
        "wait-log:Flushing to hdd." \
        "expect-bar:remoteList:big.bin/:/$size:100" \
        mark "select-remote:big.bin/:/$size" click:btCheck \
        "wait-log-after-mark: Files are equal." \
        "expect-no-log-after-mark: Files NOT equal!" \
        sync:changed \
        mark "select-remote:big.bin/:/$size" click:btCheck \
        "wait-log-after-mark: Files NOT equal!" \
        "wait-log-after-mark:File: big.bin" \
        "wait-log-after-mark: (Remote)" \
        "wait-log-after-mark: (Local) " \
        "expect-no-log-after-mark: Files are equal." \
        sync:done close | tee "$KST_WORK/driver.out" || exit 1

    fails=0
    if ! cmp "$HOME/big.bin" "$KST_SYNC_DIR/big.bin.orig"; then
        echo "FAIL: the downloaded copy differs from the file A shared"
        fails=1
    fi
    orig=$(sha256sum < "$KST_SYNC_DIR/big.bin.orig" | cut -c1-64)
    changed=$(sha256sum < "$KST_SYNC_DIR/big.bin.changed" | cut -c1-64)
    # One line per Checksum, in order: before the change, after it.
    remote=$(grep -oE "[0-9a-f]{64} \(Remote\)" "$KST_WORK/driver.out" | cut -c1-64 | paste -sd " ")
    lsum=$(grep -oE "[0-9a-f]{64} \(Local\) " "$KST_WORK/driver.out" | cut -c1-64 | paste -sd " ")
    if [ "$remote" != "$orig $changed" ]; then
        echo "FAIL: the remote sums shown are \"$remote\"; A had $orig, then $changed"
        fails=1
    fi
    if [ "$lsum" != "$orig $orig" ]; then
        echo "FAIL: the local sums shown are \"$lsum\"; the copy has $orig"
        fails=1
    fi
    exit $fails
'
