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
times the lock-step client, and faster than fetchmail. With --program, the
other client builds (korvan_pctcp, korvan_inet) run the same check on the
same server and home, interleaved with korvan round by round; goal: each at
most 1.1 times korvan. Wall and CPU time are shown side by side. Exits with
1 when a goal is missed. Run as root (Dovecot serves the mailbox as user
nobody).

  bench/pop3/pop3_bench.py BUILD_DIR [--messages N] [--size BYTES] [--runs N]
                           [--program korvan_pctcp] [--program korvan_inet]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOVECOT = os.path.join(SOURCE, "tests", "dovecot", "dovecot-server.sh")
SEED = os.path.join(SOURCE, "tests", "dovecot", "seed-mailbox.py")
sys.path.insert(0, os.path.join(SOURCE, "tests", "smtp"))
import smtp_harness  # noqa: E402  (the korvan home and its pty runs)
sys.path.insert(0, os.path.join(SOURCE, "bench"))
from client_builds import (  # noqa: E402
    CLIENT_BUILDS, best_interleaved, client_build, timed_child)


def timed(command, env=None, stdin=None):
    """The wall time of a run."""
    return timed_with_cpu(command, env, stdin)[0]


def timed_with_cpu(command, env=None, stdin=None):
    """The wall and CPU time (user and system) of a run."""
    code, wall, cpu, err = timed_child(command, env, stdin)
    if code != 0:
        sys.exit("pop3_bench: %s failed (%d): %s" % (command[0], code, err))
    return wall, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir")
    parser.add_argument("--messages", type=int, default=2000)
    parser.add_argument("--size", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--program", action="append", default=[],
                        choices=[name for name in CLIENT_BUILDS if name != "korvan"],
                        help="another client build timed against korvan")
    args = parser.parse_args()
    korvan = client_build(args.build_dir, "korvan")
    others = [client_build(args.build_dir, name) for name in args.program]
    lockstep = os.path.join(os.path.abspath(args.build_dir), "bench", "pop3", "lockstep_pop3")
    for program in [korvan, lockstep] + others:
        if not os.access(program, os.X_OK):
            sys.exit("pop3_bench: %s is not built" % program)
    if os.geteuid() != 0 or not os.access("/usr/sbin/dovecot", os.X_OK):
        sys.exit("pop3_bench: needs root and dovecot")
    fetchmail = shutil.which("fetchmail")

    work = tempfile.mkdtemp(prefix="korvan-pop3-bench-")
    os.chmod(work, 0o755)
    server = os.path.join(work, "server")
    korvan_home = smtp_harness.Home(korvan, None)
    try:
        port = subprocess.run([DOVECOT, "start", server], check=True, stdout=subprocess.PIPE,
                              text=True).stdout.strip()
        subprocess.run([SEED, os.path.join(server, "home/alice/Maildir"), "--count",
                        str(args.messages), "--size", str(args.size)], check=True)
        subprocess.run(["chown", "-R", "nobody:nogroup", os.path.join(server, "home")],
                       check=True)

        home = korvan_home.dir
        korvan_home.set_config({
            "UserName": "alice", "PopServer": "127.0.0.1", "PopAddress": "127.0.0.1",
            "Pop3Port": port, "KanjiCode": "jis", "KeepOnServer": "yes", "PasswordMode": "0"})
        env = korvan_home.env
        # The first run types the password, so the settings cache holds it
        # for the timed runs. Also the warm-up: Dovecot builds its index of
        # the mailbox.
        code, text = korvan_home.run(("-b1",), seconds=600)
        if code != 0:
            sys.exit("pop3_bench: the first korvan run failed:\n" + text)

        def korvan_run(program=korvan):
            for name in ("mailbox/inbox", "mailbox/inbox.idx", "rc/mail_log.db",
                         "rc/mail_log.tmp"):
                path = os.path.join(home, name)
                if os.path.exists(path):
                    os.remove(path)
            # An open pipe with nothing in it: no key is ever waiting.
            read_end, write_end = os.pipe()
            try:
                seconds = timed_with_cpu([program, "-b1"], env, stdin=read_end)
            finally:
                os.close(read_end)
                os.close(write_end)
            stored = os.path.getsize(os.path.join(home, "mailbox/inbox.idx")) // 76
            if stored != args.messages:
                sys.exit("pop3_bench: %s stored %d of %d"
                         % (os.path.basename(program), stored, args.messages))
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

        best = best_interleaved([korvan] + others, korvan_run, args.runs)
        results = {"korvan": best[korvan][0]}
        peers = [("lock-step", lockstep_run)]
        if fetchmail:
            peers.append(("fetchmail", fetchmail_run))
        for name, run in peers:
            results[name] = min(run() for _ in range(args.runs))
    finally:
        subprocess.run([DOVECOT, "stop", server])
        korvan_home.remove()
        shutil.rmtree(work, ignore_errors=True)

    k, l = results["korvan"], results["lock-step"]
    print("POP3 check of %d messages of about %d bytes, keep mode, best of %d"
          % (args.messages, args.size, args.runs))
    print("  korvan -b1      %7.3f s   (CPU %.3f s)" % (k, best[korvan][1]))
    ok = k / l <= 1.2
    for program in others:
        wall, cpu = best[program]
        print("  %-15s %7.3f s   (CPU %.3f s)   / korvan = %.2f (goal <= 1.1)"
              % (os.path.basename(program) + " -b1", wall, cpu, wall / k))
        ok = ok and wall / k <= 1.1
    print("  lock-step       %7.3f s   korvan / lock-step = %.2f (goal <= 1.2)" % (l, k / l))
    if "fetchmail" in results:
        f = results["fetchmail"]
        print("  fetchmail -k    %7.3f s   korvan / fetchmail = %.2f (goal < 1)" % (f, k / f))
        ok = ok and k < f
    else:
        print("  fetchmail       not installed: skipped")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
