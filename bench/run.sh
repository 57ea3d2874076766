#!/usr/bin/env bash
# Times nimbrel-info against the limits of the same work, on data this
# script makes (up to about 1.2 GB at a time in a temporary folder, removed
# at the end), with a warm page cache:
#
#   bench/run.sh [BUILD_DIR]        RUNS=N sets the runs of each command (default 10)
#
#   - 2,000 small files of mixed widths, codecs and chunk sets in one run,
#     against bench_baseline (open, read, scan, close each: the bare C
#     loop) and sfinfo, with the system calls per file;
#   - start-up on one tiny file, against sfinfo and true;
#   - peak scans of large 16-bit, 24-bit and float WAV, 24-bit AIFF,
#     float CAF (both big-endian), 16-bit AU and W64, against window_scan
#     (the file mapped in 8 MiB windows and scanned) and bench_baseline
#     (read in 512 KiB blocks and scanned), and of u-law and
#     A-law WAV against cat; the peak memory of each;
#   - 10 minutes of stereo FLAC, Vorbis and Opus against decode_limit (the
#     codec library's own decode and peak, FLAC without its MD5) and
#     against flac -t.
# Every row gives wall-clock medians with the spread (min-max) of the
# runs, the ratio of the medians and that of the median CPU times; the two
# commands of a row run in turn (bench/pair.py), so that both see the same
# load, and the large-file rows that run the same code all in one loop.
# Needs python3, /usr/bin/time, strace, sfinfo, flac, oggenc and opusenc;
# rows whose tools are missing are left out.
set -euo pipefail
build=${1:-build}
tool=$build/nimbrel-info
runs=${RUNS:-10}
for t in "$tool" "$build/bench/make_wav" "$build/bench/bench_baseline" "$build/bench/window_scan"; do
  [ -x "$t" ] || { echo "missing $t: build first (cmake --build $build)" >&2; exit 1; }
done
have() { command -v "$1" >/dev/null 2>&1; }
data=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-bench.XXXXXX")
trap 'rm -rf "$data"' EXIT
make() { "$build/bench/make_wav" "$@"; }

# time_pair NAME GOAL OURS LIMIT: both commands timed interleaved, one row.
time_pair() { python3 "$(dirname "$0")/pair.py" "$1" "$2" "$runs" "$3" "$4"; }
rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

printf '%-30s %-28s %-28s %6s %6s   %s\n' "work" "nimbrel-info, median (min-max)" "limit, median (min-max)" "ratio" "cpu" "goal"

# ---- small files
mkdir "$data/small"
kinds=("8 pcm" "16 pcm" "24 pcm" "32 pcm" "32 float" "8 ulaw" "16 pcm" "16 pcm")
for i in $(seq 1 2000); do
  # shellcheck disable=SC2086
  set -- ${kinds[$((i % 8))]}
  # every third file has a JUNK chunk before its samples
  make "$data/small/f$i.wav" $((3000 + (i * 7919) % 12000)) $((1 + i % 2)) "$1" "$2" \
    $([ $((i % 3)) -eq 0 ] && echo junk) >/dev/null
done
cat "$data"/small/*.wav >/dev/null
small=$(echo "$data"/small/f*.wav)  # expanded here: the commands run without a shell
time_pair "2000 small mixed WAVs" "<= 1.25" "$tool $small" "$build/bench/bench_baseline $small"
have sfinfo && time_pair "  the same, against sfinfo" "(peer)" "$tool $small" "sfinfo $small"
if have strace; then
  calls() { strace -f -o "$data/trace.txt" "$@" >/dev/null 2>&1; wc -l <"$data/trace.txt"; }
  one=$(calls "$tool" "$data/small/f1.wav")
  # shellcheck disable=SC2086
  all=$(calls "$tool" $small)
  strace -f -o "$data/trace.txt" "$tool" "$data/small/f1.wav" "$data/small/f2.wav" >/dev/null 2>&1
  echo "  system calls per file: $(python3 -c "print('%.2f' % ((${all} - ${one}) / 1999))") (goal: open, fstat, one read, close); for f2.wav:"
  sed -n '/f2.wav/,$p' "$data/trace.txt" | grep -vE '^[0-9]+ +(write|exit_group|munmap|\+\+\+)' | sed 's/^[0-9]* */    /' | cut -c1-100
fi

# ---- start-up
make "$data/tiny.wav" 100 1 16 >/dev/null
have sfinfo && time_pair "start-up, one tiny file" "<= 1.00 (sfinfo)" "$tool $data/tiny.wav" "sfinfo $data/tiny.wav"
time_pair "  the same, against true" "(floor)" "$tool $data/tiny.wav" "true"

