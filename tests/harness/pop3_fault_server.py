#!/usr/bin/python3
"""A scripted POP3 server that misbehaves on purpose, for the client's tests.

It listens on 127.0.0.1 only, serves one session, then exits (or when it is
killed). The messages it holds are the files given on the command line, in
order, as messages 1, 2, ...; their line ends are served as CR LF.

    pop3_fault_server.py --port PORT --pid-file FILE --log FILE [options] MESSAGE...

Required:
  --port PORT          port to listen on, 1024..9999
  --pid-file FILE      the server's pid is written here once it listens, so a
                       test that sees the file may connect, and stops the
                       server by that pid
  --log FILE           every command line received, one per line as it came
                       (without its CR LF; a PASS argument shows as ***).
                       Lines starting with '#' are the server's own notes:
                       "# connected", "# dropped in RETR 2", "# stalling",
                       "# deleted 1 3" (at QUIT), "# closed".

Login:
  --user NAME          accept only this user (default: any)
  --password TEXT      accept only this password (default: any)

Faults (any of them may be combined):
  --junk-greeting      send two lines that are no status line before "+OK"
  --err-greeting       send "-ERR busy" and then the "+OK" greeting
  --err-at CMD[=ARG]   answer -ERR to CMD (USER PASS STAT LIST TOP RETR DELE
                       QUIT), to every one, or only when its argument is ARG
                       ("RETR=2", "TOP=3 0"); repeatable
  --err-text TEXT      the text after "-ERR " of those answers, with Python
                       backslash escapes ("no\\x1b[2J"): a hostile server
  --drop-in-retr N[:BYTES]
                       in RETR N, send "+OK", then BYTES bytes of the message
                       (default half of it), then close the connection
  --stall CMD[=SECONDS]
                       before answering CMD (or GREETING), wait SECONDS (then
                       answer as usual, so late lines arrive); without
                       SECONDS, never answer it and wait for the client to
                       close; repeatable
  --bare-lf            end every line the server sends with LF alone
  --inject N:KIND      put a line into the start of message N's body, as it
                       is (never dot-stuffed); repeatable. KIND is one of:
                         long       LEN bytes of 'L' (see --long-length), CR LF
                         long-dot   1000 bytes of 'x', then ".", CR LF
                         ctrlz-dot  Ctrl-Z, ".", CR LF
                         esc-dot    ESC ( B, ".", CR LF
  --long-length LEN    the length of a "long" line without its CR LF
                       (default 1001)

The sizes in STAT and LIST count the served message (injected lines
included) with CR LF line ends, before dot-stuffing. DELE marks a message;
QUIT removes the marked ones (noted in the log) and ends the session.

Safety bounds: without a connection within --accept-timeout seconds (default
60), or without a command for --idle-timeout seconds (default 60), the server
gives up and exits with 1.
"""

import argparse
import os
import select
import socket
import sys
import time

COMMANDS = ("USER", "PASS", "STAT", "LIST", "TOP", "RETR", "DELE", "QUIT", "NOOP", "RSET")


def parse_args(argv):
    p = argparse.ArgumentParser(description="A scripted fault POP3 server on 127.0.0.1.")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--pid-file", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--junk-greeting", action="store_true")
    p.add_argument("--err-greeting", action="store_true")
    p.add_argument("--err-at", action="append", default=[])
    p.add_argument("--err-text")
    p.add_argument("--drop-in-retr")
    p.add_argument("--stall", action="append", default=[])
    p.add_argument("--bare-lf", action="store_true")
    p.add_argument("--inject", action="append", default=[])
    p.add_argument("--long-length", type=int, default=1001)
    p.add_argument("--accept-timeout", type=float, default=60.0)
    p.add_argument("--idle-timeout", type=float, default=60.0)
    p.add_argument("messages", nargs="*")
    args = p.parse_args(argv)
    if not 1024 <= args.port <= 9999:
        p.error("--port must be 1024..9999")
    return args


def split_command_arg(spec, option):
    name, _, arg = spec.partition("=")
    name = name.strip().upper()
    if name not in COMMANDS and not (option == "--stall" and name == "GREETING"):
        sys.exit("%s: unknown command %r" % (option, name))
    return name, (arg if "=" in spec else None)


