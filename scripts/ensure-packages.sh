#!/usr/bin/env bash
# ensure-packages.sh PKG... -- installs the Debian packages that are missing (as root, non-interactively).
# Another apt or dpkg at work (another build installing what it needs) holds
# their locks: this waits for them, up to ten minutes each, instead of
# failing at once.
set -euo pipefail
missing=()
for pkg in "$@"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
lock_timeout=600
echo "installing: ${missing[*]}" >&2
# apt-get update waits for no lock (DPkg::Lock::Timeout covers dpkg's, not
# that of the package lists), so it is tried again while the lists are locked.
deadline=$(( $(date +%s) + lock_timeout ))
waiting=""
while ! errors=$($SUDO apt-get update -q 2>&1 >/dev/null); do
  case "$errors" in
    *"Could not get lock"*) [ "$(date +%s)" -lt "$deadline" ] || { echo "$errors" >&2; exit 1; } ;;
    *) echo "$errors" >&2; exit 1 ;;
  esac
  [ -n "$waiting" ] || echo "ensure-packages: waiting for the lock of the package lists" >&2
  waiting=yes
  sleep 2
done
[ -z "$errors" ] || echo "$errors" >&2
$SUDO apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=$lock_timeout "${missing[@]}" >/dev/null
