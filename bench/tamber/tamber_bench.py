#!/usr/bin/python3
"""Backing up 40 MB in 10 folders with tamber against `cp -a` of the same
files followed by `sync`, measured side by side in one run.

The store (10 folders of 1,000 Shift_JIS mails, about 4 MB each, with their
indexes and mbox.tbl) is written once, untimed. Each round starts from a
fresh copy, synced before the clock starts. tamber backs up the ten folders
one after the other, driven through its standard input (the folder number,
Enter at the offered title, Esc at the end); every backup syncs the copied
data and its tables before the source is emptied. The peer copies the 20
data and index files with `cp -a` into an empty directory and runs `sync`.
The best of --runs counts, wall and CPU (user + system). Afterwards the
backup must hold every message once with the source folders empty. Goal:
tamber at most 1.5 times the peer's wall time.

  bench/tamber/tamber_bench.py BUILD_DIR [--runs N] [--keep DIR]
"""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bench_timing import keep_best, report, timed  # noqa: E402

FOLDERS = 10
MAILS = 1000
SEPARATOR = b"$$$Korvan$$$ Sat, 26 Dec 26 20:00:00"
WORDS = ["会議", "資料", "来週", "予定", "確認", "お願い", "メール", "日本語", "報告", "連絡"]


def write_store(home, rng):
    os.makedirs(os.path.join(home, "rc"))
    box = os.path.join(home, "mailbox")
    os.makedirs(box)
    table = []
    for f in range(FOLDERS):
        data, index = [], []
        for n in range(MAILS):
            lines = [b"From: user%d@example.jp" % n, b"Subject: bench %d %d" % (f, n),
                     b"Message-Id: <%d.%d@bench.example>" % (f, n), b""]
            lines += ["".join(rng.choice(WORDS) for _ in range(30)).encode("cp932")
                      for _ in range(rng.randint(16, 40))]
            text = SEPARATOR + b"\r\n" + b"".join(l + b"\r\n" for l in lines)
            data.append(text)
            index.append(struct.pack("<B13s21s36sBI", ord("*"), b"26 Dec 20:00", b"bench",
                                     b"mail %d" % n, 0, len(text)))
        with open(os.path.join(box, "mbox%04d" % f), "wb") as out:
            out.write(b"".join(data))
        with open(os.path.join(box, "mbox%04d.idx" % f), "wb") as out:
            out.write(b"".join(index))
        table.append(struct.pack("<H9s41s", MAILS, b"mbox%04d" % f, b"F%02d" % f))
    with open(os.path.join(box, "mbox.tbl"), "wb") as out:
        out.write(b"".join(table))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--seed", type=int, default=20261227)
    ap.add_argument("--keep", help="keep the work tree in this directory")
    args = ap.parse_args()
    tamber = os.path.join(os.path.abspath(args.build_dir), "tools", "tamber", "tamber")
    root = args.keep or tempfile.mkdtemp(prefix="tamber_bench.")
    os.makedirs(root, exist_ok=True)
    master = os.path.join(root, "store")
    if not os.path.exists(master):
        write_store(master, random.Random(args.seed))
    box = os.path.join(master, "mailbox")
    size = sum(os.path.getsize(os.path.join(box, n)) for n in os.listdir(box))
    print("%d folders, %d mails, %.1f MB" % (FOLDERS, FOLDERS * MAILS, size / 1e6))
    keys = b"".join(b"%d\r\r" % (f + 1) for f in range(FOLDERS)) + b"\x1b"
    keys_path = os.path.join(root, "keys")
    with open(keys_path, "wb") as f:
        f.write(keys)
    best = {}
    work = os.path.join(root, "run")
    for _ in range(args.runs):
        for name in ("tamber", "cp"):
            shutil.rmtree(work, ignore_errors=True)
            shutil.copytree(master, work)
            os.makedirs(os.path.join(work, "backup"))
            subprocess.call(["sync"])
            if name == "tamber":
                with open(os.path.join(work, "rc", "tamber.rc"), "wb") as f:
                    f.write(b"BackupDir=" + os.path.join(work, "backup").encode() + b"\r\n")
                env = {"PATH": "/usr/bin:/bin", "LANG": "C", "KORVAN": work}
                with open(keys_path, "rb") as stdin:
                    rc, wall, cpu = timed([tamber], env, stdin)
                if rc != 0:
                    print("tamber failed with exit status %d" % rc)
                    return 1
                check(work)
            else:
                files = [os.path.join(work, "mailbox", "mbox%04d%s" % (f, ext))
                         for f in range(FOLDERS) for ext in ("", ".idx")]
                rc1, w1, c1 = timed(["cp", "-a"] + files + [os.path.join(work, "backup")])
                rc2, w2, c2 = timed(["sync"])
                if rc1 or rc2:
                    print("cp or sync failed")
                    return 1
                wall, cpu = w1 + w2, c1 + c2
            keep_best(best, name, wall, cpu)
    ok = report(best, "tamber", "cp", "cp -a + sync", 1.5)
    if not args.keep:
        shutil.rmtree(root, ignore_errors=True)
    return 0 if ok else 1


def check(work):
    """Every message once in the backup, the sources empty."""
    for f in range(FOLDERS):
        src = os.path.join(work, "mailbox", "mbox%04d" % f)
        if os.path.getsize(src) != 0:
            raise SystemExit("folder %d was not emptied" % f)
    seen = set()
    backup = os.path.join(work, "backup")
    for name in os.listdir(backup):
        if name.startswith("mbox") and len(name) == 8:
            data = open(os.path.join(backup, name), "rb").read()
            for line in data.split(b"\r\n"):
                if line.startswith(b"Message-Id: <"):
                    if line in seen:
                        raise SystemExit("a message is in the backup twice")
                    seen.add(line)
    if len(seen) != FOLDERS * MAILS:
        raise SystemExit("the backup holds %d of %d messages" % (len(seen), FOLDERS * MAILS))


if __name__ == "__main__":
    sys.exit(main())
