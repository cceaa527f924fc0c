#!/usr/bin/env bash
# fetch-decoders.sh [DIR] -- unpacks Debian's source packages of the decoder
# libraries (bzip2, xz-utils, libzstd, 7zip; Debian's patches applied) below
# DIR (default third_party/, git-ignored) and prints one line per library,
# "NAME PATH" (bzip2, xz, zstd, ppmd). Cross builds compile the decoders from
# there, since Debian packages none of them for mingw; both builds compile
# 7-Zip's PPMd var. I decoder from its sources, which Debian packages as no
# library. Adds deb-src entries to the apt sources when none are configured.
# Once fetched, nothing is downloaded again (see scripts/debian-sources.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-$root/third_party}
mkdir -p "$dest"
# shellcheck source=debian-sources.sh
source "$root/scripts/debian-sources.sh"

fetch bzip2 bzip2 'bzip2-1.0*' bzlib.c
fetch xz xz-utils 'xz-utils-5*' src/liblzma/common/stream_decoder.c
fetch zstd libzstd 'libzstd-1.5*' lib/decompress/zstd_decompress.c
# 7-Zip's C codecs: the PPMd var. I decoder (both builds compile it).
fetch ppmd 7zip '7zip-*' C/Ppmd8Dec.c
