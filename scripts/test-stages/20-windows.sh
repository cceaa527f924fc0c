#!/usr/bin/env bash
# The 32-bit Windows build (mingw-w64) and its whole test suite under Wine.
#
# scripts/build-windows.sh installs what the cross build needs and builds into
# build/windows; ctest runs there with the prefix's Wine server started off
# ctest's pipes and stopped afterwards. The native build of the earlier stage
# (build/native), when present, is the reference for the byte-for-byte test.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/windows
jobs=$(nproc)

bash "$root/scripts/build-windows.sh" "$build"
# The "slow" tests (trees of 65535 files and more) leave out here what only
# the file system's speed decides: Wine creates files through its single
# server process, minutes per tree; the native stage runs them.
bash "$root/scripts/wine-session.sh" "$build" \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 -LE slow
