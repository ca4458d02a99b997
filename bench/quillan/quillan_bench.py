#!/usr/bin/python3
"""Sorting 10,000 Shift_JIS mails by 50 rules: quillan against procmail and
maildrop, measured side by side in one run.

The corpus (about 40 MB) is written twice, untimed: as a korvan store (inbox,
inbox.idx and a mbox.tbl with the 50 folders registered) and as an LF mbox.
The same 50 rules are written for each sorter, in the same order, so the
first matching rule delivers in all three:

  kind     quillan                     procmail                 maildrop
  N        Field=Subject, Method=N     :0 D  * ^Subject:.*key   /^Subject:.*key/:D
  I        Field=Subject, Method=I     :0    * ^Subject:.*key   /^Subject:.*key/
  #BODY    Field=#BODY                 :0 BD * key              /key/:bD
  #HEADER  Field=#HEADER               :0 HD * key              /key/:hD
  #ALL     Field=#ALL                  :0 HBD * key             /key/:hbD
  AND      *sort Subject, &sort From   two conditions           /../:D && /../:D
  R        Field=Subject, Method=R     :0 D  * ^Subject:.*re    /^Subject:.*re/:D
           (the pattern in the common subset: a class, +, a group with |)

Keys are ASCII words with no blank and no metacharacter, placed on one line
(a Subject, an X-Keys header or the first 1,000 bytes of a body), so the
three readings of a mail agree; I keys are placed in another letter case.
Header keys stand in an ASCII header. The mbox carries the Japanese words
of each Subject MIME-encoded (as mail arrives; the store holds them decoded,
as the client files them): maildrop drops some header lines of raw
Shift_JIS and matches headers after MIME decoding. procmail sleeps a second before its
first write to an empty folder file, so the peers' folder files are created
beforehand holding one empty line (no Message-Id).
Each run starts from a fresh copy. The best of --runs counts, wall and CPU
(user + system of the whole process tree). Afterwards every Message-Id must
lie in the same folder for all three, else the bench fails. Goals: quillan
at least 5 times faster than `formail -s procmail` and faster than
`formail -s maildrop`.

  bench/quillan/quillan_bench.py BUILD_DIR [--mails N] [--runs N] [--keep DIR]
"""
import argparse
import base64
import os
import random
import re
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time

RULES = 50
KINDS = ["N", "I", "BODY", "HEADER", "ALL", "AND", "R"]
WORDS = ["会議", "資料", "来週", "予定", "確認", "お願い", "よろしく", "メール", "送信",
         "日本語", "テスト", "水曜日", "午後", "三時", "東京", "大阪", "報告", "連絡",
         "ｶﾀｶﾅ", "表示", "ソフト", "能力", "予約"]
SEPARATOR = b"$$$Korvan$$$ Sat, 26 Dec 26 20:00:00"


def key(i):
    return "zq%02dv" % i


def regex_key(i):
    return "rq%02d[xy]+(v|w)" % i


def and_key(i):
    return "yq%02dw" % i


def sjis(text):
    return text.encode("cp932")


def jtext(rng, n):
    return "".join(rng.choice(WORDS) for _ in range(n))


def make_mail(rng, n):
    """Header and body lines (str) of mail n; its intended rule or None."""
    subject = [jtext(rng, 3)]
    sender = "user%d@example.jp" % (n % 97)
    note = jtext(rng, 2)
    keys = "none"
    body = [jtext(rng, 18) for _ in range(rng.randint(30, 40))]
    placed = []
    for _ in range(rng.choice([0, 0, 1, 1, 1, 2])):
        r = rng.randrange(RULES)
        kind = KINDS[r % len(KINDS)]
        if kind == "N":
            subject.append(key(r))
        elif kind == "I":
            subject.insert(0, key(r).upper())
        elif kind == "BODY":
            body[rng.randrange(3)] += " " + key(r)
        elif kind == "HEADER":
            keys += " " + key(r)
        elif kind == "ALL":
            if rng.random() < 0.5:
                keys += " " + key(r)
            else:
                body[1] += key(r)
        elif kind == "R":
            subject.append("rq%02d%s%s" % (r, rng.choice(["x", "yx", "xyy"]), rng.choice("vw")))
        else:
            subject.append(key(r))
            if rng.random() < 0.7:
                sender = and_key(r) + "@example.jp"
        placed.append(r)
    header = ["From: %s" % sender, "To: taro@example.jp", ("Subject", subject),
              "Date: Sat, 26 Dec 2026 20:00:00 +0900",
              "Message-Id: <%d@bench.example>" % n, "Mime-Version: 1.0",
              "Content-Type: text/plain; charset=Shift_JIS",
              "Content-Transfer-Encoding: 8bit", "X-Note: %s" % note, "X-Keys: %s" % keys]
    return header, body


