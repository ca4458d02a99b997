#!/usr/bin/python3
"""Converting a 40 MB older mailbox (10,000 messages under 20 titles) with
moraine against `formail -s` with no program over the same messages as an
mbox, measured side by side in one run.

The older mailbox is written once, untimed, by the tests' script
(tools/moraine/make_old_mailbox.py: 106-byte records, Shift_JIS text,
dated separators, LF-only lines, a closing 0x1A); the mbox holds the same
messages, each opened by a "From " line. Each round starts from a fresh
copy, synced before the clock starts. moraine converts the folder part
(option -m) into mailbox/ and syncs what it wrote; the peer splits the mbox
and writes every message back to one file, then `sync` runs. The best of
--runs counts, wall and CPU (user + system). Afterwards every message must
lie once in the converted folders. Goal: moraine at most 1.5 times the
peer's wall time.

  bench/moraine/moraine_bench.py BUILD_DIR [--runs N] [--keep DIR]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bench_timing import keep_best, report, timed  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
MAKER = os.path.join(HERE, "..", "..", "tools", "moraine", "make_old_mailbox.py")
MAILS = 10000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--keep", help="keep the work tree in this directory")
    args = ap.parse_args()
    moraine = os.path.join(os.path.abspath(args.build_dir), "tools", "moraine", "moraine")
    if shutil.which("formail") is None:
        print("formail is not installed (scripts/install-deps.sh)")
        return 1
    root = args.keep or tempfile.mkdtemp(prefix="moraine_bench.")
    os.makedirs(root, exist_ok=True)
    old = os.path.join(root, "old")
    if not os.path.exists(old):
        subprocess.check_call(["/usr/bin/python3", MAKER, old, "--inbox", "0", "--mails",
                               str(MAILS), "--folders", "20", "--body-lines", "72"])
        data = open(os.path.join(old, "mbox"), "rb").read().rstrip(b"\x1a")
        mbox = re.sub(rb"(?m)^\$\$\$Korvan\$\$\$[^\n]*\n",
                      b"From bench@example.jp Sat Dec 26 20:00:00 2026\n", data)
        with open(os.path.join(root, "corpus.mbox"), "wb") as f:
            f.write(mbox)
    size = os.path.getsize(os.path.join(old, "mbox"))
    print("%d messages, %.1f MB, 20 titles" % (MAILS, size / 1e6))
    best = {}
    work = os.path.join(root, "run")
    for _ in range(args.runs):
        for name in ("moraine", "formail"):
            shutil.rmtree(work, ignore_errors=True)
            shutil.copytree(old, work)
            os.makedirs(os.path.join(work, "mailbox"))
            subprocess.call(["sync"])
            if name == "moraine":
                rc, wall, cpu = timed([moraine, "-m"], cwd=work)
                if rc != 0:
                    print("moraine failed with exit status %d" % rc)
                    return 1
                check(work)
            else:
                with open(os.path.join(root, "corpus.mbox"), "rb") as stdin, \
                        open(os.path.join(work, "out.mbox"), "wb") as stdout:
                    rc, w1, c1 = timed(["formail", "-s"], stdin=stdin, stdout=stdout)
                rc2, w2, c2 = timed(["sync"])
                if rc or rc2:
                    print("formail or sync failed")
                    return 1
                wall, cpu = w1 + w2, c1 + c2
            keep_best(best, name, wall, cpu)
    ok = report(best, "moraine", "formail", "formail -s + sync", 1.5)
    if not args.keep:
        shutil.rmtree(root, ignore_errors=True)
    return 0 if ok else 1


def check(work):
    seen = {}
    box = os.path.join(work, "mailbox")
    for name in os.listdir(box):
        if re.fullmatch(r"mbox\d{4}", name):
            for tag in re.findall(rb"\r\nX-Tag: (mbox-\d+)\r\n", open(os.path.join(box, name), "rb").read()):
                seen[tag] = seen.get(tag, 0) + 1
    if len(seen) != MAILS or any(n != 1 for n in seen.values()):
        raise SystemExit("the folders hold %d distinct messages, not each of %d once" %
                         (len(seen), MAILS))


if __name__ == "__main__":
    sys.exit(main())
