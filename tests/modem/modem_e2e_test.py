#!/usr/bin/python3
"""korvan_modem end to end over the line peer (a pty paced at the line
rate, its modem lines over a socket), in shell and gateway mode, against
Dovecot and aiosmtpd on 127.0.0.1, with the serial-BIOS and auxiliary
drivers.

  modem_e2e_test.py KORVAN_MODEM QUEUE_TOOL [unittest options]
"""
import os
import pty
import random
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "smtp"))
import smtp_harness  # noqa: E402

PYTHON = "/usr/bin/python3"
KORVAN = QUEUE_TOOL = None
DOVECOT = os.path.join(SOURCE, "tests", "dovecot", "dovecot-server.sh")
SEED = os.path.join(SOURCE, "tests", "dovecot", "seed-mailbox.py")
msg = smtp_harness.shipped_message


class LinePeer:
    """line_peer.py as our child; stopped by its pid."""

    def __init__(self, *args):
        self.dir = tempfile.mkdtemp(prefix="korvan-line-")
        self.process = subprocess.Popen([PYTHON, os.path.join(HERE, "line_peer.py"), self.dir] +
                                        list(args), stdout=subprocess.PIPE, text=True)
        words = self.process.stdout.readline().split()
        if not words or words[0] != "ready":
            self.stop()
            raise RuntimeError("line peer did not come up")
        self.slave, self.socket = words[1], words[2]

    def events(self, waiting_for=None):
        """The events so far; with `waiting_for`, once that one came (the
        peer takes a line change a moment after the client made it)."""
        deadline = time.time() + 5
        while True:
            with open(os.path.join(self.dir, "events")) as f:
                events = f.read().splitlines()
            if waiting_for is None or waiting_for in events or time.time() > deadline:
                return events
            time.sleep(0.05)

    def line(self):
        with open(os.path.join(self.dir, "line"), "rb") as f:
            return f.read()

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            self.process.wait(timeout=10)
        self.process.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Dovecot:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="korvan-modem-pop-")
        out = subprocess.run(["sh", DOVECOT, "start", self.dir], stdout=subprocess.PIPE,
                             text=True, check=True)
        self.port = int(out.stdout.split()[-1])
        self.maildir = os.path.join(self.dir, "home", "alice", "Maildir")

    def seed(self, count, size=400):
        subprocess.run([PYTHON, SEED, self.maildir, "--count", str(count), "--size", str(size)],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["chown", "-R", "nobody:nogroup", os.path.join(self.dir, "home")],
                       check=True)

    def count(self):
        return sum(len(os.listdir(os.path.join(self.maildir, d))) for d in ("new", "cur"))

    def stop(self):
        subprocess.run(["sh", DOVECOT, "stop", self.dir])
        shutil.rmtree(self.dir, ignore_errors=True)


