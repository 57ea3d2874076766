#!/usr/bin/env bash
# The library, nimbrel-scan and the scan's tests built with ThreadSanitizer
# and run: the scan's threads (the walk, the workers, the progress line and
# its count) over the tests' trees, with up to one worker per core. A
# thread-sanitized build is a portable one (NIMBREL_PORTABLE): no function
# is picked for the processor while the program is loaded. Any report fails
# the run.
#
#   .ci/tsan.sh                           build in build-tsan and run the tests
#   CC=clang CXX=clang++ NIMBREL_TSAN_BUILD=build-tsan-clang .ci/tsan.sh
#                                         the same with clang's sanitizer
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${NIMBREL_TSAN_BUILD:-$root/build-tsan}
jobs=${NIMBREL_JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -DNIMBREL_SANITIZE_THREAD=ON -DNIMBREL_BENCH=OFF -DNIMBREL_DOCS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs" --target nimbrel-scan scan_tests

# A report stops the program with status 66, which fails the test that ran
# it; the log is searched as well, for reports a test did not look at.
export TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1
log=$build/ctest-tsan.log
status=0
(cd "$build" && ctest -R '^(NimbrelScan|ScanFormat)\.' --output-on-failure -j "$jobs") 2>&1 | tee "$log" || status=$?
if grep -q 'WARNING: ThreadSanitizer' "$log"; then
    echo "tsan.sh: a thread-sanitizer report was printed" >&2
    status=1
fi
exit $status
