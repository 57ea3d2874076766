#!/usr/bin/env bash
# Times nimbrel-info against the cost of reading the same bytes, on data
# this script makes (about 2 GB in a temporary folder, removed at the end).
#
#   bench/run.sh [BUILD_DIR]
#
# Prints, with a warm page cache:
#   - a 100-million-frame stereo WAV (16-bit, 24-bit, float): nimbrel-info
#     against `cat FILE >/dev/null`, and the peak memory of nimbrel-info;
#   - 2,000 small files in one run against bench_baseline, a bare C loop
#     that opens, reads, scans and closes each of them.
# Needs hyperfine and /usr/bin/time.
set -euo pipefail
build=${1:-build}
tool=$build/nimbrel-info
for t in "$tool" "$build/bench/make_wav" "$build/bench/bench_baseline"; do
  [ -x "$t" ] || { echo "missing $t: build first (cmake --build $build)" >&2; exit 1; }
done
data=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-bench.XXXXXX")
trap 'rm -rf "$data"' EXIT

mean() {  # hyperfine's mean of one command, in seconds
  hyperfine -N -w 2 -r "${RUNS:-7}" --export-json "$data/h.json" "$1" >/dev/null 2>&1 ||
    hyperfine -w 2 -r "${RUNS:-7}" --export-json "$data/h.json" "$1" >/dev/null
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$data/h.json"
}
ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }

printf '%-26s %10s %10s %7s %9s\n' "file" "tool (s)" "cat (s)" "ratio" "peak RSS"
for spec in "s16:16:" "s24:24:" "f32:32:float"; do
  IFS=: read -r name bits kind <<<"$spec"
  f=$data/$name.wav
  "$build/bench/make_wav" "$f" 100000000 2 "$bits" $kind
  cat "$f" >/dev/null
  t_tool=$(mean "sh -c '$tool $f >/dev/null'")
  t_cat=$(mean "sh -c 'cat $f >/dev/null'")
  rss=$(/usr/bin/time -f %M "$tool" "$f" 2>&1 >/dev/null | tail -1)
  printf '%-26s %10.4f %10.4f %7s %6s KiB\n' "$name, 100M frames" "$t_tool" "$t_cat" "$(ratio "$t_tool" "$t_cat")" "$rss"
  rm -f "$f"
done

mkdir "$data/small"
for i in $(seq 1 2000); do "$build/bench/make_wav" "$data/small/f$i.wav" 12000 2 16; done
cat "$data"/small/*.wav >/dev/null
t_tool=$(mean "sh -c '$tool $data/small/*.wav >/dev/null'")
t_base=$(mean "sh -c '$build/bench/bench_baseline $data/small/*.wav >/dev/null'")
printf '%-26s %10.4f %10.4f %7s\n' "2000 small files" "$t_tool" "$t_base" "$(ratio "$t_tool" "$t_base")"
echo "(the last row compares with bench_baseline instead of cat)"