def header_line(item, mime):
    """A header line; the Subject as the store holds it (decoded Shift_JIS),
    or for the mbox with its Japanese words MIME-encoded as a mail carries
    them (the ASCII keys stay outside the encoded words)."""
    if isinstance(item, str):
        return sjis(item)
    name, words = item
    out = []
    for w in words:
        if mime and not w.isascii():
            out.append(b"=?Shift_JIS?B?" + base64.b64encode(sjis(w)) + b"?=")
        else:
            out.append(sjis(w))
    return name.encode() + b": " + b" ".join(out)


def write_corpus(root, mails, rng):
    home = os.path.join(root, "store")
    os.makedirs(os.path.join(home, "rc"))
    os.makedirs(os.path.join(home, "mailbox"))
    data, index, mbox = [], [], []
    for n in range(mails):
        header, body = make_mail(rng, n)
        body_lines = [b""] + [sjis(l) for l in body]
        lines = [header_line(h, False) for h in header] + body_lines
        text = SEPARATOR + b"\r\n" + b"".join(l + b"\r\n" for l in lines)
        data.append(text)
        index.append(struct.pack("<B13s21s36sBI", ord("*"), b"26 Dec 20:00", b"bench",
                                 b"mail %d" % n, 0, len(text)))
        mail_lines = [header_line(h, True) for h in header] + body_lines
        mbox.append(b"From bench@example.jp Sat Dec 26 20:00:00 2026\n" +
                    b"".join(l + b"\n" for l in mail_lines) + b"\n")
    with open(os.path.join(home, "mailbox", "inbox"), "wb") as f:
        f.write(b"".join(data))
    with open(os.path.join(home, "mailbox", "inbox.idx"), "wb") as f:
        f.write(b"".join(index))
    table = b"".join(struct.pack("<H9s41s", 0, b"mbox%04d" % i, b"F%02d" % i)
                     for i in range(RULES))
    with open(os.path.join(home, "mailbox", "mbox.tbl"), "wb") as f:
        f.write(table)
    with open(os.path.join(root, "corpus.mbox"), "wb") as f:
        f.write(b"".join(mbox))
    return home


def write_rules(root, home):
    q, p, m = [], [], []
    out = os.path.join(root, "out")
    p += ["SHELL=/bin/sh", "VERBOSE=off", "DEFAULT=%s/inbox" % out, ""]
    m += ['DEFAULT="%s/inbox"' % out, ""]
    for i in range(RULES):
        kind = KINDS[i % len(KINDS)]
        k = key(i)
        folder = "%s/f%02d" % (out, i)
        field = {"N": "Subject", "I": "Subject", "BODY": "#BODY", "HEADER": "#HEADER",
                 "ALL": "#ALL", "AND": "Subject", "R": "Subject"}[kind]
        if kind == "R":
            k = regex_key(i)
        q += ["*sort", "Field=" + field, "Key=" + k,
              "Method=" + {"I": "I", "R": "R"}.get(kind, "N"), "Folder=F%02d" % i]
        if kind == "AND":
            q += ["&sort", "Field=From", "Key=" + and_key(i), "Method=N"]
        flags, conds, mcond = {
            "N": ("D", ["^Subject:.*" + k], "/^Subject:.*%s/:D" % k),
            "I": ("", ["^Subject:.*" + k], "/^Subject:.*%s/" % k),
            "BODY": ("BD", [k], "/%s/:bD" % k),
            "HEADER": ("HD", [k], "/%s/:hD" % k),
            "ALL": ("HBD", [k], "/%s/:hbD" % k),
            "AND": ("D", ["^Subject:.*" + k, "^From:.*" + and_key(i)],
                    "/^Subject:.*%s/:D && /^From:.*%s/:D" % (k, and_key(i))),
            "R": ("D", ["^Subject:.*" + k], "/^Subject:.*%s/:D" % k),
        }[kind]
        p += [":0 " + flags] + ["* " + c for c in conds] + [folder, ""]
        m += ["if (%s)" % mcond, "{", '  to "%s"' % folder, "}"]
    with open(os.path.join(home, "rc", "quillan.rc"), "wb") as f:
        f.write(b"".join(l.encode() + b"\r\n" for l in q))
    for name, lines in (("procmailrc", p), ("mailfilter", m)):
        path = os.path.join(root, name)
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(path, 0o600)


def timed(argv, env, stdin=None, cwd=None):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        rc = subprocess.call(argv, env=env, stdin=stdin, stdout=null, stderr=null, cwd=cwd)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return rc, wall, cpu


