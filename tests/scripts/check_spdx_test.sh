#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the licence-line checker on a temporary tree holding one file of each
# counted kind without its line, and files that need none or have theirs:
# the checker must fail and name exactly the files without their line, and
# --list must give each with its licence.
#
# Usage: check_spdx_test.sh PATH/TO/check-spdx.sh
set -euo pipefail
checker=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/scripts"
cp "$checker" "$tree/scripts/check-spdx.sh"

# Each row: licence, path, content. The content has no licence line unless
# the row says so; rows marked "ok" must not be named.
lacking=(
  "MIT src/a.cpp int main() {}"
  "MIT src/a.h #pragma once"
  "MIT tools/plain.py print('no shebang')"
  "MIT tools/script.py #!/usr/bin/env python3"
  "MIT tools/run.sh #!/bin/sh"
  "MIT CMakeLists.txt project(x)"
  "MIT sub/CMakeLists.txt add_library(y)"
  "MIT cmake/Find.cmake set(x 1)"
  "MIT src/config.h.in #define X @X@"
  "MIT packaging/app.desktop [Desktop Entry]"
  "MIT packaging/app.qrc <RCC/>"
  "MIT debian/rules #!/usr/bin/make -f"
  "MIT debian/control Source: x"
  "MIT debian/x.lintian-overrides x: tag"
  "MIT bin/tool #!/bin/sh"
  "FSFAP packaging/vemtorix.metainfo.xml.in <!-- SPDX-License-Identifier: MIT -->"
)
ok=(
  "src/good.cpp // SPDX-License-Identifier: MIT"
  "tools/good.py #!/usr/bin/env python3\n# SPDX-License-Identifier: MIT"
  "README.md no comments in documentation"
  "notes.txt data"
  "debian/changelog x (1.0) unstable; urgency=low"
  "packaging/changelog.in @VERSION@"
  "bin/data not a script"
)

put() {
  mkdir -p "$tree/$(dirname "$1")"
  printf '%b\n' "$2" >"$tree/$1"
}
for row in "${lacking[@]}"; do
  read -r _ path content <<<"$row"
  put "$path" "$content"
done
for row in "${ok[@]}"; do
  read -r path content <<<"$row"
  put "$path" "$content"
done
git -C "$tree" init -q

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

status=0
errors=$(bash "$tree/scripts/check-spdx.sh" 2>&1 >/dev/null) || status=$?
[[ $status -ne 0 ]] || fail "the checker passed a tree with files lacking their line"
listed=$(bash "$tree/scripts/check-spdx.sh" --list) || fail "--list failed"
for row in "${lacking[@]}"; do
  read -r licence path _ <<<"$row"
  grep -qxF "no SPDX-License-Identifier: $licence line: $path" <<<"$errors" ||
    fail "not named: $path ($licence)"
  grep -qxF "$licence $path" <<<"$listed" || fail "not listed: $licence $path"
done
for row in "${ok[@]}"; do
  read -r path _ <<<"$row"
  ! grep -qF " $path" <<<"$errors$listed" || fail "named although it needs no line: $path"
done
grep -qxF "${#lacking[@]} file(s) without their SPDX line; scripts/add-spdx.sh adds it" \
  <<<"$errors" || fail "the count of files is not ${#lacking[@]}"

if ((failures)); then
  printf 'checker said:\n%s\n' "$errors" >&2
  exit 1
fi
echo "check-spdx.sh named all ${#lacking[@]} files without their line"
