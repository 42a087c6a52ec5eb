#!/bin/bash
# ctest-timeout: 230
# A hostile peer on B against the real program on A: the "names" cases of
# hostile-peer.py (see the table there), each followed by pings both ways and
# checks of A's memory, of its log and of what it wrote.
script=$(cd "$(dirname "$0")/.." && pwd)/hostile-peer.py
exec "${KST_HARNESS:-$(dirname "$0")/../netns-harness.sh}" \
    "exec python3 $(printf %q "$script") program names" \
    "exec python3 $(printf %q "$script") peer names"
