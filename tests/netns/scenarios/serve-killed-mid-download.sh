#!/bin/bash
# A is killed outright (SIGKILL) while B downloads A's file; B already holds
# an older file of that name. B logs the cut-off download within the 30 s read
# wait, keeps its older file as it was (no partial body under the final name)
# and leaves no temporary file behind. A then starts again and shares again,
# and B downloads the file anew: the copy is A's file byte for byte.
# A's side of the veth is slowed to 3 MB/s, so the body takes some 6 s in any
# build and the kill lands in its middle: right at the uploader's first
# progress line, 1.5 s into the body.
exec "${KST_HARNESS:-$(dirname "$0")/../netns-harness.sh}" '
    source "$KST_SCENARIO_LIB"
    big="$KST_WORK/big.bin"
    size=$((16 * 1024 * 1024 + 777))
    head -c "$size" /dev/urandom > "$big"
    cp "$big" "$KST_SYNC_DIR/big.bin.orig"
    slow_link 24mbit || exit 1

    first="$KST_WORK/first.out"
    share_steps "$big"
    "$KST_DRIVER" "${SHARE_STEPS[@]}" sleep:60000 close > >(tee "$first") 2>&1 &
    pid=$!
    progress="TUploader : $KST_PEER_ADDR/;/big.bin/:/$size"
    if ! wait_for_text "$progress" "$first"; then
        echo "FAIL: the upload never showed progress"
        kill -KILL "$pid"
        exit 1
    fi
    if grep -qF "big.bin: " "$first"; then
        echo "FAIL: the upload was over before the kill"
        kill -KILL "$pid"
        exit 1
    fi
    kill -KILL "$pid"
    wait "$pid"
    echo "killed the first copy (exit status $?)"
    touch "$KST_SYNC_DIR/killed.a"
    fast_link

    # B looks at its files before A is back.
    "$KST_DRIVER" timeout:40000 sync:checked click:btStart \
        timeout:20000 \
        "wait-log:Received HELLO from $KST_PEER_ADDR" \
        "select-node:$KST_PEER_ADDR" \
        "answer-files:$big" click:btShare \
        expect-local-count:1 \
        "wait-log:Sending $big" \
        "expect-bar:localList:big.bin/:/$size:100" \
        timeout:60000 \
        sync:done close
' '
    set -o pipefail
    source "$KST_SCENARIO_LIB"
    size=$((16 * 1024 * 1024 + 777))
    # An older file of the same name, which the cut download must leave alone.
    head -c 5000 /dev/urandom > "$HOME/big.bin"
    cp "$HOME/big.bin" "$KST_WORK/big.bin.old"
    export KST_WORK
    check_after_cut() {
        local fails=0
        same_file "$HOME/big.bin" "$KST_WORK/big.bin.old" "the cut download changed the file that was there before" \
            || fails=1
        home_holds_only big.bin "after the cut download the home holds besides big.bin and Kestrelia" || fails=1
        return $fails
    }
    export -f check_after_cut

    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        "wait-log:Received items: 1" \
        "select-node:$KST_PEER_ADDR" \
        "select-remote:big.bin/:/$size" click:btDown \
        timeout:20000 \
        "wait-log:Receiving big.bin" \
        sync:killed \
        timeout:30000 \
        "wait-log:ERROR: Download of big.bin cut off after " \
        "expect-no-log-after-mark:Flushing to hdd." \
        run:check_after_cut \
        mark sync:checked \
        "wait-log-after-mark:Received HELLO from $KST_PEER_ADDR" \
        "wait-log-after-mark:Received items: 1" \
        "select-node:$KST_PEER_ADDR" \
        "select-remote:big.bin/:/$size" click:btDown \
        "wait-log-after-mark:Flushing to hdd." \
        "expect-bar:remoteList:big.bin/:/$size:100" \
        sync:done close | tee "$KST_WORK/driver.out" || exit 1

    fails=0
    cut=$(grep -oE "ERROR: Download of big.bin cut off after [0-9]+ of [0-9]+ bytes" "$KST_WORK/driver.out" | head -1)
    got=$(echo "$cut" | awk "{print \$8}")
    of=$(echo "$cut" | awk "{print \$10}")
    if [ -z "$got" ] || [ "$of" != "$size" ] || [ "$got" -le 0 ] || [ "$got" -ge "$size" ]; then
        echo "FAIL: the cut-off line \"$cut\" does not tell a body cut in its middle"
        fails=1
    fi
    same_file "$HOME/big.bin" "$KST_SYNC_DIR/big.bin.orig" \
        "the copy downloaded after the restart differs from the file A shares" || fails=1
    exit $fails
'
