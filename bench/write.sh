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
# Needs hyperfine and flac.
set -euo pipefail
build=${1:-build}
conv=$build/bench/bench_convert
for t in "$conv" "$build/bench/make_wav" "$build/bench_signal"; do
  [ -x "$t" ] || { echo "missing $t: build first (cmake --build $build)" >&2; exit 1; }
done
data=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-bench.XXXXXX")
trap 'rm -rf "$data"' EXIT

mean() {  # hyperfine's mean of one command, in seconds
  hyperfine -w 1 -r "${RUNS:-5}" --export-json "$data/h.json" "$1" >/dev/null
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$data/h.json"
}
ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }

pcm=$data/pcm.wav
"$build/bench/make_wav" "$pcm" 28800000 2 24
cat "$pcm" >/dev/null
t_cp=$(mean "cp $pcm $data/cp.wav")
t_cps=$(mean "sh -c 'cp $pcm $data/cp.wav && sync $data/cp.wav'")
printf '%-34s %9s %9s %9s %9s\n' "write" "lib (s)" "cp+sync" "ratio" "cp alone"
for spec in "WAV:0x010003:wav" "AIFF:0x020003:aiff"; do
  IFS=: read -r name code ext <<<"$spec"
  t=$(mean "$conv $pcm $data/out.$ext $code")
  printf '%-34s %9.3f %9.3f %9s %9.3f\n' "24-bit stereo, 10 min, into $name" "$t" "$t_cps" "$(ratio "$t" "$t_cps")" "$t_cp"
done
rm -f "$data"/out.* "$data/cp.wav"

if command -v flac >/dev/null; then
  sig=$data/sig.wav
  "$build/bench_signal" 600 "$sig"
  cat "$sig" >/dev/null
  t_lib=$(mean "$conv $sig $data/lib.flac 0x170002 5")
  t_flac=$(mean "flac -5 -s -f -o $data/tool.flac $sig")
  printf '%-34s %9s %9s %9s\n' "FLAC" "lib (s)" "flac -5" "ratio"
  printf '%-34s %9.3f %9.3f %9s\n' "16-bit stereo, 10 min, level 5" "$t_lib" "$t_flac" "$(ratio "$t_lib" "$t_flac")"
  printf '%-34s %9d %9d\n' "bytes" "$(stat -c %s "$data/lib.flac")" "$(stat -c %s "$data/tool.flac")"
fi
