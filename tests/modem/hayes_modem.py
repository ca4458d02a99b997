#!/usr/bin/python3
"""A Hayes-compatible modem in front of the line peer (line_peer.py): the
client's serial line reaches the modem first, and only a dialled call
reaches the peer's shell account or gateway.

  hayes_modem.py DIR [line peer options] [--dial NUMBER=RESULT[@SECONDS]]...
                 [--guard SECONDS] [--drop-after-retr N] [--drop-after-data N]
                 [--xoff-at TEXT --xoff-seconds S] [--cts-low-at TEXT --cts-seconds S]

Command mode: a line "AT..." ended by CR, echoed byte by byte (E1, the
default; E0 stops it), answered with verbose results ("OK", "ERROR"; V0
gives the numeric codes). It takes E, V, Q, Z, &F, &C, &D, S, L, M, X, H,
O, A and D. ATD dials the digits of its number in the dial table: the
entry's result comes after its delay (default 0.5 s); a number not in the
table gives "NO CARRIER". A result beginning "CONNECT" raises DCD and puts
the call online: the typed bytes then go to the line peer (--mode shell or
gateway), and its answers come back. Online, "+++" between two guard times
of silence (--guard, default 1 s) returns to command mode with the call kept
("OK"); ATO goes online again, ATH0 hangs up. A DTR drop hangs up too.
The port closing keeps DTR as it was (HUPCL off), so a program may use the
port meanwhile; the call stays up.

Faults: --drop-after-retr N drops the carrier after N bytes of the
server's answer to a RETR, --drop-after-data N after N bytes the client
sends after DATA ("NO CARRIER" follows); --xoff-at TEXT sends XOFF when
TEXT passes the call, and XON --xoff-seconds later; --cts-low-at TEXT holds
CTS low for --cts-seconds.

DIR/events, besides the line peer's events, has "command AT...", "dial
NUMBER", "result TEXT", "dcd on", "dcd off", "escape", "online", "hangup",
"port closed", "port opened", "xoff", "xon", "cts off", "cts on".
"""
import termios
import time

import line_peer

XON, XOFF = 0x11, 0x13
NUMERIC = {"OK": "0", "CONNECT": "1", "RING": "2", "NO CARRIER": "3", "ERROR": "4",
           "NO DIALTONE": "6", "BUSY": "7", "NO ANSWER": "8"}


def dial_table(entries):
    """NUMBER=RESULT[@SECONDS] entries as {number: (result, seconds)}."""
    table = {}
    for entry in entries:
        number, result = entry.split("=", 1)
        delay = 0.5
        if "@" in result:
            result, seconds = result.rsplit("@", 1)
            delay = float(seconds)
        table[number] = (result, delay)
    return table


class Watch:
    """Finds a text in a stream of bytes fed piece by piece."""

    def __init__(self, text):
        self.text = text.encode()
        self.seen = b""

    def feed(self, data):
        if not self.text:
            return False
        self.seen = (self.seen + data)[-(len(self.text) + len(data)):]
        found = self.text in self.seen
        if found:
            self.seen = b""
        return found


