#!/usr/bin/env bash
# wine-session.sh BUILD_DIR COMMAND [ARGS...] -- runs COMMAND (typically ctest)
# while the Wine server of a cross build's prefix is up, started off the
# command's pipes, and stops the server afterwards whatever the outcome.
set -euo pipefail
build=$1
shift
run="$build/wine-run.sh"
[ -x "$run" ] || { echo "wine-session: $run is missing (configure the Windows build first)" >&2; exit 2; }
"$run" --start-server
trap '"$run" --stop-server || true' EXIT
"$@"