def crlf_lines(data):
    """The file's lines, each ending in CR LF (a last line without one gets it)."""
    lines = []
    for raw in data.split(b"\n"):
        lines.append(raw[:-1] if raw.endswith(b"\r") else raw)
    if lines and lines[-1] == b"":
        lines.pop()
    return [line + b"\r\n" for line in lines]


def injected_line(kind, long_length):
    if kind == "long":
        return b"L" * long_length + b"\r\n"
    if kind == "long-dot":
        return b"x" * 1000 + b".\r\n"
    if kind == "ctrlz-dot":
        return b"\x1a.\r\n"
    if kind == "esc-dot":
        return b"\x1b(B.\r\n"
    sys.exit("--inject: unknown kind %r" % kind)


class Message:
    def __init__(self, data):
        self.lines = crlf_lines(data)
        self.raw = set()  # indexes of lines sent without dot-stuffing

    def inject(self, line):
        body = len(self.lines)
        for i, text in enumerate(self.lines):
            if text == b"\r\n":
                body = i + 1
                break
        self.lines.insert(body, line)
        self.raw = {i + 1 if i >= body else i for i in self.raw} | {body}

    def size(self):
        return sum(len(line) for line in self.lines)

    def wire(self, body_lines=None):
        """The dot-stuffed lines of the message (TOP: header and body_lines)."""
        out = []
        in_body = False
        count = 0
        for i, line in enumerate(self.lines):
            if in_body and body_lines is not None:
                if count >= body_lines:
                    break
                count += 1
            if line.startswith(b".") and i not in self.raw:
                line = b"." + line
            out.append(line)
            if not in_body and line == b"\r\n":
                in_body = True
        return out


