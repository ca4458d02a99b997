#!/usr/bin/python3
"""korvan_modem's send-then-check over one dialled call: 20 queued messages
and 200 waiting on the server, about 2 KB each, at 115200 bps over the
auxiliary-device driver, through the Hayes modem simulator to a remote
shell that echoes every typed byte (echo mode), one dial and one login for
both connections; received mail staged in a work file against the same run
received straight into the inbox. Run as root (Dovecot serves as nobody).

  modem_staging_bench.py BUILD_DIR [--rounds N]

The wall time runs from the send key to the main menu after the check,
the call hung up. The simulator's timeline gives the line time of every
byte it carried both ways in that time, and its transcript the pauses the
client makes by rule (a second before each modem command, three in each
login, three before each connection ends, three around the "+++" of the
hang-up, one before the line drops). Goal: wall time at most 1.1 times the
line time plus those pauses; staging on at most 1.05 times staging off.
The client's CPU time is beside the wall time; best of --rounds (default
3), the two kinds taking turns in every round. The idle line beyond the
pauses is split by what it waited for: the client (its next byte ended
the silence) or the far end, after which command.
"""
import argparse
import collections
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "modem"))

import modem_harness  # noqa: E402
from modem_harness import Run, letter, msg  # noqa: E402

QUEUED, WAITING, SIZE, BAUD = 20, 200, 2000, 115200
NUMBER = "5551234"
SECTIONS = ':dial\nmodem "ATZ"\nmodem "ATDT%s"\n:hangup\nonhook\n' % NUMBER
BYTE_TIME = 10.0 / BAUD
# Seconds the client pauses by rule, per transcript event.
PAUSES = (("command ", 1), ("login ", 3), ("connect ", 3), ("escape", 3), ("hangup ", 1))
# The commands a silence is put down to (the last one typed before it).
COMMANDS = {b"USER", b"PASS", b"STAT", b"LIST", b"UIDL", b"RETR", b"DELE", b"QUIT", b"HELO",
            b"EHLO", b"MAIL", b"RCPT", b"DATA", b".", b"TELNET", b"EXIT"}


Bench = modem_harness.BenchCase
cpu_seconds = modem_harness.cpu_seconds


def prescribed_pauses(events):
    return sum(seconds for e in events for start, seconds in PAUSES if e.startswith(start))


class Timeline:
    """The peer's timeline: when each byte arrived, both ways."""

    def __init__(self, path):
        self.bytes = {"U": bytearray(), "D": bytearray()}
        self.ends = {"U": [], "D": []}  # arrival time of each byte
        with open(path) as f:
            for record in f:
                way, due, data = record.split()
                data = bytes.fromhex(data)
                due = float(due)
                self.bytes[way] += data
                self.ends[way] += [due + i * BYTE_TIME for i in range(len(data))]

    def count(self, start, end):
        return sum(1 for way in "UD" for t in self.ends[way] if start <= t <= end)

    def gaps(self, start, end):
        """Silences of the whole line in (start, end): (from, to, way that
        ended it (None: the end), position in each stream at its start)."""
        marks = sorted([(t, way, i) for way in "UD" for i, t in enumerate(self.ends[way])
                        if start <= t <= end])
        found = []
        where = {"U": 0, "D": 0}
        last = start
        for t, way, i in marks:
            if t - BYTE_TIME - last > BYTE_TIME / 2:
                found.append((last, t - BYTE_TIME, way, dict(where)))
            last = max(last, t)
            where[way] = i + 1
        if end > last:
            found.append((last, end, None, dict(where)))
        return found

    def last_command(self, upto):
        """The last line the client typed before `upto` bytes of its stream."""
        tail = bytes(self.bytes["U"][max(upto - 4096, 0):upto])
        lines = tail.replace(b"\r", b"\n").split(b"\n")[:-1]
        for words in (line.split() for line in reversed(lines)):
            if words:
                return words[0].decode() if words[0].upper() in COMMANDS else "message line"
        return "start"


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
        bench.serial(sections=SECTIONS, DialScript="dial", HangupScript="hangup",
                     Driver="AUX", BaudRate=str(BAUD), RemoteEcho="y", SendThenCheck="y",
                     Staging="y" if staging else "n")
        peer = bench.peer("--mode", "shell", "--baud", str(BAUD), "--timeline",
                          "--dial", NUMBER + "=CONNECT %d@0" % BAUD,
                          kind=modem_harness.HayesModem)
        run = Run(bench.home, peer)
        run.expect(msg(5))
        run.type(b"s")
        run.expect(msg(6))
        start = time.monotonic()
        cpu_start = cpu_seconds(run.pid)
        run.type(b"s")
        run.expect(msg(116), 3600)
        run.expect(msg(5), after=msg(116))
        wall = time.monotonic() - start
        cpu = cpu_seconds(run.pid) - cpu_start
        end = start + wall
        run.type(b"q")
        run.finish()
        if bench.inbox_count() != WAITING or len(bench.smtp.messages()) != QUEUED:
            raise RuntimeError("the run did not move every message:\n" + run.text())
        # The port closes when the client ends: the timeline is then whole.
        events = peer.events("port closed")
        if events.count("dial " + NUMBER) != 1 or events.count("exit") != 1:
            raise RuntimeError("not one call: %s" % events)
        timeline = Timeline(os.path.join(peer.dir, "timeline"))
        line_time = timeline.count(start, end) * BYTE_TIME
        return Round(wall, cpu, line_time, prescribed_pauses(events), timeline, start, end)
    finally:
        bench.tearDown()


