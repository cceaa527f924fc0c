#!/usr/bin/env bash
# The 32-bit Windows build (mingw-w64) and its whole test suite under Wine.
#
# Installs the cross compiler, mingw's zlib, Wine with its 32-bit half,
# Debian's GoogleTest sources and the locales package, and generates the
# ja_JP.UTF-8 locale (under which Wine's OEM code page is 932, for the one test
# of Shift-JIS names); fetches Debian's minizip sources; builds into
# build/windows; runs ctest there with the prefix's Wine server started off
# ctest's pipes and stopped afterwards. The native build of the earlier stage
# (build/native), when present, is the reference for the byte-for-byte test.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/windows
native=$root/build/native
jobs=$(nproc)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -q >/dev/null
fi
bash "$root/scripts/ensure-packages.sh" cmake make g++-mingw-w64-i686-posix libz-mingw-w64-dev \
  wine wine32:i386 dpkg-dev googletest locales
if ! locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8'; then
  grep -qx 'ja_JP.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null ||
    echo 'ja_JP.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
minizip=$(bash "$root/scripts/fetch-minizip.sh")

cmake -S "$root" -B "$build" --toolchain "$root/cmake/toolchain-i686-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZR_VARN_MINIZIP_SOURCE_DIR="$minizip" \
  -DZR_VARN_GTEST_SOURCE_DIR=/usr/src/googletest -DZR_VARN_NATIVE_BUILD_DIR="$native" >/dev/null
cmake --build "$build" -j "$jobs"
# The "slow" tests (trees of 65535 files and more) leave out here what only
# the file system's speed decides: Wine creates files through its single
# server process, minutes per tree; the native stage runs them.
bash "$root/scripts/wine-session.sh" "$build" \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 -LE slow
