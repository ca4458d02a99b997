#!/usr/bin/python3
"""Sending the outbox end to end: `korvan -b2` (send only) on a pty, with
drafts queued by the client's own posting, against aiosmtpd and against the
scripted fault server, both on 127.0.0.1. What arrived is read back with
the python email package.

  smtp_e2e_test.py KORVAN QUEUE_TOOL [unittest options]
"""
import email
import email.policy
import email.utils
import importlib.util
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import smtp_harness  # noqa: E402

KORVAN = QUEUE_TOOL = None

MARKER = smtp_harness.shipped_message(42)
MIME = ("Mime-Version: 1.0\n"
        "Content-Type: text/plain; charset=ISO-2022-JP\n"
        "Content-Transfer-Encoding: 7bit\n")

# Three letters: the first to a list, a Cc: whose display name is Japanese
# and a Bcc: long enough to be folded at posting; the second with lines
# that need dot-stuffing; the third plain.
LETTERS = [
    {"id": "1",
     "to": 'Team, yamada@example.jp, suzuki@example.jp, "Project: X" <px@example.jp>',
     "cc": "佐藤 健 <sato@example.jp>",
     "bcc": "boss@example.jp, chief@example.jp, director@example.jp, auditor@example.jp",
     "subject": "来週の会議について",
     "body": ["皆様", "", "来週の会議は水曜日の午後三時からです。", "資料は前日までにお送りします。",
              "", "山田"],
     "envelope": ["hanako@example.jp", "jiro@example.jp", "ken@example.jp", "yamada@example.jp",
                  "suzuki@example.jp", "px@example.jp", "sato@example.jp", "boss@example.jp",
                  "chief@example.jp", "director@example.jp", "auditor@example.jp"]},
    {"id": "2",
     "to": "hanako@example.jp",
     "cc": "",
     "bcc": "",
     "subject": "点について",
     "body": [".", "..", ".で始まる行", "...", "行の途中の . は そのまま", "."],
     "envelope": ["hanako@example.jp"]},
    {"id": "3",
     "to": "jiro@example.jp",
     "cc": "",
     # The To: address again, in another case: one RCPT TO for it.
     "bcc": "kei@example.jp, JIRO@example.jp",
     "subject": "お知らせ",
     "body": ["本日は晴天なり。", "ＡＢＣ　全角英数字と　記号！？"],
     "envelope": ["jiro@example.jp", "kei@example.jp"]},
]


def draft(letter):
    lines = ["To: " + letter["to"], "Cc: " + letter["cc"], "Bcc: " + letter["bcc"],
             "Subject: " + letter["subject"], "X-Letter: " + letter["id"]]
    return "\n".join(lines) + "\n" + MIME + "X-Attachments: \n" + MARKER + "\n\n" + \
        "\n".join(letter["body"]) + "\n"


def parse(content):
    return email.message_from_bytes(content, policy=email.policy.compat32)


def raw_header(message, name):
    """A header field's value with its folding undone, ISO-2022-JP decoded."""
    value = message.get(name)
    if value is None:
        return None
    return " ".join(part.strip() for part in str(value).splitlines()).encode(
        "ascii").decode("iso-2022-jp")


def letter_id(content):
    return parse(content).get("X-Letter").strip()


class Fixture(unittest.TestCase):
    def make_home(self, port, sock_delay=2):
        home = smtp_harness.Home(KORVAN, QUEUE_TOOL)
        self.addCleanup(home.remove)
        home.use_server(port)
        home.set_sock_delay(sock_delay)
        rc = home.path("rc")
        home.write("rc/team1.lst", smtp_harness.sjis_crlf(
            "# the first half\nhanako@example.jp\n\n; on leave: goro@example.jp\n"
            "次郎 <jiro@example.jp>\n"))
        home.write("rc/team2.lst", smtp_harness.sjis_crlf("ken@example.jp\n"))
        home.write("rc/reserved.rc", smtp_harness.sjis_crlf(
            "*address\n山田 太郎 <taro@example.jp>\n"
            "*list Team\n%s/team1.lst\n# and the rest\n%s/team2.lst\n" % (rc, rc)))
        return home

    def start(self, script, args=()):
        server = smtp_harness.Server(script, args)
        self.addCleanup(server.stop)
        return server


