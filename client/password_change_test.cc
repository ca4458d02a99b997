/*
 * Runs change_password from typed keys to the rewritten settings cache, against a scripted mail
 * server and a temporary home directory. A test scripts the server's lines, types the answers,
 * makes the call and then compares the lines sent, the console output, the password in g_settings
 * and the cache file. The settings, the no-network flag and the fake transport are global, so
 * reset_account puts them back before each test and each table row. It also clears the server
 * script, so scripts, open results and option changes have to come after it.
 */
#include "client/password_change.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/settings_cache.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "platform/dos/fault.h"
#include "transport/fake/fake_transport.h"

namespace korvan {
namespace {

namespace fake = fake_transport;
using Lines = std::vector<std::string>;

class PasswordChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The short texts replace the real messages, so the tests can spell out whole console outputs.
    // The file has to exist before load_message_table reads it.
    home.write("rc/string.rc",
               testing::ascii_string_rc({{msg::kNoNetworkMode, "offline"},
                                         {msg::kFailedGivingUp, "failed"},
                                         {msg::kCacheNotWritten, "cache not written"},
                                         {msg::kNoNetworkFromNow, "offline from now"},
                                         {msg::kCurrentPasswordPrompt, "current: "},
                                         {msg::kNewPasswordPrompt, "new: "},
                                         {msg::kNewPasswordAgainPrompt, "again: "},
                                         {msg::kPasswordsDiffer, "differ"}}));
    ASSERT_EQ(load_message_table(), 1);
    reset_account(0);
  }
  // A test that stops at a failed assertion may leave a fault armed or a script half used; neither
  // may reach the next test.
  void TearDown() override {
    dos::fault::reset();
    fake::reset();
  }

  // The live settings with the old password, and a cache written from them.
  void reset_account(uint16_t mode) {
    fake::reset();
    g_no_network_mode = 0;
    std::strcpy(g_settings.mail_server_host, "pop.example.jp");
    g_settings.mail_server_addr = 0;
    g_settings.passwd_port = 106;
    std::strcpy(g_settings.user_name, "taro");
    // With no login name set, run_dialogue falls back to user_name, so the user command carries
    // "taro".
    std::memset(g_settings.pop_login_name, 0, sizeof g_settings.pop_login_name);
    // strcpy clears nothing behind its own NUL, and live_password fails on any nonzero byte there,
    // so the whole field is zeroed first.
    std::memset(g_settings.pop_password, 0, sizeof g_settings.pop_password);
    std::strcpy(g_settings.pop_password, "oldpw");
    g_settings.password_mode = mode;
    set_quit(false);
    // Written only after every setting is in place: the bytes and the inode taken next are the
    // "before" state that later checks compare with.
    ASSERT_EQ(write_settings_cache(), 1);
    cache_before = home.read("rc/korvan.ini");
    inode_before = cache_inode();
    // Drops what was printed so far, so the next take_output begins with the password questions.
    home.console.take_output();
  }
  // Changes the one bit that run_dialogue asks for through option2 and keeps the other options of
  // the word.
  void set_quit(bool on) {
    const uint16_t bit = uint16_t(1u << kPasswdSendQuit);
    g_settings.option_word2 =
        on ? (g_settings.option_word2 | bit) : (g_settings.option_word2 & ~bit);
  }

  // A greeting behind two other lines, and "200" replies up to the command
  // word `refused`, which is answered "500 bad" (none when empty).
  void script_service(const std::string& new_password, const std::string& refused = "",
                      const std::string& login = "taro") {
    fake::server_sends("hello\r\n* x\r\n200 ready\r\n");
    const std::pair<std::string, std::string> commands[] = {
        {"user", "user " + login},
        {"pass", "pass oldpw"},
        {"newpass", new_password.empty() ? "newpass" : "newpass " + new_password}};
    for (const auto& [word, line] : commands) {
      fake::server_replies(line + "\r\n", word == refused ? "500 bad\r\n" : "200 ok\r\n");
      // A refusal makes passwd_command close the connection, so no later command is sent and none
      // is scripted.
      if (word == refused) break;
    }
  }

