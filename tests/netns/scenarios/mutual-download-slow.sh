#!/bin/bash
# Two users download 256 MiB from each other at the same moment over a link
# slowed to 100 Mbit/s, their answers crossing on the one connection: both
# copies arrive whole. See ../mutual-download.bash.
# ctest-timeout: 300
exec bash "$(dirname "$0")/../mutual-download.bash" slow
