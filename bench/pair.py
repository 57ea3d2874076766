#!/usr/bin/env python3
"""Times two commands interleaved (A, B, A, B, ...) so that both see the
same load, and prints one row: the median wall time of each with the
spread (min-max) of its runs, the ratio of the wall medians and the ratio
of the median CPU times (user + system, steadier on a busy machine).

    pair.py NAME GOAL RUNS 'COMMAND A' 'COMMAND B'
"""
import os
import shlex
import statistics
import sys
import time


def run(argv):
    out = [(os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0),
           (os.POSIX_SPAWN_OPEN, 2, "/dev/null", os.O_WRONLY, 0)]
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=out)
    _, _, usage = os.wait4(pid, 0)
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime


def main():
    name, goal, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    cmds = [shlex.split(c) for c in sys.argv[4:6]]
    for _ in range(2):  # warm-up
        for c in cmds:
            run(c)
    wall = [[], []]
    cpu = [[], []]
    for _ in range(runs):
        for i, c in enumerate(cmds):
            w, t = run(c)
            wall[i].append(w)
            cpu[i].append(t)

    def cell(v):
        return "%8.2f ms (%.2f-%.2f)" % (statistics.median(v) * 1e3, min(v) * 1e3, max(v) * 1e3)

    ratio = statistics.median(wall[0]) / statistics.median(wall[1])
    cpu_b = statistics.median(cpu[1])
    cpu_ratio = statistics.median(cpu[0]) / cpu_b if cpu_b > 0 else float("nan")
    print("%-30s %-28s %-28s %6.2f %6.2f   %s" % (name, cell(wall[0]), cell(wall[1]), ratio, cpu_ratio, goal),
          flush=True)


main()
