#!/bin/bash
# Installs what is missing (Debian 12), builds Kestrelia for release and
# writes the Debian package build-release/kestrelia_<version>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

install_missing "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKESTRELIA_BENCHMARKS=OFF
cmake --build build-release -j"$(nproc)" --target package
