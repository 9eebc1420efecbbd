#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails, naming each file, when a source, script or build file of the tree
# has no "SPDX-License-Identifier: <its licence>" line among its first three
# lines. The licence is MIT, FSFAP for the AppStream metainfo template.
#
# Counted: the files git tracks or would track (not ignored) that are
#   C++ (*.cpp, *.h), Python (*.py), shell (*.sh), CMake (CMakeLists.txt,
#   *.cmake), templates (*.in, but changelog.in), desktop entries (*.desktop),
#   Qt resource lists (*.qrc), debian/rules, debian/control, lintian
#   overrides (debian/*.lintian-overrides), and any other
#   file that starts with "#!".
# Not counted: images, documentation (*.md, docs/), data (*.txt, *.dict,
#   *.supp), dotfiles, and files whose format has no comments
#   (debian/changelog, debian/copyright, debian/source/format, changelog.in).
#
# Usage: scripts/check-spdx.sh [--list]
# With --list it prints "LICENCE PATH" for each file without the line and
# fails nothing (scripts/add-spdx.sh adds the lines).
set -euo pipefail
cd "$(dirname "$0")/.."

counted() {
  case $1 in
    */changelog.in) return 1 ;;
    *.cpp | *.h | *.py | *.sh | */CMakeLists.txt | CMakeLists.txt | *.cmake | *.in | *.desktop | *.qrc)
      return 0 ;;
    debian/rules | debian/control | debian/*.lintian-overrides) return 0 ;;
  esac
  [[ ${1##*/} != *.* && $(head -c 2 "$1") == '#!' ]]
}

licence() {
  case $1 in
    packaging/vemtorix.metainfo.xml.in) echo FSFAP ;;
    *) echo MIT ;;
  esac
}

list=0
[[ ${1:-} == --list ]] && list=1
missing=0
while IFS= read -r -d '' file; do
  [[ -f $file ]] && counted "$file" || continue
  id=$(licence "$file")
  head -n 3 "$file" | grep -q "SPDX-License-Identifier: $id\b" && continue
  if ((list)); then
    echo "$id $file"
  else
    echo "no SPDX-License-Identifier: $id line: $file" >&2
  fi
  missing=$((missing + 1))
done < <(git ls-files -z --cached --others --exclude-standard)
((list || missing == 0)) || {
  echo "$missing file(s) without their SPDX line; scripts/add-spdx.sh adds it" >&2
  exit 1
}