class HayesModem(line_peer.Peer):
    def __init__(self, args):
        super().__init__(args)
        self.table = dial_table(args.dial)
        self.guard = args.guard
        self.timers = []
        self.reset_modem()
        self.modem = "command"  # command, dialling, online, escaped
        self.dcd = False
        self.command = b""
        self.last_typed = 0.0
        self.pluses = 0
        self.retr_watch = Watch("RETR ")
        self.data_watch = Watch("DATA")
        self.retr_left = self.data_left = None
        self.xoff_watch = Watch(args.xoff_at)
        self.cts_watch = Watch(args.cts_low_at)

    def reset_modem(self):
        self.echo_on = True
        self.verbose = True

    # --- timers

    def later(self, seconds, action):
        self.timers.append((time.monotonic() + seconds, action))

    def next_timeout(self):
        if not self.timers:
            return None
        return max(0.0, min(due for due, _ in self.timers) - time.monotonic())

    def tick(self):
        now = time.monotonic()
        due = [t for t in self.timers if t[0] <= now]
        self.timers = [t for t in self.timers if t[0] > now]
        for _, action in due:
            action()

    # --- results and the call

    def result(self, text):
        self.event("result " + text)
        if self.verbose:
            self.write(b"\r\n" + text.encode() + b"\r\n")
        else:
            code = NUMERIC.get(text, "1" if text.startswith("CONNECT") else "4")
            self.write(code.encode() + b"\r")

    def set_dcd(self, on):
        if on != self.dcd:
            self.dcd = on
            self.send_lines()
            self.event("dcd on" if on else "dcd off")

    def go_online(self, announce):
        self.modem = "online"
        self.event("online")
        if announce:
            self.result(announce)
        self.last_typed = time.monotonic()

    def hang_up(self, reason):
        if self.modem in ("command", "dialling") and not self.dcd:
            return
        self.event("hangup " + reason)
        if reason == "dtr":
            self.hang_up_line()  # what was on its way is lost
        self.modem = "command"
        self.pluses = 0
        self.retr_left = self.data_left = None
        self.state = "dead"
        if self.server is not None:
            self.server.close()
            self.server = None
        self.set_dcd(False)

    def drop_carrier(self):
        """The far end went: the call is over and the modem says so."""
        if self.modem not in ("online", "escaped"):
            return
        self.hang_up("carrier lost")
        self.result("NO CARRIER")

    def dialled(self, number):
        if self.modem != "dialling":
            return
        text, _ = self.table.get(number, ("NO CARRIER", 0))
        if text.upper().startswith("CONNECT"):
            self.set_dcd(True)
            self.reset_session()
            self.go_online(text)
        else:
            self.modem = "command"
            self.result(text)

    # --- command mode

    def run_command(self, line):
        at = line.upper().rfind("AT")
        if at < 0:
            return
        line = line[at:]
        self.event("command " + line)
        rest = line[2:]
        i = 0
        while i < len(rest):
            c = rest[i].upper()
            i += 1
            if c in " \t":
                continue
            if c == "D":
                number = "".join(ch for ch in rest[i:] if ch.isdigit())
                self.event("dial " + number)
                self.modem = "dialling"
                _, delay = self.table.get(number, ("NO CARRIER", 0.5))
                self.later(delay, lambda: self.dialled(number))
                return
            value = ""
            if c == "&" and i < len(rest):
                c += rest[i].upper()
                i += 1
            if c == "S":
                while i < len(rest) and rest[i] in "0123456789=?":
                    i += 1
                continue
            while i < len(rest) and rest[i].isdigit():
                value += rest[i]
                i += 1
            if c == "E":
                self.echo_on = value != "0"
            elif c == "V":
                self.verbose = value != "0"
            elif c in ("Z", "&F"):
                self.reset_modem()
            elif c == "H":
                if value in ("", "0"):
                    self.hang_up("command")
            elif c == "O":
                if self.modem == "escaped":
                    self.go_online("CONNECT")
                    return
                self.result("NO CARRIER")
                return
            elif c == "A":
                self.result("NO CARRIER")
                return
            elif c not in ("Q", "L", "M", "X", "&C", "&D", "&K", "&W"):
                self.result("ERROR")
                return
        self.result("OK")

    def command_byte(self, b):
        if self.echo_on:
            self.write(bytes([b]))
        if b == 0x0D:
            line = self.command.decode("latin-1")
            self.command = b""
            self.run_command(line)
        elif b == 0x08 and self.command:
            self.command = self.command[:-1]
        elif b != 0x0A:
            self.command += bytes([b])

    # --- the typed bytes

    def escape_due(self, at):
        """The guard time after "+++" passed: command mode, the call kept."""
        if self.modem == "online" and self.pluses == 3 and self.last_typed == at:
            self.pluses = 0
            self.modem = "escaped"
            self.event("escape")
            self.result("OK")

    def from_client(self, data):
        """Typed bytes as they arrive: commands, or the call's bytes."""
        now = time.monotonic()
        online = b""
        for b in data:
            if self.modem == "online":
                quiet = now - self.last_typed >= self.guard
                if b == 0x2B and (self.pluses > 0 or quiet) and self.pluses < 3:
                    self.pluses += 1
                    if self.pluses == 3:
                        self.later(self.guard, lambda at=now: self.escape_due(at))
                else:
                    online += b"+" * self.pluses + bytes([b])
                    self.pluses = 0
                self.last_typed = now
            elif self.modem in ("command", "escaped"):
                if online:
                    self.online_bytes(online)
                    online = b""
                self.command_byte(b)
        if online:
            self.online_bytes(online)
        return len(data)

    def online_bytes(self, data):
        self.take_online(data)

    # --- the call's bytes both ways, with the fault schedule

    def watch_faults(self, data):
        if self.xoff_watch.feed(data):
            self.event("xoff")
            self.write(bytes([XOFF]))
            self.later(self.args.xoff_seconds, self.send_xon)
        if self.cts_watch.feed(data):
            self.cts = False
            self.send_lines()
            self.event("cts off")
            self.later(self.args.cts_seconds, self.raise_cts)

    def send_xon(self):
        self.event("xon")
        self.write(bytes([XON]))

    def raise_cts(self):
        self.cts = True
        self.send_lines()
        self.event("cts on")

    def relay_out(self, data):
        self.watch_faults(data)
        if self.args.drop_after_retr is not None and self.retr_watch.feed(data):
            self.retr_left = self.args.drop_after_retr
        if self.data_left is not None:
            if len(data) >= self.data_left:
                super().relay_out(data[:self.data_left])
                self.drop_carrier()
                return
            self.data_left -= len(data)
        elif self.args.drop_after_data is not None and self.data_watch.feed(data):
            self.data_left = self.args.drop_after_data
        super().relay_out(data)

    def relay_to_client(self, data):
        self.watch_faults(data)
        if self.retr_left is not None:
            if len(data) >= self.retr_left:
                super().relay_to_client(data[:self.retr_left])
                self.drop_carrier()
                return
            self.retr_left -= len(data)
        super().relay_to_client(data)

    # --- the modem lines

    def port_closed(self):
        # The port closed without dropping DTR (HUPCL off): the call stays.
        self.event("port closed")

    def dtr_dropped(self):
        self.hang_up("dtr")

    def port_opened(self):
        self.event("port opened")
        if self.modem in ("command", "dialling"):
            termios.tcflush(self.slave, termios.TCIFLUSH)


def arguments():
    parser = line_peer.arguments()
    parser.add_argument("--dial", action="append", default=[],
                        help="NUMBER=RESULT[@SECONDS], e.g. 5551234=CONNECT 9600")
    parser.add_argument("--guard", type=float, default=1.0)
    parser.add_argument("--drop-after-retr", type=int)
    parser.add_argument("--drop-after-data", type=int)
    parser.add_argument("--xoff-at", default="")
    parser.add_argument("--xoff-seconds", type=float, default=2.0)
    parser.add_argument("--cts-low-at", default="")
    parser.add_argument("--cts-seconds", type=float, default=2.0)
    return parser


if __name__ == "__main__":
    line_peer.main(HayesModem, arguments())
