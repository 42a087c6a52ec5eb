#!/bin/bash
# Installs what is missing (Debian 12), builds Kestrelia and starts it.
# Arguments are passed to the program (they go to Qt, e.g. -platform xcb).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh

install_missing "${BUILD_PACKAGES[@]}"
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKESTRELIA_BENCHMARKS=OFF
cmake --build build-release -j"$(nproc)" --target Tarnwick
exec ./build-release/src/Tarnwick "$@"
