#!/usr/bin/python3
"""Sending the outbox against its peers, on one aiosmtpd server, in one run.

1,000 Japanese letters of about 2 KB are queued in a korvan outbox by the
client's own posting (untimed). Each client then sends all of them to the
same aiosmtpd on 127.0.0.1 (counting only):

  korvan    `korvan -b2` (send only): per message the extraction from the
            outbox, the envelope from the header, the conversion to
            ISO-2022-JP, one SMTP transaction, the 'S' mark; at the end the
            sent messages leave the outbox. The outbox is restored before
            each run.
  smtplib   python3 smtplib over one connection, the same letters already
            in their wire form (no conversion, no store)
  msmtp     one msmtp process per message (skipped when not installed)

Each is run --runs times; the best time counts. Goals: korvan at most 1.3
times smtplib, and below a tenth of msmtp. With --program, the other client
builds (korvan_pctcp, korvan_inet) send the same outbox to the same server
from the same home, interleaved with korvan round by round; goal: each at
most 1.1 times korvan. Prints the times (wall and CPU) and ratios; exits
with 1 when a goal is missed.

  bench/smtp/smtp_bench.py BUILD_DIR [--messages N] [--size BYTES] [--runs N]
                           [--program korvan_pctcp] [--program korvan_inet]
"""
import argparse
import os
import shutil
import smtplib
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "tests", "smtp"))
import smtp_harness  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE, "bench"))
from client_builds import (  # noqa: E402
    CLIENT_BUILDS, best_interleaved, client_build, timed_child)

SENDER = "taro@example.jp"
WORDS = ["会議", "資料", "来週", "予定", "確認", "お願い", "よろしく", "メール", "送信",
         "日本語", "テスト", "水曜日", "午後", "三時", "東京", "大阪", "報告", "連絡"]


def letter(n, size):
    """Letter n: its recipients, its subject and body lines (UTF-8), about
    `size` bytes in Shift_JIS."""
    body, total, i = [], 0, n
    while total < size - 200:
        words = [WORDS[(i * 7 + k) % len(WORDS)] for k in range(12)]
        line = "%d行目: %s。" % (len(body) + 1, "、".join(words))
        body.append(line)
        total += len(line.encode("cp932")) + 2
        i += 1
    return {"to": ["hanako%d@example.jp" % (n % 10)], "cc": ["jiro@example.jp"],
            "subject": "ベンチマーク %d" % n, "body": body}


def draft(item):
    return ("To: %s\nCc: %s\nBcc: \nSubject: %s\nMime-Version: 1.0\n"
            "Content-Type: text/plain; charset=ISO-2022-JP\nX-Attachments: \n%s\n\n%s\n" %
            (", ".join(item["to"]), ", ".join(item["cc"]), item["subject"],
             smtp_harness.shipped_message(42), "\n".join(item["body"])))


def wire(item):
    """The letter as it goes on the wire (what korvan sends for it)."""
    lines = ["To: " + ", ".join(item["to"]), "Cc: " + ", ".join(item["cc"]),
             "Subject: " + item["subject"], "Mime-Version: 1.0",
             "Content-Type: text/plain; charset=ISO-2022-JP", "X-Mailer: Korvan v2.3", "", ""]
    lines += item["body"] + [""]
    return "\r\n".join(lines).encode("iso-2022-jp") + b"\r\n"


def received(server):
    try:
        with open(os.path.join(server.dir, "count")) as f:
            return int(f.read())
    except (OSError, ValueError):
        return 0


