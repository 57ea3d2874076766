#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer: the shared library, the tool, the utilities
# and every test. Any report fails the run.
#
#   .ci/sanitize.sh            build in build-asan and run ctest
#   CC=clang CXX=clang++ NIMBREL_ASAN_BUILD=build-asan-clang .ci/sanitize.sh
#                              the same with clang's sanitizers
#   NIMBREL_VALGRIND=1 .ci/sanitize.sh
#                              also run nimbrel-info under Valgrind on the
#                              seed files (a plain build in build-valgrind)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${NIMBREL_ASAN_BUILD:-$root/build-asan}
jobs=${NIMBREL_JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -DNIMBREL_SANITIZE=ON -DNIMBREL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
cmake --build "$build" -j "$jobs"

# abort_on_error turns every report into a failed test; leaks are checked
# when each test process exits.
# Leaks inside the codec libraries that no use of them can avoid are listed
# in fuzz/lsan.supp. They are matched by the library on the allocating
# stack, which the fast unwinder does not see past code built without frame
# pointers: stacks of allocations are taken the slow, complete way.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:fast_unwind_on_malloc=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/fuzz/lsan.supp:print_suppressions=0

log=$build/ctest-sanitize.log
status=0
(cd "$build" && ctest --output-on-failure -j "$jobs") 2>&1 | tee "$log" || status=$?
# A report in a child process (the tool run by the CLI tests) that a test
# did not turn into a failure still fails the run.
if grep -Eq 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$log"; then
    echo "sanitize.sh: a sanitizer report was printed" >&2
    status=1
fi

if [ "${NIMBREL_VALGRIND:-0}" = 1 ] && command -v valgrind >/dev/null; then
    plain=$root/build-valgrind
    cmake -S "$root" -B "$plain" -DNIMBREL_TESTS=OFF -DNIMBREL_BENCH=OFF -DNIMBREL_FUZZ=OFF >/dev/null
    cmake --build "$plain" -j "$jobs" --target nimbrel-info
    seeds=$(mktemp -d)
    trap 'rm -rf "$seeds"' EXIT
    # The seed writer needs only the fixtures; build it with the host compiler.
    c++ -std=c++20 -O1 -I"$root/tests/support" -I"$root/fuzz" "$root/fuzz/make_seeds.cpp" "$root/fuzz/seeds.cpp" "$root/tests/support/fixture.cpp" -o "$seeds/make_seeds"
    "$seeds/make_seeds" "$seeds" >/dev/null
    for mode in "" --instrument --broadcast --channel-map --cart; do
        valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
            "$plain/nimbrel-info" $mode "$seeds"/*.* >/dev/null || { rc=$?; [ $rc = 99 ] && status=1; }
    done
fi

exit $status
