#!/usr/bin/python3
"""korvan_modem dialling through the Hayes modem simulator (hayes_modem.py
in front of the line peer) with the dial-script sections of rs232c.rc,
against Dovecot on 127.0.0.1.

  modem_dial_test.py KORVAN_MODEM QUEUE_TOOL [unittest options]
"""
import os
import sys
import time
import unittest

import modem_harness
from modem_harness import HERE, Base, HayesModem, Run, letter, msg

NUMBER = "5551234"
DIAL = ':dial\nmodem "ATZ"\nmodem "ATDT%s"\n' % NUMBER
# The end of the POP3 session's connect-failure message (its host before).
CONNECT_FAILED = msg(117).split("%s")[-1]


def in_order(events, wanted):
    """The first place of each wanted event, in order; None for a missing
    one (or one only before the one before it)."""
    places, at = [], 0
    for event in wanted:
        try:
            at = events.index(event, at)
        except ValueError:
            return None
        places.append(at)
        at += 1
    return places


class DialTest(Base):
    def end_of_call(self):
        """The last event of a call the client ended: DTR dropped, or the
        port closed on the auxiliary device, which has no modem lines."""
        return "dtr off" if self.line.modem_lines else "port closed"

    def over_this_driver(self, steps):
        """The steps as the driver shows them. The auxiliary device has no
        modem lines and stays open while extern runs: no DTR changes, one
        opening of the port and its closing at the end."""
        if self.line.modem_lines:
            return steps
        steps = [s for s in steps if not s.startswith(("dtr ", "port "))]
        return ["port opened"] + steps + ["port closed"]

    def modem(self, *dial):
        args = ["--mode", "shell", "--baud", "19200"]
        for entry in dial:
            args += ["--dial", entry]
        return self.peer(*args, kind=HayesModem)

    def check_fails_and_again(self, peer):
        """A check at start that cannot dial, then key c: a network-mode
        client dials again."""
        run = Run(self.home, peer)
        run.expect(CONNECT_FAILED)
        run.expect(msg(5))
        run.type(b"c")
        deadline = time.time() + 60
        while run.text().count(CONNECT_FAILED) < 2 and time.time() < deadline:
            run.pump(0.2)
        self.assertEqual(run.text().count(CONNECT_FAILED), 2, run.text())
        run.expect(msg(5))
        run.type(b"q")
        self.assertEqual(run.finish(), 0, run.text())
        self.assertNotIn(msg(112), run.text())
        return run

    def test_busy_keeps_network_mode(self):
        self.pop.seed(1)
        self.serial(sections=DIAL, DialScript="dial")
        peer = self.modem(NUMBER + "=BUSY")
        run = self.check_fails_and_again(peer)
        self.assertIn(msg(211), run.text())
        # The modem takes the last line changes a moment after the client
        # made them (the port closes when the client ends).
        deadline = time.time() + 5
        while peer.events().count("port closed") < 2 and time.time() < deadline:
            time.sleep(0.05)
        events = peer.events()
        self.assertEqual(events.count("dial " + NUMBER), 2, events)
        # Each failed dial drops DTR without the hang-up section (the
        # auxiliary device has no modem lines to drop).
        self.assertEqual(events.count("dtr off"), 2 if self.line.modem_lines else 0, events)
        self.assertNotIn("escape", events)
        self.assertEqual(self.pop.count(), 1)

    def test_no_carrier_and_no_answer_show_the_modem_text(self):
        self.pop.seed(1)
        for result in ("NO CARRIER", "NO ANSWER@1"):
            with self.subTest(result=result):
                self.serial(sections=DIAL, DialScript="dial")
                peer = self.modem(NUMBER + "=" + result)
                run = Run(self.home, peer)
                run.expect(msg(212).replace("%s", result.split("@")[0]))
                run.expect(CONNECT_FAILED)
                run.expect(msg(5))
                run.type(b"q")
                self.assertEqual(run.finish(), 0, run.text())
                self.assertNotIn(msg(112), run.text())
                self.assertNotIn("online", peer.events())

    def test_a_missing_section(self):
        self.pop.seed(1)
        self.serial(sections=DIAL, DialScript="Dial")  # names count their case
        peer = self.modem(NUMBER + "=CONNECT 9600")
        run = self.check_fails_and_again(peer)
        self.assertIn(msg(216), run.text())
        events = peer.events()
        self.assertFalse([e for e in events if e.startswith("command")], events)
        self.assertEqual(self.pop.count(), 1)

    def test_a_script_with_every_command(self):
        self.pop.seed(2)
        self.home.env["PATH"] = HERE + ":" + self.home.env["PATH"]
        peer = self.modem(NUMBER + "=CONNECT 9600")
        sections = "\n".join([
            "# the modem is reset, a program runs with the port let go, then the dial",
            ":dial",
            "debug on",
            'echo "dialling now"',
            'modem "ATZ"',
            "pause 1",
            'extern "note_line_state.py %s"' % peer.dir,
            'modem "ATE1V1"',
            'modem "ATDT%s"' % NUMBER,
            "debug off",
            ":after",
            'talk "stty -echo"',
            'wait "% "',
            "return",
            'talk "never typed"',
            ":hangup",
            "onhook",
        ])
        self.serial(sections=sections, DialScript="dial", AfterLoginScript="after",
                    HangupScript="hangup")
        run = self.check_and_quit(peer)
        self.assertEqual(self.inbox_count(), 2, run.text())
        self.assertEqual(self.pop.count(), 0)
        events = peer.events(self.end_of_call())
        steps = ["port opened", "dtr on", "command ATZ", "port closed", "port opened",
                 "command ATE1V1", "command ATDT" + NUMBER, "dial " + NUMBER, "dcd on",
                 "online", "login taro", "shell stty -echo",
                 "connect 127.0.0.1 %d" % self.pop.port, "exit", "escape", "command ATH0",
                 "hangup command", "dcd off", "dtr off"]
        places = in_order(events, self.over_this_driver(steps))
        self.assertIsNotNone(places, events)
        # DTR stayed up from the first open to the end of the call.
        self.assertEqual(events[:places[-1]].count("dtr off"), 0, events)
        # The program ran while the port was let go and DTR was up.
        with open(os.path.join(peer.dir, "marker")) as f:
            seen = f.read().splitlines()
        if self.line.modem_lines:
            self.assertEqual(seen[-1], "port closed", seen)
            self.assertIn("dtr on", seen)
        self.assertNotIn("dtr off", seen)
        self.assertNotIn(b"never typed", peer.line())
        screen = run.text()
        self.assertIn("dialling now", screen)
        self.assertIn(msg(210), screen)
        self.assertIn(msg(214), screen)
        # The trace ran from debug on to debug off: the modem dialogue, no
        # line of the mail check.
        self.assertIn("(wait result code)", screen)
        self.assertNotIn("(recv)", screen)

    def test_a_check_over_a_dialled_shell_line_stores_every_message(self):
        long_line = b"".join(b"%03d " % i for i in range(75))  # 300 bytes
        bodies = [long_line, b"$$$Korvan$$$ in the body", b".."]
        for i, body in enumerate(bodies):
            self.pop.deliver("%d.dial" % i, b"From: a@example.jp\r\nSubject: m%d\r\n"
                             b"Message-Id: <%d@dial>\r\n\r\nfirst\r\n%s\r\nlast\r\n" % (i, i, body))
        self.serial(sections=DIAL + ':hangup\nonhook\n', DialScript="dial",
                    HangupScript="hangup")
        peer = self.modem(NUMBER + "=CONNECT 9600")
        run = self.check_and_quit(peer)
        self.assertEqual(self.inbox_count(), 3, run.text())
        self.assertEqual(self.pop.count(), 0)
        with open(self.home.path("mailbox", "inbox"), "rb") as f:
            inbox = f.read()
        self.assertIn(b"\r\n" + long_line + b"\r\n", inbox)
        self.assertIn(b"\r\n $$$Korvan$$$ in the body\r\n", inbox)
        # The server stuffs ".." to "..." on the wire; it is stored as sent.
        self.assertIn(b"\r\nfirst\r\n..\r\nlast\r\n", inbox)
        self.assertEqual(inbox.count(b"$$$Korvan$$$ "), 4)
        events = peer.events(self.end_of_call())
        self.assertEqual(events.count("dial " + NUMBER), 1, events)
        steps = ["online", "login taro", "exit", "escape", "hangup command", "dtr off"]
        self.assertIsNotNone(in_order(events, self.over_this_driver(steps)), events)


