#!/usr/bin/python3
"""The interrupt-driven serial drivers against the auxiliary device on the
same line: serial_line_bench moves BYTES both ways at once through a
driver, this script is the far end on a pty paced at the line rate (its
modem lines over the line socket, as platform/serial expects), honouring
XON/XOFF or RTS from the driver. Reported per case, best of ROUNDS: the
rate each way as a share of the line rate, bytes wrong or lost, overruns,
and the bench program's CPU time beside its wall time, with the CPU ratio
to the auxiliary device for the same bytes. (korvan_modem cannot push a
mebibyte of raw bytes, so the transfer runs in this driver-level program,
which drives the ports as the transport does.) Then korvan_modem itself
waiting over each interrupt driver on a silent line, and the bench program
with each open on an idle line, for IDLE seconds: CPU as a share of the
wall time.

Channel 0 at 38400 bps takes four and a half minutes a round for a
mebibyte each way, so it moves --channel0-bytes (a quarter of that unless
given). The goals: at least 98 % of the line rate each way with nothing
lost and no overrun, and CPU at most 1.5 times the auxiliary device's.

  serial_bench.py BUILD_DIR [--bytes N] [--channel0-bytes N] [--rounds R]
                  [--idle S] [--only NAME]
"""
import argparse
import os
import select
import socket
import subprocess
import sys
import tempfile
import termios
import time
import tty

CTS, DSR, DCD = 0x04, 0x08, 0x10
RTS = 0x02
XON, XOFF = 0x11, 0x13

# name, driver, port (0: channel 0 / COM1, 1: the PC-98 extension channel
# on COM2), rate
CASES = [
    ("PC/AT COM1", "PCAT", 0, 115200),
    ("PC-98 extension channel", "PC98", 1, 115200),
    ("PC-98 channel 0", "PC98", 0, 38400),
]


class Stream:
    """The same stream as serial_line_bench's."""

    def __init__(self, seed):
        self.state = seed

    def take(self, n):
        out = bytearray(n)
        s = self.state
        for i in range(n):
            s = (s * 1103515245 + 12345) & 0xFFFFFFFF
            b = (s >> 16) & 0xFF
            out[i] = b ^ 0x40 if b in (XON, XOFF) else b
        self.state = s
        return bytes(out)


