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

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
bash "$root/scripts/ensure-packages.sh" dpkg-dev >&2

# apt-get source needs deb-src entries: add "deb-src" beside "deb" in the
# deb822 sources (and in a one-line sources.list) when no entry has it yet.
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && $SUDO sed -i -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb deb-src/' "$f"
  done
  if [ -f /etc/apt/sources.list ]; then
    $SUDO sed -i -E 's/^deb (.*)$/deb \1\ndeb-src \1/' /etc/apt/sources.list
  fi
  $SUDO apt-get update -q >/dev/null
fi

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
