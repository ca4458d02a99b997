#include "client/watch_loop.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <map>
#include <string>

#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "platform/dos/env.h"
#include "transport/fake/fake_transport.h"

namespace korvan {
namespace {

namespace fake = fake_transport;

constexpr uint32_t kStart = 1000;  // the fake console's clock at the start

class WatchLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_messages({});
    fake::reset();
    std::strcpy(g_settings.mail_server_host, "pop.example.jp");
    g_settings.mail_server_addr = 0;
    g_settings.pop3_port = 110;
    std::strcpy(g_settings.user_name, "taro");
    g_settings.pop_login_name[0] = '\0';
    std::strcpy(g_settings.pop_password, "secret");
    g_settings.option_word1 &= uint16_t(~(1u << kKeepOnServer));
    g_settings.watch_interval = 1;
    g_settings.idle_minutes = 1;
    set_newmail_command("none");
    dos::set_local_clock_for_test([] {
      dos::LocalTime t;
      t.year = 2024, t.month = 3, t.day = 5, t.wday = 2, t.hour = 9, t.minute = 7, t.second = 30;
      return t;
    });
  }
  void TearDown() override {
    fake::reset();
    dos::set_local_clock_for_test({});
    unsetenv("INTERVAL");
    unsetenv("NEWMAIL");
  }

  // The test table with recognisable watch texts, no kill patterns, and `more`.
  void use_messages(const std::map<int, std::string>& more) {
    std::map<int, std::string> texts = {
        {msg::kWatchStatus, "[%s] total %d"}, {msg::kWatchMinutesLeft, "left %d"},
        {msg::kWatchEnded, "ended %d"},       {msg::kVoiceTime, "%s:%s"},
        {msg::kCannotRun, "cannot run %s"},   {msg::kFirstKillPattern, ""},
        {msg::kFirstKillPattern + 1, ""},     {msg::kFirstKillPattern + 2, ""},
        {msg::kFirstKillPattern + 3, ""},     {msg::kLastKillPattern, ""}};
    for (const auto& [n, text] : more) texts[n] = text;
    home.write("rc/string.rc", testing::ascii_string_rc(texts));
    ASSERT_EQ(load_message_table(), 1);
  }

  void set_newmail_command(const std::string& line) {
    ASSERT_LT(line.size(), sizeof g_settings.newmail_command);
    std::memset(g_settings.newmail_command, 0, sizeof g_settings.newmail_command);
    std::memcpy(g_settings.newmail_command, line.data(), line.size());
  }

  // A new-mail program that logs "INTERVAL NEWMAIL" for each run and exits
  // with 1 from its `fail_from`th run on (0: never).
  void install_program(int fail_from) {
    home.write("bin/newmail.sh",
               "log=\"$(dirname \"$0\")/runs.log\"\n"
               "echo \"$INTERVAL $NEWMAIL\" >>\"$log\"\n"
               "[ " +
                   std::to_string(fail_from) +
                   " -ne 0 ] && "
                   "[ \"$(wc -l <\"$log\")\" -ge " +
                   std::to_string(fail_from) +
                   " ] && exit 1\n"
                   "exit 0\n");
    set_newmail_command("/bin/sh " + home.dir() + "/bin/newmail.sh");
  }
  std::string runs() { return home.read("bin/runs.log"); }

  // One POP3 session that stores `count` small messages.
  void script_check(int count) {
    fake::server_sends("+OK ready\r\n");
    fake::server_replies("USER taro\r\n", "+OK\r\n");
    fake::server_replies("PASS secret\r\n", "+OK\r\n");
    fake::server_replies("STAT\r\n", "+OK " + std::to_string(count) + " 999\r\n");
    for (int n = 1; n <= count; ++n) {
      const std::string id = std::to_string(n);
      fake::server_replies("LIST " + id + "\r\n", "+OK " + id + " 90\r\n");
      fake::server_replies("RETR " + id + "\r\n", "+OK\r\nFrom: a@example.jp\r\nSubject: note " +
                                                      id + "\r\n\r\nbody\r\n.\r\n");
      fake::server_replies("DELE " + id + "\r\n", "+OK\r\n");
    }
    fake::server_replies("QUIT\r\n", "+OK\r\n");
  }

  testing::TempHome home;
};

