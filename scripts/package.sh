#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is needed and builds the Debian packages vemtorix and
# vemtorix-dbgsym with dpkg-buildpackage, then copies them to the output
# folder in place of the packages of Vemtorix already there. The build runs
# the tests that need no display (debian/rules) on all cores, unless
# DEB_BUILD_OPTIONS or DEB_BUILD_PROFILES has nocheck;
# DEB_BUILD_PROFILES passes on to it.
#
# dpkg-buildpackage leaves its results beside the source tree, so the build
# runs in a copy of this tree (the files git tracks or would track) made
# afresh in BUILD_FOLDER, which then holds the packages, the .buildinfo and
# the .changes file as well.
#
# Usage: scripts/package.sh [--if-changed] [BUILD_FOLDER [OUTPUT_FOLDER]]
# (by default build/package and the root of the repository). With
# --if-changed nothing is built when BUILD_FOLDER holds packages built from
# the same source files.
set -euo pipefail
cd "$(dirname "$0")/.."
if_changed=0
if [[ ${1:-} == --if-changed ]]; then
  if_changed=1
  shift
fi
build=$(realpath -m "${1:-build/package}")
out=$(realpath -m "${2:-.}")
source scripts/packages.sh
# The build's tests need GoogleTest and the font the window tests compare with.
check_packages=(libgtest-dev fonts-dejavu-core)
[[ " ${DEB_BUILD_OPTIONS:-} ${DEB_BUILD_PROFILES:-} " == *" nocheck "* ]] && check_packages=()
scripts/deps.sh "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}" "${check_packages[@]}"

# The source files, NUL-separated: git's list in a checkout, else every file
# outside build/.
source_files() {
  if git rev-parse --is-inside-work-tree &>/dev/null; then
    git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
      [[ -f $f ]] && printf '%s\0' "$f"
    done
  else
    find . -path ./build -prune -o -type f -printf '%P\0'
  fi | sort -z
}
# One hash of the names and contents of the source files.
source_hash() {
  source_files | tar --mtime=@0 --owner=0 --group=0 --numeric-owner --null --no-recursion \
    -T - -cf - | sha256sum | cut -d' ' -f1
}

version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
debs=("vemtorix_${version}_$arch.deb" "vemtorix-dbgsym_${version}_$arch.deb")
hash=$(source_hash)
if ((if_changed)) && [[ -f $build/source.sha256 && $(<"$build/source.sha256") == "$hash" ]] &&
  [[ -f $build/${debs[0]} && -f $build/${debs[1]} ]]; then
  echo "Up to date: $build/${debs[0]}"
else
  rm -rf "$build"
  tree=$build/vemtorix-${version%-*}
  mkdir -p "$tree"
  source_files | tar --null --no-recursion -T - -cf - | tar -xf - -C "$tree"
  # The package test configured in the build's tree checks these packages.
  source_root=$PWD
  (cd "$tree" && VX_PACKAGE_SOURCE=$source_root VX_PACKAGE_FOLDER=$build \
    dpkg-buildpackage -us -uc -b -Jauto)
  echo "$hash" >"$build/source.sha256"
fi

mkdir -p "$out"
if [[ $out != "$build" ]]; then
  rm -f "$out"/vemtorix_*_*.deb "$out"/vemtorix-dbgsym_*_*.deb
  cp "${debs[@]/#/$build/}" "$out/"
fi
echo "Built: $out/${debs[0]}"
