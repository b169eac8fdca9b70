#!/usr/bin/env python3
"""Ends a benchmark's output. Reads one row a round on standard input: the
wall time in microseconds of each tool, then the peak resident size in KiB of
each, in the order the tools are named. Prints the median times and the peaks,
then one line per comparison of the first tool (the launcher) with another,
for scripts to read:

    ratio launcher/bsdtar 0.58 peak 4.1 MiB pack large

(the median ratio of wall times, the launcher's peak over the rounds, and the
pack when there is more than one). With --case NAME, the name follows the
comparison ("ratio patch/pack many 0.21 peak 80.0 MiB").

    medians.py [--pack NAME] [--case NAME] TOOL...
"""
import argparse
import statistics
import sys


def main() -> None:
    args = argparse.ArgumentParser()
    args.add_argument("--pack")
    args.add_argument("--case")
    args.add_argument("tools", nargs="+")
    opts = args.parse_args()
    n = len(opts.tools)
    rows = [list(map(int, line.split())) for line in sys.stdin if line.strip()]
    if not rows or any(len(r) != 2 * n for r in rows):
        sys.exit(f"medians: expected rows of {2 * n} numbers")
    times = ", ".join(f"{t} {statistics.median(r[i] for r in rows) / 1000:.0f} ms"
                      for i, t in enumerate(opts.tools))
    peaks = [max(r[n + i] for r in rows) / 1024 for i in range(n)]
    print(f"median {times}")
    print("peak memory: " + ", ".join(f"{t} {p:.1f} MiB" for t, p in zip(opts.tools, peaks)))
    pack = f" pack {opts.pack}" if opts.pack else ""
    case = f" {opts.case}" if opts.case else ""
    for i, other in enumerate(opts.tools[1:], 1):
        ratio = statistics.median(r[0] / r[i] for r in rows)
        print(f"ratio {opts.tools[0]}/{other}{case} {ratio:.2f} peak {peaks[0]:.1f} MiB{pack}")


if __name__ == "__main__":
    main()
