#!/usr/bin/env bash
# Times nimbrel-scan and the Python module on data this script makes (about
# 1.5 GB in a temporary folder, removed at the end), with a warm page cache.
#
#   bench/scan.sh [BUILD_DIR]
#
# Prints:
#   - 2,000 small files (12,000 stereo 16-bit frames each) read with
#     nimbrel-scan -j1, against bench_baseline (a bare C loop that opens,
#     reads, scans and closes each file) and sfinfo (which reads headers
#     only and computes no peak), per file, and the same run with --csv;
#   - nimbrel-scan over 50,000 small files (4,800 stereo frames each) with
#     1, 2, 4, 8 and all threads, in turn with the bare loop: files per
#     second, the speed-up and the CPU time, beside
#     bench_baseline on as many threads over the same files (each thread
#     with a descriptor table of its own, as nimbrel-scan's workers have):
#     what the kernel and the file system give, the limit of the curve;
#   - Python: nimbrel.open(p).read(dtype="float32") of a 100 M-sample
#     16-bit file against NumPy's fromfile of the same bytes plus the
#     conversion.
# Needs hyperfine; sfinfo (audiofile-tools) and a python3 with numpy and
# cffi where they are installed (Debian's /usr/bin/python3 is preferred to
# another python3 on the PATH, which may lack them; PYTHON overrides).
set -euo pipefail
python=${PYTHON:-}
if [ -z "$python" ]; then
  for p in /usr/bin/python3 python3; do
    if "$p" -c "import numpy, cffi" 2>/dev/null; then python=$p; break; fi
  done
fi
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
scan=$build/nimbrel-scan
for t in "$scan" "$build/bench/make_wav" "$build/bench/bench_baseline" "$build/bench/bench_library_loop"; do
  [ -x "$t" ] || { echo "missing $t: build first (cmake --build $build)" >&2; exit 1; }
done
data=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-scan-bench.XXXXXX")
trap 'rm -rf "$data"' EXIT

mean() {  # hyperfine's mean of one shell command, in seconds
  hyperfine -w 2 -r "${RUNS:-7}" --export-json "$data/h.json" "$1" >/dev/null 2>&1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$data/h.json"
}
cpu_last() {  # the mean CPU time (user + system) of the last mean, in seconds: steadier on a busy machine
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print(r["user"] + r["system"])' "$data/h.json"
}
per_file() { python3 -c "import sys; print('%.1f' % (float(sys.argv[1]) / int(sys.argv[2]) * 1e6))" "$1" "$2"; }
ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }

# Copies of one file: the contents do not matter to the cost.
copies() {  # DIR COUNT FRAMES
  mkdir -p "$1"
  "$build/bench/make_wav" "$1/f0.wav" "$3" 2 16 >/dev/null
  python3 - "$1" "$2" <<'EOF'
import shutil, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(1, n):
    shutil.copyfile(f"{d}/f0.wav", f"{d}/f{i}.wav")
EOF
  find "$1" -name "*.wav" -exec cat {} + >/dev/null
  # New files are written back to the disk about half a minute later, in
  # the middle of the runs, and the kernel's writeback then takes cores
  # and locks that the runs would have: it is done before they start.
  sync
}

echo "== 2000 small files, one thread (microseconds per file; load: $(cut -d' ' -f1-3 /proc/loadavg))"
copies "$data/small" 2000 12000
cd "$data/small"
t_scan=$(mean "$scan -j1 --json -r . >/dev/null"); c_scan=$(cpu_last)
t_nopeak=$(mean "$scan -j1 --json -r --no-peak . >/dev/null")
t_csv=$(mean "$scan -j1 --csv -r . >/dev/null"); c_csv=$(cpu_last)
t_base=$(mean "$build/bench/bench_baseline . >/dev/null"); c_base=$(cpu_last)
t_lib=$(mean "$build/bench/bench_library_loop . >/dev/null"); c_lib=$(cpu_last)
printf '%-34s %8s us\n' "nimbrel-scan -j1 --json" "$(per_file "$t_scan" 2000)"
printf '%-34s %8s us\n' "nimbrel-scan -j1 --json --no-peak" "$(per_file "$t_nopeak" 2000)"
printf '%-34s %8s us   (CPU %s us, --json %s us)\n' "nimbrel-scan -j1 --csv" "$(per_file "$t_csv" 2000)" \
  "$(per_file "$c_csv" 2000)" "$(per_file "$c_scan" 2000)"
