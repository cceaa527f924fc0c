#!/usr/bin/env bash
# The tests that run the worker threads of packing and extraction -- creation
# (label create), faults (label faults: also the many packs at once), the
# extraction programs that run at several thread counts (label extract, and
# those registered again per count), the shared pipeline's own test and every
# run at a fixed thread count (label threads), and the record of live temporary
# files that their threads share -- built with ThreadSanitizer (gcc,
# -DZR_VARN_SANITIZE_THREAD=ON) into build/tsan. Any report fails the stage:
# reports go to files below the build tree, and the stage fails when one exists.
# The "slow" and "large" labels (65535+ files, 4 GiB files) are left to the
# native stage: they run the same threads on more data.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/tsan
bash "$root/scripts/ensure-packages.sh" build-essential cmake pkg-config zlib1g-dev libminizip-dev \
  libbz2-dev liblzma-dev libzstd-dev libisal-dev googletest libgtest-dev python3 zip unzip 7zip libarchive-tools xz-utils zstd

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_VARN_SANITIZE_THREAD=ON \
  -DZR_VARN_BUILD_CLI=OFF >/dev/null
targets=$(sed -n 's/^zrvarn_add_test(\([a-z_0-9]*\) .*/\1/p' "$root/tests/create/CMakeLists.txt" "$root/tests/faults/CMakeLists.txt")
# Every extraction program with runs per thread count, and those of label extract.
targets="$targets $(grep -h -E '^zrvarn_add_test\([a-z_0-9]+ .*(THREAD_RUNS|LABELS extract)' \
  "$root/tests/extract/CMakeLists.txt" "$root/tests/hostile/CMakeLists.txt" | sed 's/^zrvarn_add_test(\([a-z_0-9]*\) .*/\1/')"
cmake --build "$build" -j "$(nproc)" --target fault_injection_test ordered_pipeline_test platform_test split_inflate_test $targets

reports=$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan"

status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 1800 -L 'create|faults|threads|extract' -LE 'slow|large' \
  || status=$?
# The record of live temporary files, which the workers of both directions fill at once.
ctest --test-dir "$build" --output-on-failure --timeout 600 -R '^TemporaryFiles\.' || status=$?

bash "$root/scripts/sanitizer-reports.sh" "$reports" "$status"
