#!/usr/bin/env bash
# fetch-minizip.sh [DIR] -- unpacks Debian's minizip 1.1 source package (with
# Debian's patches applied) below DIR (default third_party/, git-ignored) and
# prints the path of its sources. Cross builds compile minizip from there,
# since no distribution packages it for mingw. Adds deb-src entries to the
# apt sources when none are configured.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-$root/third_party}
mkdir -p "$dest"

existing=$(find "$dest" -maxdepth 1 -type d -name 'minizip-1.1*' -print -quit)
if [ -n "$existing" ] && [ -f "$existing/zip.c" ] && [ -f "$existing/unzip.c" ] && [ -f "$existing/ioapi.c" ]; then
  echo "$existing"
  exit 0
fi

# dpkg-dev and deb-src entries, as every fetch script needs them.
source "$root/scripts/debian-sources.sh"
ensure_sources

(cd "$dest" && apt-get source -q minizip >/dev/null 2>&1) || {
  $SUDO apt-get update -q >/dev/null
  (cd "$dest" && apt-get source -q minizip >&2)
}
found=$(find "$dest" -maxdepth 1 -type d -name 'minizip-1.1*' -print -quit)
if [ -z "$found" ] || [ ! -f "$found/zip.c" ]; then
  echo "fetch-minizip: no minizip 1.1 sources below $dest" >&2
  exit 1
fi
echo "$found"
