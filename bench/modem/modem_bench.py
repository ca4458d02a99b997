#!/usr/bin/python3
"""korvan_modem over the line peer: the wall time of a mail check against
the line time of the bytes the peer relayed both ways (from the connect
command to the server's close after QUIT), and the CPU the client spends
while a login prompt never comes. Run as root (Dovecot serves as nobody).

  modem_bench.py BUILD_DIR [--rounds N]

  - 200 messages of about 2 KB at 115200 bps, auxiliary-device driver
  - 20 messages of about 2 KB at 9600 bps, serial-BIOS driver
  - 60 s of a silent line: CPU time against wall time (goal under 0.5 %)

The peer is the reference: it paces every byte at the line rate in both
directions, so the ratio shows what the client adds (goal: at most 1.1).
Best of --rounds (default 3).
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "modem"))
import modem_e2e_test as e2e  # noqa: E402


class Bench(e2e.Base):
    def runTest(self):
        pass


def check_ratio(bench, driver, baud, count):
    bench.pop.seed(count, 2000)
    bench.serial(Driver=driver, BaudRate=str(baud), RemoteEcho="n")
    peer = bench.peer("--mode", "shell", "--baud", str(baud), "--quiet-relay")
    run = e2e.Run(bench.home, peer)
    run.expect(e2e.msg(116), 3600)
    run.expect(e2e.msg(5))
    run.type(b"q")
    run.finish()
    relay = [e for e in peer.events() if e.startswith("relay ")][-1].split()
    line_bytes, seconds = int(relay[1]), float(relay[2])
    return seconds / (line_bytes * 10.0 / baud), line_bytes, seconds


def idle_cpu(bench, seconds):
    bench.serial(Driver="FBIOS")
    peer = bench.peer("--mode", "silent")
    run = e2e.Run(bench.home, peer)
    run.expect(e2e.msg(203))

    def ticks():
        with open("/proc/%d/stat" % run.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])

    start, wall = ticks(), time.monotonic()
    while time.monotonic() - wall < seconds:
        run.pump(0.5)
    used = (ticks() - start) / os.sysconf("SC_CLK_TCK")
    os.kill(run.pid, 9)
    run.finish(5)
    return used / (time.monotonic() - wall)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    e2e.KORVAN = os.path.join(args.build, "transport", "modem", "korvan_modem")
    e2e.QUEUE_TOOL = os.path.join(args.build, "tests", "smtp", "smtp_queue_outbox")
    for driver, baud, count in (("AUX", 115200, 200), ("FBIOS", 9600, 20)):
        best = None
        for _ in range(args.rounds):
            bench = Bench()
            bench.setUp()
            try:
                result = check_ratio(bench, driver, baud, count)
            finally:
                bench.tearDown()
            best = result if best is None or result[0] < best[0] else best
        print("%s %d bps, %d messages: %.3f x line time (%d bytes, %.1f s)" %
              (driver, baud, count, best[0], best[1], best[2]))
    bench = Bench()
    bench.setUp()
    try:
        share = idle_cpu(bench, 60)
    finally:
        bench.tearDown()
    print("silent line, 60 s: CPU %.3f %% of wall time" % (share * 100))


if __name__ == "__main__":
    main()
