#!/usr/bin/python3
"""The far end of a serial line for the modem build's tests: a pseudo-
terminal whose slave the client opens as COM1, paced at a line rate, with
its modem lines over a Unix socket as platform/serial expects (every byte
is the whole line state: DTR 0x01 and RTS 0x02 from the client; CTS 0x04,
DSR 0x08 and DCD 0x10 from us).

  line_peer.py DIR --mode shell|gateway|silent [options]

Prints "ready SLAVE SOCKET" once it listens; writes DIR/events (one event a
line: "dtr on", "dtr off", "port closed", "login NAME", "refused",
"connect HOST PORT", "gateway HOST PORT", "relay BYTES SECONDS CLIENT
SERVER" when the server closes (the line bytes both ways, the time until
the last reached the client, and of it the idle time waiting for the client
and for the server), "exit", "shell LINE" for any other shell
command, "dcd off") and DIR/line
(every byte the client sent, as received); with --timeline also
DIR/timeline (every byte on the line, both ways, with the time it arrived,
written out with each event). It runs until SIGTERM.

Shell mode: "login: " and "Password:" prompts (the name echoed, the
password not), the refusal text --refusals times, then the prompt "% ";
every typed byte is echoed as a remote tty does, and a backslash before a
byte is dropped. "telnet H P" (the shipped connect command) relays to
127.0.0.1:P until the server closes; "exit" logs out. Gateway mode: "open H
P 1" is answered "Trying..." and "Connect" (or --refuse's text), then the
relay. Silent mode never answers. --drop-dcd-at TEXT drops the carrier and
goes silent once TEXT has passed through the relay in either direction.
"""
import argparse
import errno
import fcntl
import os
import select
import signal
import socket
import struct
import sys
import termios
import time
import tty

DTR, CTS, DSR, DCD = 0x01, 0x04, 0x08, 0x10


class Direction:
    """One direction of the line. Each byte reaches the far side at the end
    of its own character time, right after the byte before it; the times
    are fixed when the byte is queued, so a late wake-up delivers what is
    due at once and never stretches what follows. Both directions run at
    the same time, as on a real line.

    `deliver(data)` takes the bytes that are due and returns how many it
    took (fewer when the far side has no room: they wait, and the line is
    idle meanwhile)."""

    QUANTUM = 0.001  # bytes in the middle of a burst go out in 1 ms batches

    def __init__(self, byte_time, deliver):
        self.byte_time = byte_time
        self.deliver = deliver
        self.queue = bytearray()
        self.head_due = 0.0  # when the first queued byte has fully arrived
        self.free_at = 0.0  # when the line is idle after the last byte
        self.put_count = 0  # bytes queued, and delivered, since the start
        self.done_count = 0
        self.marks = []  # (position in the stream, action) run once delivered
        self.stalled = False
        self.log = None  # with --timeline: log(due time of the first byte, bytes)

    def put(self, data, now):
        if not data:
            return
        if not self.queue:
            self.head_due = max(now, self.free_at) + self.byte_time
        self.queue += data
        self.put_count += len(data)
        self.free_at = self.head_due + (len(self.queue) - 1) * self.byte_time

    def mark(self, action):
        """Runs `action` once everything queued so far has arrived."""
        if self.done_count >= self.put_count:
            action()
        else:
            self.marks.append((self.put_count, action))

    def clear(self):
        self.queue.clear()
        self.marks = []
        self.done_count = self.put_count
        self.stalled = False

    def pending(self):
        return len(self.queue)

    def run(self, now):
        if self.queue and now >= self.head_due:
            due = min(len(self.queue), int((now - self.head_due) / self.byte_time) + 1)
            taken = self.deliver(bytes(self.queue[:due]))
            if self.log is not None and taken:
                self.log(self.head_due, self.queue[:taken])
            self.stalled = taken < due
            del self.queue[:taken]
            self.done_count += taken
            if self.stalled:
                # The far side is full: the rest goes once it takes bytes again.
                self.head_due = now + self.byte_time
            else:
                self.head_due += taken * self.byte_time
            self.free_at = self.head_due + (len(self.queue) - 1) * self.byte_time
        while self.marks and self.marks[0][0] <= self.done_count:
            self.marks.pop(0)[1]()

    def next_wake(self, now):
        """When run() has something to do next; None while idle or stalled."""
        if not self.queue or self.stalled:
            return None
        last = self.head_due + (len(self.queue) - 1) * self.byte_time
        return min(last, max(self.head_due, now + self.QUANTUM))