MESSAGE_ID = re.compile(rb"^Message-Id: <(\d+)@bench\.example>", re.M)


def filed_store(home):
    """Message-Id -> folder, from a korvan store."""
    table = open(os.path.join(home, "mailbox", "mbox.tbl"), "rb").read()
    result = {}
    files = [("inbox", "inbox")]
    for i in range(len(table) // 52):
        name = table[i * 52 + 2:i * 52 + 11].split(b"\0")[0].decode()
        title = table[i * 52 + 11:i * 52 + 52].split(b"\0")[0].decode()
        files.append((name, "f" + title[1:]))
    for name, folder in files:
        path = os.path.join(home, "mailbox", name)
        if os.path.exists(path):
            for mid in MESSAGE_ID.findall(open(path, "rb").read()):
                result[int(mid)] = folder
    return result


def filed_mboxes(out):
    result = {}
    for name in os.listdir(out):
        for mid in MESSAGE_ID.findall(open(os.path.join(out, name), "rb").read()):
            result.setdefault(int(mid), []).append(name)
    return {k: v[0] if len(v) == 1 else tuple(v) for k, v in result.items()}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir")
    ap.add_argument("--mails", type=int, default=10000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--seed", type=int, default=20261226)
    ap.add_argument("--keep", help="keep the work tree in this directory")
    args = ap.parse_args()
    quillan = os.path.join(os.path.abspath(args.build_dir), "tools", "quillan", "quillan")
    for tool in ("formail", "procmail", "maildrop"):
        if shutil.which(tool) is None:
            print("%s is not installed (scripts/install-deps.sh)" % tool)
            return 1
    root = args.keep or tempfile.mkdtemp(prefix="quillan_bench.")
    os.makedirs(root, exist_ok=True)
    rng = random.Random(args.seed)
    home = write_corpus(root, args.mails, rng)
    write_rules(root, home)
    mbox = os.path.join(root, "corpus.mbox")
    size = os.path.getsize(mbox)
    print("%d mails, %.1f MB of Shift_JIS, %d rules" % (args.mails, size / 1e6, RULES))

    env = {"PATH": "/usr/bin:/bin", "HOME": root, "LANG": "C"}
    best = {}
    filed = {}
    for run in range(args.runs):
        for name in ("quillan", "procmail", "maildrop"):
            work = os.path.join(root, "run")
            shutil.rmtree(work, ignore_errors=True)
            if name == "quillan":
                shutil.copytree(home, work)
                rc, wall, cpu = timed([quillan], dict(env, KORVAN=work), cwd=root)
                ok = rc == 0
                result = filed_store(work) if ok else {}
            else:
                out = os.path.join(root, "out")
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                for f in ["inbox"] + ["f%02d" % i for i in range(RULES)]:
                    with open(os.path.join(out, f), "wb") as blank:
                        blank.write(b"\n")
                if name == "procmail":
                    argv = ["formail", "-s", "procmail", "-m", os.path.join(root, "procmailrc")]
                else:
                    argv = ["formail", "-s", "maildrop", os.path.join(root, "mailfilter")]
                with open(mbox, "rb") as f:
                    rc, wall, cpu = timed(argv, env, stdin=f, cwd=root)
                ok = rc == 0
                result = filed_mboxes(out)
            if not ok:
                print("%s failed with exit status %d" % (name, rc))
                return 1
            filed[name] = result
            w, c = best.get(name, (float("inf"), float("inf")))
            best[name] = (min(w, wall), min(c, cpu))
    for name in ("quillan", "procmail", "maildrop"):
        w, c = best[name]
        print("%-9s wall %7.3f s  cpu %7.3f s" % (name, w, c))
    qw, qc = best["quillan"]
    for peer in ("procmail", "maildrop"):
        pw, pc = best[peer]
        print("%s / quillan: wall %.1f, cpu %.1f" % (peer, pw / qw, pc / qc))

    moved = sum(1 for v in filed["quillan"].values() if v != "inbox")
    print("%d of %d mails moved" % (moved, len(filed["quillan"])))
    failed = False
    for peer in ("procmail", "maildrop"):
        diff = [k for k in range(args.mails) if filed[peer].get(k) != filed["quillan"].get(k)]
        if diff:
            failed = True
            k = diff[0]
            print("%s files %d mails differently, e.g. %d: %s vs quillan %s" %
                  (peer, len(diff), k, filed[peer].get(k), filed["quillan"].get(k)))
    if best["procmail"][0] < 5 * qw:
        print("goal missed: quillan is not 5 times faster than procmail")
        failed = True
    if best["maildrop"][0] <= qw:
        print("goal missed: quillan is not faster than maildrop")
        failed = True
    if not args.keep:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