printf '%-34s %8s us   (nimbrel-scan / baseline: %s)\n' "bench_baseline" "$(per_file "$t_base" 2000)" "$(ratio "$t_scan" "$t_base")"
printf '%-34s %8s us   (the library alone: open, read, close; / baseline: %s)\n' "bench_library_loop" \
  "$(per_file "$t_lib" 2000)" "$(ratio "$t_lib" "$t_base")"
printf '%-34s %s us scan, %s us library alone, %s us baseline   (scan / baseline: %s)\n' "CPU time per file:" \
  "$(per_file "$c_scan" 2000)" "$(per_file "$c_lib" 2000)" "$(per_file "$c_base" 2000)" "$(ratio "$c_scan" "$c_base")"
if command -v sfinfo >/dev/null; then
  t_sf=$(mean "sfinfo *.wav >/dev/null")
  printf '%-34s %8s us   (nimbrel-scan / sfinfo: %s, --no-peak / sfinfo: %s)\n' "sfinfo" \
    "$(per_file "$t_sf" 2000)" "$(ratio "$t_scan" "$t_sf")" "$(ratio "$t_nopeak" "$t_sf")"
fi
cd - >/dev/null
rm -rf "$data/small"

echo "== 50000 small files, by threads (load: $(cut -d' ' -f1-3 /proc/loadavg))"
copies "$data/many" 50000 4800
# The scan and the bare loop run in turn (scan, loop, scan, ...), so that
# both see the same load from other programs: medians of the runs, with
# the load beside each row.
python3 - "$scan" "$build/bench/bench_baseline" "$data/many" "$(nproc)" "${RUNS:-5}" <<'EOF'
import os, statistics, sys, time
scan, bare, tree, cores, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])

def run(argv):
    out = [(os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)]
    start = time.perf_counter()
    _, _, usage = os.wait4(os.posix_spawn(argv[0], argv, os.environ, file_actions=out), 0)
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime

print("%8s %10s %12s %9s %9s %14s %9s %9s %8s" % ("threads", "time (s)", "files/s", "speed-up", "of ideal",
                                                  "bare loop f/s", "of bare", "CPU (s)", "load"))
one = None
for j in [1, 2, 4, 8, cores]:
    cmds = [[scan, "-j%d" % j, "--json", "-r", tree], [bare, "-j", str(j), "--own-fd-table", tree]]
    for c in cmds:
        run(c)  # warm-up
    wall, cpu = [[], []], [[], []]
    for _ in range(runs):
        for i, c in enumerate(cmds):
            w, t = run(c)
            wall[i].append(w)
            cpu[i].append(t)
    t, b = statistics.median(wall[0]), statistics.median(wall[1])
    one = one or t
    load = open("/proc/loadavg").read().split()[0]
    print("%8d %10.3f %12.0f %9.2f %8.0f%% %14.0f %8.0f%% %9.2f %8s" % (
        j, t, 50000 / t, one / t, 100 * one / t / j, 50000 / b, 100 * b / t, statistics.median(cpu[0]), load),
        flush=True)
EOF
rm -rf "$data/many"

echo "== Python: 100 M samples of 16-bit PCM into float32"
if [ -n "$python" ]; then
  "$build/bench/make_wav" "$data/big.wav" 50000000 2 16 >/dev/null
  NIMBREL_LIBRARY=$build/libnimbrel.so.1 PYTHONPATH=$root/python "$python" - "$data/big.wav" <<'EOF'
import sys, time
import numpy as np
import nimbrel

path = sys.argv[1]

def best(fn, runs=5):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)

def ours():
    with nimbrel.open(path) as f:
        return f.read(dtype="float32")

def numpy_alone():
    x = np.fromfile(path, dtype="<i2", offset=44).astype(np.float32)
    x *= np.float32(1 / 32768)
    return x

a, b = best(ours), best(numpy_alone)
print(f"nimbrel read: {a:.3f} s, numpy fromfile + conversion: {b:.3f} s, ratio {a / b:.2f}")
EOF
else
  echo "a python3 with numpy and cffi is needed (set PYTHON)"
fi
