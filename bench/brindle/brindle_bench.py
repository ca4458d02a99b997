#!/usr/bin/python3
"""brindle over a 40 MB inbox of 10,000 Shift_JIS mails, 10 labels, a third
of the mails moving to 5 folders, measured side by side in one run against:

  cp+sync    the durable copy of the same inbox data and index
             (`cp inbox inbox.idx DIR && sync FILES`): what any sorter that
             rewrites the inbox on disk must at least pay;
  procmail   `formail -s procmail` over the same mails as an mbox, the ten
             labels as recipes in the same order (`:0 D` with
             `* ^From:.*key` or `* ^Subject:.*key`, case-sensitive as
             brindle's keys are), so the first matching label delivers.

Each label's key is an ASCII word placed in a third of the mails, in the
sender's display name (the sender column of the index) or in the subject,
and nowhere else, so both readings of a mail agree. procmail sleeps a second
before its first write to an empty folder file, so its folder files are
created beforehand holding one empty line. Every run starts from a fresh
copy, written out before the clock starts; the best of --runs counts, wall and CPU (user + system of the process
tree). Afterwards every Message-Id must lie in the same folder for both
sorters. Goals: brindle at most 1.5 times cp+sync, under a tenth of
procmail.

  bench/brindle/brindle_bench.py BUILD_DIR [--mails N] [--runs N] [--keep DIR]
"""
import argparse
import os
import random
import shutil
import struct
import sys
import tempfile

# The timing of a command and the Message-Id pattern are the rule sorter
# bench's.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "quillan"))
from quillan_bench import MESSAGE_ID, timed  # noqa: E402

LABELS = 10
FOLDERS = 5
KANJI = ["会議", "資料", "来週", "予定", "確認", "連絡", "報告", "東京", "午後", "お願い",
         "よろしく", "ｶﾀｶﾅ", "日本語", "表示"]
SEPARATOR = b"$$$Korvan$$$ Sat, 26 Dec 26 20:00:00\r\n"


def label_key(i):
    return "kq%02dx" % i


def label_field(i):
    return "From" if i % 2 == 0 else "Subject"


def label_folder(i):
    return i // 2  # two labels per folder


