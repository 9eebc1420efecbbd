#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is needed, checks the format and the licence lines, builds
# the Debian package, builds Vemtorix with its tests (warnings are errors) and
# runs every test: once in a normal build (the package's test among them),
# once built with AddressSanitizer and UndefinedBehaviorSanitizer (the tests
# set the sanitizers' options so that any report fails them), then each codec
# fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
scripts/deps.sh "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}" \
  "${PACKAGE_TEST_PACKAGES[@]}"

echo "== format check"
scripts/check-format.sh

echo "== licence lines"
scripts/check-spdx.sh

# The package test in the suite checks this build of the package.
echo "== Debian package"
scripts/package.sh build/test/package build/test/package

echo "== build and test"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_WERROR=ON >/dev/null
cmake --build build/test
ctest --test-dir build/test --output-on-failure --timeout 600

echo "== build and test with the sanitizers"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_SANITIZE=ON \
  -DVX_BENCH=OFF -DVX_WERROR=ON >/dev/null
cmake --build build/asan
ctest --test-dir build/asan --output-on-failure --timeout 600

echo "== fuzz"
fuzz/run.sh 30
