"""What the modem end-to-end tests share: the line peer, a throwaway
Dovecot, korvan_modem on a pty and a korvan home with its serial settings.

configure(KORVAN_MODEM, QUEUE_TOOL) names the programs under test before
any test runs. KORVAN_TEST_DRIVER=<name> runs every test over that serial
driver in place of the one the test writes into rs232c.rc.
"""
import os
import pty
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
DRIVER = os.environ.get("KORVAN_TEST_DRIVER")
DOVECOT = os.path.join(SOURCE, "tests", "dovecot", "dovecot-server.sh")
SEED = os.path.join(SOURCE, "tests", "dovecot", "seed-mailbox.py")
msg = smtp_harness.shipped_message


class LinePeer:
    """line_peer.py as our child; stopped by its pid."""

    SCRIPT = "line_peer.py"

    def __init__(self, *args):
        self.dir = tempfile.mkdtemp(prefix="korvan-line-")
        self.process = subprocess.Popen([PYTHON, os.path.join(HERE, self.SCRIPT), self.dir] +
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


class HayesModem(LinePeer):
    """hayes_modem.py: a modem in front of the line peer."""

    SCRIPT = "hayes_modem.py"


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

    def deliver(self, name, data):
        """One message of our own (bytes with CR LF line ends) into new/."""
        path = os.path.join(self.maildir, "new", name)
        with open(path, "wb") as f:
            f.write(data)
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

    def peer(self, *args, kind=LinePeer):
        peer = kind(*args)
        self.peers.append(peer)
        return peer

    def serial(self, sections="", **settings):
        lines = {"Driver": "FBIOS", "BaudRate": "19200", "LoginUser": "taro",
                 "LoginPassword": "linepw", "LineEnd": "LF", "CommandEcho": "y",
                 "RemoteEcho": "y", "GatewayMode": "n"}
        lines.update(settings)
        if DRIVER:
            lines["Driver"] = DRIVER
        text = "".join("%s=%s\r\n" % item for item in lines.items())
        # Dial-script sections after the settings, lines ending in CR LF.
        text += "".join(line + "\r\n" for line in sections.splitlines())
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


def configure(korvan, queue_tool):
    global KORVAN, QUEUE_TOOL
    KORVAN, QUEUE_TOOL = korvan, queue_tool
