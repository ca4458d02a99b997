/*
 * Scripts both sides of SMTP conversations against a fake transport and compares what the client
 * sends, byte for byte, with the expected wire text. The fixture writes a small home directory
 * with message texts, a recipient list and an encode script, then fixes the clock and the
 * Message-Id counter so that whole messages can be predicted. A typical test queues messages in
 * the outbox, scripts the server's lines in the order the client must provoke them, calls
 * send_outbox_messages, and then checks the count returned, the status letters and the console
 * output. The script has to be complete before the send starts, because the client runs to its end
 * within that one call. The tests at the end call the reply, wire text and address helpers
 * directly, without a session.
 */
#include "client/smtp_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client/file_routines.h"
#include "client/folder_ops.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/store/folder_append.h"
#include "client/store/records.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "client/test_support/store_builder.h"
#include "transport/fake/fake_transport.h"
#include "transport/transport.h"

namespace korvan {
namespace {

namespace fake = fake_transport;

// Puts a CR before each '\n', so the input must use bare line feeds: "a\n" gives "a\r\n", but
// "a\r\n" would give "a\r\r\n".
std::string crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// "日本語" in Shift_JIS and as it goes on the wire.
const std::string kNihongoSjis = "\x93\xFA\x96\x7B\x8C\xEA";
// ESC $ B switches to two-byte characters and ESC ( B back to ASCII. Between them stand three
// pairs, "F|", "K\" and "8l"; the doubled backslash is one byte in the string.
const std::string kNihongoJis = "\x1B$BF|K\\8l\x1B(J";

// A console whose clock moves on by `step` seconds at every look, so each
// failed read of the transport seems to have waited that long.
class SteppingConsole : public console::FakeConsole {
 public:
  // At 0 the clock stands still. The step is added before the time is returned, so even the first
  // look sees the clock moved on.
  uint32_t step = 0;
  uint32_t now_seconds() override {
    clock += step;
    return clock;
  }
};

// Two queued messages as posting leaves them: the first with a folded Bcc:
// field (its last address wrapped without an indent), an empty
// X-Attachments: line, dots and Japanese text in its body.
const std::string kFirst =
    "To: hanako@example.jp, Team\n"
    "Cc: \n"
    "Bcc: boss@example.jp,\n"
    "    chief@example.jp,\n"
    "clerk@example.jp\n"
    "Subject: lunch\n"
    "X-Attachments: \n"
    "--text follows--\n"
    "\n"
    "Hello \x93\xFA\x96\x7B\x8C\xEA\n"
    ".\n"
    "..\n"
    ".end\n";
// The empty Cc: line is left out.
const std::string kFirstWire =
    "To: hanako@example.jp, Team\r\n"
    "Subject: lunch\r\n"
    "X-Mailer: Korvan v2.3\r\n"
    "\r\n"
    "\r\n"
    "Hello \x1B$BF|K\\8l\x1B(J\r\n"
    "..\r\n"
    "...\r\n"
    "..end\r\n"
    "\r\n"
    ".\r\n";
// The fixed clock of the tests, and the Date: and Message-Id: lines that
// message n of a run gets, put in front of the X-Mailer line.
dos::LocalTime test_time() {
  // The calendar fields and epoch_seconds must name the same moment, since the Date: line shows
  // the fields and the Message-Id: the epoch value. Here 09:05:07 at +0900 is 00:05:07 UTC. wire()
  // repeats both values as text, so a change here needs one there too.
  dos::LocalTime t;
  t.year = 2026, t.month = 12, t.day = 26, t.wday = 6;
  t.hour = 9, t.minute = 5, t.second = 7;
  t.utc_offset_minutes = 9 * 60;
  t.epoch_seconds = 1798243507;
  return t;
}
// `n` is the Message-Id counter, not the outbox number; the two differ once a message is skipped.
// The domain is example.jp because the messages used with it have no From: field, which leaves the
// from-address setting. `base` must contain "X-Mailer:", otherwise insert throws on the position
// npos.
std::string wire(const std::string& base, int n) {
  const std::string added = "Date: Sat, 26 Dec 2026 09:05:07 +0900\r\nMessage-Id: <1798243507." +
                            std::to_string(dos::process_id()) + "." + std::to_string(n) +
                            "@example.jp>\r\n";
  std::string text = base;
  text.insert(text.find("X-Mailer:"), added);
  return text;
}

// Unlike the first message, this one names an attachment, so its X-Attachments: line stays in the
// header and the encode script's output is sent after the body.
const std::string kSecond =
    "To: jiro@example.jp\n"
    "Subject: \x93\xFA\x96\x7B\x8C\xEA\n"
    "X-Attachments: notes.txt\n"
    "--text follows--\n"
    "\n"
    "second\n";
// Two blank lines follow X-Mailer: the first ends the header in place of the marker line, the
// second is the queued body's own first line. The "attached" line is what rc/encode.bat writes,
// and a further blank line comes before the final dot.
const std::string kSecondWire =
    "To: jiro@example.jp\r\n"
    "Subject: \x1B$BF|K\\8l\x1B(J\r\n"
    "X-Attachments: notes.txt\r\n"
    "X-Mailer: Korvan v2.3\r\n"
    "\r\n"
    "\r\n"
    "second\r\n"
    "attached \x1B$BF|K\\8l\x1B(J\r\n"
    "\r\n"
    ".\r\n";

class SmtpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Texts that take an argument get a format here. The tests recognise a message on the console
    // by its number, such as "m159" for the stopped run.
    home_.write("rc/string.rc", testing::ascii_string_rc({{msg::kConnecting, "m107 %s"},
                                                          {msg::kSmtpConnectFailed, "m128 %s"},
                                                          {msg::kReplyError, "m130 %s"},
                                                          {msg::kSendingNumber, "m132 %d"},
                                                          {msg::kSentCount, "m133 %d"}}));
    ASSERT_EQ(load_message_table(), 1);
    fake::reset();
    std::strcpy(g_settings.smtp_server_host, "smtp.example.jp");
    g_settings.smtp_server_addr = 0;
    std::strcpy(g_settings.mail_server_host, "pop.example.jp");
    std::strcpy(g_settings.from_address, "Taro <taro@example.jp>");
    std::strcpy(g_settings.user_name, "taro");
    g_settings.send_size_limit = 0;
    // Clears this one option bit and leaves the others alone. The cast is needed because ~ works
    // on a promoted int.
    g_settings.option_word1 &= uint16_t(~(1u << kHoldKeyMode));
    // A value inherited from the shell that runs the tests would change the wait, and the
    // 600-second sums below would no longer hold.
    unsetenv("KORVAN_SMTP_DOT_WAIT");
    dos::set_local_clock_for_test(test_time);
    // The counter outlives a test, so without this the expected ids ".1@" and ".2@" would depend
    // on which tests ran earlier in the process.
    reset_message_id_counter();
    // "Team" in a To: field stands for these two addresses, so the first message reaches ken and
    // yuki right after hanako.
    home_.write("rc/team.lst", "ken@example.jp\r\nyuki@example.jp\r\n");
    home_.write("rc/reserved.rc", "*list Team\r\n" + home_.rc("team.lst") + "\r\n");
    // The octal escapes are for the shell's printf and yield the same six bytes as kNihongoSjis,
    // so the attachment text is seen to go through the same conversion as the body.
    home_.write("rc/encode.bat",
                "printf 'attached \\223\\372\\226\\173\\214\\352\\n' > \"$ATTACH\"\n");
  }
  // The scripted transport and the clock hook are global to the process; left in place they would
  // reach into the next test.
  void TearDown() override {
    fake::reset();
    dos::set_local_clock_for_test({});
  }

