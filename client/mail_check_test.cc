/*
 * Runs the mail check against a scripted POP3 server, a temporary home directory and a fake
 * console. A test first queues the server's replies in the order the commands are expected, then
 * runs the check, and then compares what was sent, returned, printed and left on disk. The fixture
 * puts the global settings, the message table and the fake transport into a known state before a
 * test starts. Order matters throughout: the greeting comes before USER, and a LIST comes before
 * the TOP, RETR or DELE of the same message. Most tests go through check_mail; two call the mail
 * log or the STAT parser directly.
 */
#include "client/mail_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/store/records.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "client/test_support/store_builder.h"
#include "platform/dos/fault.h"
#include "transport/fake/fake_transport.h"
#include "transport/transport.h"

namespace korvan {
namespace {

namespace fake = fake_transport;

// A small message as the server holds it; with an id it has a Message-Id.
std::string mail(int n, const std::string& id = "") {
  // The date reappears in the index test as " 5 Mar 10:20", and the length of the whole text is
  // part of the expected record size, so a change here moves those expectations.
  std::string text = "From: Sender " + std::to_string(n) + " <s" + std::to_string(n) +
                     "@example.jp>\r\nSubject: note " + std::to_string(n) +
                     "\r\nDate: Tue, 5 Mar 2024 10:20:30 +0900\r\n";
  if (!id.empty()) text += "Message-Id: " + id + "\r\n";
  // Two body lines, so that a TOP reply with one body line is shorter than the RETR reply for the
  // same message.
  return text + "\r\nbody " + std::to_string(n) + "\r\nmore\r\n";
}

// The reply to TOP n 1: the header and the first body line.
std::string top_reply(const std::string& text) {
  // `text` needs a blank line after its header and at least one complete body line. For mail(1)
  // the cut falls after "body 1\r\n", and "more" is left out.
  const size_t body = text.find("\r\n\r\n") + 4;
  const size_t first_line_end = text.find("\r\n", body) + 2;
  return "+OK\r\n" + text.substr(0, first_line_end) + ".\r\n";
}

// `text` must end in a line end, so that the "." stands on a line of its own and ends the reply.
std::string retr_reply(const std::string& text) { return "+OK\r\n" + text + ".\r\n"; }

// Keys typed ahead stay unseen for the first few looks, so a test can press
// ESC between two messages.
class LateKeyConsole : public console::FakeConsole {
 public:
  // Each look takes one off. pop_retrieve_messages looks once before a message when no key shows,
  // so a value of 1 hides the keys before message 1 and reveals them before message 2.
  int hidden_polls = 0;
  bool key_waiting() override {
    if (hidden_polls > 0) {
      --hidden_polls;
      return false;
    }
    return FakeConsole::key_waiting();
  }
};

// Shared set-up and script helpers. A test adds only the replies its own messages need, between
// script_login and the QUIT.
class MailCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_messages({});
    std::strcpy(g_settings.mail_server_host, "pop.example.jp");
    g_settings.mail_server_addr = 0;
    g_settings.pop3_port = 110;
    std::strcpy(g_settings.user_name, "taro");
    // With no separate POP name pop_login falls back to user_name, which is why the scripts expect
    // "USER taro".
    g_settings.pop_login_name[0] = '\0';
    std::strcpy(g_settings.pop_password, "secret");
    // The settings are global and outlive a test, so the option is put back to off here.
    set_keep(false);
    fake::reset();
  }
  void TearDown() override { fake::reset(); }

