#!/usr/bin/env bash
# The 32-bit Windows build (mingw-w64) and its whole test suite under Wine.
#
# scripts/build-windows.sh installs what the cross build needs and builds into
# build/windows. The locales package and the ja_JP.UTF-8 locale (under which
# Wine's OEM code page is 932) serve the one test of Shift-JIS names.
# ctest runs there with the prefix's Wine server started off
# ctest's pipes and stopped afterwards. The native build of the earlier stage
# (build/native), when present, is the reference for the byte-for-byte test.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/windows
jobs=$(nproc)

bash "$root/scripts/build-windows.sh" "$build"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
bash "$root/scripts/ensure-packages.sh" locales
if ! locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8'; then
  grep -qx 'ja_JP.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null ||
    echo 'ja_JP.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
# The "slow" tests (trees of 65535 files and more) leave out here what only
# the file system's speed decides: Wine creates files through its single
# server process, minutes per tree; the native stage runs them.
bash "$root/scripts/wine-session.sh" "$build" \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 -LE slow
