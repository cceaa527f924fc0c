#!/usr/bin/env bash
# win32-sdk.sh OUT_DIR -- puts the Windows SDK archive ZR_Varn-VERSION-win32.zip
# into OUT_DIR, made from the cross build in build/windows (built first when
# it is missing). The archive holds one folder of the same name:
#   bin/      ZR_Varn.VERSION.dll, ZR_Tool.1.0.0.dll, zrvarn.exe (stripped)
#   include/  ZR_Varn.h, ZR_Tool.h (the tool library's contract, for a host's own)
#   lib/      ZR_Varn.def, libZR_Varn.dll.a (mingw-w64), ZR_Varn.lib (Microsoft's linker)
#   licenses/ the notices of the libraries linked into the DLL besides zlib and
#             minizip: bzip2.txt, liblzma.txt, zstd.txt (from their Debian sources);
#             and of those linked into zrvarn.exe alone (its decryption):
#             libgcrypt.txt, libgpg-error.txt (LGPL 2.1 or later; Debian's notices)
#   docs/     the documents of docs/ (hosts.md for host authors, windows.md, ...)
#   README.txt, LICENSE.txt, SHA256SUMS
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# The folder is taken as given from where the script was called, before any cd.
mkdir -p "$1"
out=$(cd "$1" && pwd)
build=$root/build/windows
triplet=i686-w64-mingw32
bash "$root/scripts/ensure-packages.sh" zip dpkg-dev

version=$(sed -n 's/^project(ZR_Varn VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
targets=(ZR_Varn ZR_Tool zrvarn)
if [ -f "$build/CMakeCache.txt" ]; then
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
else
  bash "$root/scripts/build-windows.sh" "$build" "${targets[@]}"
fi

# Reproducible: binaries stamped and members dated at the release's changelog
# entry, members in a fixed order.
epoch=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Timestamp)
export SOURCE_DATE_EPOCH=$epoch

name=ZR_Varn-$version-win32
stage=$root/build/sdk/$name
rm -rf "$root/build/sdk"
mkdir -p "$stage/bin" "$stage/include" "$stage/lib" "$stage/licenses"

for binary in "ZR_Varn.$version.dll" ZR_Tool.1.0.0.dll zrvarn.exe; do
  $triplet-strip --strip-unneeded -o "$stage/bin/$binary" "$build/bin/$binary"
done
cp "$root/include/ZR_Varn.h" "$root/tool/ZR_Tool.h" "$stage/include/"
cp "$root/src/ZR_Varn.def" "$stage/lib/"
cp "$build/lib/libZR_Varn.$version.dll.a" "$stage/lib/libZR_Varn.dll.a"
# The import library for Microsoft's linker, from the .def. dlltool's members
# carry no @feat.00 symbol, so link.exe and lld-link refuse them in /SAFESEH
# images (the default for x86); the thunks hold no exception handlers, so
# each member is marked as safe.
(cd "$stage/lib" &&
   $triplet-dlltool -m i386 -d ZR_Varn.def -l ZR_Varn.lib -t ZR_Varn &&
   $triplet-objcopy --add-symbol @feat.00=1,local ZR_Varn.lib)

# Text files with Windows line ends.
sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$root/scripts/package/README-win32.txt" >"$stage/README.txt"
sed -e 's/$/\r/' "$root/LICENSE" >"$stage/LICENSE.txt"
mkdir -p "$stage/docs"
for doc in "$root"/docs/*.md; do
  sed -e 's/$/\r/' "$doc" >"$stage/docs/$(basename "$doc")"
done
# The decoder libraries' notices, from the sources the DLL was built from.
decoders=$(bash "$root/scripts/fetch-decoders.sh")
decoder_dir() { echo "$decoders" | sed -n "s/^$1 //p"; }
sed -e 's/$/\r/' "$(decoder_dir bzip2)/LICENSE" >"$stage/licenses/bzip2.txt"
sed -e 's/$/\r/' "$(decoder_dir xz)/COPYING" >"$stage/licenses/liblzma.txt"
sed -e 's/$/\r/' "$(decoder_dir zstd)/LICENSE" >"$stage/licenses/zstd.txt"
for library in libgcrypt libgpg-error; do
  sed -e 's/$/\r/' "/usr/share/doc/$library-mingw-w64-dev/copyright" >"$stage/licenses/$library.txt"
done
(cd "$stage" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort |
   xargs sha256sum >SHA256SUMS)

find "$stage" -exec touch -h -d "@$epoch" {} +
rm -f "$out/$name.zip"
(cd "$root/build/sdk" && find "$name" | LC_ALL=C sort | TZ=UTC zip -X -q -@ "$out/$name.zip")
echo "win32-sdk: $out/$name.zip" >&2
