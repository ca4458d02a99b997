#!/usr/bin/python3
"""korvan_modem's mail dialogues over the line peer in shell mode: echo
lines dropped, the line kept up from a send to a mail check, received mail
staged in a work file, passwords kept out of the trace, and kill -9 at
random moments of staged checks and of sends.

  modem_session_test.py KORVAN_MODEM QUEUE_TOOL [unittest options]
"""
import os
import random
import signal
import sys
import time
import unittest

import modem_harness
from modem_harness import Base, Run, letter, message_ids, msg

# A dial section that only switches the line trace on.
TRACE_SECTION = ":trace\ndebug on"


def mail(subject, body, number=0):
    """A message as the server holds it (CR LF lines)."""
    head = ("Message-Id: <%s.%d@example.jp>\r\nFrom: Hanako <hanako@example.jp>\r\n"
            "To: alice@example.jp\r\nSubject: %s\r\n" % (subject, number, subject))
    return (head + "\r\n" + "".join(line + "\r\n" for line in body)).encode("ascii")


class SessionBase(Base):
    def deliver(self, messages):
        for i, data in enumerate(messages):
            self.pop.deliver("%d.%d.korvan" % (time.time_ns(), i), data)

    def tmp_files(self):
        return sorted(os.listdir(self.home.path("tmp")))

    def folder_statuses(self, name):
        path = self.home.path("mailbox", name + ".idx")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            data = f.read()
        return "".join(chr(data[i]) for i in range(0, len(data), 76))


