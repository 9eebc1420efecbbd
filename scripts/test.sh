#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is needed, checks the format and the licence lines, builds
# the Debian package, whose build also builds the tests (warnings are errors)
# and runs those that need no display; builds everything again with
# AddressSanitizer and UndefinedBehaviorSanitizer (the tests set the
# sanitizers' options so that any report fails them); then runs every other
# test in the package's build tree (the package's own test among them), every
# test in the sanitizer build and each codec fuzz target for a fixed number
# of inputs.
#
# One build serves the package and the tests: the tests check the program
# the package ships. The sanitizer build runs beside it at the lowest
# priority, on the time the package's single-threaded steps leave. The tests
# after the package's build and the sanitizer build's run in one pool
# (scripts/test-pool.py), three at a time, end-to-end tests too (each has its
# own display server and buses); the sanitizer build's end-to-end tests and
# its announcer test, which mostly waits on real time, join it once that build
# has them, its other tests once it is done. The tests that keep both cores
# busy on purpose run alone (RUN_SERIAL), first where they can. The fuzz
# targets run beside the pool at the lowest priority.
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
# their stack traces, at two thirds of the compile time; lld links the
# programs, none of which is shipped, in a third of the time of ld. It runs
# in a process group of its own (job control), so that it is ended with all
# its compilers if this command stops; not in a session of its own, which
# would give it a scheduling group of its own as well and so half the
# processors whatever its priority. Its exit status goes to
# build/asan.status, which the pool below waits for; the program and the
# announcer test come first, so that the end-to-end tests, which need nothing
# else, and the announcer test's minute of waits can run while the other
# tests are being built.
build_asan() {
  cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_SANITIZE=ON \
    -DVX_BENCH=OFF -DVX_WERROR=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld &&
    touch build/asan.configured &&
    cmake --build build/asan -j"$jobs" --target vemtorix tst_announce &&
    touch build/asan.program && cmake --build build/asan -j"$jobs"
  echo $? >build/asan.status
}
mkdir -p build
rm -f build/asan.status build/asan.configured build/asan.program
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

# One pool for the rest: the package's other tests at once and the sanitizer
# build's tests as soon as that build has them, each test starting when a
# place is free, so that the waits of one tree's tests leave room for the
# other's and for the sanitizer build. The build, no longer behind the
# package's, runs at the tests' priority from now on.
stage "the other tests and the sanitizer build's tests in one pool, fuzzing beside it"
renice -n 0 -g "$asan" >/dev/null 2>&1 || true
version=$(dpkg-parsechangelog -S Version)
tree=build/test/package/vemtorix-${version%-*}/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)
# The fuzz targets, a fixed number of inputs each, at the lowest priority:
# they take the time that the tests waiting on peers, timers and speech leave
# idle, never the time a test needs to meet its deadlines, and end soon
# after the pool.
set -m
nice -n 19 fuzz/run.sh --fixed >build/fuzz.log 2>&1 &
fuzz=$!
set +m
trap 'kill -- -"$asan" -"$fuzz" 2>/dev/null || true' EXIT
until [[ -e build/asan.configured || -e build/asan.status ]]; do sleep 1; done
python3 scripts/test-pool.py build/test/pool --tree deb "$tree" --exclude-label buildtime \
  --tree asan build/asan --after build/asan.status build/asan-build.log \
  --early 'e2e|realtime' build/asan.program
# The entry that waits for the sanitizer build takes a place of its own.
status=0
ctest --test-dir build/test/pool --output-on-failure --timeout 600 -j"$((tests + 1))" || status=$?

stage "the fuzz targets' end"
wait "$fuzz" || status=1
cat build/fuzz.log
stage "done"
exit "$status"
