#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian 12 packages named on the command line that are missing.
# Idempotent: does nothing when all of them are installed already.
# Another apt-get, or unattended upgrades, may hold the package manager's
# locks: it waits for them up to VX_APT_LOCK_TIMEOUT seconds (600) instead of
# failing at once.
set -euo pipefail

missing=()
for pkg in "$@"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

lock_timeout=${VX_APT_LOCK_TIMEOUT:-600}
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

# Runs apt-get update; while another process holds the package lists' lock,
# tries again every few seconds until lock_timeout seconds have passed. apt
# 2.6 gives up on that lock at once (its DPkg::Lock::Timeout covers only
# dpkg's locks) and says so with status 100, as for any other failure, so
# its English message tells the two apart.
update_lists() {
  local deadline=$((SECONDS + lock_timeout)) errors status=0 told=
  errors=$(mktemp)
  while true; do
    status=0
    "${sudo_cmd[@]}" env LC_ALL=C apt-get update -qq 2>"$errors" || status=$?
    if ((status == 0 || SECONDS >= deadline)) || ! grep -q '^E: Could not get lock' "$errors"; then
      break
    fi
    [[ -n $told ]] || echo "Waiting for another package manager to release the package lists..."
    told=yes
    sleep 5
  done
  cat "$errors" >&2
  rm -f "$errors"
  return "$status"
}

echo "Installing: ${missing[*]}"
update_lists
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout="$lock_timeout" "${missing[@]}"
