#!/bin/bash
# One copy of the program among a hundred peers on one host: B puts 100
# addresses on its veth and announces from every one of them at once, and
# listens on port 7001 of each to record what A sends (tests/netns/many_peers.py
# holds the peers, the phases and the checks). A, the real window:
#   - lists all 100;
#   - shares a file of its own with 20 of them: each receives "1" and the list
#     naming its file, and no other peer receives a list;
#   - on Stop with 100 peers, 10 of them refusing connections and 5 gone from
#     the network, returns at once, stays responsive, and says "7" to each of
#     the other 85 (behind a list only after the quiet second that ends it);
#   - started again, drops each of 30 peers that fall silent 30 s after its
#     last HELLO (HOLD after 15 s), not earlier, keeps the rest, and says "7"
#     to each it drops;
#   - on closing the window with 100 idle peers, 5 refusing and 5 gone from
#     the network, says "7" to each of the other 90 and exits promptly.
# The longest stall of the window during Stop and during the closing is printed.
# ctest-timeout: 200
KST_MANY_PEERS="$(cd "$(dirname "$0")/.." && pwd)/many_peers.py"
export KST_MANY_PEERS
exec "${KST_HARNESS:-$(dirname "$0")/../netns-harness.sh}" '
    set -o pipefail
    mapfile -t steps < <(python3 "$KST_MANY_PEERS" steps "$KST_WORK")
    [ "${#steps[@]}" -gt 0 ] || { echo "FAIL: no driver steps"; exit 1; }
    "$KST_DRIVER" "${steps[@]}" | python3 "$KST_MANY_PEERS" stamp "$KST_SYNC_DIR/driver-a.txt"
    rc=$?
    echo "$rc" > "$KST_SYNC_DIR/a.done.part" && mv "$KST_SYNC_DIR/a.done.part" "$KST_SYNC_DIR/a.done"
    exit $rc
' '
    python3 "$KST_MANY_PEERS" peers
'
