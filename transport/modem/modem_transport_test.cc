// The modem transport over a scripted line: a fake driver whose peer
// answers what is sent by rules, a fake clock so the one-second pauses cost
// nothing, and the fake console for keys and output.
#include "transport/modem/modem_transport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/settings.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "platform/serial/line_wait.h"
#include "transport/modem/fake_serial_line.h"
#include "transport/modem/serial_settings.h"
#include "transport/transport.h"

namespace korvan {
namespace {

// Drives the modem transport through whole dialogues and checks what went out on the line, what
// came back to the caller and what the console showed. A test usually gives line_ pairs of sent
// text and reply, calls the transport, then compares line_.tx, the console output and
// modem_link(). The transport keeps its link, carrier flags and receive chunk in variables that
// outlive a test, so SetUp and TearDown both reset them. A test that starts over on a new FakeLine
// must also set its console pointer again.
class ModemTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.write("rc/string.rc", testing::ascii_string_rc({{msg::kLoginPrompt, "login:"},
                                                         {msg::kPasswordPrompt, "password:"},
                                                         {msg::kLoginRefused, "Login incorrect"},
                                                         {msg::kConnectCommand, "telnet %s %d"},
                                                         {msg::kExitCommand, "exit"},
                                                         {msg::kModemError, "modem: %s"},
                                                         {msg::kLineTooLong, "over %d"}}));
    ASSERT_EQ(load_message_table(), 1);
    set_default_serial_settings(serial_settings);
    // Keys answer a question at once, without Enter.
    g_settings.option_word1 &= ~(1u << kHoldKeyMode);
    std::strcpy(serial_settings.login_user, "taro");
    std::strcpy(serial_settings.login_password, "secret");
    // With this driver type a line read uses the 1000-byte limit, and a close that keeps the line
    // drains the received bytes; kDriverAux would change both.
    serial_settings.driver_type = kDriverFbios;
    line_.console = &home.console;
    use_fake_line(&line_);
    modem_testing::reset();
    modem_testing::set_driver(fill_fake_driver);
    modem_testing::set_idle(fake_line_idle);
    serial::set_clock(&clock_);
  }
  void TearDown() override {
    // reset() clears the link, the buffers and the stop hook but leaves the driver and idle hooks
    // set, so those two are cleared separately below.
    modem_testing::reset();
    modem_testing::set_driver(nullptr);
    modem_testing::set_idle(nullptr);
    serial::set_clock(nullptr);
    use_fake_line(nullptr);
  }

  // The remote shell: login and password prompts, `refusals` refusals,
  // then the prompt and the connect command's echo with `server` behind.
  void shell_account(int refusals, const std::string& server = "+OK ready\r\n") {
    // One round of three rules for each login attempt: refusals = 1 gives six rules, the first
    // round refused and the second welcomed. After the password remote_login reads two lines, the
    // blank one and then the verdict, so the reply must begin with CR LF; "% " is left for the
    // shell prompt wait.
    for (int i = 0; i <= refusals; ++i) {
      line_.rules.push_back({"\n\n", "\r\nlogin: "});
      line_.rules.push_back({"taro\n", "taro\r\nPassword:"});
      line_.rules.push_back(
          {"secret\n", i < refusals ? "\r\nLogin incorrect\r\n" : "\r\nWelcome\r\n% "});
    }
    line_.rules.push_back({"telnet 192.168.1.10 110\n", "telnet 192.168.1.10 110\r\n" + server});
  }

  std::string read_line() {
    char buffer[kTransportLineBuffer];
    const int n = transport_read_line(buffer);
    if (n == 0) return "<failed>";
    // The count can equal the string length because read_serial_chunk drops NULs before they reach
    // the line reader.
    EXPECT_EQ(std::string(buffer).size(), size_t(n));
    return buffer;
  }

  // 192.168.1.10 as the settings store it: the first octet lowest.
  static constexpr uint32_t kStored = 0x0A01A8C0;

  // Declared before line_ so that it is destroyed after it: line_.console points into this object.
  testing::TempHome home;
  FakeLine line_;
  serial::FakeClock clock_;
};

