#!/usr/bin/python3
"""korvan_modem end to end over the line peer (a pty paced at the line
rate, its modem lines over a socket), in shell and gateway mode, against
Dovecot and aiosmtpd on 127.0.0.1, over the serial driver the test names
or the one KORVAN_TEST_DRIVER names (tests/modem/CMakeLists.txt runs each
case over all four).

  modem_e2e_test.py KORVAN_MODEM QUEUE_TOOL [unittest options]
"""
import os
import random
import signal
import sys
import time
import unittest

import modem_harness
from modem_harness import Base, Run, letter, message_ids, msg


class ModemTest(Base):
    def test_shell_check_over_the_serial_bios_stores_every_message(self):
        self.pop.seed(3)
        self.serial()
        peer = self.peer("--mode", "shell", "--baud", "19200")
        run = self.check_and_quit(peer)
        self.assertEqual(self.inbox_count(), 3, run.text())
        self.assertEqual(self.pop.count(), 0)
        self.assert_hung_up(peer)
        events = peer.events()
        first = ["dtr on"] if self.line.modem_lines else []
        self.assertEqual(events[:len(first) + 2],
                         first + ["login taro", "connect 127.0.0.1 %d" % self.pop.port], events)
        self.assertIn("exit", events)
        self.assertIn(msg(204), run.text())

    def test_gateway_check_over_the_auxiliary_device(self):
        self.pop.seed(3)
        self.serial(Driver="AUX", GatewayMode="y")
        peer = self.peer("--mode", "gateway")
        run = self.check_and_quit(peer)
        self.assertEqual(self.inbox_count(), 3, run.text())
        self.assertEqual(self.pop.count(), 0)
        said = [e for e in peer.events() if not e.startswith("dtr ")]
        self.assertEqual(said[0], "gateway 127.0.0.1 %d" % self.pop.port)
        # Gateway lines end in CR LF whatever LineEnd says.
        self.assertIn(b"USER alice\r\n", peer.line())

    def test_three_queued_messages_arrive(self):
        self.home.set_config({"CheckAtStart": "no"})
        self.home.queue([letter(str(i), "body %d" % i) for i in range(3)])
        self.serial()
        peer = self.peer("--mode", "shell", "--baud", "19200")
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
        self.assert_hung_up(peer)
        again = self.peer("--mode", "shell", "--baud", "19200")
        self.check_and_quit(again)
        self.assertEqual(self.inbox_count(), 2)
        self.assertEqual(self.pop.count(), 0)

    def test_a_carrier_lost_mid_data_keeps_the_message_queued(self):
        self.home.set_config({"CheckAtStart": "no"})
        self.home.queue([letter("one", "first body"), letter("two", "second body")])
        self.serial()
        for drop, sent in (("second body", 1), ("", 2)):
            peer = self.peer("--mode", "shell", "--baud", "19200", "--drop-dcd-at", drop)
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
        self.assert_hung_up(peer)
        self.assertEqual(self.inbox_count(), 0)
        self.assertEqual(self.pop.count(), 1)