TEST_F(WatchLoopTest, WaitEndsInTheFirstSecondPastTheInterval) {
  struct Case {
    uint32_t elapsed;  // already passed when the wait begins
    uint32_t interval;
    const char* output;
    uint32_t waited;  // seconds the clock moved
  };
  const Case cases[] = {
      {61, 60, "", 0},            // passed: no message, no wait
      {60, 60, "left 0\r\n", 1},  // equal is not past
      {0, 60, "left 1\r\n", 61},
      {59, 120, "left 1\r\n", 62},  // minutes left rounded down
      {0, 7200, "left 120\r\n", 7201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    home.console.clock = kStart + c.elapsed;
    EXPECT_EQ(wait_interval(kStart, c.interval), 1);
    EXPECT_EQ(home.console.take_output(), c.output);
    EXPECT_EQ(home.console.clock, kStart + c.elapsed + c.waited);
  }
}

TEST_F(WatchLoopTest, AKeyEndsTheWaitAndIsDroppedWhole) {
  // An extended key and a double-byte character go as a whole; the key
  // typed after them is left for whoever reads next.
  for (const std::string& key :
       {std::string("q"), std::string("\0H", 2), std::string("\x82\xa0")}) {
    SCOPED_TRACE(::testing::PrintToString(key));
    home.console.clock = kStart;
    home.console.type_at(kStart + 30, key + "x");
    EXPECT_EQ(wait_interval(kStart, 60), 0);
    EXPECT_EQ(home.console.clock, kStart + 30);
    ASSERT_TRUE(home.console.key_waiting());
    EXPECT_EQ(home.console.read_key(), 'x');
    EXPECT_FALSE(home.console.key_waiting());
    home.console.take_output();
  }
}

TEST_F(WatchLoopTest, WithoutAProgramTheTimeAndTotalAreShownEachRound) {
  // The keyword of message 199 in another letter case means no program.
  set_newmail_command("NONE");
  // No network: the rounds never check mail, and only the key ends them.
  g_no_network_mode = 1;
  g_settings.watch_interval = 2;
  home.console.type_at(kStart + 121 + 50, "q");
  watch_new_mail();
  EXPECT_EQ(home.console.take_output(),
            "\r\n\r\n[Tue,  5 Mar 24 09:07:30] total 0\r\nleft 2\r\n"
            "\r\n\r\n[Tue,  5 Mar 24 09:07:30] total 0\r\nleft 2\r\n"
            "\r\nended 0\r\n");
  EXPECT_TRUE(fake::opens().empty());
  EXPECT_FALSE(home.console.key_waiting());
}

TEST_F(WatchLoopTest, VoiceModeSpeaksTheHourAndMinuteThenTheTotal) {
  use_messages({{msg::kWatchStatus, "total %d"}});
  g_voice_mode = 1;
  g_no_network_mode = 1;
  home.console.type_at(kStart + 5, "q");
  watch_new_mail();
  EXPECT_EQ(home.console.take_output(), "\r\n\r\n09:07\r\ntotal 0\r\nleft 1\r\n\r\nended 0\r\n");
}

TEST_F(WatchLoopTest, NewmailCountsTheMessagesOfThisWatchOnly) {
  install_program(0);
  script_check(3);
  script_check(2);
  fake::server_sends("+OK ready\r\n");
  fake::server_drops();  // the third check fails at its login
  watch_new_mail();
  // The program ran before each wait, first with nothing received, then
  // with the sum of the checks so far.
  EXPECT_EQ(runs(), "1 0\n1 3\n1 5\n");
  // Each check came in the first second past its interval; the failed one
  // ended the watch.
  EXPECT_EQ(home.console.clock, kStart + 3 * 61);
  EXPECT_EQ(fake::opens().size(), 3u);
  EXPECT_TRUE(fake::mismatches().empty()) << ::testing::PrintToString(fake::mismatches());
  const std::string out = home.console.take_output();
  EXPECT_TRUE(out.ends_with("\r\nended 5\r\n")) << out;

  // The failed login switched the network off, so the next watch makes no
  // connection; it starts counting again, although the inbox holds the five
  // unread messages.
  EXPECT_EQ(g_no_network_mode, 1);
  home.console.type_at(home.console.clock + 10, "q");
  watch_new_mail();
  EXPECT_EQ(runs(), "1 0\n1 3\n1 5\n1 0\n");
  EXPECT_EQ(fake::opens().size(), 3u);
  EXPECT_NE(home.console.take_output().find("ended 0\r\n"), std::string::npos);
}

TEST_F(WatchLoopTest, AProgramThatFailsOrCannotStartEndsTheWatchAtOnce) {
  install_program(1);
  watch_new_mail();
  EXPECT_EQ(runs(), "1 0\n");
  EXPECT_EQ(home.console.take_output(), "\r\n\r\nended 0\r\n");

  set_newmail_command("korvan-no-such-program --interval");
  watch_new_mail();
  EXPECT_EQ(home.console.take_output(),
            "\r\ncannot run korvan-no-such-program --interval\r\n\r\nended 0\r\n");
  EXPECT_EQ(home.console.clock, kStart);
  EXPECT_TRUE(fake::opens().empty());
}

TEST_F(WatchLoopTest, IntervalIsCappedAtTwoHours) {
  for (uint16_t minutes : {uint16_t(120), uint16_t(150), uint16_t(9999)}) {
    SCOPED_TRACE(minutes);
    home.write("bin/runs.log", "");
    install_program(2);
    g_settings.watch_interval = minutes;
    g_no_network_mode = 1;
    home.console.clock = kStart;
    watch_new_mail();
    EXPECT_EQ(runs(), "120 0\n120 0\n");
    EXPECT_EQ(home.console.clock, kStart + 7201);
    // The entries stay set for later children.
    EXPECT_EQ(dos::get_env("INTERVAL").value_or(""), "120");
    EXPECT_EQ(dos::get_env("NEWMAIL").value_or(""), "0");
    EXPECT_NE(home.console.take_output().find("left 120\r\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace korvan