class Peer:
    def __init__(self, baud, flow, count):
        self.dir = tempfile.mkdtemp(prefix="korvan-serial-bench-")
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        attrs = termios.tcgetattr(self.slave)
        attrs[4] = attrs[5] = getattr(termios, "B%d" % baud)
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        os.set_blocking(self.master, False)
        self.path = os.ttyname(self.slave)
        self.socket_path = os.path.join(self.dir, "lines")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.socket_path)
        self.listener.listen(1)
        self.rate = baud / 10.0  # 8N1: ten bits a byte
        self.flow = flow
        self.count = count
        self.to_client = Stream(2).take(count) if count else b""
        self.expect = Stream(1)
        self.sent = self.got = self.wrong = 0
        self.held = False  # XOFF came, or RTS is down
        # The far end starts once the first byte from the driver shows the
        # port open: the PC/AT open clears the receive register, and a byte
        # that came before it would be lost as on the hardware.
        self.started = False
        self.lines = None

    def close(self):
        for fd in (self.master, self.slave):
            os.close(fd)
        if self.lines:
            self.lines.close()
        self.listener.close()
        os.unlink(self.socket_path)
        os.rmdir(self.dir)

    def run(self, child):
        """Serves the line until the child ends."""
        out_credit = in_credit = 0.0
        last = time.monotonic()
        # The line's own timeline: what this process falls behind it while
        # the host runs others it makes up, up to 50 ms of line time (as the
        # emulated chips do), so the reference loses no line time to its
        # own scheduling; a stop by flow control is never made up.
        burst = max(32.0, self.rate * 0.05)
        while child.poll() is None:
            watched = [self.listener, self.master] + ([self.lines] if self.lines else [])
            ready, _, _ = select.select(watched, [], [], 0.002)
            now = time.monotonic()
            step = (now - last) * self.rate
            last = now
            in_credit = min(in_credit + step, burst * 4)
            if not self.held:
                out_credit = min(out_credit + step, burst)
            if self.listener in ready:
                self.lines, _ = self.listener.accept()
                self.lines.send(bytes([CTS | DSR | DCD]))
            if self.lines and self.lines in ready:
                data = self.lines.recv(64)
                if not data:
                    self.lines.close()
                    self.lines = None
                elif self.flow == "rts":
                    self.held = not data[-1] & RTS
            if self.master in ready and in_credit >= 1:
                try:
                    data = os.read(self.master, int(in_credit))
                except OSError:
                    data = b""
                in_credit -= len(data)
                self.take(data)
            n = min(int(out_credit), self.count - self.sent)
            if n > 0 and not self.held and self.started:
                try:
                    w = os.write(self.master, self.to_client[self.sent:self.sent + n])
                except BlockingIOError:
                    w = 0
                self.sent += w
                out_credit -= w
        # What the child wrote last may still be in the tty (the auxiliary
        # device has no queue to drain before it ends).
        deadline = time.monotonic() + 1.0
        while self.got < self.count and time.monotonic() < deadline:
            if select.select([self.master], [], [], 0.05)[0]:
                try:
                    self.take(os.read(self.master, 4096))
                except OSError:
                    break

    def take(self, data):
        self.started = self.started or len(data) > 0
        if self.flow == "xon":
            for b in data:
                if b == XOFF:
                    self.held = True
                elif b == XON:
                    self.held = False
            data = bytes(b for b in data if b not in (XON, XOFF))
        want = self.expect.take(len(data))
        self.wrong += sum(1 for a, b in zip(data, want) if a != b)
        self.got += len(data)


