"""What the SMTP tests and the benchmark share: the two servers as child
processes, a korvan home made from the shipped settings files, queueing
drafts the way the client posts them, and runs of korvan on a pty."""
import json
import os
import pty
import random
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
PYTHON = "/usr/bin/python3"
INDEX_RECORD = 76


def shipped_message(number):
    """Message `number` of the shipped message table, as the terminal shows it."""
    with open(os.path.join(SOURCE, "rc", "string.rc.utf8"), encoding="utf-8") as f:
        for line in f:
            if line[:4] == "%04d" % number and line[4:6] == ' "':
                return line[6:line.rindex('"')].replace("!!", "!")
    return ""


def stop_child(process, directory):
    """Stops a server child by its pid (SIGKILL when SIGTERM is not enough
    within 10 s) and removes its directory."""
    if process.poll() is None:
        os.kill(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()
    process.stdout.close()
    shutil.rmtree(directory, ignore_errors=True)


class Server:
    """A server script as our child, on 127.0.0.1; stopped by its pid."""

    def __init__(self, script, args=()):
        self.dir = tempfile.mkdtemp(prefix="korvan-smtp-server-")
        self.process = subprocess.Popen([PYTHON, os.path.join(HERE, script), self.dir] +
                                        list(args), stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("ready "):
            self.stop()
            raise RuntimeError("%s did not come up: %r" % (script, line))
        self.port = int(line.split()[1])

    def stop(self):
        stop_child(self.process, self.dir)

    def messages(self):
        """(envelope, content bytes) of each message accepted, in order."""
        out = []
        for name in sorted(os.listdir(self.dir)):
            if name.endswith(".json"):
                base = os.path.join(self.dir, name[:-5])
                with open(base + ".json") as f:
                    envelope = json.load(f)
                with open(base + ".eml", "rb") as f:
                    out.append((envelope, f.read()))
        return out

    def log(self):
        path = os.path.join(self.dir, "log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()

    def wait_for_log(self, text, seconds=15):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if text in self.log():
                return True
            time.sleep(0.05)
        return False


def closed_port():
    """A loopback port in 1024-9999 with nothing listening on it."""
    for _ in range(100):
        port = random.randint(1024, 9999)
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port in 1024-9999")


def sjis_crlf(text):
    return text.replace("\n", "\r\n").encode("cp932")


class Home:
    """A korvan home: rc/ from the shipped files, an empty mailbox/."""

    def __init__(self, korvan, queue_tool):
        self.korvan = korvan
        self.queue_tool = queue_tool
        self.dir = tempfile.mkdtemp(prefix="korvan-smtp-home-")
        os.makedirs(self.path("rc"))
        os.makedirs(self.path("mailbox"))
        for name in ("string.rc", "config.rc"):
            shutil.copy(os.path.join(SOURCE, "rc", name), self.path("rc", name))
        self.env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "TERM": "xterm",
                    "KORVAN": self.dir}
        self.drafts = 0

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def set_config(self, settings):
        """Sets config.rc keys in place (Shift_JIS, CR LF)."""
        path = self.path("rc", "config.rc")
        with open(path, "rb") as f:
            lines = f.read().split(b"\r\n")
        for key, value in settings.items():
            entry = ("%s=%s" % (key, value)).encode("cp932")
            lowered = key.lower().encode()
            for i, line in enumerate(lines):
                if line.lower().startswith(lowered + b"=") or \
                        line.lower().startswith(b"#" + lowered + b"="):
                    lines[i] = entry
                    break
            else:
                lines.insert(len(lines) - 1, entry)
        with open(path, "wb") as f:
            f.write(b"\r\n".join(lines))

    def use_server(self, port, from_address="Yamada Taro <taro@example.jp>"):
        self.set_config({"UserName": "taro", "PopServer": "127.0.0.1",
                         "PopAddress": "127.0.0.1", "SmtpServer": "127.0.0.1",
                         "SmtpAddress": "127.0.0.1", "SmtpPort": str(port),
                         "FromAddress": from_address, "CheckAtStart": "no",
                         "EmptyTrash": "no", "KeepSentCopy": "no"})

    def set_sock_delay(self, seconds):
        """The network wait of every client build: SOCKDELAY of the WATTCP
        kit, KORVAN_NET_WAIT of the PC/TCP and InetBIOS stacks."""
        with open(self.path("wattcp.cfg"), "w") as f:
            f.write("SOCKDELAY=%d\n" % seconds)
        self.env["WATTCP_CFG"] = self.path("wattcp.cfg")
        self.env["KORVAN_NET_WAIT"] = str(seconds)

    def write(self, relative, data):
        with open(self.path(relative), "wb") as f:
            f.write(data)

    def queue(self, drafts):
        """Posts each draft (UTF-8 text, LF lines) to the outbox."""
        paths = []
        for text in drafts:
            self.drafts += 1
            path = self.path("draft-%04d.txt" % self.drafts)
            self.write(path, sjis_crlf(text))
            paths.append(path)
        for start in range(0, len(paths), 200):
            result = subprocess.run([self.queue_tool, self.dir] + paths[start:start + 200],
                                    env=self.env, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT)
            if result.returncode != 0:
                raise RuntimeError("queueing failed: " +
                                   result.stdout.decode("utf-8", "replace"))

    def outbox_statuses(self):
        path = self.path("mailbox", "outbox.idx")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            data = f.read()
        return "".join(chr(data[i]) for i in range(0, len(data) - INDEX_RECORD + 1,
                                                    INDEX_RECORD))

    def outbox_data(self):
        path = self.path("mailbox", "outbox")
        if not os.path.exists(path):
            return b""
        with open(path, "rb") as f:
            return f.read()

    def run(self, args=("-b2",), seconds=120, env=None):
        """Runs korvan on a pty, typing the POP password when asked; returns
        (exit code, the terminal's text). Exit code -1: killed after `seconds`."""
        environment = dict(self.env, **(env or {}))
        pid, master = pty.fork()
        if pid == 0:
            try:
                os.execve(self.korvan, [self.korvan] + list(args), environment)
            finally:
                os._exit(127)
        prompt = shipped_message(52).encode("utf-8")
        output = b""
        typed = False
        deadline = time.time() + seconds
        while time.time() < deadline:
            ready, _, _ = select.select([master], [], [], 0.5)
            if not ready:
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            output += chunk
            if not typed and prompt in output:
                os.write(master, b"secret\r")
                typed = True
        if time.time() >= deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            code = -1
        else:
            _, status = os.waitpid(pid, 0)
            code = os.waitstatus_to_exitcode(status)
        os.close(master)
        return code, output.decode("utf-8", "replace")
