#!/usr/bin/python3
"""A password-change service for the client's tests, on 127.0.0.1 only.

It speaks the line dialogue of the poppassd family: a greeting, then
"user NAME", "pass OLD", "newpass NEW" and "quit", each answered by one line
that begins with "200" when accepted and "500" when refused. It serves one
connection after another until it is killed (by its pid) or idle too long.

    passwd_service.py --port-file FILE --log FILE --accounts FILE [options]
    passwd_service.py --port-file FILE --exec PROGRAM [ARG...]

  --port-file FILE    once it listens, the port (1024-9999, a free one is
                      picked) is written here; a test that sees the file may
                      connect
  --log FILE          every line received, appended byte for byte as it
                      came (CR LF included), so a test can compare the exact
                      dialogue
  --accounts FILE     "name:password" lines; a changed password is written
                      back before "newpass" is answered
  --dovecot-passwd FILE
                      a Dovecot passwd-file; an accepted change also rewrites
                      the user's line there to "name:{PLAIN}password" (the
                      fields after the password kept), before "newpass" is
                      answered, so a Dovecot reading the file takes it
  --junk-lines N      N lines that do not begin with "200" before the
                      greeting (default 0)
  --refuse-quit       answer "quit" with a 500 line
  --exec PROGRAM ...  no dialogue of its own: each connection is handed to
                      PROGRAM as its standard input and output (as inetd
                      does), for a real service such as poppassd
  --idle-timeout S    give up and exit with 1 after S seconds without a
                      connection or a line (default 60)
"""

import argparse
import os
import random
import select
import socket
import subprocess
import sys


def parse_args(argv):
    p = argparse.ArgumentParser(description="A scripted password-change service on 127.0.0.1.")
    p.add_argument("--port-file", required=True)
    p.add_argument("--log")
    p.add_argument("--accounts")
    p.add_argument("--dovecot-passwd")
    p.add_argument("--junk-lines", type=int, default=0)
    p.add_argument("--refuse-quit", action="store_true")
    p.add_argument("--idle-timeout", type=float, default=60.0)
    p.add_argument("--exec", nargs=argparse.REMAINDER, dest="program")
    args = p.parse_args(argv)
    if not args.program and not (args.log and args.accounts):
        p.error("--log and --accounts are needed without --exec")
    return args


def listen():
    ports = list(range(1024, 10000))
    random.shuffle(ports)
    for port in ports[:200]:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            s.close()
            continue
        s.listen(4)
        return s, port
    sys.exit("passwd_service: no free port in 1024-9999")


def write_atomically(path, text, mode=None):
    with open(path + ".tmp", "w") as f:
        f.write(text)
        if mode is not None:
            os.fchmod(f.fileno(), mode)
    os.rename(path + ".tmp", path)


def read_accounts(path):
    accounts = {}
    with open(path) as f:
        for line in f:
            name, _, password = line.rstrip("\n").partition(":")
            accounts[name] = password
    return accounts


def write_accounts(path, accounts):
    write_atomically(path, "".join("%s:%s\n" % item for item in accounts.items()))


def set_dovecot_password(path, user, password):
    """Replaces the password field of `user`'s line in a Dovecot passwd-file.

    A user without a line is left out. The file keeps its mode: Dovecot's
    auth process reads it as another user.
    """
    with open(path) as f:
        lines = f.read().splitlines(True)
    for i, line in enumerate(lines):
        name, sep, rest = line.partition(":")
        if sep and name == user:
            _, sep, extra = rest.partition(":")
            ending = "\n" if line.endswith("\n") else ""
            extra = extra.rstrip("\n")
            lines[i] = "%s:{PLAIN}%s%s%s%s" % (user, password, sep, extra, ending)
            write_atomically(path, "".join(lines), os.stat(path).st_mode & 0o7777)
            return


class Session:
    """One connection: reads CR LF lines, answers each with one line."""

    def __init__(self, conn, args):
        self.conn = conn
        self.args = args
        self.buffer = b""
        self.user = None
        self.old_ok = False

    def send(self, text):
        self.conn.sendall(text.encode("ascii") + b"\r\n")

    def read_line(self):
        while b"\n" not in self.buffer:
            ready, _, _ = select.select([self.conn], [], [], self.args.idle_timeout)
            if not ready:
                return None
            data = self.conn.recv(4096)
            if not data:
                return None
            self.buffer += data
        line, _, self.buffer = self.buffer.partition(b"\n")
        line += b"\n"
        with open(self.args.log, "ab") as log:
            log.write(line)
        return line

    def run(self):
        for n in range(self.args.junk_lines):
            self.send("* korvan test service, notice %d" % (n + 1))
        self.send("200 korvan test password service, who are you?")
        while True:
            line = self.read_line()
            if line is None:
                return
            text = line.rstrip(b"\r\n").decode("latin-1")
            word, _, argument = text.partition(" ")
            if not self.answer(word.lower(), argument):
                return

    # True to go on reading, False to end the connection.
    def answer(self, word, argument):
        accounts = read_accounts(self.args.accounts)
        if word == "user":
            self.user, self.old_ok = argument, False
            self.send("200 Your password please.")
        elif word == "pass":
            self.old_ok = self.user in accounts and accounts[self.user] == argument
            if not self.old_ok:
                self.send("500 Old password is incorrect.")
                return False
            self.send("200 Your new password please.")
        elif word == "newpass":
            if not self.old_ok:
                self.send("500 Say user and pass first.")
                return False
            accounts[self.user] = argument
            write_accounts(self.args.accounts, accounts)
            if self.args.dovecot_passwd:
                set_dovecot_password(self.args.dovecot_passwd, self.user, argument)
            self.send("200 Password changed, thank-you.")
        elif word == "quit":
            self.send("500 Not now." if self.args.refuse_quit else "200 Bye.")
            return False
        else:
            self.send("500 Unknown command.")
        return True


def main(argv):
    args = parse_args(argv)
    server, port = listen()
    write_atomically(args.port_file, "%d\n" % port)
    while True:
        ready, _, _ = select.select([server], [], [], args.idle_timeout)
        if not ready:
            sys.exit("passwd_service: idle for %g s" % args.idle_timeout)
        conn, _ = server.accept()
        with conn:
            if args.program:
                # The program's own time-outs bound it; stdin and stdout are
                # the connection.
                subprocess.run(args.program, stdin=conn, stdout=conn, check=False)
            else:
                Session(conn, args).run()


if __name__ == "__main__":
    main(sys.argv[1:])
