#!/bin/bash
# What A's user set up for B outlives A's run. A sets a target directory for
# B, shares two files with B and closes. Between the runs A's file for B holds
# that directory and both files. A starts again: the first HELLO from B loads
# the file ("Found config for this node."), Load shares the two files again
# and B receives both; a file that B offers now is downloaded into the
# remembered directory, not into A's home.
# Sync labels of the second half: B waits for A's goodbye (BYE over TCP
# removes A on B) before A starts again, and shares its file first, so that
# A's Load goes out on the connection B opened.
exec "${KST_HARNESS:-$(dirname "$0")/../netns-harness.sh}" '
    set -o pipefail
    inbox="$KST_WORK/from-b"
    mkdir -p "$inbox"
    printf "first file" > "$KST_WORK/one.txt"
    head -c 70000 /dev/urandom > "$KST_WORK/two.bin"
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        "wait-log:$KST_PEER_NAME : Config dir doesnt exists." \
        "select-node:$KST_PEER_ADDR" \
        "answer-dir:$inbox" click:btDir \
        "answer-files:$KST_WORK/one.txt,$KST_WORK/two.bin" click:btShare \
        expect-local-count:2 \
        sync:shared close || exit 1

    fails=0
    conf="$HOME/Kestrelia/$KST_PEER_NAME"
    echo "---- $conf after the first run:"
    cat "$conf"
    for line in "targetdir=$inbox" "one.txt=$KST_WORK/one.txt" "two.bin=$KST_WORK/two.bin"; do
        grep -qxF "$line" "$conf" || { echo "FAIL: $conf has no line $line"; fails=1; }
    done

    "$KST_DRIVER" sync:restart click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" \
        "wait-log:$KST_PEER_NAME : Found config for this node." \
        "expect-no-log-after-mark:doesnt exists." \
        sync:heard-again \
        timeout:15000 \
        "wait-log:$KST_PEER_NAME : Received items: 1" \
        "select-node:$KST_PEER_ADDR" \
        expect-local-count:0 \
        click:btLoad \
        "wait-log:$KST_PEER_NAME : Sharing 2 previously shared files." \
        "select-node:$KST_PEER_ADDR" \
        expect-local-count:2 \
        "expect-local:one.txt/:/10" "expect-local:two.bin/:/70000" \
        sync:loaded \
        "select-remote:gift.bin/:/50001" click:btDown \
        "wait-log:Flushing to hdd." \
        "expect-bar:remoteList:gift.bin/:/50001:100" \
        sync:done close | tee "$KST_WORK/driver2.out" || exit 1

    if ! cmp "$inbox/gift.bin" "$KST_SYNC_DIR/gift.bin.orig"; then
        echo "FAIL: the download did not land intact in $inbox"
        fails=1
    fi
    if [ -e "$HOME/gift.bin" ]; then
        echo "FAIL: the download went to the home directory"
        fails=1
    fi
    exit $fails
' '
    set -o pipefail
    head -c 50001 /dev/urandom > "$KST_WORK/gift.bin"
    cp "$KST_WORK/gift.bin" "$KST_SYNC_DIR/gift.bin.orig"
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        timeout:15000 \
        "wait-log:$KST_PEER_NAME : Received items: 2" \
        "select-node:$KST_PEER_ADDR" expect-remote-count:2 \
        sync:shared \
        "wait-log:$KST_PEER_NAME : Received BYE ." \
        "wait-log:$KST_PEER_ADDR removed." \
        expect-node-count:0 \
        mark sync:restart \
        "wait-log-after-mark:Added new node $KST_PEER_NAME" \
        sync:heard-again \
        "select-node:$KST_PEER_ADDR" \
        expect-remote-count:0 \
        "answer-files:$KST_WORK/gift.bin" click:btShare \
        "wait-log-after-mark:$KST_PEER_NAME : Received items: 2" \
        "select-node:$KST_PEER_ADDR" \
        expect-remote-count:2 \
        "expect-remote:one.txt/:/10" "expect-remote:two.bin/:/70000" \
        sync:loaded \
        "expect-bar:localList:gift.bin/:/50001:100" \
        sync:done close
'