  // The test table with no kill patterns and a few formats, plus `more`.
  void use_messages(const std::map<int, std::string>& more) {
    // Blank kill patterns matter: a single non-empty one makes the check send TOP for the messages
    // it looks at, even with nothing kept on the server.
    std::map<int, std::string> texts = {{msg::kFirstKillPattern, ""},
                                        {msg::kFirstKillPattern + 1, ""},
                                        {msg::kFirstKillPattern + 2, ""},
                                        {msg::kFirstKillPattern + 3, ""},
                                        {msg::kLastKillPattern, ""},
                                        {msg::kMailCount, "%d mails"},
                                        {msg::kFetchProgress, "%d/%d"},
                                        {msg::kCommandFailed, "%s failed"},
                                        {msg::kPopConnectFailed, "no server %s"},
                                        {msg::kPasswordRefused, "bad password for %s"}};
    // Assigned after the defaults, so a test's text for the same number wins; this is how "spam"
    // takes the place of a blank pattern.
    for (const auto& [n, text] : more) texts[n] = text;
    home_.write("rc/string.rc", testing::ascii_string_rc(texts));
    ASSERT_EQ(load_message_table(), 1);
  }
  void set_keep(bool on) {
    // kKeepOnServer is a bit position, not a mask. The other option bits of the word stay as they
    // are.
    const uint16_t bit = uint16_t(1u << kKeepOnServer);
    g_settings.option_word1 =
        on ? (g_settings.option_word1 | bit) : (g_settings.option_word1 & ~bit);
  }

  // Greeting, login and the STAT count.
  void script_login(int count) {
    // Sent unasked, since the client reads the greeting before it sends its first command.
    fake::server_sends("+OK ready\r\n");
    fake::server_replies("USER taro\r\n", "+OK\r\n");
    fake::server_replies("PASS secret\r\n", "+OK\r\n");
    // The second number must not leak into the count: for "3 999" parsing stops at the blank and
    // gives 3.
    fake::server_replies("STAT\r\n", "+OK " + std::to_string(count) + " 999\r\n");
  }
  void script_list(int n) {
    // The size is only what check_message_size gets to judge; it need not equal the length of the
    // message sent later.
    fake::server_replies("LIST " + std::to_string(n) + "\r\n",
                         "+OK " + std::to_string(n) + " 200\r\n");
  }
  void script_command(const std::string& command, const std::string& reply = "+OK\r\n") {
    fake::server_replies(command + "\r\n", reply);
  }

  void expect_script_kept() {
    // Both checks are needed: a check that stops too early sends nothing wrong, but leaves part of
    // the script unused.
    EXPECT_TRUE(fake::mismatches().empty()) << ::testing::PrintToString(fake::mismatches());
    EXPECT_TRUE(fake::finished());
  }
  // The commands sent after the login.
  std::vector<std::string> commands_after_login() {
    std::vector<std::string> lines = fake::sent_lines();
    // USER, PASS and STAT are the three lines dropped. The min keeps the erase within the vector
    // when the login broke off sooner.
    lines.erase(lines.begin(), lines.begin() + std::min<size_t>(3, lines.size()));
    return lines;
  }

  testing::TempHome home_;
};