def wait_received(server, count, seconds=30):
    deadline = time.time() + seconds
    while received(server) < count and time.time() < deadline:
        time.sleep(0.01)
    return received(server) >= count


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir")
    parser.add_argument("--messages", type=int, default=1000)
    parser.add_argument("--size", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--program", action="append", default=[],
                        choices=[name for name in CLIENT_BUILDS if name != "korvan"],
                        help="another client build timed against korvan")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    korvan = client_build(build, "korvan")
    others = [client_build(build, name) for name in args.program]
    queue_tool = os.path.join(build, "tests", "smtp", "smtp_queue_outbox")
    for program in [korvan, queue_tool] + others:
        if not os.access(program, os.X_OK):
            sys.exit("smtp_bench: %s is not built" % program)
    msmtp = shutil.which("msmtp")

    letters = [letter(n, args.size) for n in range(args.messages)]
    wires = [wire(item) for item in letters]
    server = smtp_harness.Server("smtp_test_server.py", ["--count-only"])
    home = smtp_harness.Home(korvan, queue_tool)
    work = tempfile.mkdtemp(prefix="korvan-smtp-bench-")
    try:
        home.use_server(server.port)
        home.write("rc/reserved.rc", b"")
        # The first run saves the password in the settings cache.
        code, output = home.run()
        if code != 0:
            sys.exit("smtp_bench: the first korvan run failed:\n" + output)
        home.queue([draft(item) for item in letters])
        saved = {}
        for name in ("outbox", "outbox.idx"):
            saved[name] = os.path.join(work, name)
            shutil.copy(home.path("mailbox", name), saved[name])
        print("%d letters queued, outbox %d bytes" %
              (args.messages, os.path.getsize(saved["outbox"])))

        def korvan_run(program=korvan):
            for name, path in saved.items():
                shutil.copy(path, home.path("mailbox", name))
            start_count = received(server)
            read_end, write_end = os.pipe()
            try:
                code, elapsed, cpu, _ = timed_child([program, "-b2"], home.env, read_end)
            finally:
                os.close(read_end)
                os.close(write_end)
            left = home.outbox_statuses()
            if code != 0 or left or not wait_received(server, start_count + args.messages):
                sys.exit("smtp_bench: %s failed (%d), %d left queued, %d received" %
                         (os.path.basename(program), code, len(left),
                          received(server) - start_count))
            return elapsed, cpu

        def smtplib_run():
            start_count = received(server)
            start = time.perf_counter()
            client = smtplib.SMTP("127.0.0.1", server.port)
            client.helo("localhost")
            for item, content in zip(letters, wires):
                client.sendmail(SENDER, item["to"] + item["cc"], content)
            client.quit()
            elapsed = time.perf_counter() - start
            if not wait_received(server, start_count + args.messages):
                sys.exit("smtp_bench: smtplib's letters did not all arrive")
            return elapsed

        def msmtp_run():
            start_count = received(server)
            start = time.perf_counter()
            for item, content in zip(letters, wires):
                subprocess.run([msmtp, "--file=/dev/null", "--host=127.0.0.1",
                                "--port=%d" % server.port, "--domain=localhost", "--auth=off",
                                "--tls=off", "--from=" + SENDER, "--"] + item["to"] + item["cc"],
                               input=content, check=True)
            elapsed = time.perf_counter() - start
            if not wait_received(server, start_count + args.messages):
                sys.exit("smtp_bench: msmtp's letters did not all arrive")
            return elapsed

        best = best_interleaved([korvan] + others, korvan_run, args.runs)
        runs = [("smtplib", smtplib_run)]
        if msmtp:
            runs.append(("msmtp", msmtp_run))
        results = {name: min(run() for _ in range(args.runs)) for name, run in runs}
        results["korvan"] = best[korvan][0]
    finally:
        server.stop()
        home.remove()
        shutil.rmtree(work, ignore_errors=True)

    k, p = results["korvan"], results["smtplib"]
    print("SMTP send of %d letters of about %d bytes to aiosmtpd, best of %d"
          % (args.messages, args.size, args.runs))
    print("  korvan -b2           %7.3f s   (CPU %.3f s)" % (k, best[korvan][1]))
    ok = True
    for program in others:
        elapsed, cpu = best[program]
        print("  %-20s %7.3f s   (CPU %.3f s)   / korvan = %.2f (goal <= 1.1)"
              % (os.path.basename(program) + " -b2", elapsed, cpu, elapsed / k))
        ok = ok and elapsed / k <= 1.1
    print("  smtplib, 1 session   %7.3f s   korvan / smtplib = %.2f (goal <= 1.3)" % (p, k / p))
    ok = ok and k / p <= 1.3
    if "msmtp" in results:
        m = results["msmtp"]
        print("  msmtp, 1 per letter  %7.3f s   korvan / msmtp = %.3f (goal < 0.1)" % (m, k / m))
        ok = ok and k / m < 0.1
    else:
        print("  msmtp                not installed: skipped")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