class KillTrials(Base):
    """kill -9 at random moments: no message is ever lost, no cache torn."""

    def server_ids(self):
        # Once the killed client's session has ended, nothing moves the
        # server's files while they are read.
        self.pop.wait_sessions_ended()
        return self.pop.message_ids()

    def expect_nothing_lost(self, every, trial):
        """Every message on the server or in the inbox, nothing else there,
        no record torn; the sets of ids on the server and stored."""
        inbox = self.inbox()
        stored = set(message_ids(inbox))
        on_server = set(self.server_ids())
        self.assertLessEqual(stored | on_server, every, "trial %s" % trial)
        self.assertEqual(every, on_server | stored, "trial %s" % trial)
        # Every index record has its message (a data-only tail may stay).
        index = self.home.path("mailbox", "inbox.idx")
        if os.path.exists(index):
            self.assertEqual(os.path.getsize(index) % 76, 0, "trial %s" % trial)
        self.assertLessEqual(self.inbox_count(), inbox.count(b"$$$Korvan$$$"), "trial %s" % trial)
        return on_server, stored

    def refill(self):
        """The inbox empty and the 50 messages back on the server."""
        self.pop.wait_sessions_ended()
        self.pop.clear()
        self.pop.seed(50)
        for name in ("inbox", "inbox.idx"):
            if os.path.exists(self.home.path("mailbox", name)):
                os.remove(self.home.path("mailbox", name))

    def test_kill_during_a_50_message_check(self):
        self.pop.seed(50)
        every = set(self.pop.message_ids())
        self.assertEqual(len(every), 50)
        # A quiet relay is a remote tty that does not echo.
        self.serial(Driver="AUX", BaudRate="115200", RemoteEcho="n")
        # A whole check first: it must store everything, and it gives the
        # time from the login's start to its end and to the check's end.
        peer = self.peer("--mode", "shell", "--baud", "115200", "--quiet-relay")
        run = Run(self.home, peer)
        run.expect(msg(203))
        started = time.time()
        run.expect(msg(204))
        login = time.time() - started
        run.expect(msg(116), 120)
        span = time.time() - started
        run.expect(msg(5))
        run.type(b"q")
        self.assertEqual(run.finish(), 0, run.text())
        self.assertEqual(self.expect_nothing_lost(every, 0), (set(), every))
        self.refill()

        seed = int(os.environ.get("KORVAN_TRIAL_SEED", time.time()))
        rng = random.Random(seed)
        budget = time.time() + 60
        trials = inside = 0
        while time.time() < budget and trials < 8:
            trials += 1
            full = self.pop.count() == 50
            peer = self.peer("--mode", "shell", "--baud", "115200", "--quiet-relay")
            run = Run(self.home, peer)
            run.expect(msg(203))
            started = time.time()
            # From the end of the login to the end of the check.
            delay = rng.uniform(0.8 * login, span)
            ended = logged_in = None
            while time.time() < started + delay and run.pump(0.02):
                if logged_in is None and msg(204) in run.text():
                    logged_in = time.time() - started
                if msg(116) in run.text():
                    ended = time.time() - started
                    # The server deletes at QUIT, which follows: the kill
                    # waits for the menu, so an ended check is a whole one.
                    run.expect(msg(5), after=msg(116))
                    break
            os.kill(run.pid, signal.SIGKILL)
            run.finish(10)
            peer.stop()
            self.peers.remove(peer)
            trial = "%d (seed %d, a kill %.2f s after the login began)" % (trials, seed, delay)
            on_server, stored = self.expect_nothing_lost(every, trial)
            if ended is not None:
                # The check ended on its own: it must have stored everything.
                # Later checks of a full server run faster than the measured
                # one, so their kills come from a shorter span.
                self.assertEqual((on_server, stored), (set(), every), "trial %s" % trial)
                if full:
                    span = max(ended - 0.01, login)
            elif logged_in is not None:
                inside += 1
            if not on_server:
                self.refill()
        sys.stderr.write("kill trials: seed %d, a check takes %.1f s after %.1f s of login, "
                         "%d trials, %d killed inside the check\n" %
                         (seed, span, login, trials, inside))
        # A whole run then leaves the server empty and every message stored
        # (a trial may have finished the check already).
        peer = self.peer("--mode", "shell", "--baud", "115200", "--quiet-relay")
        run = self.check_and_quit(peer, expect_done=False)
        self.assertTrue(msg(116) in run.text() or msg(114) in run.text(), run.text())
        self.assertEqual(self.pop.message_ids(), [])
        self.assertEqual(set(message_ids(self.inbox())), every)
        # The kills are spread over the check, so some land inside it.
        self.assertGreater(inside, 0, "seed %d" % seed)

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
    modem_harness.configure(sys.argv[1], sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
