#!/bin/bash
# One side of the soak scenario (scenarios/soak.sh), run by netns-harness.sh in
# its namespace. It makes this side's files, runs the driver as a random user
# until KST_SOAK_END, and meanwhile pulls the link (side a) or kills the copy
# outright and starts it again (side b). Then it checks this side's files and
# the driver's output; side a finally matches both sides' journals.
#
# The journal ($KST_SYNC_DIR/journal-SIDE) holds the driver's lines (see its
# soak steps) and this script's disturbances: "D ms link-down", "D ms link-up",
# "D ms kill", "D ms restart".
set -u
source "$KST_SCENARIO_LIB"
side=$KST_SIDE
side_bit=0; [ "$side" = b ] && side_bit=1
journal="$KST_SYNC_DIR/journal-$side"
settle_ms=5000
# Nothing is pulled or killed this close to the end: every copy settles whole.
quiet_end_ms=20000

note() { echo "D $(date +%s%3N) $*" >> "$journal"; }
now_ms() { date +%s%3N; }

# Seeded from the scenario's seed, so a replay pulls and kills at the same moments.
if [ "$side" = a ]; then RANDOM=$(( KST_SOAK_SEED % 32768 )); else RANDOM=$(( (KST_SOAK_SEED / 7 + 12345) % 32768 )); fi
between() { echo $(( $1 + RANDOM % ($2 - $1 + 1) )); }
# Waits FROM to TO seconds (at random) while the copy runs; fails when that
# would come too close to the end, or the copy is gone.
wait_between() {
    local at=$(( $(now_ms) + $(between "$1" "$2") * 1000 ))
    [ $(( at + quiet_end_ms )) -lt "$KST_SOAK_END" ] || return 1
    while [ "$(now_ms)" -lt "$at" ]; do
        kill -0 "$driver" 2>/dev/null || return 1
        sleep 0.2
    done
}

# Sizes on and off the 16384-byte block, one large enough to cancel in flight.
pool="$KST_WORK/pool"
mkdir -p "$pool" "$KST_SYNC_DIR/originals-$side"
sizes=(1 777 16384 100001 $((1024 * 1024 + 3)) $((3 * 1024 * 1024)) $((24 * 1024 * 1024 + 5)))
for i in "${!sizes[@]}"; do
    head -c "${sizes[$i]}" /dev/urandom > "$pool/$side-file$i.bin"