def build_mails(count, rng):
    """(display name, address, subject, body lines) per mail, and the label
    each mail is meant for (None when it stays)."""
    mails, meant = [], []
    for n in range(count):
        name = "user%03d" % (n % 500)
        subject = "%s %d" % ("".join(rng.choice(KANJI) for _ in range(3)), n)
        label = None
        if n % 3 == 0:
            label = (n // 3) % LABELS
            if label_field(label) == "From":
                name = name[:8] + label_key(label)
            else:
                subject = label_key(label) + " " + subject
        lines = ["".join(rng.choice(KANJI) for _ in range(rng.randint(20, 26)))
                 for _ in range(rng.randint(30, 38))]
        mails.append((name, "u%d@example.jp" % (n % 500), subject, lines))
        meant.append(label)
    return mails, meant


def write_store(root, mails):
    home = os.path.join(root, "store")
    os.makedirs(os.path.join(home, "rc"))
    os.makedirs(os.path.join(home, "mailbox"))
    data, index, mbox = [], [], []
    for n, (name, address, subject, lines) in enumerate(mails):
        head = ["From: %s <%s>" % (name, address), "To: taro@example.jp",
                "Subject: " + subject, "Date: Sat, 26 Dec 2026 20:00:00 +0900",
                "Message-Id: <%d@bench.example>" % n,
                "Content-Type: text/plain; charset=Shift_JIS"]
        encoded = [l.encode("cp932") for l in head] + [b""] + [l.encode("cp932") for l in lines]
        text = SEPARATOR + b"".join(l + b"\r\n" for l in encoded)
        data.append(text)
        index.append(struct.pack("<B13s21s36sBI", ord("*"), b"26 Dec 20:00",
                                 name.encode("cp932")[:20], subject.encode("cp932")[:35], 0,
                                 len(text)))
        mbox.append(b"From bench@example.jp Sat Dec 26 20:00:00 2026\n" +
                    b"".join(l + b"\n" for l in encoded) + b"\n")
    with open(os.path.join(home, "mailbox", "inbox"), "wb") as f:
        f.write(b"".join(data))
    with open(os.path.join(home, "mailbox", "inbox.idx"), "wb") as f:
        f.write(b"".join(index))
    with open(os.path.join(home, "mailbox", "mbox.tbl"), "wb") as f:
        f.write(b"".join(struct.pack("<H9s41s", 0, b"mbox%04d" % i, b"Folder %d" % i)
                         for i in range(FOLDERS)))
    rules = []
    for i in range(LABELS):
        rules += ["*sort", "Field=" + label_field(i), "Key=" + label_key(i),
                  "Folder=Folder %d" % label_folder(i)]
    with open(os.path.join(home, "rc", "brindle.rc"), "wb") as f:
        f.write(b"".join(l.encode() + b"\r\n" for l in ["; bench labels"] + rules))
    with open(os.path.join(root, "corpus.mbox"), "wb") as f:
        f.write(b"".join(mbox))
    out = os.path.join(root, "out")
    recipes = ["SHELL=/bin/sh", "VERBOSE=off", "DEFAULT=%s/inbox" % out, ""]
    for i in range(LABELS):
        recipes += [":0 D", "* ^%s:.*%s" % (label_field(i), label_key(i)),
                    "%s/f%d" % (out, label_folder(i)), ""]
    with open(os.path.join(root, "procmailrc"), "w") as f:
        f.write("\n".join(recipes) + "\n")
    os.chmod(os.path.join(root, "procmailrc"), 0o600)
    return home


def ids_in(path, folder, result):
    if os.path.exists(path):
        for mid in MESSAGE_ID.findall(open(path, "rb").read()):
            result.setdefault(int(mid), []).append(folder)


def filed_by_brindle(home):
    result = {}
    ids_in(os.path.join(home, "mailbox", "inbox"), "inbox", result)
    for i in range(FOLDERS):
        ids_in(os.path.join(home, "mailbox", "mbox%04d" % i), "f%d" % i, result)
    return result


def filed_by_procmail(out):
    result = {}
    for name in os.listdir(out):
        ids_in(os.path.join(out, name), name, result)
    return result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir")
    ap.add_argument("--mails", type=int, default=10000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--seed", type=int, default=20261227)
    ap.add_argument("--keep", help="keep the work tree in this directory")
    args = ap.parse_args()
    brindle = os.path.join(os.path.abspath(args.build_dir), "tools", "brindle", "brindle")
    for tool in ("formail", "procmail"):
        if shutil.which(tool) is None:
            print("%s is not installed (scripts/install-deps.sh)" % tool)
            return 1
    root = os.path.abspath(args.keep or tempfile.mkdtemp(prefix="brindle_bench."))
    os.makedirs(root, exist_ok=True)
    mails, meant = build_mails(args.mails, random.Random(args.seed))
    home = write_store(root, mails)
    inbox = os.path.join(home, "mailbox", "inbox")
    size = os.path.getsize(inbox) + os.path.getsize(inbox + ".idx")
    print("%d mails, %.1f MB of inbox data and index, %d labels, %d folders" %
          (args.mails, size / 1e6, LABELS, FOLDERS))

    env = {"PATH": "/usr/bin:/bin", "HOME": root, "LANG": "C"}
    work = os.path.join(root, "run")
    out = os.path.join(root, "out")
    best, filed = {}, {}
    for _ in range(args.runs):
        for name in ("brindle", "cp+sync", "procmail"):
            shutil.rmtree(work, ignore_errors=True)
            shutil.rmtree(out, ignore_errors=True)
            if name == "brindle":
                shutil.copytree(home, work)
                os.sync()  # the fresh copy is on disk before the clock starts
                rc, wall, cpu = timed([brindle], dict(env, KORVAN=work), cwd=root)
                result = filed_by_brindle(work)
            elif name == "cp+sync":
                os.makedirs(work)
                copies = [os.path.join(work, "inbox"), os.path.join(work, "inbox.idx")]
                rc, wall, cpu = timed(["sh", "-c", 'cp "$1" "$2" "$3" && sync "$4" "$5"', "cp",
                                       inbox, inbox + ".idx", work] + copies, env)
                result = None
            else:
                os.makedirs(out)
                for f in ["inbox"] + ["f%d" % i for i in range(FOLDERS)]:
                    with open(os.path.join(out, f), "wb") as blank:
                        blank.write(b"\n")
                with open(os.path.join(root, "corpus.mbox"), "rb") as f:
                    rc, wall, cpu = timed(["formail", "-s", "procmail", "-m",
                                           os.path.join(root, "procmailrc")], env, stdin=f,
                                          cwd=root)
                result = filed_by_procmail(out)
            if rc != 0:
                print("%s failed with exit status %d" % (name, rc))
                return 1
            if result is not None:
                filed[name] = result
            w, c = best.get(name, (float("inf"), float("inf")))
            best[name] = (min(w, wall), min(c, cpu))
    print("load average %.2f %.2f %.2f" % os.getloadavg())
    for name in ("brindle", "cp+sync", "procmail"):
        print("%-9s wall %7.3f s  cpu %7.3f s" % (name, best[name][0], best[name][1]))
    bw, bc = best["brindle"]
    cw, cc = best["cp+sync"]
    pw, pc = best["procmail"]
    print("brindle / cp+sync: wall %.2f, cpu %.2f" % (bw / cw, bc / cc if cc else float("inf")))
    print("brindle / procmail: wall %.3f, cpu %.3f" % (bw / pw, bc / pc))

    failed = False
    expected = {n: ["inbox" if l is None else "f%d" % label_folder(l)] for n, l in enumerate(meant)}
    moved = sum(1 for l in meant if l is not None)
    print("%d of %d mails moved" % (moved, args.mails))
    for name in ("brindle", "procmail"):
        diff = [n for n in range(args.mails) if filed[name].get(n) != expected[n]]
        if diff:
            failed = True
            print("%s files %d mails otherwise than meant, e.g. %d: %s, meant %s" %
                  (name, len(diff), diff[0], filed[name].get(diff[0]), expected[diff[0]]))
    if bw > 1.5 * cw:
        print("goal missed: brindle takes more than 1.5 times cp+sync")
        failed = True
    if bw >= pw / 10:
        print("goal missed: brindle does not take under a tenth of procmail")
        failed = True
    if not args.keep:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