@unittest.skipUnless(importlib.util.find_spec("aiosmtpd"), "python3-aiosmtpd is not installed")
class SendToAiosmtpd(Fixture):
    def test_three_letters_arrive_whole_and_leave_the_outbox(self):
        server = self.start("smtp_test_server.py")
        home = self.make_home(server.port)
        home.queue([draft(letter) for letter in LETTERS])
        self.assertEqual(home.outbox_statuses(), "+++")
        # The posted Bcc: is folded, and an item with a ':' stands on a
        # continuation line of the To: field.
        stored = home.outbox_data().decode("cp932")
        self.assertRegex(stored, r"\nBcc: [^\r]*,\r\n +\S")
        self.assertRegex(stored, r"\r\n +[^\r]*\"Project: X\" <px@example.jp>")

        code, output = home.run()
        self.assertEqual(code, 0, output)
        self.assertIn(smtp_harness.shipped_message(133).replace("%d", "3"), output)

        received = server.messages()
        self.assertEqual(len(received), 3, output)
        ids = set()
        for letter, (envelope, content) in zip(LETTERS, received):
            with self.subTest(letter=letter["id"]):
                self.assertEqual(envelope["helo"], "localhost")
                self.assertEqual(envelope["mail_from"], "taro@example.jp")
                self.assertEqual(envelope["rcpt_tos"], letter["envelope"])
                message = parse(content)
                self.assertEqual(letter_id(content), letter["id"])
                self.assertIsNone(message.get("Bcc"))
                self.assertEqual(message.get("X-Mailer"), "Korvan v2.3")
                # What receivers require: a Date: in RFC 5322 form, a
                # Message-Id: of its own, no address field without address.
                date = email.utils.parsedate_to_datetime(message.get("Date"))
                self.assertIsNotNone(date.tzinfo)
                self.assertLess(abs(time.time() - date.timestamp()), 600)
                message_id = message.get("Message-Id")
                self.assertRegex(message_id, r"^<\d+\.\d+\.\d+@example\.jp>$")
                ids.add(message_id)
                if not letter["cc"]:
                    self.assertIsNone(message.get("Cc"))
                self.assertEqual(len(message.get_all("Date")), 1)
                self.assertEqual(raw_header(message, "Subject"), letter["subject"])
                body = message.get_payload(decode=True).decode("iso-2022-jp")
                body = body.replace("\r\n", "\n")
                self.assertEqual(body, "\n" + "".join(line + "\n" for line in letter["body"]) +
                                 "\n")
                # The wire form is 7-bit with CR LF line ends only.
                self.assertTrue(all(b < 0x80 for b in content))
                self.assertNotIn(b"\r\r", content)
                self.assertEqual(content.count(b"\n"), content.count(b"\r\n"))
        self.assertEqual(len(ids), 3)
        # The header keeps the list name; the envelope has its members.
        first = parse(received[0][1])
        self.assertTrue(raw_header(first, "To").startswith("Team, yamada@example.jp"))
        self.assertEqual(raw_header(first, "Cc"), "sato@example.jp")

        # Nothing is left queued: a second run sends nothing.
        self.assertEqual(home.outbox_statuses(), "")
        code, output = home.run()
        self.assertEqual(code, 0, output)
        self.assertEqual(len(server.messages()), 3)


class SendToARefusingServer(Fixture):
    """Nothing listens: the build's own report, the connect-failure message,
    no-network mode, and every message still queued. The report comes from
    the list of builds in tests/CMakeLists.txt (KORVAN_REFUSED_REPORT)."""

    def test_nothing_is_sent_or_lost(self):
        report = os.environ.get("KORVAN_REFUSED_REPORT", "")
        if not report:
            self.skipTest("no refusal report known for this build")
        port = smtp_harness.closed_port()
        home = self.make_home(port)
        home.queue([draft(letter) for letter in LETTERS])
        before = home.outbox_data()
        code, output = home.run()
        self.assertEqual(code, 1, output)
        failure = smtp_harness.shipped_message(128).replace("%s", "127.0.0.1")
        offline = smtp_harness.shipped_message(112)
        self.assertIn(report, output)
        self.assertIn(failure, output)
        self.assertIn(offline, output)
        self.assertLess(output.index(report), output.index(failure))
        self.assertLess(output.index(failure), output.index(offline))
        self.assertEqual(home.outbox_statuses(), "+++")
        self.assertEqual(home.outbox_data(), before)


class SendToAFaultyServer(Fixture):
    """Each fault leaves every message either sent once or still queued, and
    a later run sends each exactly once."""

    CASES = [
        # name, server options, korvan environment, letters the first run sends
        ("a greeting other than 220", ["--greeting", "554 5.3.2 not now"], {}, []),
        ("a refused recipient", ["--refuse-rcpt", "kei@example.jp"], {}, ["1", "2"]),
        ("no reply to the final dot", ["--close-after-dot", "2"], {}, ["1"]),
        ("a reply to the dot past the transport wait", ["--dot-delay", "2:4"],
         {"KORVAN_SMTP_DOT_WAIT": "20"}, ["1", "2", "3"]),
        ("a reply to the dot past the dot wait", ["--dot-delay", "2:6"],
         {"KORVAN_SMTP_DOT_WAIT": "2"}, ["1"]),
        ("251 for every recipient", ["--rcpt-reply", "251 2.1.5 will forward"], {},
         ["1", "2", "3"]),
    ]

    def test_faults(self):
        for name, options, env, first_sent in self.CASES:
            with self.subTest(name):
                self.run_case(options, env, first_sent)

    def run_case(self, options, env, first_sent):
        server = self.start("smtp_fault_server.py", options)
        home = self.make_home(server.port, sock_delay=1)
        home.queue([draft(letter) for letter in LETTERS])

        code, output = home.run(env=env)
        self.assertEqual(code, 0 if len(first_sent) == 3 else 1, output)
        self.assertTrue(server.wait_for_log("1 # session ended"), server.log())
        delivered = [letter_id(content) for _, content in server.messages()]
        self.assertEqual(delivered, first_sent, "\n".join(server.log()))
        self.assertEqual(home.outbox_statuses(), "+" * (3 - len(first_sent)), output)

        code, output = home.run(env=env)
        self.assertEqual(code, 0, output)
        if len(first_sent) < 3:
            self.assertTrue(server.wait_for_log("2 # session ended"), server.log())
        else:
            self.assertNotIn("2 # connected", server.log())
        delivered = [letter_id(content) for _, content in server.messages()]
        self.assertEqual(sorted(delivered), ["1", "2", "3"], "\n".join(server.log()))
        self.assertEqual(home.outbox_statuses(), "")
        for (envelope, content), letter in zip(sorted(server.messages(),
                                                      key=lambda m: letter_id(m[1])), LETTERS):
            self.assertEqual(envelope["rcpt_tos"], letter["envelope"])


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    KORVAN, QUEUE_TOOL = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
