#!/usr/bin/env bash
# Times an in-place change of the broadcast record (one that fits where the
# old one was) on a 1 MiB and a 1 GiB WAV, made in a temporary folder and
# removed at the end. The two times should be the same: the change writes
# a few hundred bytes whatever the file's size.
#
#   bench/inplace.sh [BUILD_DIR]
#
# Needs hyperfine.
set -euo pipefail
build=${1:-build}
drv=$build/bench/bench_inplace
[ -x "$drv" ] || { echo "missing $drv: build first (cmake --build $build)" >&2; exit 1; }
data=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-inplace.XXXXXX")
trap 'rm -rf "$data"' EXIT

mean_ms() {
  hyperfine -N -w 3 -r "${RUNS:-30}" --export-json "$data/h.json" "$1" >/dev/null
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print("%.3f ms (+- %.3f)" % (r["mean"]*1e3, r["stddev"]*1e3))' "$data/h.json"
}

"$drv" make "$data/small.wav" $((1 << 20))
"$drv" make "$data/large.wav" $((1 << 30))
printf '%-8s %14s  %s\n' "file" "bytes" "in-place change"
for f in small large; do
  printf '%-8s %14s  %s\n' "$f" "$(stat -c %s "$data/$f.wav")" "$(mean_ms "$drv change $data/$f.wav")"
done
