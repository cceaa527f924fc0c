#!/usr/bin/env bash
# What we ship: builds the Debian packages and the Windows SDK archive
# (scripts/package.sh) and checks them as their users meet them.
# - lintian finds no error in the packages, and the library's package
#   depends on the shared libraries it inflates through (libisal2 among them);
# - the packages install with apt-get, zrvarn from them packs samples/book
#   into an EPUB that epubcheck accepts, and C consumers build against them
#   with pkg-config and with find_package; they are purged again at once,
#   and on every way out of this script;
# - the SDK archive holds exactly its files with their sums, and its DLL
#   loads under Wine in a mingw-w64 host linked against libZR_Varn.dll.a and
#   in an MSVC-style host linked by lld-link (/SAFESEH) against ZR_Varn.lib.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/build/packages
work=$root/build/packages-check
version=$(sed -n 's/^project(ZR_Varn VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
bash "$root/scripts/ensure-packages.sh" lintian epubcheck build-essential cmake pkg-config unzip \
  clang-14 lld-14

bash "$root/scripts/package.sh"
rm -rf "$work"
mkdir -p "$work"

echo "== lintian" >&2
lintian --allow-root --fail-on error --display-info --pedantic "$out"/*.deb >&2
depends=$(dpkg-deb -f "$out"/libzr-varn1_*.deb Depends)
case "$depends" in
  *libisal2*) ;;
  *) echo "packages: libzr-varn1 does not depend on libisal2: $depends" >&2; exit 1 ;;
esac

echo "== installing the packages" >&2
packages=(libzr-varn1 libzr-tool1 libzr-varn-dev zrvarn)
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
apt_get() { $SUDO apt-get -q -y -o DPkg::Lock::Timeout=600 "$@"; }
purge() {
  local installed
  installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
                awk '$4 != "not-installed" {print $1}' || true)
  [ -z "$installed" ] || apt_get purge $installed >/dev/null
}
trap purge EXIT
trap 'exit 130' INT TERM HUP
purge
apt_get install "$out"/*.deb >/dev/null

zrvarn=/usr/bin/zrvarn
[ -f /usr/share/man/man1/zrvarn.1.gz ] || { echo "packages: no manual page of zrvarn" >&2; exit 1; }
for doc in README.md docs/hosts.md docs/extraction.md; do
  ls /usr/share/doc/libzr-varn-dev/$doc* >/dev/null 2>&1 ||
    { echo "packages: libzr-varn-dev ships no $doc" >&2; exit 1; }
done
"$zrvarn" epub "$root/samples/book" "$work/book.epub"
bash "$root/scripts/epubcheck.sh" -q "$work/book.epub"
"$zrvarn" unzip "$work/book.epub" -d "$work/book"
diff -r "$root/samples/book" "$work/book"

consumer=$root/tests/consumer/project
expect_notice() {
  local output
  output=$("$@")
  case "$output" in
    "ZR_Varn $version "*) ;;
    *) echo "packages: $* printed: $output" >&2; exit 1 ;;
  esac
}
# pkg-config alone, no search path of ours, no run-time path.
flags=$(env -u PKG_CONFIG_PATH pkg-config --cflags --libs ZR_Varn)
# The packages' .pc files name /usr itself, so the system paths drop out.
[ "$(echo $flags)" = "-lZR_Varn -lZR_Tool" ] || { echo "packages: pkg-config gives: $flags" >&2; exit 1; }
cc "$consumer/consumer.c" -o "$work/pc-consumer" $flags
expect_notice "$work/pc-consumer"
cmake -S "$consumer" -B "$work/cmake-consumer" -DCMAKE_BUILD_TYPE=Release >/dev/null
grep -qx "ZR_Varn_DIR:PATH=/usr/lib/.*/cmake/ZR_Varn" "$work/cmake-consumer/CMakeCache.txt"
cmake --build "$work/cmake-consumer" >/dev/null
expect_notice "$work/cmake-consumer/consumer"

purge
trap - EXIT
echo "packages: installed, used and purged again" >&2

echo "== the Windows SDK archive" >&2
name=ZR_Varn-$version-win32
zip=$out/$name.zip
expected="$name/
$name/LICENSE.txt
$name/README.txt
$name/SHA256SUMS
$name/bin/
$name/bin/ZR_Tool.1.0.0.dll
$name/bin/ZR_Varn.$version.dll
$name/bin/zrvarn.exe
$name/docs/
$(cd "$root/docs" && LC_ALL=C ls *.md | sed "s|^|$name/docs/|")
$name/include/
$name/include/ZR_Tool.h
$name/include/ZR_Varn.h
$name/lib/
$name/lib/ZR_Varn.def
$name/lib/ZR_Varn.lib
$name/lib/libZR_Varn.dll.a
$name/licenses/
$name/licenses/bzip2.txt
$name/licenses/liblzma.txt
$name/licenses/zstd.txt"
if ! diff <(echo "$expected") <(unzip -Z1 "$zip" | LC_ALL=C sort); then
  echo "sdk: $zip does not hold exactly its list" >&2
  exit 1
fi
unzip -q "$zip" -d "$work"
sdk=$work/$name
(cd "$sdk" && sha256sum --quiet -c SHA256SUMS)
diff <(cd "$sdk" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort) \
     <(awk '{print $2}' "$sdk/SHA256SUMS")
diff <(tr -d '\r' <"$sdk/LICENSE.txt") "$root/LICENSE"
decoders=$(bash "$root/scripts/fetch-decoders.sh")
decoder_dir() { echo "$decoders" | sed -n "s/^$1 //p"; }
diff <(tr -d '\r' <"$sdk/licenses/bzip2.txt") "$(decoder_dir bzip2)/LICENSE"
diff <(tr -d '\r' <"$sdk/licenses/liblzma.txt") "$(decoder_dir xz)/COPYING"
diff <(tr -d '\r' <"$sdk/licenses/zstd.txt") "$(decoder_dir zstd)/LICENSE"

# Two hosts, each beside the SDK's DLLs: one from mingw-w64 through the GNU
# import library, one in the MSVC way through ZR_Varn.lib.
triplet=i686-w64-mingw32
$triplet-gcc-posix "$consumer/consumer.c" -I"$sdk/include" -L"$sdk/lib" -lZR_Varn \
  -o "$sdk/bin/mingw-host.exe"
(cd "$work" && $triplet-dlltool -m i386 -d "$root/tests/consumer/sdk/msvcrt.def" -l msvcrt.lib -t msvcrt &&
   $triplet-objcopy --add-symbol @feat.00=1,local msvcrt.lib)
clang-14 --target=i686-pc-windows-msvc -I"$sdk/include" -c "$root/tests/consumer/sdk/msvc_host.c" \
  -o "$work/msvc_host.obj"
lld-link-14 /nologo /safeseh /nodefaultlib /subsystem:console /entry:host_main \
  /out:"$sdk/bin/msvc-host.exe" "$work/msvc_host.obj" "$sdk/lib/ZR_Varn.lib" "$work/msvcrt.lib"
for host in mingw-host msvc-host; do
  $triplet-objdump -p "$sdk/bin/$host.exe" >"$work/$host.imports"
  grep -q "DLL Name: ZR_Varn.$version.dll" "$work/$host.imports" ||
    { echo "sdk: $host.exe does not import ZR_Varn.$version.dll" >&2; exit 1; }
done

windows=$root/build/windows
run=$windows/wine-run.sh
export -f expect_notice
export version
bash "$root/scripts/wine-session.sh" "$windows" bash -c '
  set -euo pipefail
  for host in mingw-host msvc-host; do
    expect_notice "$0" "$1/$host.exe"
  done' "$run" "$sdk/bin"
echo "sdk: both hosts load ZR_Varn.$version.dll under Wine" >&2
