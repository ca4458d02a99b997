#!/usr/bin/python3
"""korvan_modem waiting in a dial script for a text that never comes: the
CPU time the client spends against the wall time of the wait (goal: under
0.5 %). The modem simulator answers the reset and then stays silent; the
dial section's wait has no time-out. Run as root (Dovecot serves as
nobody).

  dial_wait_bench.py BUILD_DIR [--seconds S] [--rounds N]

Each round waits S seconds (default 60) from the moment the modem answered;
the best of --rounds (default 3) is the result, every round is printed.
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "modem"))
import modem_harness  # noqa: E402

SECTION = ':dial\nmodem "ATZ"\nwait "RING"\n'


Bench = modem_harness.BenchCase


def one_round(seconds):
    bench = Bench()
    bench.setUp()
    try:
        bench.serial(sections=SECTION, DialScript="dial")
        peer = bench.peer("--mode", "shell", kind=modem_harness.HayesModem)
        run = modem_harness.Run(bench.home, peer)
        # The wait begins once the modem's OK has been read.
        deadline = time.monotonic() + 30
        while "result OK" not in peer.events():
            if time.monotonic() > deadline or not run.pump(0.2):
                raise RuntimeError("the modem was never reset:\n" + run.text())
        run.pump(1.0)
        return modem_harness.idle_cpu(run, seconds)
    finally:
        bench.tearDown()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    modem_harness.configure_build(args.build)
    best = None
    for n in range(args.rounds):
        used, elapsed = one_round(args.seconds)
        print("round %d: CPU %.6f s in %.1f s of wall time (%.4f %%)" %
              (n + 1, used, elapsed, 100 * used / elapsed))
        best = (used, elapsed) if best is None or used / elapsed < best[0] / best[1] else best
    share = 100 * best[0] / best[1]
    print("dial-script wait, best: CPU %.6f s, wall %.1f s: %.4f %% (goal < 0.5 %%): %s" %
          (best[0], best[1], share, "met" if share < 0.5 else "MISSED"))
    return 0 if share < 0.5 else 1


if __name__ == "__main__":
    sys.exit(main())
