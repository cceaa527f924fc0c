#!/usr/bin/env bash
# build-windows.sh [BUILD_DIR [TARGET...]] -- configures and builds the 32-bit
# Windows build (mingw-w64; default build/windows): every target, or only the
# named ones. Installs the cross compiler, mingw's zlib, Wine with its 32-bit
# half and Debian's GoogleTest sources, and fetches Debian's sources of minizip
# and of the decoder libraries (bzip2, xz-utils, libzstd, 7-Zip's PPMd).
# The native build (build/native), when present, is the reference of the
# byte-for-byte test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/windows}
[ $# -gt 0 ] && shift

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -q >/dev/null
fi
bash "$root/scripts/ensure-packages.sh" cmake make g++-mingw-w64-i686-posix libz-mingw-w64-dev libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev \
  wine wine32:i386 dpkg-dev googletest python3 7zip xz-utils zstd unzip
minizip=$(bash "$root/scripts/fetch-minizip.sh")
decoders=$(bash "$root/scripts/fetch-decoders.sh")
decoder_dir() { echo "$decoders" | sed -n "s/^$1 //p"; }
legacy=$(bash "$root/scripts/fetch-legacy-archives.sh")

cmake -S "$root" -B "$build" --toolchain "$root/cmake/toolchain-i686-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZR_VARN_MINIZIP_SOURCE_DIR="$minizip" \
  -DZR_VARN_BZIP2_SOURCE_DIR="$(decoder_dir bzip2)" -DZR_VARN_XZ_SOURCE_DIR="$(decoder_dir xz)" \
  -DZR_VARN_ZSTD_SOURCE_DIR="$(decoder_dir zstd)" -DZR_VARN_PPMD_SOURCE_DIR="$(decoder_dir ppmd)" \
  -DZR_VARN_LEGACY_ARCHIVES_DIR="$legacy" \
  -DZR_VARN_GTEST_SOURCE_DIR=/usr/src/googletest -DZR_VARN_NATIVE_BUILD_DIR="$root/build/native" >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$build" -j "$(nproc)" --target "$@"
else
  cmake --build "$build" -j "$(nproc)"
fi
