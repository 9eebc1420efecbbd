#!/usr/bin/env bash
# Installs what is needed and builds the Debian package
# vemtorix_<version>_amd64.deb in a clean build folder, with Debian's
# hardening flags, then copies it to the output folder in place of the
# packages of Vemtorix already there.
# Usage: scripts/package.sh [BUILD_FOLDER [OUTPUT_FOLDER]]
# (by default build/package and the root of the repository).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
scripts/deps.sh "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

build=${1:-build/package}
out=${2:-.}
rm -rf "$build"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BENCH=OFF -DVX_TESTS=OFF \
  >/dev/null
cmake --build "$build"
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/vemtorix_*.deb)
mkdir -p "$out"
rm -f "$out"/vemtorix_*_*.deb
cp "${debs[@]}" "$out/"
echo "Built: $out/$(basename "${debs[0]}")"
