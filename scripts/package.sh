#!/usr/bin/env bash
# package.sh -- builds what we ship into build/packages/: the Debian packages
# (libzr-varn1, libzr-tool1, libzr-varn-dev, zrvarn) from debian/, and the
# Windows SDK archive ZR_Varn-VERSION-win32.zip from the cross build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/packages
rm -rf "$out"
mkdir -p "$out"
bash "$root/scripts/package/debian.sh" "$out"
bash "$root/scripts/package/win32-sdk.sh" "$out"
echo "== build/packages:" >&2
(cd "$out" && ls -l) >&2
