#!/usr/bin/env bash
# A short fuzzing run of every target: build with clang into build-fuzz,
# write the seeds, run each target for a fixed time, fail on any crash,
# leak, timeout or running out of memory.
#
#   .ci/fuzz.sh
#   NIMBREL_FUZZ_SECONDS=600 NIMBREL_FUZZ_FORKS=6 .ci/fuzz.sh    a longer run
#
# The corpus each target grows is kept in build-fuzz/fuzz/corpus-<target>
# and reused by the next run; inputs that fail are written to
# build-fuzz/fuzz/artifacts-<target>/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${NIMBREL_FUZZ_BUILD:-$root/build-fuzz}
seconds=${NIMBREL_FUZZ_SECONDS:-45}
forks=${NIMBREL_FUZZ_FORKS:-4}
targets=${NIMBREL_FUZZ_TARGETS:-"fuzz_open fuzz_rdwr fuzz_write"}

cmake -S "$root" -B "$build" -DNIMBREL_FUZZ=ON -DNIMBREL_TESTS=OFF -DNIMBREL_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc)" --target make_seeds $targets

out=$build/fuzz
rm -rf "$out/seeds"
mkdir -p "$out/seeds"
"$out/make_seeds" "$out/seeds"
# Damaged files that broke the library once are seeds too.
cp "$root"/tests/regress/hostile/*.ogg "$root"/tests/regress/hostile/*.flac "$root"/tests/regress/hostile/*.caf "$out/seeds/"
# So are the inputs that once made a target report a fault.
cp "$root"/fuzz/cases/*.bin "$out/seeds/"

# Leaks inside the codec libraries that no use of them can avoid are
# listed in fuzz/lsan.supp, matched by the library on the allocating stack;
# the fast unwinder stops at the first frame of a library built without
# frame pointers (libvorbis under libvorbisfile), so allocation stacks are
# taken in full.
export LSAN_OPTIONS=suppressions=$root/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}
export ASAN_OPTIONS=fast_unwind_on_malloc=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}

pids=()
for t in $targets; do
    mkdir -p "$out/corpus-$t" "$out/artifacts-$t"
    rm -f "$out/artifacts-$t"/*
    (
        cd "$out"
        exec "./$t" -fork="$forks" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
            -max_len=65536 -dict="$root/fuzz/riff.dict" -print_final_stats=1 \
            -artifact_prefix="$out/artifacts-$t/" "corpus-$t" seeds
    ) >"$out/$t.log" 2>&1 &
    pids+=($!)
done

status=0
i=0
for t in $targets; do
    rc=0
    wait "${pids[$i]}" || rc=$?
    i=$((i + 1))
    echo "== $t (exit $rc)"
    grep -E '^#[0-9]+: cov:|DONE|stat::number_of_executed_units|INFO: fuzzed for' "$out/$t.log" | tail -3 || true
    if [ "$rc" != 0 ] || [ -n "$(ls -A "$out/artifacts-$t")" ]; then
        echo "fuzz.sh: $t failed; see $out/$t.log" >&2
        grep -E -A30 'ERROR: |==ERROR|broken promise|runtime error' "$out/$t.log" | head -60 >&2 || true
        ls -l "$out/artifacts-$t" >&2
        status=1
    fi
done
exit $status
