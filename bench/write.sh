#!/usr/bin/env bash
# Times the writers on data this script makes (about 1.3 GB in a temporary
# folder, removed at the end), with a warm page cache:
#   - PCM: a 10-minute 24-bit stereo WAV at 48 kHz copied into a new WAV
#     and into AIFF through the library (bench_convert), against `cp` of
#     the same file followed by `sync` of the copy, since every file the
#     library writes is synced to the disk before it is put in place; and
#     against a bare `cp` as well;
#   - FLAC: a 10-minute 16-bit stereo WAV encoded at level 5 through the
#     library, against `flac -5` on the same input.
#
#   bench/write.sh [BUILD_DIR]
#
# Every row gives wall-clock medians with the spread (min-max), the ratio
# of the medians and that of the median CPU times; the two commands of a
# row run in turn (bench/pair.py), so that both see the same load.
#   RUNS=N sets the runs of each command (default 10). Needs python3 and flac.
set -euo pipefail
build=${1:-build}
conv=$build/bench/bench_convert
for t in "$conv" "$build/bench/make_wav" "$build/bench_signal"; do
  [ -x "$t" ] || { echo "missing $t: build first (cmake --build $build)" >&2; exit 1; }
done
data=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-bench.XXXXXX")
trap 'rm -rf "$data"' EXIT

# pair NAME GOAL OURS LIMIT: both commands timed interleaved, one row.
pair() { python3 "$(dirname "$0")/pair.py" "$1" "$2" "${RUNS:-10}" "$3" "$4"; }

pcm=$data/pcm.wav
"$build/bench/make_wav" "$pcm" 28800000 2 24 >/dev/null
cat "$pcm" >/dev/null
printf '%-30s %-28s %-28s %6s %6s   %s\n' "write" "library, median (min-max)" "limit, median (min-max)" "ratio" "cpu" "goal"
for spec in "WAV:0x010003:wav" "AIFF:0x020003:aiff"; do
  IFS=: read -r name code ext <<<"$spec"
  pair "24-bit stereo into $name" "<= 1.30 (cp+sync)" "$conv $pcm $data/out.$ext $code" \
    "sh -c 'cp $pcm $data/cp.wav && sync $data/cp.wav'"
done
pair "  cp+sync, against cp alone" "(floor)" "sh -c 'cp $pcm $data/cp.wav && sync $data/cp.wav'" "cp $pcm $data/cp.wav"
rm -f "$data"/out.* "$data/cp.wav"

if command -v flac >/dev/null; then
  sig=$data/sig.wav
  "$build/bench_signal" 600 "$sig"
  cat "$sig" >/dev/null
  pair "FLAC 16-bit stereo, level 5" "<= 1.00 (flac -5)" "$conv $sig $data/lib.flac 0x170002 5" \
    "flac -5 -s -f -o $data/tool.flac $sig"
  printf '  bytes: library %d, flac -5 %d\n' "$(stat -c %s "$data/lib.flac")" "$(stat -c %s "$data/tool.flac")"
fi
