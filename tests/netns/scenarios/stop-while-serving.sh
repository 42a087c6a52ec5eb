#!/bin/bash
# Stop pressed on A while A serves B a file: the Stop is over in time, B logs
# the download as cut off and keeps nothing of it, and once A has started and
# shared again B downloads the whole file. See ../stop-during-transfer.bash.
exec bash "$(dirname "$0")/../stop-during-transfer.bash" a
