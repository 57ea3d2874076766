#!/bin/sh
# Times reading a long FLAC and a long Vorbis file through the library
# against the codecs' own decoders (flac -t, oggdec to /dev/null), and
# prints the ratios. Makes its own data; needs flac, oggenc, oggdec and
# hyperfine. Usage: bench/compressed.sh [BUILD_DIR] [SECONDS]
set -eu
build=${1:-build}
seconds=${2:-600}
for tool in flac oggenc oggdec hyperfine; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
[ -x "$build/bench_signal" ] || { echo "build $build first (ninja -C $build)" >&2; exit 1; }
# The tool when it is built, else the small driver that does the same reading.
if [ -x "$build/nimbrel-info" ]; then ours="$build/nimbrel-info"; else ours="$build/bench_peak"; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench_signal" "$seconds" "$work/long.wav"
flac -s -f -o "$work/long.flac" "$work/long.wav"
oggenc -Q -o "$work/long.ogg" "$work/long.wav"
rm -f "$work/long.wav"
ls -l "$work"

compare() {
    name=$1 file=$2 reference=$3
    hyperfine --warmup 1 --runs 5 --export-json "$work/$name.json" \
        -n "nimbrel $name" "$ours $file" -n "$reference" "$reference $file" >&2
    # The export lists the results in the order given: ours, then theirs.
    means=$(sed -n 's/.*"mean": *\([0-9.e+-]*\).*/\1/p' "$work/$name.json")
    a=$(echo "$means" | sed -n 1p)
    b=$(echo "$means" | sed -n 2p)
    awk -v n="$name" -v a="$a" -v b="$b" -v r="$reference" \
        'BEGIN { printf "%-7s ours %.3f s, %s %.3f s: ratio %.2f (target at most 1.15)\n", n, a, r, b, a / b }'
}

compare FLAC "$work/long.flac" "flac -s -t"
compare Vorbis "$work/long.ogg" "oggdec -Q -o /dev/null"
