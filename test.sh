#!/bin/bash
# Installs what is missing (Debian 12), then builds and runs the whole test
# suite twice: a normal build, and one with AddressSanitizer and
# UndefinedBehaviorSanitizer. Both must pass.
#
# As root the suite runs inside a network namespace of its own that has only a
# loopback interface: the discovery HELLOs the tests send stay on this machine,
# and no other program's ports 7000/7001 get in the way. The two-host tests
# make their own namespaces inside it and must run (KST_NETNS_REQUIRED).
# Without root the suite runs in an unprivileged namespace where the kernel
# allows one, and the two-host tests go through sudo.
set -uo pipefail
cd "$(dirname "$0")" || exit 1
source scripts/deps.sh

install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" || exit 1
JOBS=$(nproc)
export KST_NETNS_REQUIRED=1

SUITE_NS=
if [ "$(id -u)" -eq 0 ]; then
    SUITE_NS=kst-suite-$$
    cleanup() {
        local pid
        for pid in $(ip netns pids "$SUITE_NS" 2>/dev/null); do
            kill -KILL "$pid" 2>/dev/null
        done
        ip netns del "$SUITE_NS" 2>/dev/null
    }
    trap cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    # Left over from a run that was killed outright.
    for ns in $(ip netns list | awk '{print $1}' | grep -E '^kst-suite-[0-9]+$'); do
        kill -0 "${ns##*-}" 2>/dev/null || ip netns del "$ns"
    done
    ip netns add "$SUITE_NS" && ip -n "$SUITE_NS" link set lo up multicast on \
        && ip -n "$SUITE_NS" route add 224.0.0.0/4 dev lo \
        || { echo "cannot make the test network namespace"; exit 1; }
fi

run_suite() {
    local dir=$1
    shift
    echo "==== $dir: build ===="
    cmake -S . -B "$dir" "$@" || return 1
    cmake --build "$dir" -j"$JOBS" || return 1
    echo "==== $dir: tests ===="
    if [ -n "$SUITE_NS" ]; then
        (cd "$dir" && ip netns exec "$SUITE_NS" ctest --output-on-failure -j"$JOBS")
    else
        # An unprivileged network namespace keeps the tests' HELLOs on loopback here too.
        if unshare -rn true 2>/dev/null; then
            (cd "$dir" && unshare -rn sh -c 'ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo \
                && exec ctest --output-on-failure -j"$0" -LE netns' "$JOBS") || return 1
        else
            echo "no network namespace available: the tests' discovery datagrams may reach the local network"
            (cd "$dir" && ctest --output-on-failure -j"$JOBS" -LE netns) || return 1
        fi
        (cd "$dir" && sudo env KST_NETNS_REQUIRED=1 ctest --output-on-failure -j"$JOBS" -L netns)
    fi
}

status=0
run_suite build-test -DCMAKE_BUILD_TYPE=Debug -DKESTRELIA_BENCHMARKS=ON || status=1
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DKESTRELIA_SANITIZE=ON -DKESTRELIA_BENCHMARKS=ON || status=1

if [ $status -eq 0 ]; then
    echo "All tests passed in the normal and the sanitizer build."
else
    echo "Some tests FAILED (see above)."
fi
exit $status