class Round:
    def __init__(self, wall, cpu, line_time, pauses, timeline, start, end):
        self.wall, self.cpu, self.line_time, self.pauses = wall, cpu, line_time, pauses
        self.ratio = (wall - pauses) / line_time
        # Silences of the line: the long ones are the pauses; the rest by
        # who ended them and the command before.
        self.idle = self.long_idle = 0.0
        self.waits = collections.defaultdict(lambda: [0, 0.0])
        for begin, stop, way, where in timeline.gaps(start, end):
            self.idle += stop - begin
            if stop - begin >= 0.9:
                self.long_idle += stop - begin
                continue
            if way is None:
                continue
            key = ("client" if way == "U" else "far end", timeline.last_command(where["U"]))
            self.waits[key][0] += 1
            self.waits[key][1] += stop - begin

    def __str__(self):
        text = ("%.2f s wall, %.2f s CPU; line time %.2f s, pauses %d s: "
                "(wall - pauses) / line time %.3f (goal at most 1.1); the line idle %.2f s, "
                "%.2f s of it in silences of 0.9 s or more; (wall - pauses) / time the line "
                "carried bytes %.3f" %
                (self.wall, self.cpu, self.line_time, self.pauses, self.ratio, self.idle,
                 self.long_idle, (self.wall - self.pauses) / (self.wall - self.idle)))
        for (who, after), (n, seconds) in sorted(self.waits.items(), key=lambda kv: -kv[1][1]):
            if seconds >= 0.05:
                text += "\n    waiting for the %s after %s: %d times, %.2f s (%.2f ms each)" % (
                    who, after, n, seconds, 1000 * seconds / n)
        return text


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    modem_harness.configure_build(args.build)
    print("load average at start: %.2f %.2f %.2f" % os.getloadavg())
    best = {}
    for n in range(args.rounds):
        for staging in (False, True):
            result = send_then_check(staging)
            print("round %d, staging %-3s: %s" % (n + 1, "on" if staging else "off", result),
                  flush=True)
            if staging not in best or result.ratio < best[staging].ratio:
                best[staging] = result
    for staging in (False, True):
        print("best, staging %-3s: %s" % ("on" if staging else "off", best[staging]))
    share = best[True].wall / best[False].wall
    print("staging on / off: %.3f x wall (goal at most 1.05), %.3f x CPU" %
          (share, best[True].cpu / max(best[False].cpu, 1e-9)))
    print("load average at end: %.2f %.2f %.2f" % os.getloadavg())
    met = max(best[False].ratio, best[True].ratio) <= 1.1 and share <= 1.05
    print("goals: %s" % ("met" if met else "MISSED"))
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