TEST_F(ModemTransportTest, ShellLoginThenTheConnectCommandWithTheStoredAddress) {
  shell_account(0);
  ASSERT_EQ(transport_open("pop.example.jp", kStored, 110), 1)
      << home.console.output << "\nTX:" << line_.tx;
  // The host name is absent because a nonzero address takes its place in the connect command.
  EXPECT_EQ(line_.tx, "\n\ntaro\nsecret\ntelnet 192.168.1.10 110\n");
  EXPECT_EQ(read_line(), "+OK ready\r\n");
  EXPECT_TRUE(modem_link().line_up);
  // ESC stops being an abort key once the connection stands, unless the trace is on.
  EXPECT_FALSE(modem_link().esc_may_abort);
  // The four dots come from remote_login, one before and one after the pause that follows each of
  // the two prompts.
  EXPECT_EQ(home.console.take_output(), "m203....m204\r\n");
  // The close types the exit command, waits for its echo and hangs up.
  line_.rules.push_back({"exit\n", "exit\r\nlogout\r\n"});
  EXPECT_EQ(transport_close(), 1);
  EXPECT_EQ(line_.tx.substr(line_.tx.size() - 6), "\nexit\n");
  EXPECT_FALSE(line_.open);
  EXPECT_FALSE(line_.dtr);
  EXPECT_FALSE(modem_link().line_up);
}

TEST_F(ModemTransportTest, RefusedLoginsAreRetriedUpToTheLimit) {
  struct Case {
    int refusals;
    int retries;
    int result;
  } cases[] = {{1, 3, 1}, {3, 3, 1}, {4, 3, 0}, {1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusals);
    line_ = FakeLine{};
    line_.console = &home.console;
    // Without the reset, line_up left by a successful case would make the next open skip the login
    // and go straight to the connect command.
    modem_testing::reset();
    serial_settings.login_retries = int16_t(c.retries);
    shell_account(c.refusals);
    EXPECT_EQ(transport_open("h", kStored, 110), c.result);
    const std::string out = home.console.take_output();
    if (c.result == 0) {
      EXPECT_NE(out.find("\r\nLogin incorrect\r\n"), std::string::npos) << out;
      // Ctrl-D to the shell, then the hang-up.
      EXPECT_EQ(line_.tx.back(), '\x04');
      EXPECT_FALSE(line_.open);
      EXPECT_FALSE(modem_link().line_up);
    } else {
      // A refusal that is retried is not reported; the message appears when the attempts are used
      // up.
      EXPECT_EQ(out.find("Login incorrect"), std::string::npos) << out;
    }
  }
}

// The empty login_user alone switches both fields: login_password still holds the value from
// SetUp, yet pop_password is sent. Address 0 makes the connect command use the host name.
TEST_F(ModemTransportTest, AnEmptyLoginUserSendsTheClientsUserAndPopPassword) {
  serial_settings.login_user[0] = '\0';
  std::strcpy(g_settings.user_name, "hanako");
  std::strcpy(g_settings.pop_password, "poppw");
  line_.rules = {{"\n\n", "login: "},
                 {"hanako\n", "password: "},
                 {"poppw\n", "\r\nhi\r\n% "},
                 {"telnet h 110\n", "telnet h 110\r\n"}};
  EXPECT_EQ(transport_open("h", 0, 110), 1);
  EXPECT_EQ(line_.tx, "\n\nhanako\npoppw\ntelnet h 110\n");
}

