#!/bin/bash
# One host's part of bench/transfer, run by the namespace harness on each side.
# $BENCH_ROUNDS rounds, each of them first the program: A shares $BENCH_FILE,
# B downloads it, both watching their event loop while the body moves and
# sampling their memory and CPU time all along. Then the references copy the
# same file from A to B: socat once for each block size in $BENCH_BLOCKS, then
# bench_zerocopy ($BENCH_ZEROCOPY: sendfile into splice), without and with an
# fsync of the target. Everything the bench reads afterwards goes to
# $BENCH_OUT, with R the round:
#   driver.SIDE.R        the driver's output (log lines with their times, the stall report)
#   memory.SIDE.R        "hh:mm:ss.micro VmRSS-kB VmHWM-kB utime+stime-ticks", one sample each 50 ms
#   download.R.cmp       "same" when B's copy equals the file
#   socat-N.R.start      A's clock (epoch seconds) right before socat connects
#   socat-N.R.end        B's clock when its socat has written the last byte
#   socat-N.R.cmp        "same" when socat's copy equals the file
#   zerocopy.R.a         the sender's line, "start T end T bytes N cpu S"
#   zerocopy.R.b         the receiver's line, "first T last T synced T bytes N cpu S"
#   zerocopy-fsync.R.*   the same with the fsync
#   zerocopy*.R.cmp      "same" when that copy equals the file
#   load.R               the load averages when the round began
#   cache.R              "COPY BYTES": how much of the file was cached before COPY read it in
set -uo pipefail

# Longest wait for the other side at a meeting point outside the drivers.
readonly MEET_S=120
readonly SAMPLE_S=0.05
# Longest a reference copy may take: a peer that died leaves its other side waiting.
readonly COPY_S=300
# Each copy lives on this long after the body, so the samples see its end.
readonly LINGER_MS=300

