#!/usr/bin/env bash
# A bounded fuzzing run: each libFuzzer target for 60 seconds, two at a time
# (CI may have two cores). A crash, leak or broken property fails the stage.
# The longer run is fuzz/run-long.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bash "$root/fuzz/run-fuzzers.sh" --seconds "${ZR_VARN_FUZZ_SECONDS:-60}" --parallel 2