class Session:
    def __init__(self, conn, args, messages, log):
        self.conn = conn
        self.args = args
        self.messages = messages
        self.deleted = set()
        self.log = log
        self.buffer = b""
        self.err_at = [split_command_arg(s, "--err-at") for s in args.err_at]
        self.stalls = [split_command_arg(s, "--stall") for s in args.stall]
        self.drop = None
        if args.drop_in_retr:
            n, _, count = args.drop_in_retr.partition(":")
            self.drop = (int(n), int(count) if count else None)

    def note(self, text):
        self.log.write(text + "\n")
        self.log.flush()

    def line_ends(self, lines):
        if not self.args.bare_lf:
            return b"".join(lines)
        return b"".join(line[:-2] + b"\n" if line.endswith(b"\r\n") else line for line in lines)

    def send_raw(self, data):
        try:
            self.conn.sendall(data)
        except OSError:
            raise ConnectionError

    def send_lines(self, lines):
        self.send_raw(self.line_ends(lines))

    def reply(self, text):
        self.send_lines([text.encode("latin-1") + b"\r\n"])

    def read_command(self):
        deadline = time.monotonic() + self.args.idle_timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                self.note("# idle time-out")
                raise ConnectionError
            ready, _, _ = select.select([self.conn], [], [], left)
            if not ready:
                continue
            try:
                chunk = self.conn.recv(4096)
            except OSError:
                chunk = b""
            if not chunk:
                raise ConnectionError
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line[:-1] if line.endswith(b"\r") else line

    def wait_for_close(self):
        while True:
            ready, _, _ = select.select([self.conn], [], [], self.args.idle_timeout)
            if not ready:
                return
            try:
                if not self.conn.recv(4096):
                    return
            except OSError:
                return

    def stall(self, name, arg_text):
        for stall_name, seconds in self.stalls:
            if stall_name != name:
                continue
            self.note("# stalling")
            if seconds is None:
                self.wait_for_close()
                raise ConnectionError
            time.sleep(float(seconds))

    def failing(self, name, arg_text):
        return any(n == name and (a is None or a == arg_text) for n, a in self.err_at)

    def message(self, arg_text):
        try:
            n = int(arg_text.split()[0])
        except (ValueError, IndexError):
            return None, None
        if 1 <= n <= len(self.messages) and n not in self.deleted:
            return n, self.messages[n - 1]
        return None, None

    def run(self):
        self.note("# connected")
        self.stall("GREETING", "")
        if self.args.junk_greeting:
            self.send_lines([b"Welcome to the test host\r\n", b"* not a status line\r\n"])
        if self.args.err_greeting:
            self.reply("-ERR busy, try again")
        self.reply("+OK fault POP3 server ready")
        while True:
            line = self.read_command()
            text = line.decode("latin-1")
            name, _, arg_text = text.partition(" ")
            name = name.upper()
            self.note("PASS ***" if name == "PASS" else text)
            self.stall(name, arg_text)
            if self.failing(name, arg_text):
                if self.args.err_text is not None:
                    text = self.args.err_text.encode("latin-1").decode("unicode_escape")
                    self.reply("-ERR " + text)
                else:
                    self.reply("-ERR %s refused by the test" % name)
                continue
            if self.answer(name, arg_text):
                return

    def answer(self, name, arg_text):
        """Answers one command; True when the session is over."""
        live = [(i + 1, m) for i, m in enumerate(self.messages) if i + 1 not in self.deleted]
        if name == "USER":
            ok = self.args.user is None or arg_text == self.args.user
            self.reply("+OK" if ok else "-ERR unknown user")
        elif name == "PASS":
            ok = self.args.password is None or arg_text == self.args.password
            self.reply("+OK logged in" if ok else "-ERR authentication failed")
        elif name == "STAT":
            self.reply("+OK %d %d" % (len(live), sum(m.size() for _, m in live)))
        elif name == "LIST" and arg_text.strip():
            n, m = self.message(arg_text)
            self.reply("+OK %d %d" % (n, m.size()) if m else "-ERR no such message")
        elif name == "LIST":
            lines = [("+OK %d messages\r\n" % len(live)).encode()]
            lines += [("%d %d\r\n" % (n, m.size())).encode() for n, m in live]
            self.send_lines(lines + [b".\r\n"])
        elif name in ("TOP", "RETR"):
            n, m = self.message(arg_text)
            if not m:
                self.reply("-ERR no such message")
            elif name == "TOP":
                parts = arg_text.split()
                count = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
                self.send_lines([b"+OK\r\n"] + m.wire(count) + [b".\r\n"])
            elif self.drop and self.drop[0] == n:
                data = self.line_ends(m.wire())
                cut = self.drop[1] if self.drop[1] is not None else len(data) // 2
                self.send_lines([("+OK %d octets\r\n" % m.size()).encode()])
                self.send_raw(data[:cut])
                self.note("# dropped in RETR %d" % n)
                return True
            else:
                self.send_lines([("+OK %d octets\r\n" % m.size()).encode()] + m.wire() +
                                [b".\r\n"])
        elif name == "DELE":
            n, m = self.message(arg_text)
            if m:
                self.deleted.add(n)
                self.reply("+OK message %d deleted" % n)
            else:
                self.reply("-ERR no such message")
        elif name == "NOOP":
            self.reply("+OK")
        elif name == "RSET":
            self.deleted.clear()
            self.reply("+OK")
        elif name == "QUIT":
            self.note("# deleted" + "".join(" %d" % n for n in sorted(self.deleted)))
            self.reply("+OK bye")
            return True
        else:
            self.reply("-ERR unknown command")
        return False


def write_pid_file(path):
    work = path + ".tmp"
    with open(work, "w") as f:
        f.write("%d\n" % os.getpid())
    os.rename(work, path)


def main(argv):
    args = parse_args(argv)
    messages = []
    for path in args.messages:
        with open(path, "rb") as f:
            messages.append(Message(f.read()))
    for spec in args.inject:
        n, _, kind = spec.partition(":")
        if not n.isdigit() or not 1 <= int(n) <= len(messages):
            sys.exit("--inject: no message %r" % n)
        messages[int(n) - 1].inject(injected_line(kind, args.long_length))

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(1)
    write_pid_file(args.pid_file)
    with open(args.log, "a") as log:
        ready, _, _ = select.select([listener], [], [], args.accept_timeout)
        if not ready:
            log.write("# no connection\n")
            return 1
        conn, _ = listener.accept()
        listener.close()
        session = Session(conn, args, messages, log)
        try:
            session.run()
        except ConnectionError:
            pass
        finally:
            session.note("# closed")
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
