"""What the modem end-to-end tests share: the line peer, a throwaway
Dovecot, korvan_modem on a pty and a korvan home with its serial settings.

configure(KORVAN_MODEM, QUEUE_TOOL) names the programs under test before
any test runs. KORVAN_TEST_DRIVER=<name> (PC98, PCAT, FBIOS or AUX) runs
every test over that serial driver in place of the one the test writes
into rs232c.rc; line_for() below holds what each driver needs to run at a
test's rate, and what it can show on the line.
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

# The rates the serial BIOS knows (its open refuses any other).
BIOS_RATES = (300, 600, 1200, 2400, 4800, 9600, 19200)


class LineSetup:
    """How a driver runs at a rate: the rs232c.rc lines it needs, the COM
    port its channel is on, the rate the line really runs at, and whether
    it has modem lines (the auxiliary device has none: it never raises or
    drops DTR, so its hang-up shows on the line only as the port closing
    when the program ends)."""

    def __init__(self, driver, baud):
        self.settings = {"Driver": driver, "BaudRate": str(baud), "Port": "0"}
        self.com = 1
        self.baud = baud
        self.modem_lines = driver.upper() != "AUX"
        if driver.upper() == "PC98" and 153600 % baud != 0:
            # Channel 0 makes only the rates its 8253 divides out of
            # 153600 (115200 would run at 153600): an extension channel,
            # which runs at the line's own rate, on COM2.
            self.settings["Port"] = "1"
            self.com = 2
        elif driver.upper() == "FBIOS" and baud not in BIOS_RATES:
            self.baud = max(r for r in BIOS_RATES if r <= baud) if baud > 300 else 300
            self.settings["BaudRate"] = str(self.baud)


def line_for(driver, baud):
    return LineSetup(driver, baud)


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
        smtp_harness.stop_child(self.process, self.dir)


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

    def clear(self):
        """Removes every message (no session may be running)."""
        for sub in ("new", "cur"):
            folder = os.path.join(self.maildir, sub)
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))

    def count(self):
        return sum(len(os.listdir(os.path.join(self.maildir, d))) for d in ("new", "cur"))

    def message_ids(self):
        """The Message-Id values of the messages on the server."""
        ids = []
        for sub in ("new", "cur"):
            folder = os.path.join(self.maildir, sub)
            for name in os.listdir(folder):
                with open(os.path.join(folder, name), "rb") as f:
                    ids += message_ids(f.read())
        return ids

    def wait_sessions_ended(self, seconds=30):
        """Until every session that logged in has ended (a client killed
        mid-session leaves one running a moment after its line is gone)."""
        deadline = time.time() + seconds
        while True:
            with open(os.path.join(self.dir, "dovecot.log"), errors="replace") as f:
                log = f.read().splitlines()
            logins = sum(1 for line in log if "Login: user=" in line)
            ended = sum(1 for line in log if line.find("pop3(") >= 0 and ": Disconnected" in line)
            if ended >= logins:
                return
            if time.time() > deadline:
                raise AssertionError("%d of %d POP3 sessions still running" %
                                     (logins - ended, logins))
            time.sleep(0.05)

    def stop(self):
        subprocess.run(["sh", DOVECOT, "stop", self.dir])
        shutil.rmtree(self.dir, ignore_errors=True)


def message_ids(data):
    """The Message-Id values in a block of mail, as a list (duplicates kept).
    A line a kill cut short (the last, without its line end) is no id."""
    return [line.split(b":", 1)[1].strip() for line in data.split(b"\n")
            if line.lower().startswith(b"message-id:")]


class PasswdService:
    """tests/passwd/passwd_service.py as our child; stopped by its pid."""

    def __init__(self, accounts):
        self.dir = tempfile.mkdtemp(prefix="korvan-modem-passwd-")
        with open(os.path.join(self.dir, "accounts"), "w") as f:
            f.write(accounts)
        port_file = os.path.join(self.dir, "port")
        self.process = subprocess.Popen(
            [PYTHON, os.path.join(SOURCE, "tests", "passwd", "passwd_service.py"),
             "--port-file", port_file, "--log", os.path.join(self.dir, "log"),
             "--accounts", os.path.join(self.dir, "accounts")])
        deadline = time.time() + 10
        text = ""
        while not text:
            if time.time() > deadline or self.process.poll() is not None:
                self.stop()
                raise RuntimeError("password service did not come up")
            time.sleep(0.05)
            if os.path.exists(port_file):
                with open(port_file) as f:
                    text = f.read().strip()
        self.port = int(text)

    def log(self):
        with open(os.path.join(self.dir, "log"), "rb") as f:
            return f.read()

    def accounts(self):
        with open(os.path.join(self.dir, "accounts")) as f:
            return f.read()

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            self.process.wait(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)


class Run:
    """korvan_modem on a pty: what it shows, keys typed, its exit code."""

    def __init__(self, home, peer, args=()):
        com = getattr(peer, "com", 1)
        env = dict(home.env)
        env["KORVAN_COM%d" % com] = peer.slave
        env["KORVAN_COM%d_LINES" % com] = peer.socket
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

    def expect(self, text, seconds=60, after=None):
        """Waits for `text`; with `after`, for one shown after that text's
        last showing so far (a menu shown again)."""
        start = self.text().rfind(after) + len(after) if after else 0
        deadline = time.time() + seconds
        while text not in self.text()[start:]:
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
        # An interrupt driver's close puts the vectors and masks back; a
        # run that ends with a handler installed says so at exit.
        if "left changed at exit" in self.text():
            raise AssertionError("the serial interrupts were not put back:\n" + self.text())
        return self.code


def letter(subject, body, to="jiro@example.jp"):
    """A draft as the compose step leaves it, with the end-of-header marker."""
    return "To: %s\nSubject: %s\nX-Attachments: \n%s\n\n%s\n" % (to, subject, msg(42), body)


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
        self.line = line_for(DRIVER or "FBIOS", 19200)

    def tearDown(self):
        for peer in self.peers:
            peer.stop()
        self.home.remove()
        self.smtp.stop()
        self.pop.stop()

    def peer(self, *args, kind=None):
        """The line peer, at the rate and on the port of the last serial()."""
        args = list(args)
        if "--baud" in args:
            args[args.index("--baud") + 1] = str(self.line.baud)
        else:
            args += ["--baud", str(self.line.baud)]
        peer = (kind or LinePeer)(*args)
        peer.com = self.line.com
        self.peers.append(peer)
        return peer

    def serial(self, sections="", **settings):
        lines = {"Driver": "FBIOS", "BaudRate": "19200", "LoginUser": "taro",
                 "LoginPassword": "linepw", "LineEnd": "LF", "CommandEcho": "y",
                 "RemoteEcho": "y", "GatewayMode": "n"}
        lines.update(settings)
        self.line = line_for(DRIVER or lines["Driver"], int(lines["BaudRate"]))
        lines.update(self.line.settings)
        text = "".join("%s=%s\r\n" % item for item in lines.items())
        # Dial-script sections after the settings, lines ending in CR LF.
        text += "".join(line + "\r\n" for line in sections.splitlines())
        self.home.write("rc/rs232c.rc", text.encode("cp932"))

    def inbox(self):
        path = self.home.path("mailbox", "inbox")
        if not os.path.exists(path):
            return b""
        with open(path, "rb") as f:
            return f.read()

    def assert_hung_up(self, peer):
        """The hang-up as the driver can show it: DTR dropped, or, over the
        auxiliary device, DTR never touched and the port closed at exit."""
        if self.line.modem_lines:
            self.assertIn("dtr off", peer.events("dtr off"))
        else:
            events = peer.events("port closed")
            self.assertIn("port closed", events)
            self.assertNotIn("dtr on", events)

    def inbox_count(self):
        path = self.home.path("mailbox", "inbox.idx")
        return os.path.getsize(path) // smtp_harness.INDEX_RECORD if os.path.exists(path) else 0

    def use_fault_smtp(self, *args):
        """The scripted SMTP server of the fault tests in place of aiosmtpd."""
        self.smtp.stop()
        self.smtp = smtp_harness.Server("smtp_fault_server.py", args)
        self.home.use_server(self.smtp.port)
        self.home.set_config({"UserName": "alice", "Pop3Port": str(self.pop.port)})

    def use_tmp(self):
        """A temporary directory of its own (staged mail goes there)."""
        tmp = self.home.path("tmp")
        os.makedirs(tmp, exist_ok=True)
        self.home.env["TMP"] = tmp
        return tmp

    def send_all(self, peer, done, seconds=120):
        """From the main menu: the outbox, s for everything; waits for `done`."""
        run = Run(self.home, peer)
        run.expect(msg(5))
        run.type(b"s")
        run.expect(msg(6))
        run.type(b"s")
        run.expect(done, seconds)
        return run

    def quit(self, run, after):
        """q at the main menu shown again after `after`; the run ends with 0."""
        run.expect(msg(5), after=after)
        run.type(b"q")
        self.assertEqual(run.finish(), 0, run.text())

    def check_and_quit(self, peer, expect_done=True):
        run = Run(self.home, peer)
        if expect_done:
            run.expect(msg(116))
        run.expect(msg(5))
        run.type(b"q")
        self.assertEqual(run.finish(), 0, run.text())
        return run


class BenchCase(Base):
    """A Base for the benchmarks, set up and torn down by hand."""

    def runTest(self):
        pass


def cpu_seconds(pid):
    """A running process's time on a CPU so far, counted in nanoseconds
    (the clock ticks of /proc/PID/stat are too coarse for a client that
    hardly runs)."""
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0]) / 1e9


def idle_cpu(run, seconds):
    """The client's CPU time over `seconds` of a wait that nothing ends,
    and the wall time it took; the client is killed afterwards."""
    start, wall = cpu_seconds(run.pid), time.monotonic()
    while time.monotonic() - wall < seconds:
        run.pump(0.5)
    used, elapsed = cpu_seconds(run.pid) - start, time.monotonic() - wall
    os.kill(run.pid, signal.SIGKILL)
    run.finish(5)
    return used, elapsed


def configure_build(build):
    """The programs under test from a build tree."""
    configure(os.path.join(build, "transport", "modem", "korvan_modem"),
              os.path.join(build, "tests", "smtp", "smtp_queue_outbox"))


def configure(korvan, queue_tool):
    global KORVAN, QUEUE_TOOL
    KORVAN, QUEUE_TOOL = korvan, queue_tool