class FaultTest(Base):
    """The modem's fault schedule over a dialled line."""

    SECTIONS = DIAL + ":hangup\nonhook\n"

    def modem(self, *args):
        return self.peer("--mode", "shell", "--baud", "19200", "--quiet-relay",
                         "--dial", NUMBER + "=CONNECT 9600", *args, kind=HayesModem)

    def send_queued(self, peer, done):
        run = Run(self.home, peer)
        run.expect(msg(5))
        run.type(b"s")
        run.expect(msg(6))
        run.type(b"s")
        run.expect(done, 120)
        # Back to the main menu: ESC until it shows once more (a failed
        # send leaves a question about the selection first).
        menus = run.text().count(msg(5))
        for _ in range(3):
            run.type(b"\x1b")
            deadline = time.time() + 5
            while run.text().count(msg(5)) == menus and time.time() < deadline:
                run.pump(0.2)
            if run.text().count(msg(5)) > menus:
                break
        run.type(b"q")
        self.assertEqual(run.finish(), 0, run.text())
        return run

    def test_carrier_dropped_after_bytes_of_retr(self):
        self.pop.seed(2)
        self.serial(sections=self.SECTIONS, DialScript="dial", HangupScript="hangup",
                    RemoteEcho="n")
        peer = self.modem("--drop-after-retr", "150")
        run = self.check_and_quit(peer, expect_done=False)
        self.assertIn(msg(212).replace("%s", "NO CARRIER"), run.text())
        self.assertIn("hangup carrier lost", peer.events())
        self.assertEqual(self.inbox_count(), 0)
        self.assertEqual(self.pop.count(), 2)
        # The next call moves each message once.
        self.check_and_quit(self.modem())
        self.assertEqual(self.inbox_count(), 2)
        self.assertEqual(self.pop.count(), 0)

    def test_carrier_dropped_after_bytes_of_data(self):
        self.home.set_config({"CheckAtStart": "no"})
        self.home.queue([letter("one", "first body " * 20), letter("two", "second body")])
        self.serial(sections=self.SECTIONS, DialScript="dial", HangupScript="hangup",
                    RemoteEcho="n")
        self.send_queued(self.modem("--drop-after-data", "100"), "NO CARRIER")
        self.assertEqual(len(self.smtp.messages()), 0)
        self.send_queued(self.modem(), msg(133).replace("%d", "2"))
        self.assertEqual(len(self.smtp.messages()), 2)
        self.assertEqual(self.home.outbox_statuses(), "")

    def test_flow_stopped_mid_data_loses_nothing(self):
        body = "\n".join("line %03d of a letter held up by the modem" % i for i in range(60))
        # The interrupt-driven drivers hold their sending on XOFF or CTS low.
        if modem_harness.DRIVER not in (None, "PCAT", "PC98"):
            self.skipTest("no flow control of its own over the simulated line")
        cases = (("XON", ["--xoff-at", "line 010", "--xoff-seconds", "2"], "xoff", "xon"),
                 ("RTS", ["--cts-low-at", "line 010", "--cts-seconds", "2"], "cts off", "cts on"))
        self.home.set_config({"CheckAtStart": "no"})
        for flow, fault, stopped, resumed in cases:
            with self.subTest(flow=flow):
                self.home.queue([letter(flow, body)])
                self.serial(sections=self.SECTIONS, DialScript="dial", HangupScript="hangup",
                            FlowControl=flow, Driver="PCAT", RemoteEcho="n")
                peer = self.modem(*fault)
                self.send_queued(peer, msg(133).replace("%d", "1"))
                self.assertIsNotNone(in_order(peer.events(), [stopped, resumed]), peer.events())
                content = self.smtp.messages()[-1][1].replace(b"\r\n", b"\n")
                for i in range(60):
                    self.assertIn(b"line %03d of a letter held up by the modem\n" % i, content)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: modem_dial_test.py KORVAN_MODEM QUEUE_TOOL [unittest options]")
    modem_harness.configure(sys.argv[1], sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