  // Appends behind what is already queued, so a second call continues the numbering: after two
  // messages the next one is number 3. The separator and text are written first and the index
  // record is committed last. A failed ASSERT leaves this helper, not the calling test.
  void queue(const std::vector<std::string>& messages) {
    for (const std::string& text : messages) {
      store::FolderAppender append;
      ASSERT_TRUE(append.begin(make_mailbox_path("outbox")));
      ASSERT_TRUE(append.write_separator());
      ASSERT_TRUE(append.write(crlf(text)));
      store::MessageIndexRecord record;
      record.status = store::status::kQueued;
      record.size = uint32_t(text.size());
      ASSERT_TRUE(append.commit(record));
    }
  }
  // The status letters of the outbox records.
  std::string statuses() { return testing::status_letters(home_.read("mailbox/outbox.idx")); }

  void script_open() {
    // A multi-line greeting whose first line is longer than the line
    // limit: its second piece looks like a final reply and is none.
    fake::server_sends("220-" + std::string(996, 'x') + "250 not a reply\r\n");
    // "220 ready" is the final line of the whole greeting, and HELO is expected after it. A client
    // that stopped at an earlier line would take the remaining lines for the reply to HELO.
    fake::server_sends("220-smtp.example.jp\r\n220 ready\r\n");
    fake::server_replies("HELO localhost\r\n", "250-smtp.example.jp\r\n250 HELP\r\n");
  }
  void script_envelope(const std::vector<std::string>& rcpts,
                       const std::string& sender = "taro@example.jp") {
    fake::server_replies("MAIL FROM:<" + sender + ">\r\n", "250 ok\r\n");
    for (const std::string& r : rcpts)
      fake::server_replies("RCPT TO:<" + r + ">\r\n", "250 ok\r\n");
  }
  // A full transaction in the order the client must keep. The parameter `wire` hides the function
  // of that name here; callers pass that function's result, which already includes the final dot.
  void script_message(const std::vector<std::string>& rcpts, const std::string& wire,
                      const std::string& reply = "250 queued\r\n") {
    script_envelope(rcpts);
    fake::server_replies("DATA\r\n", "354 go ahead\r\n");
    fake::server_replies(wire, reply);
  }
  void script_quit() { fake::server_replies("QUIT\r\n", "221 bye\r\n"); }

