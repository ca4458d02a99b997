#!/usr/bin/python3
"""korvan_modem's send-then-check with received mail staged in a work file
against the same run received straight into the inbox: 20 queued messages
and 200 waiting on the server, about 2 KB each, at 115200 bps over the
auxiliary-device driver, a remote shell that echoes (echo mode), one
login for both. Run as root (Dovecot serves as nobody).

  modem_staging_bench.py BUILD_DIR [--rounds N]

Wall time from the send key to the end of the check, and the client's CPU
time beside it, best of --rounds (default 3) for each, the two kinds taking
turns in every round, and the wall time against the line time of the bytes
the two connections carried. Goals: at most 1.1 times that line time;
staging on at most 1.05 times staging off.
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "modem"))

import modem_harness  # noqa: E402
from modem_harness import Run, letter, msg  # noqa: E402

QUEUED, WAITING, SIZE, BAUD = 20, 200, 2000, 115200


Bench = modem_harness.BenchCase
cpu_seconds = modem_harness.cpu_seconds


def send_then_check(staging):
    bench = Bench()
    bench.setUp()
    try:
        bench.pop.seed(WAITING, SIZE)
        bench.home.set_config({"CheckAtStart": "no"})
        body = "\n".join("line %02d of a queued letter, long enough to fill it out" % i
                         for i in range(32))
        bench.home.queue([letter("queued %d" % i, body) for i in range(QUEUED)])
        bench.use_tmp()
        bench.serial(Driver="AUX", BaudRate=str(BAUD), RemoteEcho="y", SendThenCheck="y",
                     Staging="y" if staging else "n")
        peer = bench.peer("--mode", "shell", "--baud", str(BAUD))
        run = Run(bench.home, peer)
        run.expect(msg(5))
        run.type(b"s")
        run.expect(msg(6))
        start = time.monotonic()
        cpu_start = cpu_seconds(run.pid)
        run.type(b"s")
        run.expect(msg(116), 3600)
        wall = time.monotonic() - start
        cpu = cpu_seconds(run.pid) - cpu_start
        run.expect(msg(5), after=msg(116))
        run.type(b"q")
        run.finish()
        if bench.inbox_count() != WAITING or len(bench.smtp.messages()) != QUEUED:
            raise RuntimeError("the run did not move every message:\n" + run.text())
        # The line time of what the two connections carried both ways (the
        # login's few bytes are left out, so the ratio errs high).
        relayed = sum(int(e.split()[1]) for e in peer.events() if e.startswith("relay "))
        return wall, cpu, relayed * 10.0 / BAUD
    finally:
        bench.tearDown()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    modem_harness.configure_build(args.build)
    best = {}
    for _ in range(args.rounds):
        for staging in (False, True):
            wall, cpu, line_time = send_then_check(staging)
            old = best.get(staging)
            best[staging] = ((min(wall, old[0]), min(cpu, old[1]), line_time) if old else
                             (wall, cpu, line_time))
    for staging in (False, True):
        wall, cpu, line_time = best[staging]
        print("staging %-3s: %.2f s wall, %.2f s CPU, %.3f x the line time of the relayed bytes"
              " (goal at most 1.1)" % ("on" if staging else "off", wall, cpu, wall / line_time))
    print("staging on / off: %.3f x wall (goal at most 1.05), %.3f x CPU" %
          (best[True][0] / best[False][0], best[True][1] / max(best[False][1], 1e-9)))


if __name__ == "__main__":
    main()