// With nothing kept and no kill patterns no TOP is sent, and the DELE of a message follows only
// once its RETR has been stored.
TEST_F(MailCheckTest, ThreeMessagesAreFetchedStoredAndDeletedInOrder) {
  // The greeting is found behind other lines, a '-' line among them.
  fake::server_sends("-ERR busy\r\n* noise\r\n");
  script_login(3);
  for (int n = 1; n <= 3; ++n) {
    script_list(n);
    script_command("RETR " + std::to_string(n), retr_reply(mail(n)));
    script_command("DELE " + std::to_string(n));
  }
  script_command("QUIT", "+OK bye\r\n");

  EXPECT_EQ(check_mail(), 3);
  expect_script_kept();
  EXPECT_EQ(commands_after_login(),
            (std::vector<std::string>{"LIST 1\r\n", "RETR 1\r\n", "DELE 1\r\n", "LIST 2\r\n",
                                      "RETR 2\r\n", "DELE 2\r\n", "LIST 3\r\n", "RETR 3\r\n",
                                      "DELE 3\r\n", "QUIT\r\n"}));
  ASSERT_EQ(fake::opens().size(), 1u);
  EXPECT_EQ(fake::opens()[0].host, "pop.example.jp");
  EXPECT_EQ(fake::opens()[0].port, 110);
  EXPECT_EQ(fake::closes(), 1);

  std::string expected;
  for (int n = 1; n <= 3; ++n) expected += "$$$Korvan$$$ <date>\r\n" + mail(n);
  // The separator line carries a date that is not fixed by the test, so it is masked before the
  // comparison.
  EXPECT_EQ(testing::mask_separator_dates(home_.read("mailbox/inbox")), expected);
  const auto records = testing::decode_index(home_.read("mailbox/inbox.idx"));
  ASSERT_EQ(records.size(), 3u);
  for (int n = 1; n <= 3; ++n) {
    const auto& r = records[n - 1];
    EXPECT_EQ(r.status, '*');
    EXPECT_STREQ(r.date, " 5 Mar 10:20");
    EXPECT_EQ(std::string(r.name), "Sender " + std::to_string(n));
    EXPECT_EQ(std::string(r.subject), "note " + std::to_string(n));
    // For message 1 the text is 103 bytes, and the "." with its line end adds 3, so the record
    // says 106.
    EXPECT_EQ(r.size, mail(n).size() + 3);  // every wire line, the "." line too
  }
  const std::string out = home_.console.take_output();
  EXPECT_NE(out.find("3 mails"), std::string::npos);
  EXPECT_NE(out.find("2/3"), std::string::npos);
  EXPECT_NE(out.find("m116"), std::string::npos);
}

TEST_F(MailCheckTest, AFullInboxLeavesTheRestOnTheServer) {
  // 9998 messages: one more fits, the other two stay on the server unasked.
  use_messages({{318, "full at %d, %d left"}});
  std::string data, index;
  for (int n = 0; n < 9998; ++n) {
    data += "$$$Korvan$$$ Thu, 5 Mar 2026 10:20:00\r\n\r\n";
    // The limit is worked out from the file size divided by kIndexRecordSize, so zeroed records
    // count like real ones.
    index += std::string(store::kIndexRecordSize, '\0');
  }
  home_.write("mailbox/inbox", data);
  home_.write("mailbox/inbox.idx", index);
  script_login(3);
  script_list(1);
  script_command("RETR 1", retr_reply(mail(1)));
  script_command("DELE 1");
  script_command("QUIT", "+OK bye\r\n");
  // Before message 1 the sum is 9998 + 0, below 9999. Before message 2 it is 9998 + 1, so the loop
  // ends there and reports 3 - 2 + 1 = 2 messages left. No LIST 2 is scripted, so asking for it
  // would show up as a mismatch.
  EXPECT_EQ(check_mail(), 1);
  expect_script_kept();
  EXPECT_EQ(testing::decode_index(home_.read("mailbox/inbox.idx")).size(), 9999u);
  const std::string out = home_.console.take_output();
  EXPECT_NE(out.find("full at 9999, 2 left"), std::string::npos) << out;
}

