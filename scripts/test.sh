#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is needed, checks the format and the licence lines, builds
# the Debian package, whose build also builds the tests (warnings are errors)
# and runs those that need no display, then runs every other test in the
# package's build tree (the package's own test among them); then builds
# everything again with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test (the tests set the sanitizers' options so that any report
# fails them), then each codec fuzz target for a bounded time.
#
# One build serves the package and the tests: the tests check the program
# the package ships. The sanitizer build runs beside it at the lowest
# priority, on the time the package's single-threaded steps and the tests
# waiting on their peers leave. Tests run three at a time, end-to-end tests too
# (each has its own display server and buses); the two that keep both cores
# busy on purpose run alone (RUN_SERIAL).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
scripts/deps.sh "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}" \
  "${PACKAGE_TEST_PACKAGES[@]}"
jobs=$(nproc)
# Most tests wait on their peers, timers or speech: one more than the
# processors keeps them busy.
tests=$((jobs + 1))

# Each stage says when it began, in seconds since the command started.
stage() {
  echo "== $1 (at ${SECONDS} s)"
}

stage "format check"
scripts/check-format.sh

stage "licence lines"
scripts/check-spdx.sh

# -O1 and line tables only: what the sanitizers need for their checks and
# their stack traces, at two thirds of the compile time. It runs in a process
# group of its own (job control), so that it is ended with all its compilers
# if this command stops; not in a session of its own, which would give it a
# scheduling group of its own as well and so half the processors whatever its
# priority.
build_asan() {
  cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_SANITIZE=ON \
    -DVX_BENCH=OFF -DVX_WERROR=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" &&
    cmake --build build/asan -j"$jobs"
}
mkdir -p build
export -f build_asan
export jobs
set -m
nice -n 19 bash -c build_asan >build/asan-build.log 2>&1 &
asan=$!
set +m
trap 'kill -- -"$asan" 2>/dev/null || true' EXIT

stage "Debian package, its build with the tests that need no display"
DEB_BUILD_OPTIONS="parallel=$jobs" DEB_BUILD_PROFILES=pkg.vemtorix.werror \
  scripts/package.sh build/test/package build/test/package

stage "the other tests, in the package's build tree"
version=$(dpkg-parsechangelog -S Version)
tree=build/test/package/vemtorix-${version%-*}/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)
ctest --test-dir "$tree" --output-on-failure --timeout 600 -j"$tests" -LE buildtime

stage "build and test with the sanitizers"
if ! wait "$asan"; then
  tail -n 60 build/asan-build.log
  echo "FAILED: the sanitizer build (log in build/asan-build.log)"
  exit 1
fi
ctest --test-dir build/asan --output-on-failure --timeout 600 -j"$tests"

stage "fuzz"
fuzz/run.sh 30
stage "done"
