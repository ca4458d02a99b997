#!/usr/bin/python3
"""The mail check against its peers on one Dovecot mailbox, in one run.

A throwaway Dovecot on 127.0.0.1 holds 2,000 Japanese letters of about
2 KB (tests/dovecot). Each of three clients fetches all of them, keeping
them on the server:

  korvan     `korvan -b1` with KeepOnServer=yes (LIST, TOP, RETR per
             message; converts to Shift_JIS and appends to its inbox); its
             inbox and mail log are removed before each run so that every
             run fetches everything
  lock-step  bench/pop3/lockstep_pop3: the same commands one at a time,
             each reply written to a file as it came
  fetchmail  `fetchmail -k -a --bsmtp FILE` (LIST, RETR per message)

Each is run --runs times; the best time counts. Goals: korvan at most 1.2
times the lock-step client, and faster than fetchmail. Exits with 1 when a
goal is missed. Run as root (Dovecot serves the mailbox as user nobody).

  bench/pop3/pop3_bench.py BUILD_DIR [--messages N] [--size BYTES] [--runs N]
"""
import argparse
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOVECOT = os.path.join(SOURCE, "tests", "dovecot", "dovecot-server.sh")
SEED = os.path.join(SOURCE, "tests", "dovecot", "seed-mailbox.py")


def set_config(path, settings):
    """Sets config.rc keys in place (the file is Shift_JIS with CR LF)."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\r\n")
    for key, value in settings.items():
        entry = ("%s=%s" % (key, value)).encode("ascii")
        for i, line in enumerate(lines):
            if line.lower().startswith(key.lower().encode() + b"=") or \
                    line.lower().startswith(b"#" + key.lower().encode() + b"="):
                lines[i] = entry
                break
        else:
            lines.insert(len(lines) - 1, entry)
    with open(path, "wb") as f:
        f.write(b"\r\n".join(lines))


def first_korvan_run(korvan, env):
    """Runs korvan -b1 on a pty and types the password at its prompt, so the
    settings cache holds it for the timed runs."""
    pid, master = pty.fork()
    if pid == 0:
        os.execve(korvan, [korvan, "-b1"], env)
    output = b""
    typed = False
    deadline = time.time() + 600
    while time.time() < deadline:
        ready, _, _ = select.select([master], [], [], 1)
        if not ready:
            continue
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
        if not typed and "パスワード".encode() in output:
            os.write(master, b"secret\r")
            typed = True
    _, status = os.waitpid(pid, 0)
    os.close(master)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("pop3_bench: the first korvan run failed:\n" + output.decode("utf-8", "replace"))


def timed(command, env=None, stdin=None):
    start = time.perf_counter()
    result = subprocess.run(command, env=env, stdin=stdin, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("pop3_bench: %s failed (%d): %s" % (command[0], result.returncode,
                                                     result.stderr.decode("utf-8", "replace")))
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir")
    parser.add_argument("--messages", type=int, default=2000)
    parser.add_argument("--size", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    korvan = os.path.join(os.path.abspath(args.build_dir), "transport", "wattcp", "korvan")
    lockstep = os.path.join(os.path.abspath(args.build_dir), "bench", "pop3", "lockstep_pop3")
    for program in (korvan, lockstep):
        if not os.access(program, os.X_OK):
            sys.exit("pop3_bench: %s is not built" % program)
    if os.geteuid() != 0 or not os.access("/usr/sbin/dovecot", os.X_OK):
        sys.exit("pop3_bench: needs root and dovecot")
    fetchmail = shutil.which("fetchmail")
    if fetchmail is None:
        sys.exit("pop3_bench: fetchmail is not installed")

    work = tempfile.mkdtemp(prefix="korvan-pop3-bench-")
    os.chmod(work, 0o755)
    server = os.path.join(work, "server")
    try:
        port = subprocess.run([DOVECOT, "start", server], check=True, stdout=subprocess.PIPE,
                              text=True).stdout.strip()
        subprocess.run([SEED, os.path.join(server, "home/alice/Maildir"), "--count",
                        str(args.messages), "--size", str(args.size)], check=True)
        subprocess.run(["chown", "-R", "nobody:nogroup", os.path.join(server, "home")],
                       check=True)

        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, "rc"))
        os.makedirs(os.path.join(home, "mailbox"))
        for name in ("string.rc", "config.rc"):
            shutil.copy(os.path.join(SOURCE, "rc", name), os.path.join(home, "rc", name))
        set_config(os.path.join(home, "rc", "config.rc"), {
            "UserName": "alice", "PopServer": "127.0.0.1", "PopAddress": "127.0.0.1",
            "Pop3Port": port, "KanjiCode": "jis", "KeepOnServer": "yes", "PasswordMode": "0"})
        env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "TERM": "xterm", "KORVAN": home}
        # Also the warm-up: Dovecot builds its index of the mailbox.
        first_korvan_run(korvan, env)

        def korvan_run():
            for name in ("mailbox/inbox", "mailbox/inbox.idx", "rc/mail_log.db",
                         "rc/mail_log.tmp"):
                path = os.path.join(home, name)
                if os.path.exists(path):
                    os.remove(path)
            # An open pipe with nothing in it: no key is ever waiting.
            read_end, write_end = os.pipe()
            try:
                seconds = timed([korvan, "-b1"], env, stdin=read_end)
            finally:
                os.close(read_end)
                os.close(write_end)
            stored = os.path.getsize(os.path.join(home, "mailbox/inbox.idx")) // 76
            if stored != args.messages:
                sys.exit("pop3_bench: korvan stored %d of %d" % (stored, args.messages))
            return seconds

        def lockstep_run():
            return timed([lockstep, port, os.path.join(work, "lockstep.out")])

        rc = os.path.join(work, "fetchmailrc")
        with open(rc, "w") as f:
            f.write("set no syslog\npoll 127.0.0.1 with proto POP3 and port %s\n"
                    "  user \"alice\" there with password \"secret\" is \"root\" here\n"
                    "  options keep fetchall sslproto ''\n" % port)
        os.chmod(rc, 0o600)

        def fetchmail_run():
            fm_home = os.path.join(work, "fetchmail-home")
            shutil.rmtree(fm_home, ignore_errors=True)
            os.makedirs(fm_home)
            out = os.path.join(work, "fetchmail.bsmtp")
            if os.path.exists(out):
                os.remove(out)
            return timed([fetchmail, "-f", rc, "-k", "-a", "--bsmtp", out],
                         dict(env, HOME=fm_home))

        results = {}
        for name, run in (("korvan", korvan_run), ("lock-step", lockstep_run),
                          ("fetchmail", fetchmail_run)):
            results[name] = min(run() for _ in range(args.runs))
    finally:
        subprocess.run([DOVECOT, "stop", server])
        shutil.rmtree(work, ignore_errors=True)

    k, l, f = results["korvan"], results["lock-step"], results["fetchmail"]
    print("POP3 check of %d messages of about %d bytes, keep mode, best of %d"
          % (args.messages, args.size, args.runs))
    print("  korvan -b1      %7.3f s" % k)
    print("  lock-step       %7.3f s   korvan / lock-step = %.2f (goal <= 1.2)" % (l, k / l))
    print("  fetchmail -k    %7.3f s   korvan / fetchmail = %.2f (goal < 1)" % (f, k / f))
    return 0 if k / l <= 1.2 and k < f else 1


if __name__ == "__main__":
    sys.exit(main())