TEST_F(MailCheckTest, KeepModeScansEveryHeaderAndSkipsLoggedMessages) {
  set_keep(true);
  // <gone@x> is no longer on the server: a check that saw every message
  // drops it from the log.
  home_.write("rc/mail_log.db", "<id2@x>\r\n<gone@x>\r\n");
  script_login(3);
  for (int n = 1; n <= 3; ++n) {
    const std::string text = mail(n, "<id" + std::to_string(n) + "@x>");
    script_list(n);
    script_command("TOP " + std::to_string(n) + " 1", top_reply(text));
    // Message 2 is in the old log, so its header is enough and no RETR may follow.
    if (n != 2) script_command("RETR " + std::to_string(n), retr_reply(text));
  }
  script_command("QUIT");

  EXPECT_EQ(check_mail(), 2);
  expect_script_kept();
  EXPECT_EQ(commands_after_login(),
            (std::vector<std::string>{"LIST 1\r\n", "TOP 1 1\r\n", "RETR 1\r\n", "LIST 2\r\n",
                                      "TOP 2 1\r\n", "LIST 3\r\n", "TOP 3 1\r\n", "RETR 3\r\n",
                                      "QUIT\r\n"}));
  EXPECT_NE(home_.console.take_output().find("m124"), std::string::npos);
  // The skipped message is logged again, so the next check skips it too.
  EXPECT_EQ(home_.read("rc/mail_log.db"), "<id1@x>\r\n<id2@x>\r\n<id3@x>\r\n");
  // The tmp file becomes the new log by a rename, so it is gone after a normal end.
  EXPECT_FALSE(std::filesystem::exists(home_.rc("mail_log.tmp")));
  EXPECT_EQ(testing::decode_index(home_.read("mailbox/inbox.idx")).size(), 2u);
}

TEST_F(MailCheckTest, KeepModeLogsAMessageOnlyOnceItIsStored) {
  set_keep(true);
  home_.write("rc/mail_log.db", "<old@x>\r\n");
  script_login(2);
  const std::string first = mail(1, "<id1@x>");
  const std::string second = mail(2, "<id2@x>");
  script_list(1);
  script_command("TOP 1 1", top_reply(first));
  script_command("RETR 1", retr_reply(first));
  script_list(2);
  script_command("TOP 2 1", top_reply(second));
  // The refusal makes pop_retrieve_messages return before it commits the log; check_mail still
  // ends the session with QUIT.
  script_command("RETR 2", "-ERR busy\r\n");
  script_command("QUIT");

  EXPECT_EQ(check_mail(), -1);
  expect_script_kept();
  // A failed check leaves the log alone and its stored message in the tmp
  // file for the next check; the one it could not fetch is not in it.
  EXPECT_EQ(home_.read("rc/mail_log.db"), "<old@x>\r\n");
  EXPECT_EQ(home_.read("rc/mail_log.tmp"), "<id1@x>\r\n");

  // The next check knows the stored message and fetches only the other.
  script_login(2);
  script_list(1);
  // Message 1 is now known from mail_log.tmp alone. Recording it again adds no second line,
  // because the log remembers which ids that file already holds.
  script_command("TOP 1 1", top_reply(first));
  script_list(2);
  script_command("TOP 2 1", top_reply(second));
  script_command("RETR 2", retr_reply(second));
  script_command("QUIT");
  EXPECT_EQ(check_mail(), 1);
  expect_script_kept();
  EXPECT_EQ(testing::decode_index(home_.read("mailbox/inbox.idx")).size(), 2u);
  // <old@x> drops out here, since this check scanned every message and met no such id.
  EXPECT_EQ(home_.read("rc/mail_log.db"), "<id1@x>\r\n<id2@x>\r\n");
}

TEST_F(MailCheckTest, KillPatternsDeleteUnfetchedMessagesByTheirHeaderOnly) {
  use_messages({{msg::kFirstKillPattern, "spam"}});
  // Message 1 has the pattern in its header; message 2 only in its body and,
  // in other letter case, in a header line.
  const std::string junk = "From: a@x\r\nSubject: buy spam now\r\n\r\nhello\r\n";
  const std::string good = "From: b@x\r\nX-Note: SPAM\r\nSubject: hi\r\n\r\nno spam here\r\n";
  script_login(2);
  script_list(1);
  script_command("TOP 1 1", top_reply(junk));
  script_command("DELE 1");
  script_list(2);
  // The first body line is part of this reply, so "no spam here" does reach the scan, which must
  // stop matching at the blank line.
  script_command("TOP 2 1", top_reply(good));
  script_command("RETR 2", retr_reply(good));
  script_command("DELE 2");
  script_command("QUIT");

  // A killed message is deleted but not counted as fetched.
  EXPECT_EQ(check_mail(), 1);
  expect_script_kept();
  EXPECT_EQ(commands_after_login(),
            (std::vector<std::string>{"LIST 1\r\n", "TOP 1 1\r\n", "DELE 1\r\n", "LIST 2\r\n",
                                      "TOP 2 1\r\n", "RETR 2\r\n", "DELE 2\r\n", "QUIT\r\n"}));
  EXPECT_NE(home_.console.take_output().find("m125"), std::string::npos);
  EXPECT_EQ(testing::mask_separator_dates(home_.read("mailbox/inbox")),
            "$$$Korvan$$$ <date>\r\n" + good);
  EXPECT_FALSE(std::filesystem::exists(home_.rc("mail_log.tmp")));
}