done
cp "$pool"/* "$KST_SYNC_DIR/originals-$side/"
: > "$journal"

export KST_SOAK_POOL="$pool" KST_SOAK_ORIGINALS="$KST_SYNC_DIR/originals-$KST_PEER_SIDE" KST_SOAK_JOURNAL="$journal"
# Where the window's stack goes when it stalls; printed below if a check fails.
export KST_SOAK_STACKS=${KST_SOAK_STACKS:-$KST_SYNC_DIR/stacks-$side}
mkdir -p "$KST_SOAK_STACKS"
tail_steps=(sync:settle "soak-settle:$settle_ms" stall-report sync:done close)
dev=$(ip -o link show | awk -F": " '$2 != "lo" { split($2, name, "@"); print name[1] }')
# A link of a LAN's speed, so a large file is still moving when a user cancels it.
rate=${KST_SOAK_RATE:-200mbit}
tc qdisc add dev "$dev" root tbf rate "$rate" burst 256kb latency 50ms || { echo "FAIL: cannot limit $dev to $rate"; exit 1; }
runs=0
driver=

# Runs a copy in the background; each copy acts from a seed of its own.
copy() {
    runs=$((runs + 1))
    KST_SOAK_SEED=$(( (KST_SOAK_SEED * 2 + side_bit + runs * 7919) % 4294967296 )) \
        "$KST_DRIVER" timeout:20000 "$@" "soak-until:$KST_SOAK_END" "${tail_steps[@]}" \
        > "$KST_WORK/driver-$runs.out" 2>&1 &
    driver=$!
}

copy sync:start click:btStart "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard
killed=()
if [ "$side" = a ]; then
    while :; do
        wait_between 25 50 || break
        ip link set "$dev" down && note link-down
        sleep "$(between 2 5)"
        ip link set "$dev" up
        # Taking the link down drops the multicast route with it.
        ip route replace 224.0.0.0/4 dev "$dev"
        note link-up
    done
else
    while :; do
        # The first kill falls within even the shortest run.
        if [ "$runs" -eq 1 ]; then wait_between 30 65 || break; else wait_between 40 90 || break; fi
        kill -KILL "$driver" && note kill
        # Without the shell's note that its job was killed.
        { wait "$driver"; } 2>/dev/null
        killed+=("$runs")
        sleep "$(between 1 3)"
        note restart
        copy click:btStart
    done
fi
wait "$driver"
last_status=$?

status=0
fail() { echo "FAIL: $*"; status=1; }
for run in $(seq "$runs"); do
    out="$KST_WORK/driver-$run.out"
    if grep -qE 'ERROR: (Address|Leak|Thread)Sanitizer|runtime error:|SUMMARY: [A-Za-z]+Sanitizer' "$out"; then
        fail "copy $run: a sanitizer report"
        grep -A30 -E 'ERROR: (Address|Leak|Thread)Sanitizer|runtime error:' "$out" | head -60
    fi
    if [[ " ${killed[*]} " == *" $run "* ]]; then
        continue
    fi
    if ! grep -q '^driver: passed$' "$out"; then
        fail "copy $run did not end well (its status: $last_status)"
        grep -E '^(FAIL|soft-fail|step)' "$out" | tail -5
        sed -n '/^---- log ----$/,$p' "$out" | tail -40
    fi
    grep -E '^(stall|soak):' "$out"
done
grep -h '^soak: FAIL' "$KST_WORK"/driver-*.out && status=1

# Nothing but the peer's files in the home (its target directory), beside the
# program's own folder and the toolkit's hidden ones; a temporary file of a
# download only where a copy was killed in the middle of one.
peer_names=$(ls "$KST_SYNC_DIR/originals-$KST_PEER_SIDE")
while IFS= read -r entry; do
    [ -z "$entry" ] && continue
    name=${entry%.??????}
    if grep -qxF "$entry" <<<"$peer_names"; then
        continue
    elif [ ${#killed[@]} -gt 0 ] && [ "$name" != "$entry" ] && grep -qxF "$name" <<<"$peer_names"; then
        echo "left by a killed copy: $entry"
    else
        fail "written outside the received files: $HOME/$entry"
    fi
done < <(cd "$HOME" && find . -mindepth 1 -maxdepth 1 ! \( -name Kestrelia -type d \) ! \( -name ".*" -type d \) -printf "%P\n")
if [ -d "$HOME/Kestrelia" ]; then
    stray=$(find "$HOME/Kestrelia" -mindepth 1 ! -type f -o -mindepth 2 -print)
    [ -z "$stray" ] || fail "more than configuration files in $HOME/Kestrelia: $stray"
fi
# The shared files are only read.
for original in "$KST_SYNC_DIR/originals-$side"/*; do
    cmp -s "$original" "$pool/$(basename "$original")" || fail "the shared $(basename "$original") was changed"
done
extra=$(cd "$KST_WORK" && find . -mindepth 1 ! -path './pool' ! -path './pool/*' ! -name 'driver-*.out' -printf "%P\n")
[ -z "$extra" ] || fail "written in the work directory: $extra"

echo "$status" > "$KST_SYNC_DIR/checked-$side"
if [ "$side" = a ]; then
    for _ in $(seq 600); do [ -e "$KST_SYNC_DIR/checked-b" ] && break; sleep 0.1; done
    [ -e "$KST_SYNC_DIR/checked-b" ] || fail "side b never finished its checks"
    python3 "$KST_SOAK_CHECK" --seed "$KST_SOAK_SEED" --sync "$KST_SYNC_DIR" \
        --memory-mib "$(ldd "$KST_DRIVER" | grep -q libasan && echo 512 || echo 128)" || status=1
fi
# Side a checks both journals, so it shows the stalls of both windows.
if [ "$status" -ne 0 ] && [ "$side" = a ]; then
    for stack in "$KST_SYNC_DIR"/stacks-*/stack-*.txt; do
        [ -s "$stack" ] || continue
        echo "a window stalled ($(basename "$(dirname "$stack")")/$(basename "$stack")):"
        c++filt < "$stack" | head -60
    done
fi
if [ -n "${KST_SOAK_KEEP:-}" ]; then
    mkdir -p "$KST_SOAK_KEEP/$side" && cp "$journal" "$KST_WORK"/driver-*.out "$KST_SOAK_KEEP/$side/"
    cp "$KST_SOAK_STACKS"/stack-*.txt "$KST_SOAK_KEEP/$side/" 2>/dev/null
fi
exit $status