def run_case(build, driver, port, baud, flow, count):
    peer = Peer(baud, flow, 0 if flow == "idle" else count)
    env = dict(os.environ)
    com = 2 if port == 1 else 1
    env["KORVAN_COM%d" % com] = peer.path
    env["KORVAN_COM%d_LINES" % com] = peer.socket_path
    program = os.path.join(build, "bench", "serial", "serial_line_bench")
    child = subprocess.Popen([program, driver, str(port), str(baud), flow, str(count)],
                             env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        peer.run(child)
        out = child.stdout.read()
    finally:
        if child.poll() is None:
            child.kill()
        child.wait()
        child.stdin.close()
        child.stdout.close()
    result = dict(item.split("=", 1) for item in out.split())
    result["peer_got"] = peer.got
    result["peer_wrong"] = peer.wrong
    peer.close()
    return result


def client_idle(build, driver, seconds):
    """korvan_modem itself over an interrupt driver on a silent line: it
    waits for the login prompt; its CPU time over `seconds` of that wait
    (from /proc), then Ctrl-X y ends it."""
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, os.path.join(here, "..", "..", "tests", "modem"))
    import modem_harness
    modem_harness.configure_build(build)
    home = modem_harness.smtp_harness.Home(modem_harness.KORVAN, modem_harness.QUEUE_TOOL)
    peer = None
    try:
        home.set_config({"UserName": "alice", "HoldKey": "no", "CheckAtStart": "yes",
                         "PopPassword": "secret"})
        setup = modem_harness.line_for(driver, 115200)
        lines = dict(setup.settings, LoginUser="taro", LoginPassword="linepw", LineEnd="LF")
        home.write("rc/rs232c.rc", "".join("%s=%s\r\n" % i for i in lines.items()).encode())
        peer = modem_harness.LinePeer("--mode", "silent", "--baud", str(setup.baud))
        peer.com = setup.com
        run = modem_harness.Run(home, peer)
        run.expect(modem_harness.msg(203))
        run.pump(1.0)

        def cpu():
            with open("/proc/%d/stat" % run.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

        c0, t0 = cpu(), time.monotonic()
        end = t0 + seconds
        while time.monotonic() < end:
            run.pump(min(1.0, end - time.monotonic()))
        c1, t1 = cpu(), time.monotonic()
        run.type(b"\x18")
        run.expect(modem_harness.msg(60))
        run.type(b"y")
        run.finish()
        return c1 - c0, t1 - t0
    finally:
        if peer:
            peer.stop()
        home.remove()


def share(count, wall, baud):
    return 100.0 * int(count) / float(wall) / (baud / 10.0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--bytes", type=int, default=1 << 20)
    parser.add_argument("--channel0-bytes", type=int, default=1 << 18)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--idle", type=int, default=60)
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    print("load average %.2f %.2f %.2f" % os.getloadavg(), flush=True)
    ok = True
    for name, driver, port, baud in CASES:
        if args.only and args.only not in name:
            continue
        count = args.channel0_bytes if driver == "PC98" and port == 0 else args.bytes
        for flow in ("xon", "rts"):
            best = {}
            for label, drv in ((name, driver), ("auxiliary device", "AUX")):
                rounds = []
                for _ in range(args.rounds):
                    r = run_case(args.build, drv, port if drv != "AUX" else 0, baud, flow, count)
                    r["whole"] = (int(r["got"]) == count and int(r["wrong"]) == 0 and
                                  r["peer_got"] == count and r["peer_wrong"] == 0 and
                                  (drv == "AUX" or int(r["overruns"]) == 0))
                    r["share"] = min(share(r["got"], r["wall"], baud),
                                     share(r["peer_got"], r["wall"], baud))
                    rounds.append(r)
                whole = all(r["whole"] for r in rounds)
                ok = ok and whole
                # The best round for the line rate, and the least CPU of all.
                r = max(rounds, key=lambda r: r["share"])
                best[drv] = min(float(r["cpu"]) for r in rounds)
                print("%-24s %6d %s  %-24s %7d bytes each way: in %5.1f%% out %5.1f%% of the "
                      "line  wall %7.2f s  cpu %6.3f s (least %6.3f s)  overruns %s  %s  %s" %
                      (name, baud, flow, label, count, share(r["got"], r["wall"], baud),
                       share(r["peer_got"], r["wall"], baud), float(r["wall"]), float(r["cpu"]),
                       best[drv], r["overruns"] if drv != "AUX" else "-",
                       "whole" if whole else "BYTES LOST (got %s wrong %s, peer got %d wrong %d)"
                       % (r["got"], r["wrong"], r["peer_got"], r["peer_wrong"]),
                       "" if drv == "AUX" or r["share"] >= 98.0 else "BELOW 98 %"),
                      flush=True)
            ratio = best[driver] / max(best["AUX"], 1e-6)
            print("%-24s %6d %s  cpu / auxiliary device: %.2f%s" %
                  (name, baud, flow, ratio, "" if ratio <= 1.5 else "  ABOVE 1.5"), flush=True)
    if args.idle > 0:
        for driver in ("PCAT", "PC98"):
            cpu, wall = client_idle(args.build, driver, args.idle)
            print("korvan_modem %-5s waiting on a silent line %.0f s: cpu %.3f s = %.3f%% of the "
                  "wall" % (driver, wall, cpu, 100.0 * cpu / wall), flush=True)
        for name, driver, port, baud in CASES[:2]:
            r = run_case(args.build, driver, port, baud, "idle", args.idle)
            print("%-24s idle %d s: cpu %.3f s = %.3f%% of the wall, %s waits" %
                  (name, args.idle, float(r["cpu"]), 100.0 * float(r["cpu"]) / float(r["wall"]),
                   r["waits"]), flush=True)
    print("load average %.2f %.2f %.2f" % os.getloadavg(), flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
