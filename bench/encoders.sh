#!/usr/bin/env bash
# Times the library's encoders on data this script makes (a temporary
# folder, removed at the end), with a warm page cache, each a copy of a
# 10-minute WAV through bench_convert:
#   - IMA ADPCM and Microsoft ADPCM into RIFF/WAVE, 'ima4' into CAF (16-bit
#     stereo at 44.1 kHz), against a plain 16-bit WAV copy of the same
#     input, which is what reading and writing cost without coding;
#   - Ogg Vorbis at the default quality 0.4 against `oggenc -q 4`, which
#     makes the same stream;
#   - GSM 6.10 into a headerless file of plain frames (mono, 8 kHz) against
#     `toast`.
#
#   bench/encoders.sh [BUILD_DIR]
#
# Needs hyperfine; oggenc (vorbis-tools) and toast (libgsm-tools) for their
# rows.
set -euo pipefail
build=${1:-build}
conv=$build/bench/bench_convert
for t in "$conv" "$build/bench_signal"; do
  [ -x "$t" ] || { echo "missing $t: build first (cmake --build $build)" >&2; exit 1; }
done
data=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-bench.XXXXXX")
trap 'rm -rf "$data"' EXIT

mean() {  # hyperfine's mean of one command, in seconds
  hyperfine -w 1 -r "${RUNS:-5}" --export-json "$data/h.json" "$1" >/dev/null
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$data/h.json"
}
ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }
row() { printf '%-40s %9s %9s %9s %12s\n' "$@"; }

sig=$data/sig.wav
"$build/bench_signal" 600 "$sig"
cat "$sig" >/dev/null
t_pcm=$(mean "$conv $sig $data/pcm.wav 0x010002")
row "encoder (10 min)" "lib (s)" "peer (s)" "ratio" "bytes"
row "16-bit PCM copy (no coding)" "$(printf %.3f "$t_pcm")" "" "" "$(stat -c %s "$data/pcm.wav")"
for spec in "IMA ADPCM into WAV:0x010012:wav" "Microsoft ADPCM into WAV:0x010013:wav" "ima4 into CAF:0x180012:caf"; do
  IFS=: read -r name code ext <<<"$spec"
  t=$(mean "$conv $sig $data/out.$ext $code")
  row "$name" "$(printf %.3f "$t")" "" "" "$(stat -c %s "$data/out.$ext")"
done
if command -v oggenc >/dev/null; then
  t=$(mean "$conv $sig $data/lib.ogg 0x200060")
  t_peer=$(mean "oggenc -Q -q 4 -o $data/tool.ogg $sig")
  row "Ogg Vorbis, quality 0.4 / oggenc -q 4" "$(printf %.3f "$t")" "$(printf %.3f "$t_peer")" "$(ratio "$t" "$t_peer")" \
    "$(stat -c %s "$data/lib.ogg")/$(stat -c %s "$data/tool.ogg")"
fi
if command -v toast >/dev/null; then
  # Mono at 8 kHz, the rate GSM 6.10 codes: the left channel of every
  # fifth frame or so, as a WAV for the library and raw samples for toast.
  python3 - "$sig" "$data/speech.wav" "$data/speech.raw" <<'EOF'
import array, sys, wave
src = wave.open(sys.argv[1])
frames = array.array("h", src.readframes(src.getnframes()))
mono = array.array("h", (frames[2 * (i * 441 // 80)] for i in range(len(frames) // 2 * 80 // 441)))
with wave.open(sys.argv[2], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000); w.writeframes(mono.tobytes())
open(sys.argv[3], "wb").write(mono.tobytes())
EOF
  t=$(mean "$conv $data/speech.wav $data/lib.gsm 0x040020")
  t_peer=$(mean "sh -c 'toast -l -c $data/speech.raw > $data/tool.gsm'")
  row "GSM 6.10, plain frames / toast" "$(printf %.3f "$t")" "$(printf %.3f "$t_peer")" "$(ratio "$t" "$t_peer")" \
    "$(stat -c %s "$data/lib.gsm")/$(stat -c %s "$data/tool.gsm")"
fi
