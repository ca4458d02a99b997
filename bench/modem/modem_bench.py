#!/usr/bin/python3
"""korvan_modem over the line peer: the wall time of a mail check against
the line time of the bytes the peer relayed both ways (from the connect
command to the reply to QUIT), with the client's CPU time beside it, and
the CPU the client spends while a login prompt never comes. Run as root
(Dovecot serves as nobody).

  modem_bench.py BUILD_DIR [--rounds N] [--driver NAME] [--skip-idle]

  - 200 messages of about 2 KB at 115200 bps, auxiliary-device driver
  - 20 messages of about 2 KB at 9600 bps, serial-BIOS driver
  - 60 s of a silent line: CPU time against wall time (goal under 0.5 %)

--driver runs both checks over that driver (AUX, FBIOS, PCAT, PC98) in
place of their own.

The peer is the reference: it carries every byte at the line rate, both
directions at once, so the ratio shows what the client and the server add
(goal: at most 1.1). Of that, the peer counts the time the idle line
waited for the client and for the server. Best of --rounds (default 3).
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "modem"))
import modem_harness as harness  # noqa: E402


Bench = harness.BenchCase
cpu_seconds = harness.cpu_seconds


class Check:
    def __init__(self, bench, driver, baud, count):
        bench.pop.seed(count, 2000)
        bench.serial(Driver=driver, BaudRate=str(baud), RemoteEcho="n")
        peer = bench.peer("--mode", "shell", "--baud", str(baud), "--quiet-relay")
        run = harness.Run(bench.home, peer)
        run.expect(harness.msg(203))
        cpu_before = cpu_seconds(run.pid)
        run.expect(harness.msg(116), 3600)
        self.cpu = cpu_seconds(run.pid) - cpu_before
        run.expect(harness.msg(5))
        run.type(b"q")
        run.finish()
        if bench.inbox_count() != count:
            raise AssertionError("%d of %d messages stored" % (bench.inbox_count(), count))
        relay = [e for e in peer.events() if e.startswith("relay ")][-1].split()
        self.bytes = int(relay[1])
        self.seconds, self.client_wait, self.server_wait = map(float, relay[2:5])
        self.line_time = self.bytes * 10.0 / baud
        self.ratio = self.seconds / self.line_time

    def __str__(self):
        return ("%.3f x line time (%d bytes, %.2f s for %.2f s of line time; the line "
                "waited %.2f s for the client, %.2f s for the server; client CPU %.2f s)" %
                (self.ratio, self.bytes, self.seconds, self.line_time, self.client_wait,
                 self.server_wait, self.cpu))


def idle_cpu(bench, seconds):
    bench.serial(Driver="FBIOS")
    peer = bench.peer("--mode", "silent")
    run = harness.Run(bench.home, peer)
    run.expect(harness.msg(203))
    used, elapsed = harness.idle_cpu(run, seconds)
    return used / elapsed


def in_bench(work):
    bench = Bench()
    bench.setUp()
    try:
        return work(bench)
    finally:
        bench.tearDown()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--driver", help="run both checks over this driver")
    parser.add_argument("--skip-idle", action="store_true", help="no silent-line measure")
    args = parser.parse_args()
    harness.configure_build(args.build)
    for driver, baud, count in (("AUX", 115200, 200), ("FBIOS", 9600, 20)):
        driver = args.driver or driver
        rounds = [in_bench(lambda b: Check(b, driver, baud, count)) for _ in range(args.rounds)]
        best = min(rounds, key=lambda c: c.ratio)
        print("%s %d bps, %d messages: %s; rounds %s" %
              (driver, baud, count, best, " ".join("%.3f" % c.ratio for c in rounds)),
              flush=True)
    if not args.skip_idle:
        share = in_bench(lambda b: idle_cpu(b, 60))
        print("silent line, 60 s: CPU %.3f %% of wall time" % (share * 100))


if __name__ == "__main__":
    main()
