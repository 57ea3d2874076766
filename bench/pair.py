#!/usr/bin/env python3
"""Times commands in turn so that the commands compared see the same load,
and prints one row per pair: the median wall time of each command with
the spread (min-max) of its runs, the ratio of the wall medians and the
ratio of the median CPU times (user + system, steadier on a busy machine).

    pair.py NAME GOAL RUNS 'COMMAND A' 'COMMAND B'
    pair.py --rows RUNS NAME GOAL 'COMMAND A' 'COMMAND B' [NAME GOAL A B ...]

The second form takes several rows and runs every command of every row
once a round, RUNS rounds, so that all the rows see the same machine, not
only the two commands of each: rows timed one after another on a shared
machine (other work starting and stopping, the scheduler moving the
process between cores) differ by more than the work they time. Within a
round the rows run in order, and each row's two commands in turn, A
first in odd rounds and B first in even ones.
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


def cell(v):
    return "%8.2f ms (%.2f-%.2f)" % (statistics.median(v) * 1e3, min(v) * 1e3, max(v) * 1e3)


def time_rows(rows, runs):
    """rows: (name, goal, argv A, argv B); prints one line per row."""
    for _ in range(2):  # warm-up
        for _, _, a, b in rows:
            run(a)
            run(b)
    wall = [([], []) for _ in rows]
    cpu = [([], []) for _ in rows]
    for r in range(runs):
        for i, (_, _, a, b) in enumerate(rows):
            order = (0, 1) if r % 2 == 0 else (1, 0)
            for k in order:
                w, t = run((a, b)[k])
                wall[i][k].append(w)
                cpu[i][k].append(t)
    for i, (name, goal, _, _) in enumerate(rows):
        ratio = statistics.median(wall[i][0]) / statistics.median(wall[i][1])
        cpu_b = statistics.median(cpu[i][1])
        cpu_ratio = statistics.median(cpu[i][0]) / cpu_b if cpu_b > 0 else float("nan")
        print("%-30s %-28s %-28s %6.2f %6.2f   %s" % (name, cell(wall[i][0]), cell(wall[i][1]), ratio, cpu_ratio, goal),
              flush=True)


def main():
    if sys.argv[1] == "--rows":
        runs = int(sys.argv[2])
        rest = sys.argv[3:]
        if len(rest) % 4 != 0:
            sys.exit("pair.py --rows RUNS: each row takes NAME GOAL 'COMMAND A' 'COMMAND B'")
        rows = [(rest[i], rest[i + 1], shlex.split(rest[i + 2]), shlex.split(rest[i + 3]))
                for i in range(0, len(rest), 4)]
    else:
        name, goal, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
        rows = [(name, goal, shlex.split(sys.argv[4]), shlex.split(sys.argv[5]))]
    time_rows(rows, runs)


main()
