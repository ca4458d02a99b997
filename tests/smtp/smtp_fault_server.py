#!/usr/bin/python3
"""A scripted SMTP server for fault tests, on 127.0.0.1 (python3 stdlib).

  smtp_fault_server.py OUT_DIR [fault options]

Listens on a free port in 1024-9999 and prints "ready PORT". It serves one
session after another until SIGTERM. The faults apply to the first session
only; later sessions get a plain, correct server, so a test can see that a
second run completes what the first left undone. Message numbers count the
messages of the first session from 1.

  --greeting TEXT      the greeting line instead of "220 ..." (then waits
                       for QUIT, as a server that refuses service does)
  --refuse-rcpt ADDR   RCPT TO:<ADDR> is answered "550 no such user"
  --rcpt-reply TEXT    every other RCPT is answered TEXT (e.g. "251 ...")
  --close-after-dot N  after the "." of message N the connection is closed
                       without a reply (a server that broke down before it
                       took the message)
  --dot-delay N:SECS   the reply to the "." of message N comes SECS seconds
                       late; a client that gave up by then (closed, or sent
                       its next command without waiting) does not get the
                       message delivered

A message is delivered when its "250" reply has been sent: it is written to
OUT_DIR as NNNN.eml (content, dot-stuffing undone) and NNNN.json (session,
MAIL FROM, RCPT TO). OUT_DIR/log gets every line the clients sent, as
"<session> <line>", and the server's notes as "<session> # <note>".
"""
import argparse
import json
import os
import random
import select
import signal
import socket
import sys
import time


class Session:
    def __init__(self, conn, number, args, out_dir, state):
        self.conn = conn
        self.number = number
        self.faults = number == 1
        self.args = args
        self.out_dir = out_dir
        self.state = state
        self.buffer = b""
        self.messages = 0

    def log(self, text):
        with open(os.path.join(self.out_dir, "log"), "a", encoding="utf-8",
                  errors="backslashreplace") as f:
            f.write("%d %s\n" % (self.number, text))

    def send(self, line):
        self.conn.sendall(line.encode() + b"\r\n")

    def read_line(self):
        while b"\r\n" not in self.buffer:
            chunk = self.conn.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line

    def client_gave_up(self):
        """True when the client closed or sent more while its reply was due."""
        if self.buffer:
            return True
        ready, _, _ = select.select([self.conn], [], [], 0)
        if not ready:
            return False
        return True

    def deliver(self, mail_from, rcpts, lines):
        self.state["delivered"] += 1
        base = os.path.join(self.out_dir, "%04d" % self.state["delivered"])
        with open(base + ".eml", "wb") as f:
            f.write(b"".join(line + b"\r\n" for line in lines))
        with open(base + ".json", "w") as f:
            json.dump({"session": self.number, "mail_from": mail_from, "rcpt_tos": rcpts}, f)

    def run(self):
        self.log("# connected")
        if self.faults and self.args.greeting:
            self.send(self.args.greeting)
        else:
            self.send("220 fault.example.jp ready")
        mail_from, rcpts = None, []
        while True:
            line = self.read_line()
            if line is None:
                self.log("# closed by the client")
                return
            text = line.decode("latin-1")
            self.log(text)
            verb = text[:4].upper()
            if self.faults and self.args.greeting and verb != "QUIT":
                self.send("503 no service")
            elif verb in ("HELO", "EHLO"):
                self.send("250 fault.example.jp")
            elif verb == "MAIL":
                mail_from, rcpts = text[10:].strip("<> "), []
                self.send("250 sender ok")
            elif verb == "RCPT":
                address = text[8:].strip("<> ")
                if self.faults and address == self.args.refuse_rcpt:
                    self.send("550 no such user")
                else:
                    rcpts.append(address)
                    self.send(self.args.rcpt_reply if self.faults and self.args.rcpt_reply
                              else "250 recipient ok")
            elif verb == "DATA":
                self.send("354 end with .")
                lines = []
                while True:
                    data = self.read_line()
                    if data is None:
                        self.log("# closed inside DATA")
                        return
                    if data == b".":
                        break
                    lines.append(data[1:] if data.startswith(b".") else data)
                self.log("# end of message %d" % (self.messages + 1))
                self.messages += 1
                if self.faults and self.args.close_after_dot == self.messages:
                    self.log("# closing without a reply")
                    return
                if self.faults and self.messages in self.state["delays"]:
                    time.sleep(self.state["delays"][self.messages])
                    if self.client_gave_up():
                        self.log("# the client gave up: message %d dropped" % self.messages)
                        continue
                self.deliver(mail_from, rcpts, lines)
                self.send("250 delivered")
            elif verb == "RSET":
                mail_from, rcpts = None, []
                self.send("250 reset")
            elif verb == "NOOP":
                self.send("250 ok")
            elif verb == "QUIT":
                self.send("221 bye")
                return
            else:
                self.send("500 unknown command")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out_dir")
    parser.add_argument("--greeting")
    parser.add_argument("--refuse-rcpt")
    parser.add_argument("--rcpt-reply")
    parser.add_argument("--close-after-dot", type=int, default=0)
    parser.add_argument("--dot-delay", action="append", default=[])
    args = parser.parse_args()
    delays = {}
    for item in args.dot_delay:
        number, seconds = item.split(":")
        delays[int(number)] = float(seconds)

    listener = None
    for port in random.sample(range(1024, 10000), 50):
        candidate = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            candidate.bind(("127.0.0.1", port))
        except OSError:
            candidate.close()
            continue
        listener = candidate
        break
    if listener is None:
        sys.exit("smtp_fault_server: no free port")
    listener.listen(4)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("ready %d" % listener.getsockname()[1], flush=True)

    state = {"delivered": 0, "delays": delays}
    number = 0
    while True:
        conn, _ = listener.accept()
        number += 1
        try:
            Session(conn, number, args, args.out_dir, state).run()
        except OSError as e:
            with open(os.path.join(args.out_dir, "log"), "a") as f:
                f.write("%d # %s\n" % (number, e))
        finally:
            conn.close()
            with open(os.path.join(args.out_dir, "log"), "a") as f:
                f.write("%d # session ended\n" % number)


if __name__ == "__main__":
    main()
