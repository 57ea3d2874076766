#!/usr/bin/env bash
# Times the broadcast-record passes on data this script makes (about 400 MB
# in a temporary folder, removed at the end), with a warm page cache:
#
#   bench/broadcast.sh [BUILD_DIR]      RUNS=N sets hyperfine's runs (default 5)
#
#   - verification of a stored MD5 (nimbrel-meta --md5-verify: the peak
#     scan with the data's MD5 taken in the same pass) against md5sum over
#     the same data bytes, and the peak scan alone (nimbrel-info);
#   - loudness measurement (nimbrel-meta --measure-loudness on a copy of 10
#     minutes of stereo 48 kHz), as a multiple of real time;
#   - the summary of a file with every decoded chunk against one without.
# Needs hyperfine.
set -euo pipefail
build=${1:-build}
meta=$build/nimbrel-meta
info=$build/nimbrel-info
runs=${RUNS:-5}
for t in "$meta" "$info" "$build/bench/make_wav"; do
  [ -x "$t" ] || { echo "missing $t: build first (cmake --build $build)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "needs hyperfine" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

median() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$1"; }
time_of() {  # name, command...
  local name=$1; shift
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$dir/$name.json" "$*" >/dev/null 2>&1
  median "$dir/$name.json"
}

# 400 MB of 24-bit stereo samples (about 23 minutes at 48 kHz).
frames=$((400 * 1000 * 1000 / 6))
offset=$("$build/bench/make_wav" "$dir/big.wav" "$frames" 2 24)
"$meta" --quiet --md5-embed "$dir/big.wav" >/dev/null
dd if="$dir/big.wav" of="$dir/data.raw" bs=1M iflag=skip_bytes,count_bytes skip="$offset" count="$((frames * 6))" status=none
t_md5sum=$(time_of md5sum md5sum "$dir/data.raw")
t_verify=$(time_of verify "$meta" --md5-verify "$dir/big.wav")
t_peak=$(time_of peak "$info" "$dir/big.wav")
python3 - "$t_md5sum" "$t_verify" "$t_peak" <<'PY'
import sys
md5sum, verify, peak = map(float, sys.argv[1:])
print(f"MD5 of 400 MB  md5sum {md5sum:.3f} s   --md5-verify {verify:.3f} s ({verify / md5sum:.2f}x)   "
      f"peak scan alone {peak:.3f} s")
PY

# 10 minutes of stereo 48 kHz for the loudness.
"$build/bench/make_wav" "$dir/ten.wav" $((600 * 48000)) 2 16 >/dev/null
cp "$dir/ten.wav" "$dir/work.wav"
t_loud=$(time_of loudness "$meta" --quiet --measure-loudness "$dir/work.wav")
python3 - "$t_loud" <<'PY'
import sys
t = float(sys.argv[1])
print(f"Loudness of 10 min stereo 48 kHz  {t:.3f} s ({600 / t:.0f}x real time)")
PY

# The summary with and without the decoded chunks.
# Both are copies written by the library, so they differ in the records only.
"$build/bench/make_wav" "$dir/source.wav" 48000 2 16 >/dev/null
"$meta" --quiet "$dir/source.wav" "$dir/plain.wav" >/dev/null
"$meta" --quiet --cart-title Bench --cue 1:a --cue 2:b --md5-embed --bext-description bench "$dir/source.wav" "$dir/rich.wav" >/dev/null
t_plain=$(time_of plain "$info" "$dir/plain.wav")
t_rich=$(time_of rich "$info" "$dir/rich.wav")
python3 - "$t_plain" "$t_rich" <<'PY'
import sys
plain, rich = map(float, sys.argv[1:])
print(f"Summary of one second  plain {plain * 1000:.2f} ms   with cart, cue, MD5 and bext {rich * 1000:.2f} ms")
PY
