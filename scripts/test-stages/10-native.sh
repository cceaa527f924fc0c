#!/usr/bin/env bash
# The native build and its whole test suite, with the peer readers the tests use.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/native
bash "$root/scripts/ensure-packages.sh" python3 zip unzip 7zip libarchive-tools epubcheck default-jdk-headless
bash "$root/scripts/build-native.sh" "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 900
