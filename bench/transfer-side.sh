#!/bin/bash
# One host's part of bench/transfer, run by the namespace harness on each side.
# First the program: A shares $BENCH_FILE, B downloads it, both watching their
# event loop while the body moves and sampling their memory all along. Then
# socat copies the same file from A to B once for each block size in
# $BENCH_BLOCKS. Everything the bench reads afterwards goes to $BENCH_OUT:
#   driver.SIDE        the driver's output (log lines with their times, the stall report)
#   memory.SIDE        "hh:mm:ss.micro VmRSS-kB VmHWM-kB", one sample each 50 ms
#   download.cmp       "same" when B's copy equals the file
#   socat-N.start      A's clock (epoch seconds) right before socat connects
#   socat-N.end        B's clock when its socat has written the last byte
#   socat-N.cmp        "same" when socat's copy equals the file
set -uo pipefail

# Longest wait for the other side at a meeting point outside the drivers.
readonly MEET_S=120
readonly SAMPLE_S=0.05

out=$BENCH_OUT
file=$BENCH_FILE
name=${file##*/}
size=$(stat -c %s "$file")

die() {
    echo "FAIL: $*"
    exit 1
}

# Both sides wait here until the other has come too.
meet() {
    local label=$1 i
    : >"$KST_SYNC_DIR/$label.$KST_SIDE"
    for ((i = 0; i < MEET_S * 20; ++i)); do
        [ -e "$KST_SYNC_DIR/$label.$KST_PEER_SIDE" ] && return 0
        sleep 0.05
    done
    die "side $KST_PEER_SIDE did not reach '$label' within $MEET_S s"
}

# Same clock and format as the program's log lines, to a microsecond.
stamp() {
    local now=$EPOCHREALTIME day
    printf -v day '%(%H:%M:%S)T' "${now%.*}"
    printf '%s.%s' "$day" "${now#*.}"
}

sample_memory() {
    local pid=$1 key value rest rss hwm
    while [ -e "/proc/$pid" ]; do
        rss='' hwm=''
        while read -r key value rest; do
            case $key in
                VmRSS:) rss=$value ;;
                VmHWM:) hwm=$value ;;
            esac
        done 2>/dev/null <"/proc/$pid/status"
        # An exited process not yet reaped has no memory lines.
        [ -n "$rss" ] && [ -n "$hwm" ] && echo "$(stamp) $rss $hwm"
        sleep "$SAMPLE_S"
    done
}

run_driver() {
    "$KST_DRIVER" "$@" >"$out/driver.$KST_SIDE" 2>&1 &
    local driver=$! rc
    sample_memory "$driver" >"$out/memory.$KST_SIDE" &
    local sampler=$!
    wait "$driver"
    rc=$?
    wait "$sampler"
    return $rc
}

echo "downloading $name ($size bytes) with the program"
if [ "$KST_SIDE" = a ]; then
    run_driver sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        "select-node:$KST_PEER_ADDR" \
        "answer-files:$file" click:btShare \
        expect-local-count:1 \
        "timeout:$BENCH_BODY_MS" \
        "wait-log:Sending $file" stall-watch:start \
        "expect-bar:localList:$name/:/$size:100" stall-report \
        sync:done close ||
        die "the driver failed; its output is in driver.a"
else
    run_driver sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        "wait-log:Received items: 1" \
        "select-node:$KST_PEER_ADDR" expect-remote-count:1 \
        "select-remote:$name/:/$size" click:btDown \
        "timeout:$BENCH_BODY_MS" \
        "wait-log:Receiving $name" stall-watch:start \
        "wait-log:Flushing to hdd." \
        "expect-bar:remoteList:$name/:/$size:100" stall-report \
        sync:done close ||
        die "the driver failed; its output is in driver.b"
    if cmp -s "$HOME/$name" "$file"; then
        echo same >"$out/download.cmp"
    else
        echo differ >"$out/download.cmp"
    fi
    rm -f "$HOME/$name"
fi
meet downloaded

for block in $BENCH_BLOCKS; do
    echo "copying $name with socat in blocks of $block bytes"
    if [ "$KST_SIDE" = b ]; then
        copy=$KST_WORK/socat.bin
        socat -u -b "$block" "TCP-LISTEN:$BENCH_PORT,reuseaddr" "OPEN:$copy,creat,trunc" &
        listener=$!
        for ((i = 0; i < 200; ++i)); do
            [ -n "$(ss -Hltn "sport = :$BENCH_PORT")" ] && break
            sleep 0.05
        done
        [ -n "$(ss -Hltn "sport = :$BENCH_PORT")" ] || die "socat does not listen on port $BENCH_PORT"
        meet "socat-$block"
        wait "$listener" || die "the receiving socat failed"
        echo "$EPOCHREALTIME" >"$out/socat-$block.end"
        if cmp -s "$copy" "$file"; then
            echo same >"$out/socat-$block.cmp"
        else
            echo differ >"$out/socat-$block.cmp"
        fi
        rm -f "$copy"
    else
        meet "socat-$block"
        echo "$EPOCHREALTIME" >"$out/socat-$block.start"
        socat -u -b "$block" "OPEN:$file,rdonly" "TCP:$KST_PEER_ADDR:$BENCH_PORT" || die "the sending socat failed"
    fi
    meet "socat-$block-done"
done
echo "done"