class Peer:
    def __init__(self, args):
        self.args = args
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        # The tty runs at the line's rate, as a driver that takes the
        # line's own rate (the auxiliary device, an extension channel) finds it.
        speed = getattr(termios, "B%d" % (args.tty_rate or args.baud), None)
        if speed is not None:
            attrs = termios.tcgetattr(self.slave)
            attrs[4] = attrs[5] = speed
            termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        os.set_blocking(self.master, False)
        self.slave_path = os.ttyname(self.slave)
        self.socket_path = os.path.join(args.dir, "lines")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.socket_path)
        self.listener.listen(4)
        self.lines = None  # the client's connection to the line socket
        self.dtr = False
        self.dcd = True
        self.cts = True
        self.events = open(os.path.join(args.dir, "events"), "a", buffering=1)
        self.raw = open(os.path.join(args.dir, "line"), "ab", buffering=0)
        byte_time = 10.0 / args.baud
        self.down = Direction(byte_time, self.to_client)
        self.up = Direction(byte_time, self.from_client)
        self.timeline = None
        if args.timeline:
            self.timeline = open(os.path.join(args.dir, "timeline"), "a", buffering=1 << 20)

            def logger(mark):
                return lambda due, data: self.timeline.write("%s %.6f %s\n" %
                                                             (mark, due, data.hex()))
            self.up.log, self.down.log = logger("U"), logger("D")
        self.server = None  # the relay's TCP connection
        self.after_taken = []  # actions once the client has read what came
        self.relay_started = 0.0
        self.relay_bytes = 0
        self.relay_cr = False  # the last byte relayed to the server was a CR
        # Of the relay's time, how long the line was idle waiting for the
        # client, and for the server.
        self.client_wait = self.server_wait = 0.0
        self.reset_session()

    def event(self, text):
        if self.timeline is not None:
            self.timeline.flush()
        self.events.write(text + "\n")

    def reset_session(self):
        self.state = "login" if self.args.mode == "shell" else "command"
        self.typed = b""
        self.last_cr = False
        self.refusals = self.args.refusals
        self.user = ""
        self.escaped = False
        self.seen = b""
        if self.server is not None:
            self.server.close()
            self.server = None

    # --- the line

    def send_lines(self):
        if self.lines is not None:
            state = (CTS if self.cts else 0) | DSR | (DCD if self.dcd else 0)
            try:
                self.lines.send(bytes([state]))
            except OSError:
                pass

    def write(self, data):
        """To the client, at the line rate."""
        self.down.put(data, time.monotonic())

    def to_client(self, data):
        try:
            return os.write(self.master, data)
        except BlockingIOError:
            return 0
        except OSError as e:
            if e.errno == errno.EIO:
                return len(data)  # nobody has the port open: the bytes are lost
            raise

    def drop_carrier(self):
        """Nothing more passes; the carrier goes once what was already on
        its way has arrived."""
        self.state = "dead"
        if self.server is not None:
            self.server.close()
            self.server = None

        def carrier_off():
            self.dcd = False
            self.send_lines()
            self.event("dcd off")
        # As on a wire, the bytes before the drop reach the client's port
        # before the carrier change on the other channel does.
        self.down.mark(lambda: self.after_taken.append(carrier_off))

    def client_took_all(self):
        """The client has read every byte delivered to its port."""
        try:
            waiting = fcntl.ioctl(self.slave, termios.FIONREAD, b"\0\0\0\0")
        except OSError:
            return True
        return struct.unpack("i", waiting)[0] == 0

    def hang_up_line(self):
        """The line dropped: what was still on its way is lost."""
        self.down.clear()
        self.up.clear()
        self.after_taken = []

    # --- what the client types

    def take(self, data):
        """Bytes the client wrote: they reach us at the line rate."""
        self.raw.write(data)
        now = time.monotonic()
        if self.state == "relay":
            self.client_wait += self.line_idle(now)
        self.up.put(data, now)

    def line_idle(self, now):
        """How long the line has carried nothing in either direction."""
        return max(now - max(self.down.free_at, self.up.free_at), 0.0)

    def from_client(self, data):
        """Typed bytes as they arrive at the line's rate."""
        return self.take_online(data)

    def take_online(self, data):
        """What the remote account or gateway makes of typed bytes."""
        if self.state == "dead" or self.args.mode == "silent":
            return len(data)
        for i, b in enumerate(data):
            if self.state == "relay":
                # The bytes after the command that opened the relay are the server's.
                if self.last_cr and data[i] == 0x0A:
                    i += 1
                self.last_cr = False
                if data[i:]:
                    self.relay_out(data[i:])
                return len(data)
            self.take_byte(b)
        return len(data)

    def unescape(self, data):
        out = b""
        for b in data:
            if self.escaped:
                out += bytes([b])
                self.escaped = False
            elif b == 0x5C:
                self.escaped = True
            else:
                out += bytes([b])
        return out

    def echo(self, b):
        if self.args.mode != "shell" or self.state == "password":
            return
        self.write(b"\r\n" if b in (0x0A, 0x0D) else bytes([b]))

    def take_byte(self, b):
        if b == 0x04 and self.args.mode == "shell":  # Ctrl-D logs out
            self.event("exit")
            self.reset_session()
            return
        after_cr = self.last_cr
        self.last_cr = b == 0x0D
        if b == 0x0A and after_cr:
            return  # the LF of a CR LF: the line ended at the CR
        self.echo(b)
        if b not in (0x0A, 0x0D):
            self.typed += bytes([b])
            return
        line = self.unescape(self.typed).decode("latin-1")
        self.typed = b""
        getattr(self, "on_" + self.state)(line)

    def on_login(self, line):
        if not line:
            self.write(b"\r\nlogin: ")
            return
        self.user = line
        self.state = "password"
        self.write(b"Password:")

    def on_password(self, line):
        good = self.user == self.args.user and line == self.args.password
        if not good or self.refusals > 0:
            self.refusals -= 1
            self.event("refused")
            self.state = "login"
            self.write(b"\r\nLogin incorrect\r\n\r\nlogin: ")
            return
        self.event("login " + self.user)
        self.state = "command"
        self.write(b"\r\nWelcome\r\n% ")

    def on_command(self, line):
        words = line.split()
        if self.args.mode == "gateway":
            if len(words) == 4 and words[0] == "open" and words[3] == "1":
                self.event("gateway %s %s" % (words[1], words[2]))
                if self.args.refuse:
                    self.write(b"Trying...\r\n" + self.args.refuse.encode() + b"\r\n")
                    return
                self.write(b"Trying...\r\n")
                if self.open_server(words[2]):
                    self.write(b"Connect\r\n")
                else:
                    self.write(b"Unreachable\r\n")
            return
        if len(words) == 3 and words[0] == "telnet":
            self.event("connect %s %s" % (words[1], words[2]))
            if not self.open_server(words[2]):
                self.write(b"telnet: Unable to connect\r\n% ")
        elif words == ["exit"]:
            self.event("exit")
            self.write(b"logout\r\n")
            self.reset_session()
        elif words:
            self.event("shell " + line)
            self.write(words[0].encode() + b": not found\r\n% ")
        else:
            self.write(b"% ")

    # --- the relay

    def open_server(self, port):
        try:
            self.server = socket.create_connection(("127.0.0.1", int(port)), timeout=5)
        except (OSError, ValueError):
            self.server = None
            return False
        self.server.settimeout(None)
        # Typed bytes go on as they arrive, a few at a time, as a telnet
        # does: no waiting for the server's delayed ACK (Nagle).
        self.server.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.state = "relay"
        self.relay_started = time.monotonic()
        self.relay_bytes = 0
        self.relay_cr = False
        self.client_wait = self.server_wait = 0.0
        return True

    def drop_cut(self, data):
        """Where in `data` the carrier goes: just after the drop text has
        passed (in either direction); None while it has not."""
        text = self.args.drop_dcd_at.encode()
        if not text:
            return None
        before = len(self.seen)
        self.seen = self.seen + data
        at = self.seen.find(text)
        self.seen = self.seen[-len(text):]
        return None if at < 0 else max(at + len(text) - before, 0)

    def relay_out(self, data):
        self.relay_bytes += len(data)
        if self.args.mode == "shell" and not self.args.quiet_relay:
            self.write(data.replace(b"\n", b"\r\n").replace(b"\r\r\n", b"\r\n"))
        data = self.unescape(data)
        cut = self.drop_cut(data)
        # Telnet-like: a line ended by LF alone reaches the server as CR LF.
        # A CR LF may come split over two reads (a paced driver sends byte
        # by byte): an LF right after a CR stays as it is.
        out = data[:cut] if cut is not None else data
        lead = b""
        if self.relay_cr and out.startswith(b"\n"):
            lead, out = b"\n", out[1:]
        if out or lead:
            self.relay_cr = (lead + out).endswith(b"\r")
        out = lead + out.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        try:
            self.server.sendall(out)
        except OSError:
            pass
        if cut is not None:
            self.drop_carrier()

    def relay_in(self):
        try:
            data = self.server.recv(4096)
        except OSError:
            data = b""
        if not data:
            self.server.close()
            self.server = None
            self.state = "command"
            # For the benchmarks: the line bytes of the relay, both ways,
            # its time from the connection until the server's last byte
            # has reached the client, and the idle time it waited for the
            # client and for the server.
            report = (self.relay_bytes, self.relay_started, self.client_wait,
                      self.server_wait)
            self.down.mark(lambda: self.event("relay %d %.3f %.3f %.3f" % (
                report[0], time.monotonic() - report[1], report[2], report[3])))
            if self.args.mode == "shell":
                self.write(b"Connection closed by foreign host.\r\n% ")
            return
        self.relay_to_client(data)

    def relay_to_client(self, data):
        self.relay_bytes += len(data)
        self.server_wait += self.line_idle(time.monotonic())
        cut = self.drop_cut(data)
        if cut is not None:
            # Part of what came, then nothing more.
            self.write(data[:cut])
            self.drop_carrier()
            return
        self.write(data)

    # --- the modem lines

    def take_lines(self):
        try:
            data = self.lines.recv(64)
        except OSError:
            data = b""
        if not data:
            self.lines.close()
            self.lines = None
            self.port_closed()
            return
        dtr = bool(data[-1] & DTR)
        if dtr != self.dtr:
            self.event("dtr on" if dtr else "dtr off")
            self.dtr = dtr
            if not dtr:
                self.dtr_dropped()

    def port_closed(self):
        """The client closed its port: here the end of the session."""
        if self.dtr:
            self.event("dtr off")
        self.dtr = False
        self.event("port closed")
        self.hang_up_line()
        self.reset_session()

    def dtr_dropped(self):
        self.hang_up_line()
        self.reset_session()

    def accept(self):
        connection, _ = self.listener.accept()
        # The last line changes of the connection before come first (a DTR
        # drop just before the port closed and opened again).
        while self.lines is not None and select.select([self.lines], [], [], 0)[0]:
            self.take_lines()
        if self.lines is not None:
            self.lines.close()
        self.lines = connection
        self.port_opened()
        self.send_lines()

    def port_opened(self):
        """A client opened its port: a fresh session."""
        self.dtr = False
        self.dcd = True
        # What was sent while no client listened is not this client's.
        termios.tcflush(self.slave, termios.TCIFLUSH)
        self.hang_up_line()
        self.reset_session()

    def next_timeout(self):
        """Seconds until something is due without input; None: nothing."""
        return None

    def tick(self):
        """Runs what is due (see next_timeout)."""

    def run(self):
        print("ready %s %s" % (self.slave_path, self.socket_path), flush=True)
        while True:
            self.tick()
            now = time.monotonic()
            wakes = [w for w in (self.down.next_wake(now), self.up.next_wake(now)) if w]
            timeout = max(min(wakes) - now, 0) if wakes else None
            due = self.next_timeout()
            if self.after_taken:
                due = 0.001 if due is None else min(due, 0.001)
            if due is not None:
                timeout = due if timeout is None else min(timeout, due)
            watched = [self.master, self.listener]
            if self.lines is not None:
                watched.append(self.lines)
            # What the server sends is taken as fast as the line carries it.
            if self.server is not None and self.down.pending() < 4096:
                watched.append(self.server)
            writable = [self.master] if self.down.stalled else []
            ready, _, _ = select.select(watched, writable, [], timeout)
            now = time.monotonic()
            self.down.stalled = False
            self.down.run(now)
            self.up.run(now)
            if self.listener in ready:
                self.accept()
            if self.lines is not None and self.lines in ready:
                self.take_lines()
            if self.master in ready:
                try:
                    data = os.read(self.master, 4096)
                except OSError:
                    data = b""
                if data:
                    self.take(data)
            if self.server is not None and self.server in ready:
                self.relay_in()
            if self.after_taken and self.client_took_all():
                actions, self.after_taken = self.after_taken, []
                for action in actions:
                    action()


def arguments():
    """The options of the peer, for a front layer to add its own to."""
    parser = argparse.ArgumentParser()
    parser.add_argument("dir")
    parser.add_argument("--mode", choices=("shell", "gateway", "silent"), default="shell")
    parser.add_argument("--user", default="taro")
    parser.add_argument("--password", default="linepw")
    parser.add_argument("--refusals", type=int, default=0)
    parser.add_argument("--refuse", default="")
    parser.add_argument("--baud", type=int, default=115200)
    parser.add_argument("--tty-rate", type=int, default=0,
                        help="the rate the tty is left at for the client (default --baud)")
    parser.add_argument("--drop-dcd-at", default="")
    parser.add_argument("--timeline", action="store_true",
                        help="DIR/timeline: every byte on the line, a line a batch: U (from "
                             "the client) or D, when its first byte arrived, the bytes in hex")
    parser.add_argument("--quiet-relay", action="store_true",
                        help="no remote echo once the relay runs")
    return parser


def main(kind=Peer, parser=None):
    args = (parser or arguments()).parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    kind(args).run()


if __name__ == "__main__":
    main()
