#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Vemtorix and takes the screenshots under docs/ again.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
scripts/deps.sh "${BUILD_PACKAGES[@]}" "${DOCS_PACKAGES[@]}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BENCH=OFF -DVX_TESTS=OFF >/dev/null
cmake --build build/release --target vemtorix
/usr/bin/python3 docs/screenshots.py build/release/app/vemtorix docs
/usr/bin/python3 docs/focus-boxes.py build/release/app/vemtorix docs
/usr/bin/python3 scripts/clients-screenshot.py build/release/app/vemtorix docs/clients.png
