#!/usr/bin/env bash
# debian.sh OUT_DIR -- builds the binary Debian packages with
# dpkg-buildpackage from a copy of the source below build/debian/ (so the
# work tree stays clean) and puts the .deb files into OUT_DIR. The package
# build runs no tests (nocheck) and makes no debug-symbol packages.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$1
bash "$root/scripts/ensure-packages.sh" build-essential debhelper dpkg-dev cmake pkg-config \
  zlib1g-dev libminizip-dev libbz2-dev liblzma-dev libzstd-dev libisal-dev libgcrypt20-dev

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
work=$root/build/debian
src=$work/zr-varn-$version
rm -rf "$work"
mkdir -p "$src"
# The tracked and the new, not ignored files: no build trees, no fetched sources.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
     tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -C "$src" -xf -
else
  tar -C "$root" --exclude=./build --exclude=./third_party --exclude=./.git -cf - . | tar -C "$src" -xf -
fi

# 7-Zip's PPMd decoder sources, which the build compiles: fetched once below
# third_party/ (scripts/fetch-decoders.sh), then copied into the package's
# source copy, so that the package build itself needs no network.
ppmd=$(bash "$root/scripts/fetch-decoders.sh" | sed -n 's/^ppmd //p')
mkdir -p "$src/third_party/$(basename "$ppmd")"
cp -a "$ppmd/C" "$src/third_party/$(basename "$ppmd")/"

(cd "$src" && DEB_BUILD_OPTIONS="nocheck noddebs parallel=$(nproc)" \
   dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1 || {
  tail -50 "$work/build.log" >&2
  echo "debian: dpkg-buildpackage failed (log: $work/build.log)" >&2
  exit 1
}
cp "$work"/*.deb "$out"/
echo "debian: $(cd "$out" && ls ./*.deb | tr '\n' ' ')" >&2
