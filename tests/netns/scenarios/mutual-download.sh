#!/bin/bash
# Two users download 256 MiB from each other at the same moment over the
# full-speed link, their answers crossing on the one connection: both copies
# arrive whole. See ../mutual-download.bash.
# ctest-timeout: 300
exec bash "$(dirname "$0")/../mutual-download.bash" full
