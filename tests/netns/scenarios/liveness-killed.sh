#!/bin/bash
# B is killed outright (SIGKILL: no BYE of any kind) once A has heard its
# second HELLO (so B is no longer new to A). A puts B on HOLD when
# its hold timer runs out, 15 s after B's last HELLO, and removes B when its
# death timer runs out 15 s later; B stays in A's node list until then.
# The times are read from A's log lines afterwards, with generous margins
# for a loaded machine (a timer may come late, and a coarse one up to 5 %
# early, but never much early).
exec "${KST_HARNESS:-$(dirname "$0")/../netns-harness.sh}" '
    set -o pipefail
    tab=$(printf "\t")
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        timeout:15000 "wait-log:Match with $KST_PEER_NAME. Resetting timer." sync:active \
        timeout:10000 sync:killed \
        mark timeout:25000 \
        "wait-log-after-mark:$KST_PEER_NAME : :$tab Hold timer timedout. Putting on HOLD." \
        "expect-node:$KST_PEER_ADDR" \
        "expect-no-log-after-mark:$KST_PEER_ADDR removed." \
        "wait-log-after-mark:$KST_PEER_NAME : :$tab Death timer timedout, asking for remove." \
        "wait-log-after-mark:Manager : $KST_PEER_ADDR removed." \
        expect-node-count:0 \
        close | tee "$KST_WORK/driver.out" || exit 1
    python3 - "$KST_WORK/driver.out" "$KST_PEER_ADDR" <<"END"
import re, sys

lines = [line for line in open(sys.argv[1]) if line.startswith("log: ")]
peer = sys.argv[2]

def last(text, upto=len(lines)):
    """Index and time of day in seconds of the last log line before upto holding text."""
    for i in range(upto - 1, -1, -1):
        if text in lines[i]:
            h, m, s = re.match(r"log: (\d\d):(\d\d):(\d\d\.\d\d\d) ", lines[i]).groups()
            return i, int(h) * 3600 + int(m) * 60 + float(s)
    sys.exit("FAIL: no log line holding " + text)

held, hold = last("Hold timer timedout. Putting on HOLD.")
# The last HELLO before the HOLD is the one that last restarted the hold timer.
_, hello = last("Received HELLO from " + peer, held)
_, death = last("Death timer timedout, asking for remove.")
_, removed = last(peer + " removed.")

def since(a, b):
    # Across midnight the clock starts again at 0.
    return (b - a) % 86400

fails = 0
for what, got, low, high in (("HOLD after the last HELLO", since(hello, hold), 14.0, 22.0),
                             ("death after HOLD", since(hold, death), 14.0, 22.0),
                             ("removal after death", since(death, removed), 0.0, 2.0)):
    verdict = "ok" if low <= got <= high else "FAIL"
    print(f"{verdict}: {what}: {got:.3f} s (expected {low} to {high})")
    fails += verdict != "ok"
sys.exit(1 if fails else 0)
END
' '
    "$KST_DRIVER" sync:start click:btStart \
        "wait-log:Received HELLO from $KST_PEER_ADDR" sync:heard \
        timeout:15000 "wait-log:Match with $KST_PEER_NAME. Resetting timer." sync:active \
        sleep:120000 &
    driver=$!
    for _ in $(seq 300); do
        [ -e "$KST_SYNC_DIR/active.a" ] && [ -e "$KST_SYNC_DIR/active.b" ] && break
        sleep 0.1
    done
    if ! [ -e "$KST_SYNC_DIR/active.a" ] || ! [ -e "$KST_SYNC_DIR/active.b" ]; then
        echo "FAIL: the two copies never heard each other twice"
        kill -9 $driver
        exit 1
    fi
    kill -9 $driver
    wait $driver
    echo "killed the copy (status $?)"
    touch "$KST_SYNC_DIR/killed.b"
'
