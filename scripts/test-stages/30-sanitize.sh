#!/usr/bin/env bash
# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer
# (leak checking included). Any report fails the stage, also one from a child
# process whose exit status a test only compares with "nonzero": every report
# is written to a file below the build tree, and the stage fails when one exists.
# The "large" label (multi-GiB sparse files) is left to the native stage: under
# ASan it adds minutes and exercises no code the other tests do not.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/sanitize
bash "$root/scripts/ensure-packages.sh" build-essential cmake pkg-config zlib1g-dev libminizip-dev \
  libbz2-dev liblzma-dev libzstd-dev libisal-dev googletest libgtest-dev python3 zip unzip 7zip libarchive-tools epubcheck xz-utils zstd

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_VARN_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

reports=$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
# verify_asan_link_order=0: the installed-package consumer test links a plain C
# program against the instrumented shared library, so the runtime is not first.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1:verify_asan_link_order=0:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
export LSAN_OPTIONS="log_path=$reports/lsan"

status=0
# The threads1: and threads4: copies run the same code at other thread
# counts: the native stage runs them, and the thread sanitizer's stage the
# ones that compare counts; here they would double the stage's time.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 1800 -LE large -E '^threads[0-9]+:' || status=$?

bash "$root/scripts/sanitizer-reports.sh" "$reports" "$status"