class SessionTest(SessionBase):
    def test_an_echoed_check_stores_every_message_and_empties_the_server(self):
        self.deliver([
            mail("long", ["x" * 300, "after"], 1),
            mail("separator", ["$$$Korvan$$$ inside the body", "end"], 2),
            mail("dots", ["..", ".", "last"], 3),
        ])
        self.serial(RemoteEcho="y")
        peer = self.peer("--mode", "shell", "--baud", "19200")
        run = self.check_and_quit(peer)
        self.assertEqual(self.inbox_count(), 3, run.text())
        self.assertEqual(self.pop.count(), 0)
        inbox = self.inbox()
        self.assertEqual(inbox.count(b"$$$Korvan$$$"), 4)  # three separators, one escaped line
        for text in (b"\r\n" + b"x" * 300 + b"\r\nafter\r\n",
                     b"\r\n $$$Korvan$$$ inside the body\r\n",
                     b"\r\n..\r\n.\r\nlast\r\n"):
            self.assertIn(text, inbox)
        # The tty echoed every command, and the client typed each just once.
        line = peer.line()
        for n in (1, 2, 3):
            self.assertEqual(line.count(b"RETR %d\n" % n), 1)

    def test_send_then_check_fetches_mail_over_the_same_line(self):
        self.deliver([mail("waiting", ["hello"], 1)])
        self.home.set_config({"CheckAtStart": "no"})
        self.home.queue([letter("one", "first body"), letter("two", "second body")])
        self.serial(SendThenCheck="y")
        peer = self.peer("--mode", "shell", "--baud", "19200")
        run = self.send_all(peer, msg(116))
        self.quit(run, msg(116))
        self.assertEqual(len(self.smtp.messages()), 2)
        self.assertEqual(self.home.outbox_statuses(), "")
        self.assertEqual(self.folder_statuses("trash"), "SS")
        self.assertEqual(self.inbox_count(), 1)
        self.assertEqual(self.pop.count(), 0)
        self.assert_hung_up(peer)
        events = peer.events()
        if self.line.modem_lines:
            self.assertEqual(events.count("dtr on"), 1, events)
        self.assertEqual([e for e in events if e.startswith(("login", "connect", "exit"))],
                         ["login taro", "connect 127.0.0.1 %d" % self.smtp.port,
                          "connect 127.0.0.1 %d" % self.pop.port, "exit"], events)

    def test_the_second_of_three_refused_hangs_up_without_a_check(self):
        self.deliver([mail("waiting", ["hello"], 1)])
        self.use_fault_smtp("--refuse-rcpt", "saburo@example.jp")
        self.home.set_config({"CheckAtStart": "no"})
        self.home.queue([letter("one", "body 1"), letter("two", "body 2", "saburo@example.jp"),
                         letter("three", "body 3")])
        self.serial(SendThenCheck="y")
        peer = self.peer("--mode", "shell", "--baud", "19200")
        run = self.send_all(peer, msg(133).replace("%d", "1"))
        self.quit(run, msg(133).replace("%d", "1"))
        self.assertEqual(len(self.smtp.messages()), 1)
        self.assertEqual(self.home.outbox_statuses(), "++")
        self.assertEqual(self.folder_statuses("trash"), "S")
        self.assertEqual(self.pop.count(), 1)
        self.assertEqual(self.inbox_count(), 0)
        self.assert_hung_up(peer)
        events = peer.events()
        hang_up = ["dtr off"] if self.line.modem_lines else ["port closed"]
        self.assertEqual([e for e in events if e.startswith(("connect", "exit", hang_up[0]))],
                         ["connect 127.0.0.1 %d" % self.smtp.port, "exit"] + hang_up, events)
        line = peer.line()
        self.assertLess(line.rindex(b"QUIT\n"), line.rindex(b"exit\n"))

    def test_a_gateway_with_echo_mode_on_reads_no_echo(self):
        self.deliver([mail("waiting", ["hello"], 1), mail("another", ["hi"], 2)])
        self.home.set_config({"CheckAtStart": "no"})
        self.home.queue([letter("one", "first body")])
        self.serial(GatewayMode="y", RemoteEcho="y", SendThenCheck="y")
        peer = self.peer("--mode", "gateway")
        # A read of an echo that never comes would hold the session for ever.
        run = self.send_all(peer, msg(116), 60)
        self.quit(run, msg(116))
        self.assertEqual(len(self.smtp.messages()), 1)
        self.assertEqual(self.inbox_count(), 2)
        self.assertEqual([e for e in peer.events() if e.startswith("gateway")],
                         ["gateway 127.0.0.1 %d" % self.smtp.port,
                          "gateway 127.0.0.1 %d" % self.pop.port])

    def test_a_carrier_lost_mid_retr_while_staging_keeps_the_part_and_the_inbox(self):
        self.deliver([mail("first-of-two", ["body one"] * 20, 1),
                          mail("second", ["body two"], 2)])
        tmp = self.use_tmp()
        self.home.write("mailbox/inbox", b"")
        self.serial(Staging="y")
        peer = self.peer("--mode", "shell", "--baud", "19200", "--drop-dcd-at", "body one")
        run = self.check_and_quit(peer, expect_done=False)
        self.assertIn(msg(212).replace("%s", "NO CARRIER"), run.text())
        self.assertEqual(self.inbox(), b"")
        self.assertEqual(self.inbox_count(), 0)
        self.assertEqual(self.pop.count(), 2)
        self.assertNotIn(b"DELE", peer.line())
        self.assertEqual(self.tmp_files(), ["maildata.000"])
        with open(os.path.join(tmp, "maildata.000"), "rb") as f:
            part = f.read()
        self.assertTrue(part.startswith(b"$$$Korvan$$$ "), part)
        self.assertIn(b"\r\nSubject: first-of-two\r\n", part)

        again = self.peer("--mode", "shell", "--baud", "19200")
        self.check_and_quit(again)
        self.assertEqual(self.inbox_count(), 2)
        self.assertEqual(self.pop.count(), 0)
        self.assertEqual(sorted(message_ids(self.inbox())),
                         [b"<first-of-two.1@example.jp>", b"<second.2@example.jp>"])
        # The part of the broken reception stays; the whole ones went.
        self.assertEqual(self.tmp_files(), ["maildata.000"])

    def test_a_carrier_lost_mid_data_while_staging_sends_each_once(self):
        self.home.set_config({"CheckAtStart": "no"})
        self.home.queue([letter("one", "first body"), letter("two", "second body")])
        self.use_tmp()
        self.serial(Staging="y")
        for drop, sent in (("second body", 1), ("", 2)):
            peer = self.peer("--mode", "shell", "--baud", "19200", "--drop-dcd-at", drop)
            done = "NO CARRIER" if drop else msg(133).replace("%d", "1")
            run = self.send_all(peer, done)
            run.type(b"\x1b")
            self.quit(run, done)
            self.assertEqual(len(self.smtp.messages()), sent, run.text())
        subjects = [m[1].split(b"Subject: ")[1].split(b"\r\n")[0] for m in self.smtp.messages()]
        self.assertEqual(subjects, [b"one", b"two"])
        self.assertEqual(self.home.outbox_statuses(), "")

    def test_a_short_temporary_drive_leaves_the_message_on_the_server(self):
        self.deliver([mail("big", ["y" * 60] * 10, 1)])
        tmp = self.use_tmp()
        # Room on the home drive; 100 bytes on the temporary one.
        self.home.env["KORVAN_FREE_SPACE_CAP"] = "100:" + tmp
        self.serial(Staging="y")
        peer = self.peer("--mode", "shell", "--baud", "19200")
        run = self.check_and_quit(peer)
        for number in (71, 120):
            self.assertIn(msg(number), run.text())
        self.assertIn(msg(121).split("%")[0], run.text())
        self.assertEqual(self.pop.count(), 1)
        self.assertEqual(self.inbox_count(), 0)
        self.assertNotIn(b"RETR", peer.line())
        self.assertEqual(self.tmp_files(), [])

    def test_the_trace_shows_the_dialogue_but_no_password(self):
        self.deliver([mail("traced", ["hello"], 1)])
        self.serial(TRACE_SECTION, DialScript="trace")
        peer = self.peer("--mode", "shell", "--baud", "19200")
        run = self.check_and_quit(peer)
        self.assertEqual(self.inbox_count(), 1)
        screen = run.text()
        self.assertIn("(send)", screen)
        self.assertIn("USER alice", screen)
        # The shell echoed PASS with the password, and the login's password
        # went out: neither shows.
        self.assertIn(b"PASS secret", peer.line())
        for secret in ("secret", "linepw"):
            self.assertNotIn(secret, screen)

    def change_password(self, trace):
        """Key p of the options menu over a shell line whose tty echoes
        each command: the service must see every one once, and answer it."""
        service = modem_harness.PasswdService("alice:secret\n")
        try:
            # After quit the service hangs up, and the shell is back for
            # the exit command.
            self.home.set_config({"CheckAtStart": "no", "PasswordChange": "yes",
                                  "PasswdPort": str(service.port), "PasswdQuit": "yes"})
            if trace:
                self.serial(TRACE_SECTION, DialScript="trace")
            else:
                self.serial()
            peer = self.peer("--mode", "shell", "--baud", "19200")
            run = Run(self.home, peer)
            run.expect(msg(5))
            run.type(b"o")
            run.expect(msg(15))
            run.type(b"p")
            for number, typed in ((145, b"secret\r"), (146, b"newpw\r"), (147, b"newpw\r")):
                run.expect(msg(number))
                run.type(typed)
            run.expect(msg(148), 60)
            run.type(b"\x1b")
            self.quit(run, msg(148))
            self.assertEqual(service.log(),
                             b"user alice\r\npass secret\r\nnewpass newpw\r\nquit\r\n")
            self.assertIn("exit", peer.events("dtr off"))
            self.assertIn("alice:newpw", service.accounts())
            self.assertIn(b"newpass newpw", peer.line())
            if trace:
                self.assertIn("(send)", run.text())
            for secret in ("secret", "newpw", "linepw"):
                self.assertNotIn(secret, run.text())
        finally:
            service.stop()

    def test_a_password_change_over_the_line_drops_each_echo(self):
        self.change_password(trace=False)

    def test_a_password_change_with_the_trace_on_shows_no_password(self):
        self.change_password(trace=True)


