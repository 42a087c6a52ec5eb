#!/bin/bash
# ctest-timeout: 330
# ctest-labels: soak
# Two users at once, at random, for KST_SOAK_SECONDS (default 90): both copies
# share, download from each other (by button and by double-click), cancel,
# compare checksums, ping, and Stop and Start, while A's link is pulled for a
# few seconds now and then and B's copy is killed outright and started again.
# The randomness comes from one seed, printed first; KST_SOAK_SEED=N replays
# a run's actions (the machine's timing still varies).
# What must hold (soak-side.sh checks the files, soak-check.py the journals):
# every download that reports success is the original byte for byte; nothing
# is written outside the target directory (the home); no copy crashes or
# trips a sanitizer; the window never stalls 100 ms on its own; memory stays
# bounded; every command either reaches the peer or has its log line saying
# it was not sent, and none reaches it twice. The end prints the counts.
# A longer run: KST_SOAK_SECONDS=1800 bash tests/netns/scenarios/soak.sh with
# KST_DRIVER set (ctest's time limit fits the default only).
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
export KST_SOAK_SECONDS=${KST_SOAK_SECONDS:-90}
export KST_SOAK_SEED=${KST_SOAK_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
# The actions stop at this instant on both sides; then both settle.
export KST_SOAK_END=$(( $(date +%s%3N) + (KST_SOAK_SECONDS + 5) * 1000 ))
export KST_SOAK_SIDE="$here/soak-side.sh" KST_SOAK_CHECK="$here/soak-check.py"
# The copies run the duration, settle, and then the journals are matched.
bound=$(( KST_SOAK_SECONDS + 150 ))
[ "${KST_NETNS_TIMEOUT:-0}" -lt "$bound" ] && export KST_NETNS_TIMEOUT=$bound
echo "soak: seed $KST_SOAK_SEED for $KST_SOAK_SECONDS s (replay: KST_SOAK_SEED=$KST_SOAK_SEED KST_SOAK_SECONDS=$KST_SOAK_SECONDS)"
exec "${KST_HARNESS:-$here/netns-harness.sh}" 'bash "$KST_SOAK_SIDE"' 'bash "$KST_SOAK_SIDE"'
