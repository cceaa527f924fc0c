#!/usr/bin/env bash
# build-native.sh [BUILD_DIR] -- configures and builds the native library, tool and tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native}
bash "$root/scripts/ensure-packages.sh" build-essential cmake pkg-config zlib1g-dev libminizip-dev \
  libbz2-dev liblzma-dev libzstd-dev libisal-dev libgcrypt20-dev googletest libgtest-dev python3 7zip xz-utils zstd unzip
# 7-Zip's sources for the PPMd decoder, and the real shrink and implode
# archives the tests compare with unzip's extraction.
ppmd=$(bash "$root/scripts/fetch-decoders.sh" | sed -n 's/^ppmd //p')
legacy=$(bash "$root/scripts/fetch-legacy-archives.sh")
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_VARN_PPMD_SOURCE_DIR="$ppmd" \
  -DZR_VARN_LEGACY_ARCHIVES_DIR="$legacy" >/dev/null
cmake --build "$build" -j "$(nproc)"