# ---- peak scans of large files
# A file just written is held in whatever page-cache folios the allocator
# had free at the time (often single pages), a file read from disk mostly in
# large ones, and a mapped scan costs about twice as much over single pages
# as over large folios while a copy costs about the same: so the rows would
# swing with the machine's memory state. Each file is written out, dropped
# from the cache and read back first, as a scan of an archive finds it, and
# how the cache holds it is printed after its rows (bench/folios, as root).
#
# The rows that run the same code (the three 16-bit files, the two float
# ones, the two 24-bit ones, the two G.711 laws) are timed together in one
# interleaved loop (pair.py --rows): rows timed one after another differ on
# a shared machine by more than what they time (the same 400 MB copy out of
# the cache took 21 ms on one core and 38 on another within seconds), which
# made some containers look slower than others that run the same code. A
# group's files (up to 1.2 GB) are removed before the next group is made,
# so that each is made from the same free memory.
settle() {
  sync "$1"
  dd if="$1" iflag=nocache count=0 status=none
  cat "$1" >/dev/null
}
rows=()
group=()
scan() {  # NAME FILE FORMAT MAKE-ARGS...
  local name=$1 file=$data/$2 fmt=$3
  shift 3
  local off
  off=$(make "$file" "$@")
  group+=("$file")
  rows+=("$name" "<= 1.10" "$tool $file" "$build/bench/window_scan $fmt $off $file")
  rows+=("  the same, against a read loop" "(floor)" "$tool $file" "$build/bench/bench_baseline $file")
}
law() {  # LAW
  make "$data/$1.wav" 100000000 1 8 "$1" >/dev/null
  group+=("$data/$1.wav")
  rows+=("WAV $1, 100 MB" "<= 1.50 (cat)" "$tool $data/$1.wav" "cat $data/$1.wav")
}
timed() {  # times the rows of the group, then removes its files
  local f
  # Where it may (as root), the kernel first gathers free memory into
  # large blocks, so that the files read back fill large folios even when
  # other work has left memory fragmented.
  { echo 1 >/proc/sys/vm/compact_memory; } 2>/dev/null || true
  for f in "${group[@]}"; do settle "$f"; done
  python3 "$(dirname "$0")/pair.py" --rows "$runs" "${rows[@]}"
  for f in "${group[@]}"; do
    echo "  ${f##*/}: peak memory $(rss "$tool" "$f") KiB (goal <= 8192)"
    [ -x "$build/bench/folios" ] && echo "    $("$build/bench/folios" "$f" | sed 's/^[^:]*: //')"
  done
  rm -f "${group[@]}"
  rows=()
  group=()
}
scan "WAV 16-bit, 400 MB" s16.wav s16le 100000000 2 16
scan "AU 16-bit BE, 400 MB" s16.au s16be 100000000 2 16
scan "W64 16-bit, 400 MB" s16.w64 s16le 100000000 2 16
timed
scan "WAV float, 400 MB" f32.wav f32le 50000000 2 32 float
scan "CAF float BE, 400 MB" f32.caf f32be 50000000 2 32 float
timed
scan "WAV 24-bit, 420 MB" s24.wav s24le 70000000 2 24
scan "AIFF 24-bit BE, 420 MB" s24.aiff s24be 70000000 2 24
timed
law ulaw
law alaw
timed

# ---- compressed, 10 minutes of stereo
if [ -x "$build/bench_signal" ] && [ -x "$build/bench/decode_limit" ]; then
  "$build/bench_signal" 600 "$data/long.wav"
  if have flac; then
    flac -s -f -o "$data/long.flac" "$data/long.wav"
    time_pair "FLAC, 10 min stereo" "<= 1.10" "$tool $data/long.flac" "$build/bench/decode_limit flac $data/long.flac"
    time_pair "  the same, against flac -t" "(peer)" "$tool $data/long.flac" "flac -s -t $data/long.flac"
    echo "  peak memory: $(rss "$tool" "$data/long.flac") KiB"
  fi
  if have oggenc; then
    oggenc -Q -o "$data/long.ogg" "$data/long.wav"
    time_pair "Vorbis, 10 min stereo" "<= 1.10" "$tool $data/long.ogg" "$build/bench/decode_limit vorbis $data/long.ogg"
  fi
  if have opusenc; then
    opusenc --quiet "$data/long.wav" "$data/long.opus"
    time_pair "Opus, 10 min stereo" "<= 1.10" "$tool $data/long.opus" "$build/bench/decode_limit opus $data/long.opus"
  fi
fi