out=$BENCH_OUT
file=$BENCH_FILE
name=${file##*/}
size=$(stat -c %s "$file")

rounds=$BENCH_ROUNDS

# The veth hands what one side sends straight to the other side's network
# stack, on the sender's CPU and in its time: the receiving side's network
# work would be counted to the sender, as no second host would ever count
# it. Receive packet steering moves that work to the other CPUs, for the
# program and the references alike.
if [ "${BENCH_RPS:-1}" != 0 ]; then
    cpus=$(nproc)
    mask=$(printf '%x' $(( (1 << cpus) - 1 )))
    for queue in /sys/class/net/*/queues/rx-*/rps_cpus; do
        case $queue in /sys/class/net/lo/*) continue ;; esac
        echo "$mask" >"$queue" 2>/dev/null || echo "could not steer $queue" >&2
    done
fi
sync_base=$KST_SYNC_DIR
home_base=$HOME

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

# The memory of the process and the CPU time of all its threads, the living
# and the ended, so far.
sample_memory() {
    local pid=$1 key value rest rss hwm stat fields
    while [ -e "/proc/$pid" ]; do
        rss='' hwm='' stat=''
        while read -r key value rest; do
            case $key in
                VmRSS:) rss=$value ;;
                VmHWM:) hwm=$value ;;
            esac
        done 2>/dev/null <"/proc/$pid/status"
        read -r stat 2>/dev/null <"/proc/$pid/stat"
        # Past the name in parentheses the fields count from the state (3rd):
        # utime and stime are the 14th and 15th.
        read -ra fields <<<"${stat##*) }"
        # An exited process not yet reaped has no memory lines.
        [ -n "$rss" ] && [ -n "$hwm" ] && [ ${#fields[@]} -gt 12 ] &&
            echo "$(stamp) $rss $hwm $((fields[11] + fields[12]))"
        sleep "$SAMPLE_S"
    done
}

run_driver() {
    "$KST_DRIVER" "$@" >"$out/driver.$KST_SIDE.$round" 2>&1 &
    local driver=$! rc
    sample_memory "$driver" >"$out/memory.$KST_SIDE.$round" &
    local sampler=$!
    wait "$driver"
    rc=$?
    wait "$sampler"
    return $rc
}

# Whether the copy at $1 holds the same bytes as the file, into $2.
compare() {
    if cmp -s "$1" "$file"; then
        echo same >"$2"
    else
        echo differ >"$2"
    fi
}

# B's listener at $BENCH_PORT is up before A is let through $1.
listening_then_meet() {
    local i
    for ((i = 0; i < 200; ++i)); do
        [ -n "$(ss -Hltn "sport = :$BENCH_PORT")" ] && break
        sleep 0.05
    done
    [ -n "$(ss -Hltn "sport = :$BENCH_PORT")" ] || die "nothing listens on port $BENCH_PORT"
    meet "$1"
}

# Every copy, the program's too, is to read the file from the page cache,
# so it is read in right before each; how much of it the machine still had
# cached is noted, in bytes, in cache.R.
cache_file() {
    echo "$1 $(fincore -nb -o RES "$file" 2>/dev/null || echo -)" >>"$out/cache.$round"
    cat "$file" >/dev/null
}

download() {
    echo "round $round: downloading $name ($size bytes) with the program"
    if [ "$KST_SIDE" = a ]; then
        cache_file program
        run_driver sync:start click:btStart \
            "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
            "select-node:$KST_PEER_ADDR" \
            "answer-files:$file" click:btShare \
            expect-local-count:1 \
            "timeout:$BENCH_BODY_MS" \
            "wait-log:Sending $file" stall-watch:start \
            "expect-bar:localList:$name/:/$size:100" stall-report "sleep:$LINGER_MS" \
            sync:done close ||
            die "the driver failed; its output is in driver.a.$round"
    else
        run_driver sync:start click:btStart \
            "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
            "wait-log:Received items: 1" \
            "select-node:$KST_PEER_ADDR" expect-remote-count:1 \
            "select-remote:$name/:/$size" click:btDown \
            "timeout:$BENCH_BODY_MS" \
            "wait-log:Receiving $name" stall-watch:start \
            "wait-log:Flushing to hdd." \
            "expect-bar:remoteList:$name/:/$size:100" stall-report "sleep:$LINGER_MS" \
            sync:done close ||
            die "the driver failed; its output is in driver.b.$round"
        compare "$HOME/$name" "$out/download.$round.cmp"
        rm -f "$HOME/$name"
    fi
    meet downloaded
}

socat_copy() {
    local block=$1 copy=$KST_WORK/socat.bin listener
    echo "round $round: copying $name with socat in blocks of $block bytes"
    if [ "$KST_SIDE" = b ]; then
        timeout "$COPY_S" socat -u -b "$block" "TCP-LISTEN:$BENCH_PORT,reuseaddr" "OPEN:$copy,creat,trunc" &
        listener=$!
        listening_then_meet "socat-$block"
        wait "$listener" || die "the receiving socat failed"
        echo "$EPOCHREALTIME" >"$out/socat-$block.$round.end"
        compare "$copy" "$out/socat-$block.$round.cmp"
        rm -f "$copy"
    else
        cache_file "socat-$block"
        meet "socat-$block"
        echo "$EPOCHREALTIME" >"$out/socat-$block.$round.start"
        timeout "$COPY_S" socat -u -b "$block" "OPEN:$file,rdonly" "TCP:$KST_PEER_ADDR:$BENCH_PORT" || die "the sending socat failed"
    fi
    meet "socat-$block-done"
}

# $1 is zerocopy or zerocopy-fsync.
zerocopy_copy() {
    local kind=$1 copy=$KST_WORK/zerocopy.bin listener sync=()
    [ "$kind" = zerocopy-fsync ] && sync=(fsync)
    echo "round $round: copying $name with sendfile into splice${sync:+, then fsync}"
    if [ "$KST_SIDE" = b ]; then
        timeout "$COPY_S" "$BENCH_ZEROCOPY" receive "$BENCH_PORT" "$copy" "$size" "${sync[@]}" >"$out/$kind.$round.b" &
        listener=$!
        listening_then_meet "$kind"
        wait "$listener" || die "the receiving bench_zerocopy failed"
        compare "$copy" "$out/$kind.$round.cmp"
        rm -f "$copy"
    else
        cache_file "$kind"
        meet "$kind"
        timeout "$COPY_S" "$BENCH_ZEROCOPY" send "$file" "$KST_PEER_ADDR" "$BENCH_PORT" >"$out/$kind.$round.a" ||
            die "the sending bench_zerocopy failed"
    fi
    meet "$kind-done"
}

for ((round = 1; round <= rounds; ++round)); do
    # Each round starts as a first one: fresh meeting points, an empty home.
    export KST_SYNC_DIR=$sync_base/round-$round HOME=$home_base/round-$round
    mkdir -p "$KST_SYNC_DIR" "$HOME"
    [ "$KST_SIDE" = a ] && cut -d' ' -f1-3 /proc/loadavg >"$out/load.$round"
    download
    for block in $BENCH_BLOCKS; do
        socat_copy "$block"
    done
    zerocopy_copy zerocopy
    zerocopy_copy zerocopy-fsync
    rm -rf "$HOME"
done
echo "done"