  // The two checks complement each other: mismatches() catches bytes that differ from the script,
  // finished() catches a client that stopped before the script's end.
  void expect_script_kept() {
    EXPECT_TRUE(fake::mismatches().empty()) << ::testing::PrintToString(fake::mismatches());
    EXPECT_TRUE(fake::finished());
  }
  // The temporary files of the sends are gone.
  void expect_no_temporary_files() {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.dir())) {
      const std::string name = entry.path().filename().string();
      for (const char* base : {"smtpmsg.", "rcpt.", "attach."}) {
        // rfind with position 0 gives 0 exactly when the name begins with `base`, so this is a
        // prefix test.
        EXPECT_NE(name.rfind(base, 0), 0u) << entry.path();
      }
    }
  }
  std::string output() { return home_.console.take_output(); }

  testing::TempHome home_;
};

TEST_F(SmtpSessionTest, TwoMessagesInOneSession) {
  queue({kFirst, kSecond});
  script_open();
  // Recipients come in header order with the list expanded in place: hanako, then Team's ken and
  // yuki, then the Bcc: field. clerk proves that the unindented wrapped line still counts as part
  // of Bcc:.
  script_message({"hanako@example.jp", "ken@example.jp", "yuki@example.jp", "boss@example.jp",
                  "chief@example.jp", "clerk@example.jp"},
                 wire(kFirstWire, 1));
  // 251 must pass as well, since an expected "250" accepts any 2xx code.
  script_message({"jiro@example.jp"}, wire(kSecondWire, 2), "251 queued as 2\r\n");
  script_quit();

  EXPECT_EQ(send_outbox_messages(1, 2), 2);
  expect_script_kept();
  ASSERT_EQ(fake::opens().size(), 1u);
  EXPECT_EQ(fake::opens()[0].host, "smtp.example.jp");
  EXPECT_EQ(fake::opens()[0].port, 25);
  EXPECT_EQ(fake::closes(), 1);
  EXPECT_EQ(statuses(), "SS");
  expect_no_temporary_files();

  const std::string shown = output();
  for (const char* text : {"m107", "m131", "m132", "m134", "m133"}) {
    EXPECT_NE(shown.find(text), std::string::npos) << text << " in " << shown;
  }
  // The running count of bytes ends at the size of the text sent.
  const std::string total = std::to_string(wire(kFirstWire, 1).size() - 3);
  EXPECT_NE(shown.find("\r" + total + "\r\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("m159"), std::string::npos);
}

TEST_F(SmtpSessionTest, MessagesMarkedSentAreNotSentAgain) {
  queue({kSecond, kFirst, kSecond});
  ASSERT_EQ(set_message_status("outbox", 2, 2, 'S'), 1);
  script_open();
  script_message({"jiro@example.jp"}, wire(kSecondWire, 1));
  // The third outbox message carries counter 2 because the skipped one uses up no Message-Id. The
  // result is still 3: two sent now and one marked before.
  script_message({"jiro@example.jp"}, wire(kSecondWire, 2));
  script_quit();
  EXPECT_EQ(send_outbox_messages(1, 3), 3);
  expect_script_kept();
  EXPECT_EQ(statuses(), "SSS");
}

TEST_F(SmtpSessionTest, TheAddressBookServesTheWholeRunAndIsReadAgainByTheNext) {
  const std::vector<std::string> rcpts = {"hanako@example.jp", "ken@example.jp",
                                          "yuki@example.jp",   "boss@example.jp",
                                          "chief@example.jp",  "clerk@example.jp"};
  queue({kFirst, kFirst});
  script_open();
  script_message(rcpts, wire(kFirstWire, 1));
  script_message(rcpts, wire(kFirstWire, 2));
  script_quit();
  EXPECT_EQ(send_outbox_messages(1, 2), 2);
  expect_script_kept();

  // The list changed between runs: the next run sends to its new member.
  home_.write("rc/new.lst", "saburo@example.jp\r\n");
  home_.write("rc/reserved.rc", "*list Team\r\n" + home_.rc("new.lst") + "\r\n");
  queue({kFirst});
  fake::reset();
  script_open();
  script_envelope({"hanako@example.jp"});
  // Refusing the new member is enough to show that the list was read again, and it spares
  // scripting the message text. The run then returns 0 and message 3 keeps its '+'.
  fake::server_replies("RCPT TO:<saburo@example.jp>\r\n", "550 no such user\r\n");
  script_quit();
  EXPECT_EQ(send_outbox_messages(3, 3), 0);
  expect_script_kept();
  EXPECT_EQ(statuses(), "SS+");
}

TEST_F(SmtpSessionTest, ARefusedRecipientEndsTheRunWithTheCountSoFar) {
  queue({kSecond, kSecond, kSecond, kSecond, kFirst, kSecond});
  script_open();
  script_message({"jiro@example.jp"}, wire(kSecondWire, 1));
  script_message({"jiro@example.jp"}, wire(kSecondWire, 2));
  script_envelope({"hanako@example.jp"});
  fake::server_replies("RCPT TO:<ken@example.jp>\r\n", "550-no such\r\n550 user\x1B[2J\r\n");
  // No RSET: the session ends.
  script_quit();
  // Messages 3 and 4 are sent, 5 fails at its second recipient and 6 is not tried, hence 2 and
  // "++SS++". Messages 1 and 2 lie outside the range and stay queued.
  EXPECT_EQ(send_outbox_messages(3, 6), 2);
  expect_script_kept();
  EXPECT_EQ(statuses(), "++SS++");
  const std::string shown = output();
  // Of the two-line reply, the final line follows the command on the screen. Its ESC byte comes
  // out as '?', so a server's text cannot clear or steer the terminal.
  EXPECT_NE(shown.find("m130 RCPT TO:<ken@example.jp>\r\n550 user?[2J\r\n"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("m159"), std::string::npos);
  expect_no_temporary_files();
}

TEST_F(SmtpSessionTest, ReceiversGetOneRcptPerAddressAndTheHeaderFieldsTheyRequire) {
  // Its own Date: and Message-Id: are kept; the address reached twice (the
  // list member again in Bcc:, in another case) gets one RCPT TO.
  queue(
      {"From: Jiro <jiro@mail.example.com>\n"
       "To: Team, hanako@example.jp\n"
       "Cc:\n"
       "Bcc: KEN@example.jp, hanako@EXAMPLE.jp\n"
       "Reply-To: \n"
       "Date: Fri, 1 Jan 2027 00:00:00 +0000\n"
       "Subject: own\n"
       "--text follows--\n"
       "body\n",
       "From: Jiro <jiro@mail.example.com>\n"
       "To: yuki@example.jp\n"
       "Message-Id: <kept@example.com>\n"
       "Cc: \n"
       "  late@example.jp\n"
       "--text follows--\n"
       "body\n"});
  script_open();
  script_envelope({"ken@example.jp", "yuki@example.jp", "hanako@example.jp"}, "taro@example.jp");
  fake::server_replies("DATA\r\n", "354 go ahead\r\n");
  // The existing Date: stays where it was, while the new Message-Id: goes in before X-Mailer and
  // takes its domain from the message's From: field. The empty Cc: and Reply-To: lines are gone,
  // as is Bcc:.
  fake::server_replies(
      "From: Jiro <jiro@mail.example.com>\r\n"
      "To: Team, hanako@example.jp\r\n"
      "Date: Fri, 1 Jan 2027 00:00:00 +0000\r\n"
      "Subject: own\r\n"
      "Message-Id: <1798243507." +
          std::to_string(dos::process_id()) +
          ".1@mail.example.com>\r\n"
          "X-Mailer: Korvan v2.3\r\n\r\nbody\r\n\r\n.\r\n",
      "250 ok\r\n");
  // A folded Cc: is no empty field; the second message's own Message-Id:
  // is kept, and a reply code of four digits is no reply.
  script_envelope({"yuki@example.jp", "late@example.jp"});
  fake::server_replies("DATA\r\n", "354 go ahead\r\n");
  fake::server_replies(
      "From: Jiro <jiro@mail.example.com>\r\n"
      "To: yuki@example.jp\r\n"
      "Message-Id: <kept@example.com>\r\n"
      "Cc: \r\n"
      "  late@example.jp\r\n"
      "Date: Sat, 26 Dec 2026 09:05:07 +0900\r\n"
      "X-Mailer: Korvan v2.3\r\n\r\nbody\r\n\r\n.\r\n",
      "2500 ok\r\n");
  // A bad reply to the dot is not a failed write: the text is complete, so the server still takes
  // QUIT as a command.
  script_quit();
  EXPECT_EQ(send_outbox_messages(1, 2), 1);
  expect_script_kept();
  EXPECT_EQ(statuses(), "S+");
  EXPECT_NE(output().find("m130 .\r\n2500 ok\r\n"), std::string::npos);
}

// Calls smtp_send_message on a connection opened by hand, so no greeting or HELO is scripted. The
// cases show the fallback order: the from-address setting, then the POP login name, then the user
// name that SetUp stores.
TEST_F(SmtpSessionTest, TheSenderAddress) {
  struct Case {
    const char* from_address;
    const char* pop_login;
    const char* sender;
  };
  const Case cases[] = {
      {"\"Yamada Taro\" <yamada@example.jp>", "tlogin", "yamada@example.jp"},
      {"", "tlogin", "tlogin"},
      {"", "", "taro"},
  };
  for (const Case& c : cases) {
    fake::reset();
    std::strcpy(g_settings.from_address, c.from_address);
    std::strcpy(g_settings.pop_login_name, c.pop_login);
    fake::server_replies("MAIL FROM:<" + std::string(c.sender) + ">\r\n", "250 ok\r\n");
    // The refusal ends the transaction before DATA, so the message file named below need not
    // exist.
    fake::server_replies("RCPT TO:<jiro@example.jp>\r\n", "550 no\r\n");
    ASSERT_EQ(transport_open("smtp.example.jp", 0, 25), 1);
    home_.write("rcpt.txt", "jiro@example.jp\r\n");
    EXPECT_EQ(smtp_send_message(home_.dir() + "/msg", home_.dir() + "/rcpt.txt", ""), 0);
    expect_script_kept();
  }
  // An address that cannot stand in the envelope is never sent.
  fake::reset();
  std::strcpy(g_settings.from_address, "<taro@example.jp");
  ASSERT_EQ(transport_open("smtp.example.jp", 0, 25), 1);
  EXPECT_EQ(smtp_send_message(home_.dir() + "/msg", home_.dir() + "/rcpt.txt", ""), 0);
  // The bracket is left open, so the address is rejected before even MAIL FROM is written.
  EXPECT_EQ(fake::sent(), "");
  output();
}

TEST_F(SmtpSessionTest, NoReplyToTheFinalDotLeavesTheMessageQueued) {
  queue({kSecond, kSecond});
  script_open();
  script_message({"jiro@example.jp"}, wire(kSecondWire, 1));
  script_envelope({"jiro@example.jp"});
  fake::server_replies("DATA\r\n", "354 go ahead\r\n");
  fake::server_expects(wire(kSecondWire, 2));
  fake::server_drops();
  EXPECT_EQ(send_outbox_messages(1, 2), 1);
  EXPECT_TRUE(fake::mismatches().empty()) << ::testing::PrintToString(fake::mismatches());
  // Without a reply the client cannot know whether the server took the message, so it stays queued
  // and does not count as sent.
  EXPECT_EQ(statuses(), "S+");
  // A closed connection is not waited on: one report of it.
  const std::string shown = output();
  // The first and the last position found agree when the text occurs no more than once.
  EXPECT_EQ(shown.find("Host closed connection."), shown.rfind("Host closed connection.")) << shown;
  EXPECT_NE(shown.find("m159"), std::string::npos);
}

TEST_F(SmtpSessionTest, TheReplyToTheFinalDotIsAwaitedPastTheTransportWait) {
  SteppingConsole clock;
  // The backend is a pointer to a local object, so it has to be set back to home_.console before
  // this test returns. Until then the run's output goes to `clock`.
  console::set_backend(&clock);
  clock.step = 15;  // each failed read seems to take 30 seconds
  queue({kSecond, kSecond});
  script_open();
  script_envelope({"jiro@example.jp"});
  fake::server_replies("DATA\r\n", "354 go ahead\r\n");
  fake::server_expects(wire(kSecondWire, 1));
  for (int i = 0; i < 19; ++i) fake::server_stalls();  // 570 seconds
  fake::server_sends("250 at last\r\n");
  // The second reply comes too late: the message stays queued.
  script_envelope({"jiro@example.jp"});
  fake::server_replies("DATA\r\n", "354 go ahead\r\n");
  fake::server_expects(wire(kSecondWire, 2));
  // Twenty failed reads make 20 * 30 = 600 seconds, which uses up the whole wait; the nineteen
  // above made 570, leaving room for the late reply.
  for (int i = 0; i < 20; ++i) fake::server_stalls();
  script_quit();
  EXPECT_EQ(send_outbox_messages(1, 2), 1);
  expect_script_kept();
  EXPECT_EQ(statuses(), "S+");
  console::set_backend(&home_.console);

  // The whole-program tests shorten the wait through the environment.
  EXPECT_EQ(dot_reply_wait_seconds(), 600);
  setenv("KORVAN_SMTP_DOT_WAIT", "3", 1);
  EXPECT_EQ(dot_reply_wait_seconds(), 3);
  // Out of range on both sides, trailing text, empty and negative: each falls back to the default
  // rather than to the nearest allowed value.
  for (const char* bad : {"0", "601", "3s", "", "-1"}) {
    setenv("KORVAN_SMTP_DOT_WAIT", bad, 1);
    EXPECT_EQ(dot_reply_wait_seconds(), 600) << bad;
  }
  unsetenv("KORVAN_SMTP_DOT_WAIT");
}

TEST_F(SmtpSessionTest, AFailedWriteInsideDataFailsTheMessage) {
  queue({kFirst});
  script_open();
  script_envelope({"hanako@example.jp", "ken@example.jp", "yuki@example.jp", "boss@example.jp",
                   "chief@example.jp", "clerk@example.jp"});
  fake::server_replies("DATA\r\n", "354 go ahead\r\n");
  // The connection breaks once the client may send text. No QUIT is scripted, because after a
  // failed write inside DATA the session is just closed.
  fake::server_drops();
  EXPECT_EQ(send_outbox_messages(1, 1), 0);
  EXPECT_TRUE(fake::mismatches().empty()) << ::testing::PrintToString(fake::mismatches());
  EXPECT_EQ(statuses(), "+");
  EXPECT_NE(output().find("m159"), std::string::npos);
  expect_no_temporary_files();
}

TEST_F(SmtpSessionTest, TheFolderCursorCopiesAsExtractMessagesDoes) {
  // A body line of 999 bytes and more: its second piece begins with the
  // separator text and is no separator.
  const std::string long_line = std::string(999, 'x') + "$$$Korvan$$$ tail\n";
  queue({kFirst, "To: a@example.jp\n--text follows--\n\n" + long_line, kSecond,
         "To: b@example.jp\n--text follows--\n\n $$$Korvan$$$ escaped\n", kSecond});
  // Runs `take` on a fresh empty file, since both ways of copying append, and returns what was
  // added. The file is read back in binary so that line ends are compared as they were written.
  auto copy = [&](auto take, int n) {
    std::string path;
    EXPECT_TRUE(create_temp_file(&path, "cursor", dos::Mode::kText).close());
    EXPECT_EQ(take(n, path), 1) << n;
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return text;
  };
  auto by_extract = [](int n, const std::string& path) {
    return extract_messages("outbox", n, n, path, 0);
  };
  // The orders cover reading straight through, skipping messages, and starting late. A cursor
  // moves forward only, so each order gets a new one. Number 6 does not exist: both ways must
  // report success and add nothing.
  for (const std::vector<int>& order :
       {std::vector<int>{1, 2, 3, 4, 5, 6}, std::vector<int>{2, 4, 5}, std::vector<int>{5}}) {
    FolderCursor cursor("outbox");
    for (const int n : order) {
      const std::string expected = copy(by_extract, n);
      EXPECT_EQ(copy([&](int m, const std::string& p) { return cursor.extract(m, p); }, n),
                expected)
          << n;
      // Keeps the comparison from passing merely because both copies came out empty.
      if (n <= 5) {
        EXPECT_NE(expected, "");
      }
    }
  }

  // Text hidden behind a Ctrl-Z is never taken for the whole message.
  FolderCursor cursor("outbox");
  std::string path;
  ASSERT_TRUE(create_temp_file(&path, "cursor", dos::Mode::kText).close());
  ASSERT_EQ(cursor.extract(1, path), 1);
  // The Ctrl-Z lands behind message 5, the last one. Message 4 ends at the separator before it and
  // can still be taken, but 5 must fail rather than come out cut short.
  home_.write("mailbox/outbox", home_.read("mailbox/outbox") + "\x1A" + "hidden\r\n");
  FolderCursor late("outbox");
  ASSERT_EQ(late.extract(4, path), 1);
  EXPECT_EQ(late.extract(5, path), 0);
  EXPECT_NE(output().find("outbox"), std::string::npos);
}

TEST_F(SmtpSessionTest, SessionFailures) {
  queue({kSecond});
  // A greeting other than 220: no HELO, QUIT at once.
  fake::server_sends("554 go away\r\n");
  script_quit();
  EXPECT_EQ(send_outbox_messages(1, 1), 0);
  expect_script_kept();
  std::string shown = output();
  // The greeting is checked with an empty command, so nothing follows "m130 " on its line. The
  // reply comes next and then the message about the missing greeting.
  EXPECT_NE(shown.find("m130 \r\n554 go away\r\nm129\r\n"), std::string::npos) << shown;

  // A greeting that never ends is given up, not read for ever.
  fake::reset();
  std::string endless;
  // Every line is a well-formed continuation, so no final line ever arrives; the client has to
  // stop by itself and still say QUIT.
  for (int n = 0; n < 1500; ++n) endless += "220-more\r\n";
  fake::server_sends(endless);
  script_quit();
  EXPECT_EQ(send_outbox_messages(1, 1), 0);
  expect_script_kept();
  EXPECT_EQ(statuses(), "+");
  output();

  // HELO refused.
  fake::reset();
  fake::server_sends("220 ready\r\n");
  fake::server_replies("HELO localhost\r\n", "501 who\r\n");
  script_quit();
  EXPECT_EQ(send_outbox_messages(1, 1), 0);
  expect_script_kept();
  EXPECT_NE(output().find("m130 HELO localhost\r\n501 who\r\n"), std::string::npos);
  // The connection itself succeeded, so a refused HELO must not switch the network off for later
  // runs.
  EXPECT_EQ(g_no_network_mode, 0);

  // Without an SMTP host the POP server is used; a modem dial failure (2)
  // leaves the network mode on.
  fake::reset();
  // An empty SMTP host makes the session take the POP server's name and address together, while
  // the port still comes from smtp_port.
  g_settings.smtp_server_host[0] = '\0';
  g_settings.mail_server_addr = 0x0100007F;
  g_settings.smtp_port = 2525;
  fake::set_open_result(2);
  EXPECT_EQ(send_outbox_messages(1, 1), 0);
  ASSERT_EQ(fake::opens().size(), 1u);
  EXPECT_EQ(fake::opens()[0].host, "pop.example.jp");
  EXPECT_EQ(fake::opens()[0].address, 0x0100007Fu);
  EXPECT_EQ(fake::opens()[0].port, 2525);
  shown = output();
  EXPECT_NE(shown.find("m128 pop.example.jp"), std::string::npos);
  EXPECT_EQ(shown.find("m112"), std::string::npos);
  EXPECT_EQ(g_no_network_mode, 0);

  // A failed connection switches to no-network mode; the next run does not try.
  fake::set_open_result(0);
  EXPECT_EQ(send_outbox_messages(1, 1), 0);
  EXPECT_NE(output().find("m112"), std::string::npos);
  EXPECT_EQ(g_no_network_mode, 1);
  EXPECT_EQ(send_outbox_messages(1, 1), 0);
  // One open for the result 2 and one for the result 0. The third run added none, because the
  // no-network mode stopped it before connecting.
  EXPECT_EQ(fake::opens().size(), 2u);
  EXPECT_NE(output().find("m34"), std::string::npos);
  EXPECT_EQ(statuses(), "+");
}

TEST(SmtpReplyTest, FinalLinesAndCodes) {
  struct Case {
    const char* line;
    bool final_line;
  };
  // The fourth byte decides: a blank or the end of the line makes a final reply, '-' a
  // continuation, and a digit or letter no reply at all. "250" without a line end is final too.
  const Case lines[] = {
      {"250 ok\r\n", true},  {"250\r\n", true},    {"250-more\r\n", false}, {"25 ok\r\n", false},
      {"x50 ok\r\n", false}, {"hello\r\n", false}, {"\r\n", false},         {"2500 ok\r\n", false},
      {"250", true},         {"250x\r\n", false},
  };
  for (const Case& c : lines) EXPECT_EQ(is_final_reply_line(c.line), c.final_line) << c.line;
  EXPECT_TRUE(is_reply_line("250-more\r\n"));
  EXPECT_FALSE(is_reply_line("2500 ok\r\n"));
  EXPECT_FALSE(is_reply_line("250x\r\n"));

  EXPECT_TRUE(reply_code_matches("", "554 no\r\n"));
  EXPECT_TRUE(reply_code_matches("250", "250 ok\r\n"));
  // The code "250" stands for the whole 2xx class; 354 and 220 below must match exactly, so 221 is
  // no greeting.
  EXPECT_TRUE(reply_code_matches("250", "251 will forward\r\n"));
  EXPECT_FALSE(reply_code_matches("250", "354 go\r\n"));
  EXPECT_FALSE(reply_code_matches("250", "550 no\r\n"));
  EXPECT_TRUE(reply_code_matches("354", "354 go\r\n"));
  EXPECT_FALSE(reply_code_matches("354", "250 ok\r\n"));
  EXPECT_TRUE(reply_code_matches("220", "220 ready\r\n"));
  EXPECT_FALSE(reply_code_matches("220", "221 bye\r\n"));
}

TEST(SmtpWireTextTest, LinesAsTheyGoOnTheWire) {
  struct Case {
    std::string line;
    bool header;
    std::string wire;
  };
  // The first piece holds the 9 bytes of "Subject: " and 242 letters, the second the remaining 300
  // - 242 = 58. In a header the second piece starts with a blank, which makes it a folded line; in
  // a body a blank would alter the text.
  const std::string long_subject = "Subject: " + std::string(300, 'a') + "\n";
  // The NUL case passes its length of 4, as the string would otherwise end after "a". The two
  // unmapped bytes each turn into the pair ". and the characters after them follow without a new
  // escape sequence.
  const Case cases[] = {
      {".\n", false, "..\n"},
      {"..\n", false, "...\n"},
      {"a.b\n", false, "a.b\n"},
      {"no end", false, "no end\n"},
      {"x\r.\rend\n", false, "x . end\n"},
      {std::string("a\0b\n", 4), false, "ab\n"},
      {kNihongoSjis + "\n", false, kNihongoJis + "\n"},
      // Bytes no character maps to never end the line.
      {"a\x80\xFD" + kNihongoSjis + "\n", false, "a\x1B$B\".\".F|K\\8l\x1B(J\n"},
      {long_subject, true,
       "Subject: " + std::string(242, 'a') + "\n " + std::string(58, 'a') + "\n"},
      {long_subject, false,
       "Subject: " + std::string(242, 'a') + "\n" + std::string(58, 'a') + "\n"},
  };
  // PrintToString shows control bytes and NULs as escapes, so a failing case can be read.
  for (const Case& c : cases) {
    EXPECT_EQ(smtp_wire_text(c.line, c.header), c.wire) << ::testing::PrintToString(c.line);
  }
}

// The limits are 254 bytes accepted and 255 refused. A '>' would close the address early and let
// the rest pass as a parameter, and a line end would start a second command. A blank is allowed
// inside quotes, but the quote must be closed.
TEST(SmtpEnvelopeAddressTest, WhatMayStandBetweenTheAngleBrackets) {
  EXPECT_TRUE(is_envelope_address("taro@example.jp"));
  EXPECT_TRUE(is_envelope_address("taro"));
  EXPECT_TRUE(is_envelope_address("\"Yamada Taro\"@example.jp"));
  EXPECT_TRUE(is_envelope_address(std::string(254, 'a')));
  EXPECT_FALSE(is_envelope_address(std::string(255, 'a')));
  EXPECT_FALSE(is_envelope_address(""));
  EXPECT_FALSE(is_envelope_address("a>b@example.jp"));
  EXPECT_FALSE(is_envelope_address("a@example.jp> NOTIFY=NEVER"));
  EXPECT_FALSE(is_envelope_address("a@example.jp\r\nRCPT TO:<x"));
  EXPECT_FALSE(is_envelope_address("\"open@example.jp"));
}

}  // namespace
}  // namespace korvan
