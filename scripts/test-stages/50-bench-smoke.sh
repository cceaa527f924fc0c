#!/usr/bin/env bash
# The benchmark's quick size, one timed round: proves that the benchmark runs
# end to end (build, corpora, every tool checked against the corpus, report).
# It asserts no time; figures are for people, from bench/run.sh --full.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/build/bench/smoke
rm -rf "$out"
bash "$root/bench/run.sh" --quick --rounds 1 --out "$out"
for result in results.md bench.png raw.csv; do
  [ -s "$out/$result" ] || { echo "bench smoke: $result is missing" >&2; exit 1; }
done