TEST_F(MailCheckTest, EscBetweenMessagesAsksWhetherToStop) {
  struct Case {
    const char* answer;
    int stored;
  };
  // After "n" the loop carries on and stores both messages; after "y" it ends before LIST 2, with
  // one stored.
  for (const Case c : {Case{"n", 2}, Case{"y", 1}}) {
    SCOPED_TRACE(c.answer);
    fake::reset();
    LateKeyConsole keys;
    keys.hidden_polls = 1;  // seen only before the second message
    keys.type(std::string("\x1b") + c.answer + "\r");
    console::set_backend(&keys);
    script_login(2);
    for (int n = 1; n <= c.stored; ++n) {
      script_list(n);
      script_command("RETR " + std::to_string(n), retr_reply(mail(n)));
      script_command("DELE " + std::to_string(n));
    }
    script_command("QUIT");

    EXPECT_EQ(check_mail(), c.stored);
    // `keys` lives only for this round, so the console must point back to the fixture's before it
    // goes out of scope.
    console::set_backend(&home_.console);
    expect_script_kept();
    EXPECT_NE(keys.output.find("m60"), std::string::npos);
    EXPECT_NE(keys.output.find("m116"), std::string::npos);  // a normal end either way
  }
}

TEST_F(MailCheckTest, StoppingEarlyInKeepModeKeepsTheEntriesNotSeen) {
  set_keep(true);
  home_.write("rc/mail_log.db", "<old@x>\r\n");
  LateKeyConsole keys;
  keys.hidden_polls = 1;
  keys.type("\x1by\r");
  console::set_backend(&keys);
  const std::string first = mail(1, "<id1@x>");
  script_login(2);
  script_list(1);
  script_command("TOP 1 1", top_reply(first));
  script_command("RETR 1", retr_reply(first));
  script_command("QUIT");

  // Stopping by ESC is a normal end: the count is returned and the log is committed, but as
  // incomplete. The new log is therefore <id1@x> from this check followed by the old entries it
  // lacks.
  EXPECT_EQ(check_mail(), 1);
  console::set_backend(&home_.console);
  expect_script_kept();
  // <old@x> may belong to message 2, which this check never looked at.
  EXPECT_EQ(home_.read("rc/mail_log.db"), "<id1@x>\r\n<old@x>\r\n");
  EXPECT_FALSE(std::filesystem::exists(home_.rc("mail_log.tmp")));
}

TEST_F(MailCheckTest, AMailLogEntryThatCannotBeWrittenIsTakenBackWhole) {
  MailLog log;
  log.load(home_.rc("mail_log.db"), home_.rc("mail_log.tmp"));
  // This first record opens the file, so the fault armed next hits a write and not the opening.
  ASSERT_TRUE(log.record("<a@x>"));
  dos::fault::arm(1, dos::fault::Action::kFail);  // the write of the next entry
  EXPECT_FALSE(log.record("<b@x>"));
  dos::fault::disarm();
  // The file is cut back to its length before the failed write, here the 7 bytes of the first
  // entry.
  EXPECT_EQ(home_.read("rc/mail_log.tmp"), "<a@x>\r\n");
  // The file was closed on the failure; the next entry opens it again.
  ASSERT_TRUE(log.record("<c@x>"));
  ASSERT_TRUE(log.commit(true));
  EXPECT_EQ(home_.read("rc/mail_log.db"), "<a@x>\r\n<c@x>\r\n");
}

