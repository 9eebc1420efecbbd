#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is needed, builds Vemtorix and starts it.
#
# The package check and the configure step run only on the first start and
# when scripts/packages.sh or this script changed (a stamp in the build
# folder holds their hash); ninja decides what to rebuild and runs CMake
# again itself when a CMakeLists.txt changed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
stamp=$build/run.stamp
hash=$(cat scripts/packages.sh scripts/run.sh | sha256sum)
if [[ ! -f $build/build.ninja || ! -f $stamp || $(<"$stamp") != "$hash" ]]; then
  source scripts/packages.sh
  scripts/deps.sh "${BUILD_PACKAGES[@]}"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BENCH=OFF -DVX_TESTS=OFF \
    >/dev/null
  echo "$hash" >"$stamp"
fi
ninja -C "$build" vemtorix
exec "$build/app/vemtorix"
