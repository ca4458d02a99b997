// The core's mail dialogues under the modem build's table over a scripted
// line: the echo lines a remote tty sends back are read and dropped right
// after each text that caused them, and a gateway line, or the other
// builds' table, reads none.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "client/mail_check.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/password_change.h"
#include "client/settings.h"
#include "client/smtp_session.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "platform/serial/line_wait.h"
#include "transport/modem/fake_serial_line.h"
#include "transport/modem/modem_transport.h"
#include "transport/modem/modem_variant.h"
#include "transport/modem/serial_settings.h"
#include "transport/transport.h"

namespace korvan {
namespace {

class ModemSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.write("rc/string.rc", testing::ascii_string_rc({{msg::kLoginPrompt, "login:"},
                                                          {msg::kPasswordPrompt, "password:"},
                                                          {msg::kConnectCommand, "telnet %s %d"},
                                                          {msg::kExitCommand, "exit"},
                                                          {msg::kModemError, "modem: %s"}}));
    ASSERT_EQ(load_message_table(), 1);
    set_default_settings(g_settings);
    g_settings.option_word1 &= ~(1u << kHoldKeyMode);
    std::strcpy(g_settings.mail_server_host, "h");
    std::strcpy(g_settings.user_name, "taro");
    std::strcpy(g_settings.from_address, "taro@example.jp");
    set_default_serial_settings(serial_settings);
    serial_settings.driver_type = kDriverFbios;
    std::strcpy(serial_settings.login_user, "taro");
    std::strcpy(serial_settings.login_password, "linepw");
    line_.console = &home_.console;
    use_fake_line(&line_);
    modem_testing::reset();
    modem_testing::set_driver(fill_fake_driver);
    modem_testing::set_idle(fake_line_idle);
    serial::set_clock(&clock_);
    BuildVariant table = modem_variant();
    table.start_terminal = nullptr;
    install_build_variant(table);
  }
  void TearDown() override {
    install_build_variant(testing::base_test_variant());
    modem_testing::reset();
    modem_testing::set_driver(nullptr);
    modem_testing::set_idle(nullptr);
    serial::set_clock(nullptr);
    use_fake_line(nullptr);
  }

  void set_option(SerialOptionBit bit, bool on) {
    serial_settings.serial_options = uint16_t(on ? serial_settings.serial_options | (1u << bit)
                                                 : serial_settings.serial_options & ~(1u << bit));
  }

  // The line up to the SMTP server: a shell login and the connect command
  // (echoed, as CommandEcho says), or the gateway's answer; from then on
  // a shell line echoes what is typed when `echoes`.
  void connect(bool gateway, bool echoes) {
    if (gateway) {
      line_.rules.push_back({"open h 25 1\r\n", "Trying...\r\nConnect\r\n220 ready\r\n"});
    } else {
      line_.rules.push_back({"\n\n", "\r\nlogin: "});
      line_.rules.push_back({"taro\n", "taro\r\npassword:"});
      line_.rules.push_back({"linepw\n", "\r\nWelcome\r\n% "});
      line_.rules.push_back({"telnet h 25\n", "telnet h 25\r\n220 ready\r\n"});
      if (echoes) line_.echo_after = "telnet h 25\n";
    }
  }
  // The server's replies, each once the whole command line has gone.
  void smtp_server(const std::string& line_end) {
    std::string dot_line = line_end;
    dot_line += ".";
    dot_line += line_end;
    for (const auto& [command, reply] : std::vector<std::pair<std::string, std::string>>{
             {"HELO localhost", "250 hi\r\n"},
             {"MAIL FROM:<taro@example.jp>", "250 ok\r\n"},
             {"RCPT TO:<jiro@example.jp>", "250 ok\r\n"},
             {"DATA", "354 go\r\n"},
             {dot_line, "250 queued\r\n"},
             {"QUIT", "221 bye\r\n"}}) {
      const bool whole = command.ends_with(line_end);
      line_.rules.push_back({whole ? command : command + line_end, reply});
    }
  }

  // The echo reads as (text sent since the last read, lines read after it).
  std::vector<std::pair<std::string, int>> echo_groups() const {
    std::vector<std::pair<std::string, int>> groups;
    size_t from = line_.tx.find(line_.echo_after) + line_.echo_after.size();
    for (const size_t at : line_.echo_reads) {
      if (!groups.empty() && at <= from) {
        ++groups.back().second;
        continue;
      }
      groups.emplace_back(line_.tx.substr(from, at - from), 1);
      from = at;
    }
    return groups;
  }

  testing::TempHome home_;
  FakeLine line_;
  serial::FakeClock clock_;
};

