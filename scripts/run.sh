#!/usr/bin/env bash
# Installs what is needed, builds Vemtorix and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
scripts/deps.sh "${BUILD_PACKAGES[@]}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BENCH=OFF -DVX_TESTS=OFF >/dev/null
cmake --build build/release --target vemtorix
exec build/release/app/vemtorix
