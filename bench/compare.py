#!/usr/bin/python3
"""The benchmarks of two source trees side by side, in one run.

Runs the POP3, SMTP, JIS, move, list and address-book benchmarks of each
tree's own bench/ against that tree's Release build, the two trees taking
turns (in the order A B B A ..., so that a drift of the machine's load falls
on both alike), and keeps the best of the rounds of each. Of each benchmark
it reads korvan's own figure from the output (the peers it also times are
the same for both trees and would only dilute the ratio): the wall time,
and the CPU time where the benchmark reports one; otherwise the CPU time of
the whole benchmark process. Prints both trees' figures, new/old, and the
spread of the rounds (worst/best - 1): a spread above the ratio's distance
from 1 means the machine was too noisy to tell.

  bench/compare.py OLD_TREE NEW_TREE [--rounds N] [--only NAME]...
Each tree has its Release build in TREE/build/release (bench/compare.sh
makes them).
"""
import argparse
import os
import re
import resource
import subprocess
import sys


def korvan(tree, *path):
    return os.path.join(tree, "build", "release", *path)


# name: (command in a tree, pattern of korvan's wall figure [, its CPU], unit in seconds)
BENCHES = {
    "pop3": (lambda t: [sys.executable, os.path.join(t, "bench/pop3/pop3_bench.py"),
                        korvan(t), "--runs", "2"],
             r"korvan -b1\s+([\d.]+) s\s+\(CPU ([\d.]+) s\)", 1.0),
    "smtp": (lambda t: [sys.executable, os.path.join(t, "bench/smtp/smtp_bench.py"),
                        korvan(t), "--runs", "2"],
             r"korvan -b2\s+([\d.]+) s\s+\(CPU ([\d.]+) s\)", 1.0),
    "jis": (lambda t: [korvan(t, "bench/pop3/jis_bench"), "50"],
            r"iso2022jp_to_sjis\s+([\d.]+) s", 1.0),
    # The row of the largest folder: the move's wall and CPU milliseconds.
    "move": (lambda t: [korvan(t, "bench/move/move_bench")],
             r"\n\s*50000\s+[\d.]+\s+[\d.]+ \(\s*[\d.]+\)\s+[\d.]+ \(\s*[\d.]+\)"
             r"\s+([\d.]+) \(\s*([\d.]+)\)", 1e-3),
    "list": (lambda t: [korvan(t, "bench/list/list_bench")],
             r"list page, +\d+ messages: +([\d.]+) us\s*\nratio", 1e-6),
    "abook": (lambda t: [korvan(t, "bench/abook/abook_bench")],
              r"address field of \d+ recipients: +([\d.]+) us", 1e-6),
}


def run_once(name, tree):
    """One run of benchmark `name` in `tree`: (wall, cpu, cpu_is_korvans)."""
    command, pattern, unit = BENCHES[name]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    result = subprocess.run(command(tree), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, errors="replace")
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    process_cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    match = re.search(pattern, result.stdout)
    if match is None:
        sys.exit("compare: %s in %s printed no korvan figure (exit %d):\n%s"
                 % (name, tree, result.returncode, result.stdout))
    figure = float(match.group(1)) * unit
    if match.lastindex >= 2:
        return figure, float(match.group(2)) * unit, True
    return figure, process_cpu, False


def seconds(t):
    """`t` seconds in the unit that shows it best."""
    if t >= 1:
        return "%.3f s" % t
    if t >= 1e-3:
        return "%.3f ms" % (t * 1e3)
    return "%.2f us" % (t * 1e6)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--only", action="append", choices=list(BENCHES))
    args = parser.parse_args()
    trees = {"old": os.path.abspath(args.old), "new": os.path.abspath(args.new)}
    names = args.only or list(BENCHES)

    print("%-6s %10s %10s %7s %7s   %10s %10s %7s" % (
        "bench", "old wall", "new wall", "new/old", "spread", "old CPU", "new CPU", "new/old"))
    for name in names:
        runs = {"old": [], "new": []}
        for r in range(args.rounds):
            order = ("old", "new") if r % 2 == 0 else ("new", "old")
            for side in order:
                runs[side].append(run_once(name, trees[side]))
        best = {s: (min(w for w, _, _ in runs[s]), min(c for _, c, _ in runs[s])) for s in runs}
        spread = max(max(w for w, _, _ in runs[s]) / best[s][0] - 1 for s in runs)
        own_cpu = runs["new"][0][2]
        wall_ratio = best["new"][0] / best["old"][0]
        cpu_ratio = best["new"][1] / best["old"][1] if best["old"][1] > 0 else float("nan")
        print("%-6s %10s %10s %7.3f %6.1f%%   %10s %10s %7.3f%s" % (
            name, seconds(best["old"][0]), seconds(best["new"][0]), wall_ratio, spread * 100,
            seconds(best["old"][1]), seconds(best["new"][1]), cpu_ratio,
            "" if own_cpu else "  (whole bench)"), flush=True)
    print("best of %d rounds each; wall and CPU are korvan's own figures, CPU of the whole "
          "benchmark process where marked" % args.rounds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