class Run:
    """korvan_modem on a pty: what it shows, keys typed, its exit code."""

    def __init__(self, home, peer, args=()):
        env = dict(home.env, KORVAN_COM1=peer.slave, KORVAN_COM1_LINES=peer.socket)
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            try:
                os.execve(KORVAN, [KORVAN] + list(args), env)
            finally:
                os._exit(127)
        self.output = b""
        self.code = None
        self.typed_password = False

    def text(self):
        return self.output.decode("utf-8", "replace")

    def pump(self, seconds):
        ready, _, _ = select.select([self.master], [], [], seconds)
        if not ready:
            return True
        try:
            chunk = os.read(self.master, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            return False
        self.output += chunk
        if not self.typed_password and msg(52).encode() in self.output:
            self.typed_password = True
            self.type(b"secret\r")
        return True

    def expect(self, text, seconds=60):
        deadline = time.time() + seconds
        while text not in self.text():
            if time.time() > deadline or not self.pump(0.2):
                raise AssertionError("%r never came; the screen:\n%s" % (text, self.text()))

    def type(self, keys):
        os.write(self.master, keys)

    def finish(self, seconds=60):
        deadline = time.time() + seconds
        while time.time() < deadline and self.pump(0.2):
            pass
        if time.time() >= deadline:
            os.kill(self.pid, signal.SIGKILL)
        _, status = os.waitpid(self.pid, 0)
        os.close(self.master)
        self.code = os.waitstatus_to_exitcode(status)
        return self.code


def letter(subject, body):
    """A draft as the compose step leaves it, with the end-of-header marker."""
    return "To: jiro@example.jp\nSubject: %s\nX-Attachments: \n%s\n\n%s\n" % (
        subject, msg(42), body)


class Base(unittest.TestCase):
    def setUp(self):
        self.pop = Dovecot()
        self.smtp = smtp_harness.Server("smtp_test_server.py")
        self.home = smtp_harness.Home(KORVAN, QUEUE_TOOL)
        for name in ("reserved.rc", "signatur.rc", "utility.rc"):
            shutil.copy(os.path.join(SOURCE, "rc", name), self.home.path("rc", name))
        self.home.use_server(self.smtp.port)
        self.home.set_config({"UserName": "alice", "Pop3Port": str(self.pop.port),
                              "HoldKey": "no", "CheckAtStart": "yes"})
        self.peers = []

    def tearDown(self):
        for peer in self.peers:
            peer.stop()
        self.home.remove()
        self.smtp.stop()
        self.pop.stop()

    def peer(self, *args):
        peer = LinePeer(*args)
        self.peers.append(peer)
        return peer

    def serial(self, **settings):
        lines = {"Driver": "FBIOS", "BaudRate": "19200", "LoginUser": "taro",
                 "LoginPassword": "linepw", "LineEnd": "LF", "CommandEcho": "y",
                 "RemoteEcho": "y", "GatewayMode": "n"}
        lines.update(settings)
        text = "".join("%s=%s\r\n" % item for item in lines.items())
        self.home.write("rc/rs232c.rc", text.encode("cp932"))

    def inbox_count(self):
        path = self.home.path("mailbox", "inbox.idx")
        return os.path.getsize(path) // smtp_harness.INDEX_RECORD if os.path.exists(path) else 0

    def check_and_quit(self, peer, expect_done=True):
        run = Run(self.home, peer)
        if expect_done:
            run.expect(msg(116))
        run.expect(msg(5))
        run.type(b"q")
        self.assertEqual(run.finish(), 0, run.text())
        return run



class ModemTest(Base):
    def test_shell_check_over_the_serial_bios_stores_every_message(self):
        self.pop.seed(3)
        self.serial()
        peer = self.peer("--mode", "shell", "--baud", "19200")
        run = self.check_and_quit(peer)
        self.assertEqual(self.inbox_count(), 3, run.text())
        self.assertEqual(self.pop.count(), 0)
        events = peer.events("dtr off")
        self.assertEqual(events[:3], ["dtr on", "login taro", "connect 127.0.0.1 %d" %
                                      self.pop.port], events)
        self.assertIn("exit", events)
        self.assertIn("dtr off", events)
        self.assertIn(msg(204), run.text())

    def test_gateway_check_over_the_auxiliary_device(self):
        self.pop.seed(3)
        self.serial(Driver="AUX", GatewayMode="y")
        peer = self.peer("--mode", "gateway")
        run = self.check_and_quit(peer)
        self.assertEqual(self.inbox_count(), 3, run.text())
        self.assertEqual(self.pop.count(), 0)
        self.assertEqual(peer.events()[0], "gateway 127.0.0.1 %d" % self.pop.port)
        # Gateway lines end in CR LF whatever LineEnd says.
        self.assertIn(b"USER alice\r\n", peer.line())

    def test_three_queued_messages_arrive(self):
        self.home.set_config({"CheckAtStart": "no"})
        self.home.queue([letter(str(i), "body %d" % i) for i in range(3)])
        self.serial()
        # The SMTP dialogue does not drop echo lines yet: the relay is quiet.
        peer = self.peer("--mode", "shell", "--baud", "19200", "--quiet-relay")
        run = Run(self.home, peer)
        run.expect(msg(5))
        run.type(b"s")
        run.expect(msg(6))
        run.type(b"s")
        run.expect(msg(133).replace("%d", "3"), 120)
        run.type(b"\x1b")
        run.expect(msg(5))
        run.type(b"q")
        self.assertEqual(run.finish(), 0, run.text())
        self.assertEqual(len(self.smtp.messages()), 3, run.text())
        self.assertEqual(self.home.outbox_statuses(), "")

    def test_a_login_refused_too_often_gives_up(self):
        self.pop.seed(1)
        self.serial(LoginRetries="3")
        peer = self.peer("--mode", "shell", "--refusals", "4")
        run = self.check_and_quit(peer, expect_done=False)
        self.assertIn(msg(207), run.text())
        self.assertIn(msg(112), run.text())
        self.assertEqual(peer.events().count("refused"), 4)
        self.assertEqual(self.pop.count(), 1)

    def test_a_gateway_refusal_is_shown_and_the_network_goes_off(self):
        self.pop.seed(1)
        self.serial(GatewayMode="y")
        peer = self.peer("--mode", "gateway", "--refuse", "Refused by gateway")
        run = self.check_and_quit(peer, expect_done=False)
        self.assertIn("Response: Refused by gateway", run.text())
        self.assertIn(msg(112), run.text())
        self.assertEqual(self.pop.count(), 1)

    def test_escape_characters_go_escaped_from_the_connect_command_on(self):
        self.pop.seed(1)
        self.serial(EscapeChars='"e"')
        peer = self.peer("--mode", "shell")
        self.check_and_quit(peer)
        self.assertEqual(self.inbox_count(), 1)
        line = peer.line()
        self.assertIn(b"t\\eln\\et", line)
        at = line.index(b"t\\eln\\et")
        self.assertIn(b"linepw\n", line[:at])  # the login went out as typed
        self.assertNotIn(b"\\", line[:at])
        self.assertIn(b"PASS s\\ecr\\et", line[at:])

    def test_a_carrier_lost_mid_retr_stores_nothing_and_the_next_run_moves_each_once(self):
        self.pop.seed(2)
        self.serial()
        peer = self.peer("--mode", "shell", "--drop-dcd-at", "Subject:", "--baud", "19200")
        run = self.check_and_quit(peer, expect_done=False)
        self.assertIn(msg(212).replace("%s", "NO CARRIER"), run.text())
        self.assertEqual(self.inbox_count(), 0)
        self.assertEqual(self.pop.count(), 2)
        self.assertIn("dtr off", peer.events("dtr off"))
        again = self.peer("--mode", "shell", "--baud", "19200")
        self.check_and_quit(again)
        self.assertEqual(self.inbox_count(), 2)
        self.assertEqual(self.pop.count(), 0)

    def test_a_carrier_lost_mid_data_keeps_the_message_queued(self):
        self.home.set_config({"CheckAtStart": "no"})
        self.home.queue([letter("one", "first body"), letter("two", "second body")])
        self.serial()
        for drop, sent in (("second body", 1), ("", 2)):
            peer = self.peer("--mode", "shell", "--baud", "19200", "--quiet-relay",
                             "--drop-dcd-at", drop)
            run = Run(self.home, peer)
            run.expect(msg(5))
            run.type(b"s")
            run.expect(msg(6))
            run.type(b"s")
            # The second run sends only what the first left queued.
            run.expect("NO CARRIER" if drop else msg(133).replace("%d", "1"), 120)
            run.type(b"\x1b")
            run.expect(msg(5))
            run.type(b"q")
            self.assertEqual(run.finish(), 0, run.text())
            self.assertEqual(len(self.smtp.messages()), sent, run.text())
        self.assertEqual(self.home.outbox_statuses(), "")

    def test_ctrl_x_yes_stops_a_silent_line(self):
        self.pop.seed(1)
        self.serial()
        peer = self.peer("--mode", "silent")
        run = Run(self.home, peer)
        run.expect(msg(203))
        time.sleep(0.5)
        run.type(b"\x18")
        run.expect(msg(60))
        run.type(b"y")
        self.assertEqual(run.finish(), 1, run.text())
        self.assertIn("Emergency stop.", run.text())
        self.assertIn("dtr off", peer.events("dtr off"))
        self.assertEqual(self.inbox_count(), 0)
        self.assertEqual(self.pop.count(), 1)


def message_ids(data):
    """The Message-Id values in a block of mail, as a list (duplicates kept)."""
    ids = []
    for line in data.split(b"\n"):
        if line.lower().startswith(b"message-id:"):
            ids.append(line.split(b":", 1)[1].strip())
    return ids


class KillTrials(Base):
    """kill -9 at random moments: no message is ever lost, no cache torn."""

    def server_ids(self):
        ids = []
        for sub in ("new", "cur"):
            folder = os.path.join(self.pop.maildir, sub)
            for name in os.listdir(folder):
                with open(os.path.join(folder, name), "rb") as f:
                    ids += message_ids(f.read())
        return ids

    def inbox(self):
        path = self.home.path("mailbox", "inbox")
        if not os.path.exists(path):
            return b""
        with open(path, "rb") as f:
            return f.read()

    def test_kill_during_a_50_message_check(self):
        self.pop.seed(50)
        every = set(self.server_ids())
        self.assertEqual(len(every), 50)
        self.serial(Driver="AUX", BaudRate="115200")
        rng = random.Random(int(os.environ.get("KORVAN_TRIAL_SEED", time.time())))
        budget = time.time() + 60
        trials = 0
        while time.time() < budget and trials < 8:
            trials += 1
            peer = self.peer("--mode", "shell", "--baud", "115200", "--quiet-relay")
            run = Run(self.home, peer)
            run.expect(msg(203))
            # From the login to the last messages of the check.
            end = time.time() + rng.uniform(0.5, 9.0)
            while time.time() < end and run.pump(0.05):
                pass
            os.kill(run.pid, signal.SIGKILL)
            run.finish(10)
            peer.stop()
            self.peers.remove(peer)
            inbox = self.inbox()
            stored = set(message_ids(inbox))
            self.assertEqual(every, set(self.server_ids()) | stored, "trial %d" % trials)
            # Every index record has its message (a data-only tail may stay).
            self.assertLessEqual(self.inbox_count(), inbox.count(b"$$$Korvan$$$"))
        # A whole run then leaves the server empty and every message stored
        # (the last trial may have finished the check already).
        peer = self.peer("--mode", "shell", "--baud", "115200", "--quiet-relay")
        run = self.check_and_quit(peer, expect_done=False)
        self.assertTrue(msg(116) in run.text() or msg(114) in run.text(), run.text())
        self.assertEqual(self.server_ids(), [])
        self.assertEqual(set(message_ids(self.inbox())), every)

    def test_kill_during_the_serial_cache_rebuild(self):
        self.home.set_config({"CheckAtStart": "no"})
        self.serial(BaudRate="2400")
        peer = self.peer("--mode", "silent")
        run = Run(self.home, peer, ["-n"])
        run.expect(msg(5))
        run.type(b"q")
        run.finish()
        with open(self.home.path("rc", "rs232c.ini"), "rb") as f:
            old = f.read()
        rng = random.Random(int(os.environ.get("KORVAN_TRIAL_SEED", time.time())))
        for trial in range(20):
            self.serial(BaudRate=str(1200 * (trial % 2 + 1)))
            run = Run(self.home, peer, ["-n"])
            time.sleep(rng.uniform(0, 0.05))
            os.kill(run.pid, signal.SIGKILL)
            run.finish(10)
            with open(self.home.path("rc", "rs232c.ini"), "rb") as f:
                now = f.read()
            self.assertEqual(len(now), 170, "trial %d" % trial)
            baud = int.from_bytes(now[148:152], "little")
            self.assertIn(baud, (1200, 2400, int.from_bytes(old[148:152], "little")))
            self.assertEqual(now[:148], old[:148])


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: modem_e2e_test.py KORVAN_MODEM QUEUE_TOOL [unittest options]")
    KORVAN, QUEUE_TOOL = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
