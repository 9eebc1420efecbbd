#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Adds the SPDX-License-Identifier line to each file that scripts/check-spdx.sh
# finds without it, in the comment syntax of the file's kind: first line, or
# second after a "#!" line or an XML declaration. Files that have it are left
# as they are, so running it twice changes nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

comment() {
  local id=$1 file=$2
  case $file in
    *.cpp | *.h) echo "// SPDX-License-Identifier: $id" ;;
    *.1.in | *.1) echo ".\\\" SPDX-License-Identifier: $id" ;;
    *.xml.in | *.xml | *.qrc) echo "<!-- SPDX-License-Identifier: $id -->" ;;
    *) echo "# SPDX-License-Identifier: $id" ;;
  esac
}

scripts/check-spdx.sh --list | while read -r id file; do
  line=$(comment "$id" "$file")
  first=$(head -n 1 "$file")
  if [[ $first == '#!'* || $first == '<?xml'* ]]; then
    LINE=$line perl -i -pe 'print "$ENV{LINE}\n" if $. == 2' "$file"
  else
    LINE=$line perl -i -pe 'print "$ENV{LINE}\n" if $. == 1' "$file"
  fi
  echo "added: $file"
done
