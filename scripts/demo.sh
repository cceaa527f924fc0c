#!/usr/bin/env bash
# demo.sh -- the main job on the bundled sample: builds the library and zrvarn,
# packs samples/book into an EPUB, checks it with epubcheck, extracts it again
# and shows that the extracted tree equals the source.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/native
out=$root/build/demo
bash "$root/scripts/ensure-packages.sh" epubcheck
bash "$root/scripts/build-native.sh" "$build" >/dev/null
zrvarn=$build/bin/zrvarn

rm -rf "$out"
mkdir -p "$out"
echo "== packing samples/book into $out/book.epub"
"$zrvarn" epub "$root/samples/book" "$out/book.epub"
echo "== checking it with epubcheck"
bash "$root/scripts/epubcheck.sh" -q "$out/book.epub" && echo "epubcheck: no errors or warnings"
echo "== extracting it into $out/extracted/"
"$zrvarn" unzip "$out/book.epub" -d "$out/extracted"
echo "== comparing the extracted tree with the source"
diff -r "$root/samples/book" "$out/extracted" && echo "the extracted tree equals samples/book"
