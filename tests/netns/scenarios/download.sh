#!/bin/bash
# B downloads one of the two files A shares: the copy in B's home is A's file
# byte for byte (its size is no multiple of the 16384-byte block, so the last
# block is a partial one), only the bar of that file reaches 100 on both sides,
# no temporary file is left behind, and Checksum finds both files equal with
# the SHA-256 sums of the two files.
# A leaves a copy of its file in $KST_SYNC_DIR for B to compare with.
exec "${KST_HARNESS:-$(dirname "$0")/../netns-harness.sh}" '
    big="$KST_WORK/big.bin"
    size=$((3 * 1024 * 1024 + 123))
    head -c "$size" /dev/urandom > "$big"
    printf "small" > "$KST_WORK/small.txt"
    cp "$big" "$KST_SYNC_DIR/big.bin.orig"
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        "select-node:$KST_PEER_ADDR" \
        "answer-files:$big,$KST_WORK/small.txt" click:btShare \
        expect-local-count:2 \
        timeout:20000 \
        "wait-log:Received NAME." \
        "wait-log:Sending file big.bin" \
        "wait-log:Sending FILE." \
        "wait-log:Sending $big" \
        "wait-log:TUploader : $KST_PEER_ADDR/;/big.bin/:/$size" \
        "expect-bar:localList:big.bin/:/$size:100" \
        "expect-bar:localList:small.txt/:/5:0" \
        "wait-log:Received CRC ." \
        "wait-log:Sending SUM ." \
        sync:done close
' '
    set -o pipefail
    source "$KST_SCENARIO_LIB"
    size=$((3 * 1024 * 1024 + 123))
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        "wait-log:Received items: 2" \
        "select-node:$KST_PEER_ADDR" \
        expect-remote-count:2 \
        "select-remote:big.bin/:/$size" click:btDown \
        timeout:20000 \
        "wait-log:Downloading big.bin" \
        "wait-log:Sending NAME." \
        "wait-log:Received FILE." \
        "wait-log:Receiving big.bin" \
        "wait-log:Flushing to hdd." \
        "wait-log:TDown : $KST_PEER_ADDR/;/big.bin/:/$size" \
        "expect-bar:remoteList:big.bin/:/$size:100" \
        "expect-bar:remoteList:small.txt/:/5:0" \
        mark "select-remote:big.bin/:/$size" click:btCheck \
        "wait-log-after-mark: Files are equal." \
        "wait-log-after-mark:File: big.bin" \
        "wait-log-after-mark: (Remote)" \
        "wait-log-after-mark: (Local) " \
        "expect-no-log-after-mark: Files NOT equal!" \
        sync:done close | tee "$KST_WORK/driver.out" || exit 1

    fails=0
    same_file "$HOME/big.bin" "$KST_SYNC_DIR/big.bin.orig" "the downloaded copy differs from the file A shares" \
        || fails=1
    shown_sums_are "$KST_WORK/driver.out" "$KST_SYNC_DIR/big.bin.orig" || fails=1
    # A download goes through a temporary file beside the final one; nothing of it may stay.
    home_holds_only big.bin "besides big.bin and the Kestrelia folder the home holds" || fails=1
    exit $fails
'
