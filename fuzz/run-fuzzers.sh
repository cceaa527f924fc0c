#!/usr/bin/env bash
# run-fuzzers.sh [--seconds N] [--parallel P] [--workers W] [--build DIR] [TARGET...]
#
# Builds the libFuzzer targets (clang, ASan + UBSan) into DIR (default
# build/fuzz), writes the starting corpus, and runs each target for N seconds
# (default 60), P targets at a time (default 2), each with W worker processes
# (default 1; more uses libFuzzer's -fork mode). The working corpus stays in DIR/corpus/NAME between
# runs; inputs that crash land in DIR/artifacts/, logs in DIR/logs/. Fails
# when any target finds a crash, a leak, a timeout or a broken property.
# minizip is compiled from source, and so instrumented too, when
# ZR_VARN_MINIZIP_SOURCE_DIR names its sources or scripts/fetch-minizip.sh
# can fetch them; else the installed library is used as it is. So are the
# decoder libraries, through scripts/fetch-decoders.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
build=$root/build/fuzz
parallel=2
workers=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --parallel) parallel=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(extract_archive open_hook entry_names deflate64 entry_decoders split_inflate)

bash "$root/scripts/ensure-packages.sh" clang libclang-rt-14-dev cmake pkg-config zlib1g-dev libminizip-dev \
  libbz2-dev liblzma-dev libzstd-dev libisal-dev python3 zip 7zip libarchive-tools xz-utils zstd
minizip_args=()
minizip_src=${ZR_VARN_MINIZIP_SOURCE_DIR:-}
if [ -z "$minizip_src" ] && [ -f "$root/scripts/fetch-minizip.sh" ]; then
  minizip_src=$(bash "$root/scripts/fetch-minizip.sh") || minizip_src=""
fi
if [ -n "$minizip_src" ]; then
  minizip_args=(-DZR_VARN_MINIZIP_SOURCE_DIR="$minizip_src")
  echo "fuzzing with minizip compiled from $minizip_src" >&2
else
  echo "fuzzing with the installed minizip (not instrumented)" >&2
fi
# The decoder libraries likewise, from the sources the Windows build uses.
decoder_args=()
if [ -f "$root/scripts/fetch-decoders.sh" ] && decoders=$(bash "$root/scripts/fetch-decoders.sh"); then
  decoder_args=(-DZR_VARN_BZIP2_SOURCE_DIR="$(echo "$decoders" | sed -n 's/^bzip2 //p')"
                -DZR_VARN_XZ_SOURCE_DIR="$(echo "$decoders" | sed -n 's/^xz //p')"
                -DZR_VARN_ZSTD_SOURCE_DIR="$(echo "$decoders" | sed -n 's/^zstd //p')"
                -DZR_VARN_PPMD_SOURCE_DIR="$(echo "$decoders" | sed -n 's/^ppmd //p')")
  echo "fuzzing with libbz2, liblzma and libzstd compiled from their sources" >&2
else
  echo "fuzzing with the installed libbz2, liblzma and libzstd (not instrumented)" >&2
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_VARN_FUZZ=ON \
  -DZR_VARN_SANITIZE=ON -DZR_VARN_BUILD_TESTS=OFF -DZR_VARN_BUILD_CLI=OFF "${minizip_args[@]}" \
  "${decoder_args[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/%/_fuzzer}"

# Seeds from this library too, when the native build has made it.
library_args=()
[ -e "$root/build/native/lib/libZR_Varn.so" ] && library_args=(--library "$root/build/native/lib/libZR_Varn.so")
python3 "$root/fuzz/make_corpus.py" "$build/seeds" "${library_args[@]}"

mkdir -p "$build/artifacts" "$build/logs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_one() {
  local name=$1 log=$build/logs/$1.log
  local options=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$build/artifacts/$name-")
  [ "$name" = extract_archive ] && options+=(-max_len=32768)
  [ "$workers" -gt 1 ] && options+=(-fork="$workers" -ignore_crashes=0)
  mkdir -p "$build/corpus/$name"
  local status=0
  (cd "$build/logs" && "$build/bin/${name}_fuzzer" "${options[@]}" "$build/corpus/$name" "$build/seeds/$name") \
    >"$log" 2>&1 || status=$?
  local stats
  stats=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  echo "fuzz $name: exit $status; $stats" >&2
  if [ "$status" -ne 0 ]; then
    tail -60 "$log" >&2
    return 1
  fi
}

pids=()
names=()
failed=0
for name in "${targets[@]}"; do
  run_one "$name" &
  pids+=($!)
  names+=("$name")
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit $failed