class KillTrials(SessionBase):
    """kill -9 at random moments of staged checks and of sends."""

    def killed_run(self, peer, rng, span):
        run = Run(self.home, peer)
        run.expect(msg(5) if span[0] == "menu" else msg(203))
        if span[0] == "menu":
            run.type(b"s")
            run.expect(msg(6))
            run.type(b"s")
        end = time.time() + rng.uniform(span[1], span[2])
        while time.time() < end and run.pump(0.05):
            pass
        os.kill(run.pid, signal.SIGKILL)
        run.finish(10)
        peer.stop()
        self.peers.remove(peer)

    def test_kill_during_staged_checks(self):
        self.pop.seed(8, 300)
        every = set(self.pop.message_ids())
        self.use_tmp()
        self.serial(Driver="AUX", BaudRate="115200", Staging="y", RemoteEcho="n")
        rng = random.Random(int(os.environ.get("KORVAN_TRIAL_SEED", time.time())))
        budget = time.time() + 45
        trials = 0
        while time.time() < budget and trials < 6:
            trials += 1
            peer = self.peer("--mode", "shell", "--baud", "115200", "--quiet-relay")
            self.killed_run(peer, rng, ("login", 0.3, 6.0))
            inbox = self.inbox()
            self.assertEqual(every, set(self.pop.message_ids()) | set(message_ids(inbox)),
                             "trial %d" % trials)
            # Every index record has its message (a data-only tail may stay).
            self.assertLessEqual(self.inbox_count(), inbox.count(b"$$$Korvan$$$"))
        peer = self.peer("--mode", "shell", "--baud", "115200", "--quiet-relay")
        run = self.check_and_quit(peer, expect_done=False)
        self.assertTrue(msg(116) in run.text() or msg(114) in run.text(), run.text())
        self.assertEqual(self.pop.message_ids(), [])
        self.assertEqual(set(message_ids(self.inbox())), every)
        self.assertFalse([n for n in self.tmp_files() if not n.startswith("maildata.")])

    def delivered(self):
        return [m[1].split(b"Subject: ")[1].split(b"\r\n")[0].decode()
                for m in self.smtp.messages()]

    def test_kill_during_sends(self):
        self.home.set_config({"CheckAtStart": "no"})
        subjects = ["kill-%d" % i for i in range(10)]
        self.home.queue([letter(s, "body of %s" % s) for s in subjects])
        self.serial(Driver="FBIOS", BaudRate="19200", RemoteEcho="n")
        rng = random.Random(int(os.environ.get("KORVAN_TRIAL_SEED", time.time())))
        budget = time.time() + 45
        trials = 0
        may_repeat = {}
        while time.time() < budget and trials < 6 and "+" in self.home.outbox_statuses():
            trials += 1
            # From the login to the last messages of the run.
            peer = self.peer("--mode", "shell", "--baud", "19200", "--quiet-relay")
            self.killed_run(peer, rng, ("menu", 1.5, 6.0))
            delivered = self.delivered()
            queued = self.queued_subjects()
            # Nothing left the outbox without reaching the server.
            for s in subjects:
                self.assertTrue(s in queued or s in delivered, "trial %d: %s" % (trials, s))
            # Sent by the server's word but not yet marked: the next run
            # sends it again, the one repeat a kill may cause.
            for s in queued:
                if s in delivered:
                    may_repeat[s] = may_repeat.get(s, 0) + 1
        peer = self.peer("--mode", "shell", "--baud", "19200", "--quiet-relay")
        if self.home.outbox_statuses():
            done = msg(133).replace("%d", "").strip()
            run = self.send_all(peer, done)
            run.type(b"\x1b")
            self.quit(run, done)
        delivered = self.delivered()
        self.assertEqual(set(delivered), set(subjects))
        for s in subjects:
            self.assertLessEqual(delivered.count(s), 1 + may_repeat.get(s, 0), s)
        self.assertEqual(self.home.outbox_statuses(), "")

    def queued_subjects(self):
        data = self.home.outbox_data()
        statuses = self.home.outbox_statuses()
        found = [line.split(b"Subject: ")[1].decode().strip()
                 for line in data.split(b"\n") if line.startswith(b"Subject: ")]
        return [s for s, status in zip(found, statuses) if status != "S"]


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: modem_session_test.py KORVAN_MODEM QUEUE_TOOL [unittest options]")
    modem_harness.configure(sys.argv[1], sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
