#!/usr/bin/python3
"""The real SMTP peer of the tests and benchmarks: aiosmtpd on 127.0.0.1.

  smtp_test_server.py OUT_DIR [--port N] [--count-only]

Listens on a free port in 1024-9999 (or on --port) and prints "ready PORT"
once it accepts connections. Every message it accepts is written to OUT_DIR
as NNNN.eml (the content as received, dot-stuffing undone) and NNNN.json
(the HELO name, MAIL FROM and RCPT TO of its transaction). With
--count-only it only counts messages (OUT_DIR/count, updated at each
message), for benchmarks. It runs until SIGTERM.
"""
import argparse
import json
import os
import random
import signal
import sys

from aiosmtpd.controller import Controller


class Saver:
    def __init__(self, out_dir, count_only):
        self.out_dir = out_dir
        self.count_only = count_only
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        if self.count_only:
            with open(os.path.join(self.out_dir, "count"), "w") as f:
                f.write("%d\n" % self.count)
            return "250 OK"
        base = os.path.join(self.out_dir, "%04d" % self.count)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".json", "w") as f:
            json.dump({"helo": session.host_name, "mail_from": envelope.mail_from,
                       "rcpt_tos": envelope.rcpt_tos}, f)
        return "250 OK queued as %d" % self.count


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out_dir")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--count-only", action="store_true")
    args = parser.parse_args()

    handler = Saver(args.out_dir, args.count_only)
    # Blocked before the server's thread starts, so that only sigwait sees them.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    ports = [args.port] if args.port else random.sample(range(1024, 10000), 50)
    controller = None
    for port in ports:
        candidate = Controller(handler, hostname="127.0.0.1", port=port)
        try:
            candidate.start()
        except Exception:  # the port is taken: try the next
            continue
        controller = candidate
        break
    if controller is None:
        sys.exit("smtp_test_server: no free port")

    print("ready %d" % controller.port, flush=True)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    controller.stop()


if __name__ == "__main__":
    main()
