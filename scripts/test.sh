#!/usr/bin/env bash
# test.sh -- builds everything and runs every test suite, stage by stage
# (scripts/test-stages/*.sh, in order). Stops at the first stage that fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
for stage in scripts/test-stages/*.sh; do
  echo "=== $(basename "$stage" .sh)" >&2
  start=$(date +%s)
  bash "$stage"
  echo "=== $(basename "$stage" .sh) passed in $(( $(date +%s) - start ))s" >&2
done
echo "all test stages passed" >&2
