#!/usr/bin/env bash
# run-long.sh [MINUTES] -- the long fuzzing run: every target for MINUTES
# (default 30) at once, each with two worker processes, so that six cores are
# busy and the rest of the machine stays free. Logs in build/fuzz/logs/, the
# grown corpus in build/fuzz/corpus/, crashing inputs in build/fuzz/artifacts/.
set -euo pipefail
minutes=${1:-30}
exec bash "$(dirname "$0")/run-fuzzers.sh" --seconds $((minutes * 60)) --parallel 3 --workers 2
