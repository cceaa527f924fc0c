#!/usr/bin/env bash
# sanitizer-reports.sh DIR STATUS -- ends a sanitizer stage: prints every
# report file below DIR and fails when there is one, else exits with STATUS
# (the test run's own status).
set -euo pipefail
reports=$1
status=$2
if compgen -G "$reports/*" >/dev/null; then
  echo "sanitizer reports:" >&2
  for report in "$reports"/*; do
    echo "--- $report" >&2
    cat "$report" >&2
  done
  exit 1
fi
exit "$status"