TEST_F(MailCheckTest, ARefusedPasswordTurnsTheNetworkOffForTheRun) {
  fake::server_sends("+OK ready\r\n");
  script_command("USER taro");
  script_command("PASS secret", "-ERR [AUTH] Authentication failed.\r\n");
  // QUIT is sent even after a refused login, because the connection itself is still open.
  script_command("QUIT");

  EXPECT_EQ(check_mail(), -1);
  expect_script_kept();
  EXPECT_EQ(g_no_network_mode, 1);
  const std::string out = home_.console.take_output();
  EXPECT_NE(out.find("-ERR [AUTH] Authentication failed."), std::string::npos);
  EXPECT_NE(out.find("PASS failed"), std::string::npos);
  EXPECT_NE(out.find("bad password for taro"), std::string::npos);
  EXPECT_NE(out.find("m113"), std::string::npos);
  // The failure message names the command without its argument, so the password must not reach the
  // screen.
  EXPECT_EQ(out.find("secret"), std::string::npos);

  // The next check does not try.
  EXPECT_EQ(check_mail(), 0);
  EXPECT_NE(home_.console.take_output().find("m34"), std::string::npos);
  // Still the one connection of the first check: the no-network mode returns before the transport
  // is opened.
  EXPECT_EQ(fake::opens().size(), 1u);
}

TEST_F(MailCheckTest, AFailedConnectionSetsNoNetworkModeOnlyForResultZero) {
  for (const int result : {0, 2}) {
    SCOPED_TRACE(result);
    fake::reset();
    // The round with result 0 switches this on, and check_mail would then return 0 in the next
    // round without trying to connect.
    g_no_network_mode = 0;
    fake::set_open_result(result);
    EXPECT_EQ(check_mail(), -1);
    EXPECT_TRUE(fake::sent().empty());  // no QUIT without a connection
    EXPECT_EQ(fake::closes(), 0);
    EXPECT_EQ(g_no_network_mode, result == 0 ? 1 : 0);
    const std::string out = home_.console.take_output();
    EXPECT_NE(out.find("no server pop.example.jp"), std::string::npos);
    // Compares two truth values: the text must appear for result 0 and must be missing for result
    // 2.
    EXPECT_EQ(out.find("m112") != std::string::npos, result == 0);
  }
}

TEST_F(MailCheckTest, StatReplyGivesTheCount) {
  // A tab separates as well as a blank, and 0 is a real count, distinct from the -1 given when no
  // digit follows or the server refuses.
  const std::vector<std::pair<std::string, int>> cases = {
      {"+OK 5 12345\r\n", 5}, {"+OK\t7\r\n", 7},   {"+OK\r\n", -1},
      {"+OK none\r\n", -1},   {"-ERR no\r\n", -1}, {"+OK 0 0\r\n", 0}};
  for (const auto& [reply, count] : cases) {
    SCOPED_TRACE(reply);
    fake::reset();
    script_command("STAT", reply);
    // Opened directly, without pop_open_session, so no greeting is scripted and STAT is the first
    // command.
    ASSERT_EQ(transport_open("pop.example.jp", 0, 110), 1);
    EXPECT_EQ(pop_message_count(), count);
    expect_script_kept();
  }
  // Without a count the session ends with QUIT and a failure.
  fake::reset();
  fake::server_sends("+OK ready\r\n");
  script_command("USER taro");
  script_command("PASS secret");
  script_command("STAT", "+OK\r\n");
  script_command("QUIT");
  EXPECT_EQ(check_mail(), -1);
  expect_script_kept();
}

}  // namespace
}  // namespace korvan
