#!/usr/bin/python3
"""Attachments end to end: drafts naming binary files on an X-Attachments:
line are queued by the client's own posting, sent by `korvan -b2` on a pty
to aiosmtpd on 127.0.0.1 (encode.bat runs while sending), and each message
as received is handed to decode.bat in a fresh directory, the way the
client runs it, which must write files equal to the originals there.

  smtp_attachment_test.py KORVAN QUEUE_TOOL [unittest options]
"""
import base64
import email
import email.policy
import importlib.util
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import smtp_harness  # noqa: E402

KORVAN = QUEUE_TOOL = None

MARKER = smtp_harness.shipped_message(42)
MIME = ("Mime-Version: 1.0\n"
        "Content-Type: text/plain; charset=ISO-2022-JP\n"
        "Content-Transfer-Encoding: 7bit\n")
BATCH_FILES = ("encode.bat", "decode.bat")


def binary_data(size, seed):
    """`size` random bytes that surely hold NUL, CR, LF, CR LF, LF CR and
    the DOS end-of-file byte 0x1A, and end in a lone CR."""
    data = bytearray(random.Random(seed).randbytes(size))
    for offset, chunk in ((0, b"\x00\x00"), (10, b"\r\n"), (100, b"\n\r"), (500, b"\x1a"),
                          (501, b"\r\n.\r\n"), (1500, b"\x1a\x00\x1a")):
        data[offset:offset + len(chunk)] = chunk
    data[-1] = 0x0D
    return bytes(data)


def parse(content):
    return email.message_from_bytes(content, policy=email.policy.compat32)


def blocks(content):
    """(name, base64 lines) of each attachment block in a received content."""
    text = content.decode("ascii").replace("\r\n", "\n")
    found = re.findall(r"^begin-base64 644 (\S+)\n(.*?)^====$", text, re.M | re.S)
    return [(name, body.splitlines()) for name, body in found]


@unittest.skipUnless(importlib.util.find_spec("aiosmtpd"), "python3-aiosmtpd is not installed")
class AttachmentsArriveWhole(unittest.TestCase):
    def setUp(self):
        server = smtp_harness.Server("smtp_test_server.py")
        self.addCleanup(server.stop)
        self.server = server
        home = smtp_harness.Home(KORVAN, QUEUE_TOOL)
        self.addCleanup(home.remove)
        home.use_server(server.port)
        home.set_sock_delay(2)
        home.write("rc/reserved.rc",
                   smtp_harness.sjis_crlf("*address\n山田 太郎 <taro@example.jp>\n"))
        for name in BATCH_FILES:
            shutil.copy(os.path.join(smtp_harness.SOURCE, "rc", name), home.path("rc", name))
        self.home = home
        self.files = tempfile.mkdtemp(prefix="korvan-attach-files-")
        self.addCleanup(shutil.rmtree, self.files, True)

    def put_file(self, name, data):
        path = os.path.join(self.files, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def decode(self, content):
        """Runs decode.bat on the content stored as a file, in a fresh
        directory; returns (its exit status, its output, {name: bytes} of what
        it wrote)."""
        work = tempfile.mkdtemp(prefix="korvan-attach-decode-")
        self.addCleanup(shutil.rmtree, work, True)
        message = os.path.join(work, "message.txt")
        with open(message, "wb") as f:
            f.write(content)
        out = os.path.join(work, "out")
        os.mkdir(out)
        result = subprocess.run(["/bin/sh", self.home.path("rc", "decode.bat"), message],
                                cwd=out, env={"PATH": "/usr/bin:/bin"},
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        written = {}
        for name in os.listdir(out):
            with open(os.path.join(out, name), "rb") as f:
                written[name] = f.read()
        return result.returncode, result.stdout.decode("utf-8", "replace"), written

    def test_binary_files_are_sent_encoded_and_decode_to_the_same_bytes(self):
        first = binary_data(3000, 1)
        second = binary_data(1234, 2)
        first_path = self.put_file("Report.DAT", first)
        second_path = self.put_file("photo-01.jpg", second)
        # name, X-Attachments value, the files it names
        letters = [
            # A lone absolute path: its leading '/' is not a switch word.
            ("1", first_path, {"Report.DAT": first}),
            # A switch word, and two files separated by a comma.
            ("2", "-x %s,%s" % (first_path, second_path),
             {"Report.DAT": first, "photo-01.jpg": second}),
        ]
        body = "山田です。\n添付ファイルをお送りします。\n"
        self.home.queue(["To: hanako@example.jp\nSubject: 資料の送付\nX-Letter: %s\n%s"
                         "X-Attachments: %s\n%s\n\n%s" % (letter, MIME, value, MARKER, body)
                         for letter, value, _ in letters])
        self.assertEqual(self.home.outbox_statuses(), "++")

        code, output = self.home.run()
        self.assertEqual(code, 0, output)
        self.assertEqual(self.home.outbox_statuses(), "", output)
        received = self.server.messages()
        self.assertEqual(len(received), len(letters), output)

        for (letter, value, files), (envelope, content) in zip(letters, received):
            with self.subTest(letter=letter):
                message = parse(content)
                self.assertEqual(message.get("X-Letter").strip(), letter)
                self.assertEqual(envelope["rcpt_tos"], ["hanako@example.jp"])
                # The receiver finds the line that says there are attachments.
                self.assertEqual(message.get("X-Attachments").strip(), value)
                self.assertTrue(all(b < 0x80 for b in content))
                self.assertEqual(content.count(b"\n"), content.count(b"\r\n"))

                # The body text comes first, the blocks after it, in order.
                text = message.get_payload(decode=True).decode("iso-2022-jp")
                self.assertEqual(text.replace("\r\n", "\n").split("begin-base64")[0],
                                 "\n" + body)
                found = blocks(content)
                self.assertEqual([name for name, _ in found], list(files))
                for name, lines in found:
                    self.assertTrue(all(len(line) <= 76 for line in lines), name)
                    self.assertEqual(base64.b64decode("".join(lines)), files[name], name)

                status, log, written = self.decode(content)
                self.assertEqual(status, 0, log)
                self.assertEqual(sorted(written), sorted(files), log)
                for name, data in files.items():
                    self.assertEqual(written[name], data, name)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    KORVAN, QUEUE_TOOL = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
