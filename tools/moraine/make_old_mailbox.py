#!/usr/bin/python3
"""Writes a mailbox in the older layout into a directory, for the tests and
the bench of moraine: inbox and inbox.idx, mbox and mbox.idx, with 106-byte
index records (folder title 31, status 1, date 13, name 21, subject 36,
size 4, little-endian), Shift_JIS text, dated separator lines, LF-only line
ends and a closing 0x1A as an old editor left it.

  make_old_mailbox.py DIR [--inbox N] [--titles P,Q,P,R | --mails N --folders K]
                          [--body-lines N] [--extra-mails N] [--seed N]

Each message carries "X-Tag: <part>-<n>" so that a check can find it once.
--extra-mails adds messages to mbox that have no index record.
"""
import argparse
import os
import random
import struct

SEPARATOR = b"$$$Korvan$$$ Sat, 26 Dec 26 20:00:00"
WORDS = ["会議", "資料", "来週", "予定", "確認", "お願い", "メール", "日本語", "報告", "連絡",
         "ｶﾀｶﾅ", "表示"]


def record(title, status, date, name, subject, size):
    return struct.pack("<31sc13s21s36sI", title, status, date, name, subject, size)


def message(rng, tag, subject, body_lines):
    lines = [b"From: sender@example.jp", b"Subject: " + subject,
             b"X-Tag: " + tag.encode(), b""]
    for _ in range(body_lines):
        lines.append("".join(rng.choice(WORDS) for _ in range(12)).encode("cp932"))
    return SEPARATOR + b"\n" + b"".join(l + b"\n" for l in lines)


def write_part(directory, name, entries, rng, body_lines, extra):
    """entries: (tag, title bytes) per message."""
    data, index = [], []
    for n, (tag, title) in enumerate(entries):
        subject = ("件名%d" % n).encode("cp932")
        text = message(rng, tag, subject, body_lines)
        data.append(text)
        index.append(record(title, b"*" if n % 2 else b"-", b"26 Dec 20:00",
                            ("差出人%d" % (n % 7)).encode("cp932"), subject, len(text)))
    for n in range(extra):
        data.append(message(rng, "%s-extra-%d" % (name, n), b"extra", body_lines))
    with open(os.path.join(directory, name), "wb") as f:
        f.write(b"".join(data) + b"\x1a")
    with open(os.path.join(directory, name + ".idx"), "wb") as f:
        f.write(b"".join(index))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--inbox", type=int, default=3)
    ap.add_argument("--titles", default="")
    ap.add_argument("--mails", type=int, default=0)
    ap.add_argument("--folders", type=int, default=20)
    ap.add_argument("--body-lines", type=int, default=4)
    ap.add_argument("--extra-mails", type=int, default=0)
    ap.add_argument("--seed", type=int, default=20261226)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    os.makedirs(args.dir, exist_ok=True)
    write_part(args.dir, "inbox", [("inbox-%d" % n, b"") for n in range(args.inbox)], rng,
               args.body_lines, 0)
    if args.titles:
        titles = [t.encode("cp932") for t in args.titles.split(",")]
    else:
        titles = [("フォルダ%02d" % rng.randrange(args.folders)).encode("cp932")
                  for _ in range(args.mails)]
    write_part(args.dir, "mbox", [("mbox-%d" % n, t) for n, t in enumerate(titles)], rng,
               args.body_lines, args.extra_mails)


if __name__ == "__main__":
    main()
