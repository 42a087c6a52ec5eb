# Checks and waits the scenarios share; a side loads them with
#   source "$KST_SCENARIO_LIB"      (set by netns-harness.sh)
# Each check prints a FAIL line and returns 1 when it fails.

# same_file COPY ORIGINAL FAILURE: the two files hold the same bytes.
same_file() {
    cmp "$1" "$2" && return 0
    echo "FAIL: $3"
    return 1
}

# home_holds_only NAME FAILURE: the home holds nothing besides NAME and the
# Kestrelia folder (a download's temporary file would stand beside NAME).
# Hidden directories are left to the toolkit. FAILURE is followed by what is there.
home_holds_only() {
    local left
    left=$(cd "$HOME" && find . -mindepth 1 -maxdepth 1 ! -name "$1" ! \( -name Kestrelia -type d \) \
        ! \( -name ".*" -type d \) -printf "%P\n")
    ls -la "$HOME"
    [ -z "$left" ] && return 0
    echo "FAIL: $2: $left"
    return 1
}
# both_reached LABEL DRIVER TENTHS: both sides pass sync point LABEL within
# TENTHS tenths of a second while the process DRIVER (this side's copy) runs.
both_reached() {
    local a="$KST_SYNC_DIR/$1.a" b="$KST_SYNC_DIR/$1.b"
    for _ in $(seq "$3"); do
        [ -e "$a" ] && [ -e "$b" ] && return 0
        kill -0 "$2" 2>/dev/null || break
        sleep 0.1
    done
    [ -e "$a" ] && [ -e "$b" ]
}
# shown_sums_are DRIVER_OUTPUT FILE: the one Checksum in the driver's output
# showed FILE's SHA-256 as both the remote and the local sum.
shown_sums_are() {
    local want remote lsum
    want=$(sha256sum < "$2" | cut -c1-64)
    remote=$(grep -oE "[0-9a-f]{64} \(Remote\)" "$1" | cut -c1-64)
    lsum=$(grep -oE "[0-9a-f]{64} \(Local\) " "$1" | cut -c1-64)
    [ "$remote" = "$want" ] && [ "$lsum" = "$want" ] && return 0
    echo "FAIL: the sums shown are remote \"$remote\" and local \"$lsum\", the file has $want"
    return 1
}
# slow_link RATE: this side's end of the veth sends at most RATE (as tc
# writes it, such as 24mbit), so a body lasts long enough to be hit midway.
slow_link() {
    local dev
    dev=$(ip -o link show type veth | awk -F": " "{print \$2}" | cut -d@ -f1)
    tc qdisc add dev "$dev" root tbf rate "$1" burst 32kb latency 400ms && return 0
    echo "FAIL: cannot slow down $dev"
    return 1
}
# fast_link: the veth end sends at full speed again.
fast_link() {
    tc qdisc del dev "$(ip -o link show type veth | awk -F": " "{print \$2}" | cut -d@ -f1)" root
}
# wait_for_text TEXT FILE: waits up to 30 s until FILE holds TEXT; fails if it never does.
wait_for_text() {
    for _ in $(seq 600); do
        grep -qF "$1" "$2" && return 0
        sleep 0.05
    done
    grep -qF "$1" "$2"
}
# wait_for_file PATH: waits up to 60 s until PATH exists; fails if it never does.
wait_for_file() {
    for _ in $(seq 600); do
        [ -e "$1" ] && return 0
        sleep 0.1
    done
    [ -e "$1" ]
}
# share_steps FILE: sets SHARE_STEPS to the driver steps that start this
# side, share FILE with the peer once heard, and wait until it is served.
share_steps() {
    SHARE_STEPS=(sync:start click:btStart
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard
        "select-node:$KST_PEER_ADDR"
        "answer-files:$1" click:btShare
        expect-local-count:1
        timeout:20000
        "wait-log:Sending $1")
}
export -f same_file home_holds_only both_reached shown_sums_are slow_link fast_link wait_for_text wait_for_file share_steps
