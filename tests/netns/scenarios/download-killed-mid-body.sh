#!/bin/bash
# B is killed outright (SIGKILL) in the middle of a download, while it holds
# an older file of that name: the older file stays as it was, byte for byte,
# and nothing was renamed to the final name (at most the temporary file the
# body went into is left beside it). A crash never leaves a partial body under
# the name of a whole file. A's side of the veth is slowed to 3 MB/s, so the
# kill lands in the body in any build.
exec "${KST_HARNESS:-$(dirname "$0")/../netns-harness.sh}" '
    source "$KST_SCENARIO_LIB"
    big="$KST_WORK/big.bin"
    size=$((16 * 1024 * 1024 + 777))
    head -c "$size" /dev/urandom > "$big"
    slow_link 24mbit || exit 1
    share_steps "$big"
    "$KST_DRIVER" "${SHARE_STEPS[@]}" timeout:60000 sync:killed close
' '
    source "$KST_SCENARIO_LIB"
    size=$((16 * 1024 * 1024 + 777))
    head -c 5000 /dev/urandom > "$HOME/big.bin"
    cp "$HOME/big.bin" "$KST_WORK/big.bin.old"
    out="$KST_WORK/driver.out"
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        "wait-log:Received items: 1" \
        "select-node:$KST_PEER_ADDR" \
        "select-remote:big.bin/:/$size" click:btDown \
        timeout:20000 \
        "wait-log:Receiving big.bin" \
        sleep:60000 close > >(tee "$out") 2>&1 &
    pid=$!
    progress="TDown : $KST_PEER_ADDR/;/big.bin/:/$size"
    fails=0
    if ! wait_for_text "$progress" "$out"; then
        echo "FAIL: the download never showed progress"
        fails=1
    elif grep -qF "Flushing to hdd." "$out"; then
        echo "FAIL: the download was over before the kill"
        fails=1
    fi
    kill -KILL "$pid"
    wait "$pid"
    echo "killed the downloading copy (exit status $?)"
    touch "$KST_SYNC_DIR/killed.b"
    same_file "$HOME/big.bin" "$KST_WORK/big.bin.old" "the killed download changed the file that was there before" \
        || fails=1
    # Whatever else is left is the temporary file of the body, never a second name for it.
    left=$(cd "$HOME" && find . -mindepth 1 -maxdepth 1 -type f ! -name big.bin -printf "%P\n")
    for name in $left; do
        case $name in
            big.bin.*) ;;
            *) echo "FAIL: the killed download left $name"; fails=1 ;;
        esac
    done
    exit $fails
'