// gateway_request reads two lines and tests the second for "Connect" in its first seven letters,
// in any case, so "CONNECTED to server" passes. The first line may say anything, even nothing. In
// a refusal the ESC byte is shown as '?'.
TEST_F(ModemTransportTest, GatewayAsksForTheConnectionWithCrLf) {
  serial_settings.serial_options |= 1u << kGatewayMode;
  struct Case {
    std::string answer;
    int result;
    std::string shown;
  } cases[] = {
      {"Trying...\r\nConnect\r\n", 1, ""},
      {"\r\nCONNECTED to server\r\n", 1, ""},
      {"Trying...\r\nRefused \x1b[2J\r\n", 0, "Response: Refused ?[2J\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    line_ = FakeLine{};
    line_.console = &home.console;
    modem_testing::reset();
    line_.rules = {{"open 192.168.1.10 110 1\r\n", c.answer}};
    EXPECT_EQ(transport_open("h", kStored, 110), c.result);
    // No login: the request is the first thing sent.
    EXPECT_EQ(line_.tx.substr(0, 25), "open 192.168.1.10 110 1\r\n");
    EXPECT_EQ(home.console.take_output(), c.shown);
    if (c.result == 1) {
      // Five characters count as six, since gateway mode sends the LF as CR LF whatever line_end
      // says.
      EXPECT_EQ(transport_send_text("QUIT\n"), 6);
      // A gateway line is never sent Ctrl-D nor an exit command.
      transport_close();
      EXPECT_EQ(line_.tx.substr(25), "QUIT\r\n");
    } else {
      EXPECT_EQ(line_.tx.size(), 25u);
    }
    EXPECT_FALSE(line_.open);
  }
}

TEST_F(ModemTransportTest, LineEndsAndEscapesFromTheConnectCommandOn) {
  serial_settings.line_end = 1;
  std::strcpy(serial_settings.escape_chars, "%");
  std::strcpy(serial_settings.login_password, "pa%ss");
  line_.rules = {{"\r\r", "login:"},
                 {"taro\r", "password:"},
                 {"pa%ss\r", "\r\nhi\r\n% "},
                 {"telnet 1\\%2 110\r", "telnet 1%2 110\r\n"}};
  ASSERT_EQ(transport_open("1%2", 0, 110), 1);
  // The count covers the bytes handed to the driver: a, CR for the LF, b, the added backslash and
  // '%' make 5.
  EXPECT_EQ(transport_send_text("a\nb%"), 5);
  // The login lines go out unescaped; from the connect command on every
  // '%' has a backslash before it.
  EXPECT_EQ(line_.tx, "\r\rtaro\rpa%ss\rtelnet 1\\%2 110\ra\rb\\%");
}

TEST_F(ModemTransportTest, ReadLineCutsFoldsAndKeepsEveryByte) {
  serial_settings.serial_options |= 1u << kGatewayMode;
  line_.rules = {{"open", "\r\nConnect\r\n"}};
  ASSERT_EQ(transport_open("h", kStored, 110), 1);
  const std::string long_line = std::string(150, 'A') + std::string(150, 'B');
  // The length is given because the text holds a NUL, at which a plain C string would end: 6 bytes
  // for the first line, 5 for the second and 6 for the third.
  line_.peer_sends(std::string("two\r\r\nbare\nnu\0l\r\n", 17));
  EXPECT_EQ(read_line(), "two\r\n");
  EXPECT_EQ(read_line(), "bare\r\n");
  EXPECT_EQ(read_line(), "nul\r\n");
  EXPECT_EQ(home.console.take_output(), "");

  struct Case {
    int16_t driver;
    int piece;
    std::string notice;
  } cases[] = {{kDriverAux, 255, "over 256\r\n"}, {kDriverFbios, 1000, "\r\nover 1000\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver);
    serial_settings.driver_type = c.driver;
    // For the 255-byte limit this is 300 letters: the first read returns 255, the second the other
    // 45 with CR LF. Comparing the joined pieces shows that the byte at the limit is neither lost
    // nor doubled.
    const std::string text = std::string(c.piece + 45, 'A') + "\r\n";
    line_.peer_sends(text + "next\r\n");
    std::string joined = read_line();
    EXPECT_EQ(joined.size(), size_t(c.piece));
    EXPECT_EQ(transport_line_continues(), 1);
    joined += read_line();
    EXPECT_EQ(transport_line_continues(), 0);
    EXPECT_EQ(joined, text);
    EXPECT_EQ(read_line(), "next\r\n");
    EXPECT_EQ(home.console.take_output(), c.notice);
  }
}

TEST_F(ModemTransportTest, ARefusedByteWaitsForRoomAndLongTextsGoInOrder) {
  serial_settings.serial_options |= 1u << kGatewayMode;
  line_.rules = {{"open", "\r\nConnect\r\n"}};
  ASSERT_EQ(transport_open("h", kStored, 110), 1);
  line_.tx.clear();
  line_.refuse_every = 7;
  std::string text, wire;
  for (int i = 0; i < 1500; ++i) {
    text += i % 60 == 59 ? '\n' : char('a' + i % 26);
    wire += i % 60 == 59 ? std::string("\r\n") : std::string(1, char('a' + i % 26));
  }
  line_.pending = 3;  // the queue is not empty at first: the send waits
  // A refused byte is offered again and counted once, when the driver takes it. The 1500
  // characters hold 25 LFs, each sent as two bytes, so the count is 1525.
  EXPECT_EQ(transport_send_text(text.c_str()), int(wire.size()));
  EXPECT_EQ(line_.tx, wire);
  EXPECT_EQ(line_.pending, 0);
}

TEST_F(ModemTransportTest, TheTraceMasksPasswordsAndTheirEcho) {
  shell_account(0);
  ASSERT_EQ(transport_open("h", kStored, 110), 1);
  EXPECT_EQ(read_line(), "+OK ready\r\n");
  home.console.take_output();
  // Set after the open, because an open that brings the line up clears the trace.
  modem_link().debug_trace = true;
  line_.rules.push_back({"PASS hidden\n", "PASS hidden\r\n+OK\r\n"});
  mark_secret_line();
  EXPECT_EQ(transport_send_text("PASS hidden\n"), 12);
  EXPECT_EQ(read_line(), "PASS hidden\r\n");  // the echo
  EXPECT_EQ(read_line(), "+OK\r\n");
  const std::string trace = home.console.take_output();
  EXPECT_EQ(trace.find("hidden"), std::string::npos) << trace;
  // The echo has 13 stars for 11 letters plus CR and LF. The first read uses up the mark, so the
  // next line is traced in clear.
  EXPECT_EQ(trace, "(send)" + std::string(12, '*') + "\r\n(recv)" + std::string(13, '*') +
                       "\r\n(recv)+OK[CR][LF]\r\n");
}

TEST_F(ModemTransportTest, TheLoginPasswordNeverShowsInTheTrace) {
  shell_account(0);
  line_.rules[2].reply = "secret\r\n\r\n% ";  // a remote tty that echoes it
  // The trace is on from the start (as a dial script's debug would set it).
  ASSERT_TRUE(open_serial_port());
  modem_link().debug_trace = true;
  ASSERT_EQ(remote_login(), 1);
  const std::string trace = home.console.take_output();
  EXPECT_EQ(trace.find("secret"), std::string::npos) << trace;
  EXPECT_NE(trace.find("taro"), std::string::npos) << trace;
}

TEST_F(ModemTransportTest, ALostCarrierFailsTheReadAndTheCloseOnlyHangsUp) {
  shell_account(0, "+OK ready\r\n+OK 2 messages\r\npart of a mess");
  ASSERT_EQ(transport_open("h", kStored, 110), 1);
  EXPECT_EQ(read_line(), "+OK ready\r\n");
  EXPECT_EQ(read_line(), "+OK 2 messages\r\n");
  home.console.take_output();
  line_.drop_carrier_when_idle = true;
  // The unfinished line is not handed over: the read fails as a whole once the carrier is gone.
  EXPECT_EQ(read_line(), "<failed>");
  EXPECT_EQ(home.console.take_output(), "\r\nmodem: NO CARRIER\r\nreceive error\r\n");
  // Every later wait fails at once, without another report.
  EXPECT_EQ(transport_send_text("QUIT\n"), 0);
  const size_t sent = line_.tx.size();
  EXPECT_EQ(transport_close(), 1);
  EXPECT_EQ(line_.tx.size(), sent);  // no exit command, no Ctrl-D
  EXPECT_FALSE(line_.open);
  EXPECT_FALSE(line_.dtr);
  EXPECT_EQ(home.console.take_output(), "");
  // The next open brings the line up anew.
  line_ = FakeLine{};
  line_.console = &home.console;
  shell_account(0);
  // No modem_testing::reset() comes before this, so it is open_serial_port that must clear the
  // lost carrier.
  EXPECT_EQ(transport_open("h", kStored, 110), 1);
}

TEST_F(ModemTransportTest, KeepLineLeavesTheLineUpForTheNextConnectCommand) {
  shell_account(0);
  ASSERT_EQ(transport_open("h", kStored, 110), 1);
  modem_link().keep_line = true;
  // Unread bytes of the old session: the close must drain them, or they would come ahead of the
  // next connection's replies.
  line_.peer_sends("+OK bye\r\nleft over\r\n");
  line_.rules.push_back({"\n", "% "});
  EXPECT_EQ(transport_close(), 1);
  EXPECT_TRUE(line_.open);
  EXPECT_TRUE(line_.rx.empty());  // drained
  modem_link().keep_line = false;
  const size_t before = line_.tx.size();
  line_.rules.push_back({"telnet 192.168.1.10 25\n", "telnet 192.168.1.10 25\r\n220 hi\r\n"});
  ASSERT_EQ(transport_open("h", kStored, 25), 1);
  // With line_up set, the open sends no login and leaves the port as it is.
  EXPECT_EQ(line_.tx.substr(before), "telnet 192.168.1.10 25\n");
  EXPECT_EQ(read_line(), "220 hi\r\n");
  EXPECT_EQ(line_.opens, 1);
  // The end of the run hangs up a line left up, with the exit dialogue.
  line_.rules.push_back({"exit\n", "exit\r\n\r\n"});
  modem_link().keep_line = true;
  transport_close();
  ASSERT_TRUE(line_.open);
  // keep_line is still true here; hang_up_line_left_up clears it first, or the close would leave
  // the line up again.
  hang_up_line_left_up();
  EXPECT_FALSE(line_.open);
  EXPECT_EQ(line_.tx.substr(line_.tx.size() - 5), "exit\n");
}

TEST_F(ModemTransportTest, KeysDuringAWait) {
  // ESC while the mail dialogue waits is dropped; Ctrl-X n goes on (here
  // the line then goes silent for good, which ends the read).
  shell_account(0, "");
  ASSERT_EQ(transport_open("h", kStored, 110), 1);
  home.console.take_output();
  line_.idle_keys = "\x1b\x18n";
  EXPECT_EQ(read_line(), "<failed>");
  EXPECT_EQ(home.console.take_output(), "\r\nm60n\r\n\r\nmodem: NO CARRIER\r\nreceive error\r\n");

  // ESC y while the login waits for its prompt fails the open.
  line_ = FakeLine{};
  line_.console = &home.console;
  modem_testing::reset();
  line_.idle_keys = "\x1by";
  EXPECT_EQ(transport_open("h", kStored, 110), 0);
  EXPECT_NE(home.console.take_output().find("m60"), std::string::npos);
  EXPECT_FALSE(line_.open);
  // The two LFs open the login, and the Ctrl-D comes from fail_open, as the carrier was not lost.
  EXPECT_EQ(line_.tx, "\n\n\x04");
}

FakeLine* stopped_line = nullptr;
// Writes to stderr because EXPECT_EXIT matches its pattern against that stream; dtr=0 proves that
// the hang-up came before the hook.
void note_stop() { std::fprintf(stderr, "dtr=%d\n", stopped_line->dtr ? 1 : 0); }

using ModemTransportDeathTest = ModemTransportTest;

TEST_F(ModemTransportDeathTest, CtrlXYesHangsUpAndEndsTheRun) {
  shell_account(0, "");
  ASSERT_EQ(transport_open("h", kStored, 110), 1);
  line_.idle_keys = "\x18y";
  stopped_line = &line_;
  set_emergency_stop_hook(note_stop);
  EXPECT_EXIT(read_line(), ::testing::ExitedWithCode(1), "dtr=0");
}

TEST_F(ModemTransportTest, AMissingDialSectionFailsTheOpenWithResultTwo) {
  home.write("rc/rs232c.rc", ":other\r\ntalk \"x\"\r\n");
  std::strcpy(serial_settings.dial_section, "dial");
  EXPECT_EQ(transport_open("h", kStored, 110), 2);
  EXPECT_EQ(home.console.take_output(), "m216\r\n");
  EXPECT_FALSE(line_.open);
  EXPECT_FALSE(line_.dtr);
  // A failed dial section hangs up without fail_open, so not even a Ctrl-D is sent.
  EXPECT_EQ(line_.tx, "");
}

TEST_F(ModemTransportTest, AWaitFindsTextsThatOverlapThemselves) {
  ASSERT_TRUE(open_serial_port());
  // Both texts need a partial match to be kept on a mismatch: the second L must begin "login:"
  // anew, and the third 'a' must still count as the second letter of "aab". Starting over from
  // nothing would miss both.
  line_.peer_sends("xLLogin: aaab");
  EXPECT_EQ(wait_for_text("login:"), 1);
  EXPECT_EQ(wait_for_text("aab"), 1);
  EXPECT_TRUE(line_.rx.empty());
}

TEST_F(ModemTransportTest, ModemCommandsReadTheirResultLine) {
  ASSERT_TRUE(open_serial_port());
  // The echo satisfies the first wait; read_result_code then drops the CRs and passes over the
  // empty lines until "OK".
  line_.rules = {{"ATZ\r\n", "ATZ\r\r\n\r\nOK\r\n"}};
  char result[256];
  EXPECT_EQ(send_modem_command("ATZ", result), 1);
  EXPECT_STREQ(result, "OK");
  EXPECT_EQ(home.console.take_output(), "ATZm33OK\r\n");
  EXPECT_EQ(send_modem_command("ATD1", result), 0);
  EXPECT_STREQ(result, "USER ABORT");
}

}  // namespace
}  // namespace korvan
