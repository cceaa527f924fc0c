#!/usr/bin/env bash
# run-long.sh [MINUTES] -- the long fuzzing run: every target for MINUTES
# (default 30) at once, each with two worker processes, so that six cores are
# busy and the rest of the machine stays free. Builds into build/fuzz-long, so
# that the test command's bounded run can go on beside it: logs in
# build/fuzz-long/logs/, the grown corpus (kept for the next run) in
# build/fuzz-long/corpus/, crashing inputs in build/fuzz-long/artifacts/.
set -euo pipefail
minutes=${1:-30}
exec bash "$(dirname "$0")/run-fuzzers.sh" --seconds $((minutes * 60)) --parallel 3 --workers 2 \
  --build "$(cd "$(dirname "$0")/.." && pwd)/build/fuzz-long"
