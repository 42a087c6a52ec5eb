#!/bin/bash
# B is killed outright (SIGKILL) in the middle of a download, while it holds
# an older file of that name: the older file stays as it was, byte for byte,
# and nothing was renamed to the final name (at most the temporary file the
# body went into is left beside it). A crash never leaves a partial body under
# the name of a whole file. A's side of the veth is slowed to 3 MB/s, so the
# kill lands in the body in any build.
exec "${KST_HARNESS:-$(dirname "$0")/../netns-harness.sh}" '
    big="$KST_WORK/big.bin"
    size=$((16 * 1024 * 1024 + 777))
    head -c "$size" /dev/urandom > "$big"
    dev=$(ip -o link show type veth | awk -F": " "{print \$2}" | cut -d@ -f1)
    tc qdisc add dev "$dev" root tbf rate 24mbit burst 32kb latency 400ms \
        || { echo "FAIL: cannot slow down $dev"; exit 1; }
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        "select-node:$KST_PEER_ADDR" \
        "answer-files:$big" click:btShare \
        expect-local-count:1 \
        timeout:20000 \
        "wait-log:Sending $big" \
        timeout:60000 \
        sync:killed close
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
    for _ in $(seq 600); do
        grep -qF "$progress" "$out" && break
        sleep 0.05
    done
    fails=0
    if ! grep -qF "$progress" "$out"; then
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