  std::string live_password() {
    // Every byte after the text must be zero, so no piece of the old
    // password survives in the field.
    const char* field = g_settings.pop_password;
    const size_t n = strnlen(field, sizeof g_settings.pop_password);
    for (size_t i = n; i < sizeof g_settings.pop_password; ++i) EXPECT_EQ(field[i], 0) << i;
    return std::string(field, n);
  }

  // For dialogues that run to their end. The tests of refused or broken dialogues check the
  // mismatches alone.
  void expect_script_kept() {
    EXPECT_TRUE(fake::mismatches().empty()) << ::testing::PrintToString(fake::mismatches());
    EXPECT_TRUE(fake::finished());
  }

  // A rewrite replaces the file, even with the same bytes.
  ino_t cache_inode() {
    struct stat st {};
    EXPECT_EQ(stat(home.rc("korvan.ini").c_str(), &st), 0);
    return st.st_ino;
  }

  testing::TempHome home;
  std::string cache_before;
  ino_t inode_before = 0;
};

// The three dots in the expected output come after the greeting, the accepted user and the
// accepted pass; an accepted newpass adds only the line end.
TEST_F(PasswordChangeTest, ChangesThePasswordAndStoresItInTheModesThatKeepIt) {
  struct Case {
    uint16_t mode;
    bool cache_rewritten;
  };
  // change_password rewrites the cache for password_mode <= 1, so 1 and 2 are the rows on either
  // side of that limit.
  for (const Case c : {Case{0, true}, Case{1, true}, Case{2, false}, Case{3, false}}) {
    SCOPED_TRACE(c.mode);
    reset_account(c.mode);
    script_service("newpw");
    home.console.type("oldpw\rnewpw\rnewpw\r");

    EXPECT_EQ(change_password(), 1);
    expect_script_kept();
    EXPECT_EQ(fake::sent_lines(), (Lines{"user taro\r\n", "pass oldpw\r\n", "newpass newpw\r\n"}));
    ASSERT_EQ(fake::opens().size(), 1u);
    EXPECT_EQ(fake::opens()[0].host, "pop.example.jp");
    EXPECT_EQ(fake::opens()[0].port, 106);
    EXPECT_EQ(fake::closes(), 1);
    EXPECT_EQ(live_password(), "newpw");
    // The passwords are echoed as stars and never shown.
    EXPECT_EQ(home.console.take_output(),
              "current: *****\r\nnew: *****\r\nagain: *****\r\n...\r\n");

    const std::string cache = home.read("rc/korvan.ini");
    ASSERT_EQ(cache.size(), kSettingsCacheSize);
    if (c.cache_rewritten) {
      // The cache holds the scrambled form, so the typed text must not be found in it.
      EXPECT_EQ(cache.find("newpw"), std::string::npos);
      EXPECT_NE(cache, cache_before);
      // Loads the file back into the settings, so the next check covers the way through the stored
      // form and not just the value left in memory.
      ASSERT_EQ(read_settings_cache(), 1);
      EXPECT_EQ(live_password(), "newpw");
    } else {
      EXPECT_EQ(cache, cache_before);
      EXPECT_EQ(cache_inode(), inode_before);
    }
  }
}

TEST_F(PasswordChangeTest, LoginNameEmptyPasswordAndRefusedQuit) {
  // A login name that is set wins over user_name, which still holds "taro" here.
  std::strcpy(g_settings.pop_login_name, "t.yamada");
  set_quit(true);
  // For an empty argument the command goes out alone: "newpass" with no blank behind it.
  script_service("", "", "t.yamada");
  fake::server_replies("quit\r\n", "500 \x1b[2Jno quit\r\n");
  // An empty new password is not refused.
  home.console.type("oldpw\r\r\r");

  EXPECT_EQ(change_password(), 1);
  expect_script_kept();
  EXPECT_EQ(fake::sent_lines(),
            (Lines{"user t.yamada\r\n", "pass oldpw\r\n", "newpass\r\n", "quit\r\n"}));
  // The refused quit already closed the connection in passwd_command. The closing call in
  // change_password then finds no open session and does nothing, so the count stays 1.
  EXPECT_EQ(fake::closes(), 1);
  EXPECT_EQ(live_password(), "");
  // The refusal is shown with its control bytes made harmless.
  EXPECT_NE(home.console.take_output().find("...500 ?[2Jno quit\r\n\r\n"), std::string::npos);
}

