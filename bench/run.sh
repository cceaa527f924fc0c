#!/usr/bin/env bash
# run.sh --quick|--full [--out DIR] [--rounds N] [--pack-only|--extract-only] [CORPUS...] -- the benchmark in one command.
#
# Installs the peers, builds the project in Release with its floors into
# build/bench, makes the corpora (kept in build/bench/corpus-SIZE and reused
# while their parameters stay the same), times every tool and writes
# results.md, bench.png and raw.csv into DIR (default bench/out/SIZE).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size=quick
out=
extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --quick) size=quick ;;
    --full) size=full ;;
    --out) out=$2; shift ;;
    --out=*) out=${1#--out=} ;;
    --rounds) extra+=(--rounds "$2"); shift ;;
    --rounds=*) extra+=(--rounds "${1#--rounds=}") ;;
    --pack-only) extra+=(--pack-only) ;;
    --extract-only) extra+=(--extract-only) ;;
    -h|--help) sed -n 2,7p "$0"; exit 0 ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) extra+=("$1") ;;
  esac
  shift
done
out=${out:-$root/bench/out/$size}
build=$root/build/bench

bash "$root/scripts/ensure-packages.sh" build-essential cmake pkg-config zlib1g-dev libminizip-dev \
  libbz2-dev liblzma-dev libzstd-dev libisal-dev libgcrypt20-dev zip unzip python3 python3-matplotlib libarchive-tools 7zip time
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZR_VARN_BENCH=ON -DZR_VARN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

# Debian's interpreter, where python3-matplotlib is installed, whatever python3 the PATH finds first.
python=/usr/bin/python3
exec "$python" "$root/bench/bench.py" --size "$size" --out "$out" --corpus-dir "$build/corpus-$size" \
  --bin "$build/bin" --python "$python" --require-zrvarn "${extra[@]}"
