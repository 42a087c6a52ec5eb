#!/bin/bash
# Stop pressed on B while B downloads A's file: the Stop is over in time, B
# keeps nothing of the cut download, A's upload ends with an error, and once
# B has started again (and A shared again) B downloads the whole file. See
# ../stop-during-transfer.bash.
exec bash "$(dirname "$0")/../stop-during-transfer.bash" b