TEST_F(PasswordChangeTest, ARefusedOrBrokenDialogueChangesNothing) {
  struct Case {
    const char* name;
    // Kept as a function because it has to run after reset_account, which would wipe a script set
    // up earlier.
    std::function<void()> script;
    Lines sent;
    const char* shown;  // a text the output must hold
  };
  const Case cases[] = {
      {"user refused",
       [this] { script_service("newpw", "user"); },
       {"user taro\r\n"},
       "500 bad\r\n"},
      {"pass refused",
       [this] { script_service("newpw", "pass"); },
       {"user taro\r\n", "pass oldpw\r\n"},
       "..500 bad\r\n"},
      {"newpass refused",
       [this] { script_service("newpw", "newpass"); },
       {"user taro\r\n", "pass oldpw\r\n", "newpass newpw\r\n"},
       "500 bad\r\n"},
      {"no greeting",
       [] {
         // This line does not begin with "200", so passwd_open_session passes over it and waits
         // for another, which never comes.
         fake::server_sends("hello\r\n");
         fake::server_stalls();
       },
       {},
       "Time out occurred."},
      {"closed after the greeting",
       [] {
         // The greeting is accepted and earns its dot before the user command fails.
         fake::server_sends("200 ready\r\n");
         fake::server_drops();
       },
       {},
       "."},
      {"no reply to pass",
       [] {
         fake::server_sends("200 ready\r\n");
         fake::server_replies("user taro\r\n", "200 ok\r\n");
         fake::server_expects("pass oldpw\r\n");
         fake::server_stalls();
       },
       {"user taro\r\n", "pass oldpw\r\n"},
       "Time out occurred."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_account(0);
    c.script();
    home.console.type("oldpw\rnewpw\rnewpw\r");

    EXPECT_EQ(change_password(), 0);
    EXPECT_TRUE(fake::mismatches().empty()) << ::testing::PrintToString(fake::mismatches());
    EXPECT_EQ(fake::sent_lines(), c.sent);
    // Whichever step fails, the session is closed there and only once.
    EXPECT_EQ(fake::closes(), 1);
    EXPECT_NE(home.console.take_output().find(c.shown), std::string::npos);
    EXPECT_EQ(live_password(), "oldpw");
    EXPECT_EQ(home.read("rc/korvan.ini"), cache_before);
    // Only a connection that could not be opened goes to end_failed_connection; in these rows the
    // opening succeeds, so the network stays on.
    EXPECT_EQ(g_no_network_mode, 0);
  }
}

TEST_F(PasswordChangeTest, NothingIsSentUntilTheUserHasConfirmed) {
  struct Case {
    const char* keys;
    int16_t no_network;
    const char* output;
  };
  const Case cases[] = {
      {"", 1, "offline\r\n"},
      {"oldpW\r", 0, "current: *****\r\nfailed\r\n"},  // exact, case and all
      {"\x1b", 0, "current: \r\n"},
      {"oldpw\r\x1b", 0, "current: *****\r\nnew: \r\n"},
      {"oldpw\rnew\r\x1b", 0, "current: *****\r\nnew: ***\r\nagain: \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    reset_account(0);
    g_no_network_mode = c.no_network;
    home.console.type(c.keys);
    EXPECT_EQ(change_password(), 0);
    EXPECT_EQ(home.console.take_output(), c.output);
    // The connection is opened only after both new answers agree, so leaving at an earlier
    // question never reaches the server.
    EXPECT_TRUE(fake::opens().empty());
    // All typed keys were used, so the dialogue ended at the last key of the row and not before
    // it.
    EXPECT_FALSE(home.console.key_waiting());
    EXPECT_EQ(live_password(), "oldpw");
  }
}

// "a" and "b" differ, so both new-password questions come again, while the current password is not
// asked a second time. Only the agreed "cc" reaches the server.
TEST_F(PasswordChangeTest, DifferentAnswersAskForTheNewPasswordAgain) {
  script_service("cc");
  home.console.type("oldpw\ra\rb\rcc\rcc\r");
  EXPECT_EQ(change_password(), 1);
  expect_script_kept();
  EXPECT_EQ(home.console.take_output(),
            "current: *****\r\nnew: *\r\nagain: *\r\ndiffer\r\n\r\n"
            "new: **\r\nagain: **\r\n...\r\n");
  EXPECT_EQ(live_password(), "cc");
}

TEST_F(PasswordChangeTest, AFailedConnectionSendsNothing) {
  struct Case {
    int open_result;
    int16_t no_network_after;
    const char* tail;  // what follows the questions
  };
  // A refused connection switches the network off for the run; the modem
  // build's failed dial script has reported itself.
  for (const Case c : {Case{0, 1, "Time out occurred.\r\noffline from now\r\n"}, Case{2, 0, ""}}) {
    SCOPED_TRACE(c.open_result);
    // Also switches the network back on after the first row has turned it off; otherwise the
    // second row would end before its first question.
    reset_account(0);
    fake::set_open_result(c.open_result);
    home.console.type("oldpw\rnewpw\rnewpw\r");
    EXPECT_EQ(change_password(), 0);
    // No dot follows the questions, since the first one is printed only after a greeting.
    EXPECT_EQ(home.console.take_output(),
              std::string("current: *****\r\nnew: *****\r\nagain: *****\r\n") + c.tail);
    EXPECT_EQ(fake::opens().size(), 1u);
    EXPECT_EQ(fake::sent(), "");
    EXPECT_EQ(g_no_network_mode, c.no_network_after);
    EXPECT_EQ(live_password(), "oldpw");
  }
}

TEST_F(PasswordChangeTest, ACacheThatCannotBeRewrittenIsReported) {
  script_service("newpw");
  home.console.type("oldpw\rnewpw\rnewpw\r");
  // Armed after SetUp has written its cache and disarmed right after the call, so the fault meets
  // change_password alone.
  dos::fault::arm_sticky(1);
  // The server has the new password, so the change stands; the user is told
  // that the next start still holds the old one.
  EXPECT_EQ(change_password(), 1);
  dos::fault::disarm();
  EXPECT_NE(home.console.take_output().find("cache not written\r\n"), std::string::npos);
  // The settings in memory are changed before the cache is written, so they hold the new password
  // even when the write fails.
  EXPECT_EQ(live_password(), "newpw");
  EXPECT_EQ(home.read("rc/korvan.ini"), cache_before);
}

TEST_F(PasswordChangeTest, TheRestOfALongLineIsNeverAReply) {
  // The greeting's continuation begins with "200" and the reply to user is
  // longer than one piece: taking either rest for a line of its own would
  // shift every later reply.
  fake::server_sends(std::string(1000, 'x') + "200 not yet\r\n200 ready\r\n");
  // The first piece begins with "200" and is accepted. If read_reply left the remaining y's
  // unread, they would be taken for the reply to pass and count as a refusal.
  fake::server_replies("user taro\r\n", "200 " + std::string(1500, 'y') + "\r\n");
  fake::server_replies("pass oldpw\r\n", "200 ok\r\n");
  fake::server_replies("newpass newpw\r\n", "200 ok\r\n");
  home.console.type("oldpw\rnewpw\rnewpw\r");
  EXPECT_EQ(change_password(), 1);
  expect_script_kept();
  EXPECT_EQ(live_password(), "newpw");
}

}  // namespace
}  // namespace korvan
