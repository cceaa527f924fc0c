#!/usr/bin/env bash
# What we ship: builds the Debian packages and the Windows SDK archive
# (scripts/package.sh) and checks them as their users meet them.
# - lintian finds no error in the packages, and the library's package
#   depends on the shared libraries it inflates through (libisal2 among them);
# - apt-get accepts the packages with what the machine has or can get (a
#   simulation), they hold no maintainer script and no file that another
#   package of the machine or another of them owns; unpacked into a
#   throwaway root, zrvarn from them packs samples/book into an EPUB that
#   epubcheck accepts, and C consumers build against them with pkg-config
#   and with find_package. The machine's package state is never changed:
#   what a user installed, of ours or not, is left as it was, and the stage
#   checks that it is;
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

echo "== the packages in a throwaway root" >&2
packages=(libzr-varn1 libzr-tool1 libzr-varn-dev zrvarn)
# What dpkg knows of ours, and the bytes of their installed files: the same
# at the end, or the stage changed what the user had.
package_state() {
  local package
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Package} ${Version} ${Architecture} ${Status}\n' "$package" 2>/dev/null ||
      echo "$package unknown"
    { dpkg-query -L "$package" 2>/dev/null || true; } | LC_ALL=C sort | while IFS= read -r path; do
      if [ -f "$path" ] && [ ! -L "$path" ]; then sha256sum "$path"; fi
    done
  done
}
found_state=$(package_state)

# apt-get's answer to installing them, simulated (no lock, no change): no
# package of the machine removed, none installed but ours; a dependency the
# machine lacks but can get is installed first, as installing ours would.
simulated=$(apt-get -s -q install "$out"/*.deb)
if echo "$simulated" | grep -q '^Remv '; then
  echo "$simulated" >&2; echo "packages: installing them would remove packages" >&2; exit 1
fi
others=$(echo "$simulated" | awk '$1 == "Inst" {print $2}' | sed 's/:.*//' |
           grep -vxF -e libzr-varn1 -e libzr-tool1 -e libzr-varn-dev -e zrvarn || true)
[ -z "$others" ] || bash "$root/scripts/ensure-packages.sh" $others

files=()
for deb in "$out"/*.deb; do
  scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' |
              grep -Ex 'preinst|postinst|prerm|postrm|config' || true)
  [ -z "$scripts" ] || {
    echo "packages: $(basename "$deb") holds maintainer scripts ($(echo $scripts)), which this stage does not run" >&2
    exit 1
  }
  mapfile -t -O ${#files[@]} files < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\.||')
done
twice=$(printf '%s\n' "${files[@]}" | LC_ALL=C sort | uniq -d)
[ -z "$twice" ] || { echo "packages: shipped by two of them: $twice" >&2; exit 1; }
# Owners of the same paths on the machine, but ours (an installed version).
owned=$(dpkg-query -S "${files[@]}" 2>/dev/null | grep -v '^diversion by' |
          awk -F': ' '{n = split($1, owners, ", "); for (i = 1; i <= n; ++i) { sub(/:.*/, "", owners[i]); print owners[i] ": " $2 } }' |
          grep -vE '^(libzr-varn1|libzr-tool1|libzr-varn-dev|zrvarn): ' || true)
[ -z "$owned" ] || { echo "packages: files that other packages of the machine own: $owned" >&2; exit 1; }

sysroot=$work/root
for deb in "$out"/*.deb; do
  dpkg-deb -x "$deb" "$sysroot"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=$sysroot/usr/lib/$multiarch
export LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
zrvarn=$sysroot/usr/bin/zrvarn
# Every library of the root that a program loads is loaded from the root,
# not from a copy the machine has; and the machine has all the others.
loads_from_root() {
  local libraries name path
  libraries=$(ldd "$1")
  if echo "$libraries" | grep -q "not found"; then
    echo "$libraries" >&2; echo "packages: $1 needs a library the machine lacks" >&2; exit 1
  fi
  while read -r name _ path _; do
    if [ -e "$libdir/$name" ] && [ "$path" != "$libdir/$name" ]; then
      echo "packages: $1 loads $name from $path, not from the root" >&2; exit 1
    fi
  done < <(echo "$libraries" | grep ' => ')
}
loads_from_root "$zrvarn"

[ -f "$sysroot/usr/share/man/man1/zrvarn.1.gz" ] || { echo "packages: no manual page of zrvarn" >&2; exit 1; }
for doc in README.md docs/hosts.md docs/extraction.md; do
  ls "$sysroot/usr/share/doc/libzr-varn-dev/$doc"* >/dev/null 2>&1 ||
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
# pkg-config alone, no search path of ours, no run-time path: its own search
# path with the root's copy of each folder in front.
pc_path=$(pkg-config --variable pc_path pkg-config)
rooted_pc_path=$(echo "$pc_path" | tr ':' '\n' | sed "s|^|$sysroot|" | paste -sd:)
pkg_config() { env -u PKG_CONFIG_PATH PKG_CONFIG_LIBDIR="$rooted_pc_path:$pc_path" pkg-config "$@"; }
flags=$(pkg_config --cflags --libs ZR_Varn)
# The packages' .pc files name /usr itself, so the system paths drop out.
[ "$(echo $flags)" = "-lZR_Varn -lZR_Tool" ] || { echo "packages: pkg-config gives: $flags" >&2; exit 1; }
# Built against the root, where the same files stand for /usr.
rooted_flags=$(PKG_CONFIG_SYSROOT_DIR=$sysroot pkg_config --cflags --libs ZR_Varn)
cc "$consumer/consumer.c" -o "$work/pc-consumer" $rooted_flags
loads_from_root "$work/pc-consumer"
expect_notice "$work/pc-consumer"
# find_package's own search, with the root's copy of each prefix first.
cmake -S "$consumer" -B "$work/cmake-consumer" -DCMAKE_BUILD_TYPE=Release -DCMAKE_FIND_ROOT_PATH="$sysroot" >/dev/null
grep -qx "ZR_Varn_DIR:PATH=$sysroot/usr/lib/$multiarch/cmake/ZR_Varn" "$work/cmake-consumer/CMakeCache.txt" ||
  { echo "packages: find_package(ZR_Varn) found: $(grep ZR_Varn_DIR "$work/cmake-consumer/CMakeCache.txt")" >&2; exit 1; }
cmake --build "$work/cmake-consumer" >/dev/null
loads_from_root "$work/cmake-consumer/consumer"
expect_notice "$work/cmake-consumer/consumer"
unset LD_LIBRARY_PATH

if [ "$(package_state)" != "$found_state" ]; then
  diff <(echo "$found_state") <(package_state) >&2 || true
  echo "packages: the machine's packages of ours are not as this stage found them" >&2
  exit 1
fi
echo "packages: checked in a throwaway root; the machine's packages of ours as found" >&2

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
# Into a folder given relative to where the script is called: the same bytes.
(cd "$work" && bash "$root/scripts/package/win32-sdk.sh" relative-sdk)
cmp "$zip" "$work/relative-sdk/$name.zip" ||
  { echo "sdk: win32-sdk.sh made other bytes into a relative folder" >&2; exit 1; }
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