TEST_F(ModemSessionTest, EchoLinesAreDroppedRightAfterWhatCausedThem) {
  home_.write("message", "To: jiro@example.jp\r\nSubject: hi\r\n" +
                             std::string(message(msg::kHeaderEndMarker)) +
                             "\r\n\r\nline one\r\n.dot\r\nline three\r\n");
  home_.write("rcpt", "jiro@example.jp\r\n");
  struct Case {
    const char* name;
    bool echo_mode, gateway, modem_table, peer_echoes;
  } cases[] = {
      {"shell, echo mode", true, false, true, true},
      {"gateway with echo mode on", true, true, true, false},
      {"shell, echo mode off", false, false, true, false},
      {"shell without echo, the other builds' table", true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line_ = FakeLine{};
    line_.console = &home_.console;
    modem_testing::reset();
    set_option(kEchoMode, c.echo_mode);
    set_option(kGatewayMode, c.gateway);
    if (!c.modem_table) install_build_variant(testing::base_test_variant());
    connect(c.gateway, c.peer_echoes);
    smtp_server(c.gateway ? "\r\n" : "\n");

    // Any echo read too many waits for a line that never comes, and one
    // too few leaves an echo where the strict reply reader wants a reply:
    // either fails the session.
    ASSERT_EQ(smtp_open_session(), 1) << home_.console.take_output();
    EXPECT_EQ(
        smtp_send_message(home_.dir() + "/message", home_.dir() + "/rcpt", home_.dir() + "/attach"),
        1)
        << home_.console.take_output();
    smtp_close_session();
    EXPECT_TRUE(line_.rx.empty());
    if (!c.peer_echoes) {
      EXPECT_TRUE(line_.echo_reads.empty());
      continue;
    }
    // One line read after each text, as many as it had line ends, before
    // anything more was sent: two after the X-Mailer line and the empty
    // line behind it, one after each command and each message line.
    const std::vector<std::pair<std::string, int>> groups = echo_groups();
    std::vector<std::string> texts;
    for (const auto& [text, count] : groups) {
      int line_ends = 0;
      for (const char ch : text) line_ends += ch == '\n' ? 1 : 0;
      EXPECT_EQ(count, line_ends) << text;
      texts.push_back(text);
    }
    const std::vector<std::string> head = {
        "HELO localhost\n", "MAIL FROM:<taro@example.jp>\n", "RCPT TO:<jiro@example.jp>\n",
        "DATA\n",           "To: jiro@example.jp\n",         "Subject: hi\n"};
    ASSERT_GE(texts.size(), head.size() + 9);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 6), head);
    // Date: and Message-Id: are added before the X-Mailer line.
    const std::vector<std::string> tail = {"X-Mailer: Korvan v2.3\n\n",
                                           "\n",
                                           "line one\n",
                                           "..dot\n",
                                           "line three\n",
                                           "\n",
                                           ".\n",
                                           "QUIT\n"};
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 8, texts.begin() + 16), tail);
  }
}

TEST_F(ModemSessionTest, PasswordCommandsDropTheirEchoAndTheTraceShowsNoPassword) {
  // The password service over the shell; a tty that echoes every line.
  line_.rules.push_back({"\n\n", "\r\nlogin: "});
  line_.rules.push_back({"taro\n", "taro\r\npassword:"});
  line_.rules.push_back({"linepw\n", "\r\nWelcome\r\n% "});
  line_.rules.push_back({"telnet h 106\n", "telnet h 106\r\n200 ready\r\n"});
  line_.echo_after = "telnet h 106\n";
  for (const char* command : {"user taro\n", "pass oldpw\n", "newpass newpw\n"}) {
    line_.rules.push_back({command, "200 ok\r\n"});
  }
  line_.rules.push_back({"USER taro\n", "+OK\r\n"});
  line_.rules.push_back({"PASS oldpw\n", "+OK\r\n"});
  ASSERT_EQ(transport_open("h", 0, 106), 1);
  char reply[kTransportLineBuffer];
  ASSERT_TRUE(transport_read_line(reply) > 0);
  home_.console.take_output();
  modem_link().debug_trace = true;
  // Each reply is the service's, not the echo of the command.
  EXPECT_EQ(passwd_command("user", "taro", reply), 1);
  EXPECT_EQ(passwd_command("pass", "oldpw", reply), 1);
  EXPECT_EQ(passwd_command("newpass", "newpw", reply), 1);
  EXPECT_STREQ(reply, "200 ok\r\n");
  // The POP3 login over the same kind of line.
  EXPECT_EQ(pop_command("USER", "taro", reply), 1);
  EXPECT_EQ(pop_command("PASS", "oldpw", reply), 1);
  EXPECT_TRUE(line_.rx.empty());
  EXPECT_EQ(line_.echo_reads.size(), 5u);
  const std::string trace = home_.console.take_output();
  EXPECT_NE(trace.find("user taro"), std::string::npos) << trace;
  EXPECT_NE(trace.find("USER taro"), std::string::npos) << trace;
  for (const char* secret : {"oldpw", "newpw"}) {
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret << " in " << trace;
  }
}

}  // namespace
}  // namespace korvan
