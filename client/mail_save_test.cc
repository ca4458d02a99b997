/*
 * Plays scripted POP replies from a fake transport into the message-storing code and compares the
 * inbox and index bytes that result. One group of tests calls store_retrieved_message() directly,
 * another runs a whole check_mail() session to see that the client stays in step with the server,
 * and the last one tries the size test alone. Settings, the fake server and the fault injector are
 * shared by the whole process, so the fixture sets them up before each test, and a test that loops
 * over cases resets the server and deletes the inbox files itself.
 */
#include "client/mail_save.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "client/mail_check.h"
#include "client/message_ids.h"
#include "client/message_table.h"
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

size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

class MailSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.write("rc/string.rc",
                testing::ascii_string_rc({{msg::kFirstKillPattern, ""},
                                          {msg::kFirstKillPattern + 1, ""},
                                          {msg::kFirstKillPattern + 2, ""},
                                          {msg::kFirstKillPattern + 3, ""},
                                          {msg::kLastKillPattern, ""},
                                          {msg::kSizeLimitExceeded, "over %dKB"},
                                          {msg::kFreeAndNeeded, "(free %u, need %u)"}}));
    ASSERT_EQ(load_message_table(), 1);
    std::strcpy(g_settings.mail_server_host, "pop.example.jp");
    std::strcpy(g_settings.user_name, "taro");
    std::strcpy(g_settings.pop_password, "secret");
    // Any value but 3 (kKanjiEuc) sends the lines through iso2022jp_to_sjis, which the cases with
    // JIS escape sequences depend on.
    g_settings.kanji_code = 1;
    set_decoding(true);
    fake::reset();
  }
  void TearDown() override {
    // An armed fault is sticky, so one left behind would fail file operations of the tests that
    // follow.
    dos::fault::disarm();
    fake::reset();
  }

  // Changes one bit of the option word and leaves the other options as they are. MessageWriter
  // takes the option when it is built, so the call has to come before the message is stored.
  void set_decoding(bool on) {
    const uint16_t bit = uint16_t(1u << kDecodeReceivedHeaders);
    g_settings.option_word1 =
        on ? (g_settings.option_word1 | bit) : (g_settings.option_word1 & ~bit);
  }

  // Plays `reply` (the lines after "+OK") to store_retrieved_message, then
  // checks that the next line read is the one after the reply.
  int store(const std::string& reply) {
    fake::server_sends(reply);
    // This line stands right behind the reply. If the store stopped early, the next read would
    // return message text; if it read too far, this line would be gone.
    fake::server_sends("+OK next\r\n");
    EXPECT_EQ(transport_open("pop.example.jp", 0, 110), 1);
    const int result = store_retrieved_message();
    // A result of 0 can mean that the connection ended, and then there is no next line to read.
    if (result == 1) {
      char line[kTransportLineBuffer];
      EXPECT_GT(transport_read_line(line), 0);
      EXPECT_STREQ(line, "+OK next\r\n");
    }
    return result;
  }

  // A check of one or two messages without keep or kill, up to RETR of the
  // last one; the rest of the dialogue is scripted by the caller.
  void script_check(const std::vector<std::string>& messages, bool delete_last) {
    fake::server_sends("+OK ready\r\n");
    fake::server_replies("USER taro\r\n", "+OK\r\n");
    fake::server_replies("PASS secret\r\n", "+OK\r\n");
    fake::server_replies("STAT\r\n", "+OK " + std::to_string(messages.size()) + " 9\r\n");
    for (size_t i = 0; i < messages.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      // The LIST size is 100 whatever the message's length. It only has to pass the size test,
      // since the record's size is counted from the bytes actually read.
      fake::server_replies("LIST " + n + "\r\n", "+OK " + n + " 100\r\n");
      // The closing dot is appended as it is, so each message must end with a line end; otherwise
      // the dot would join the last line and the reply would have no end.
      fake::server_replies("RETR " + n + "\r\n", "+OK\r\n" + messages[i] + ".\r\n");
      // A DELE is scripted for every message before the last, so these must be stored. A caller
      // that expects the last store to fail passes false.
      if (i + 1 < messages.size() || delete_last) {
        fake::server_replies("DELE " + n + "\r\n", "+OK\r\n");
      }
    }
  }

  // The separator line carries a date that changes from run to run, so it is masked as <date>
  // before the comparison.
  std::string inbox() { return testing::mask_separator_dates(home_.read("mailbox/inbox")); }

  testing::TempHome home_;
};

TEST_F(MailSaveTest, DotsAreUnstuffedAndSeparatorLinesEscaped) {
  const std::string reply =
      "Subject: s\r\n\r\n..\r\n.abc\r\n$$$Korvan$$$ not a separator\r\nend\r\n.\r\n";
  ASSERT_EQ(store(reply), 1);
  // Only the first dot of a line is dropped: ".." is stored as "." and ".abc" as "abc". The line
  // that begins like a separator gets a blank, so it is not taken for the start of another
  // message.
  EXPECT_EQ(inbox(),
            "$$$Korvan$$$ <date>\r\nSubject: s\r\n\r\n.\r\nabc\r\n"
            " $$$Korvan$$$ not a separator\r\nend\r\n");
  const auto records = testing::decode_index(home_.read("mailbox/inbox.idx"));
  ASSERT_EQ(records.size(), 1u);
  // The reply has 62 bytes. The two stuffed dots and the closing dot line count although they are
  // not stored, and with one escape blank the record holds 63.
  EXPECT_EQ(records[0].size, reply.size() + 1);  // the wire bytes and the escape blank
  EXPECT_NE(home_.console.take_output().find("m123"), std::string::npos);
}

TEST_F(MailSaveTest, HeaderFieldsFillTheRecordAndAreStoredDecodedWhenAsked) {
  // "=?ISO-2022-JP?B?GyRCJCIbKEI=?=" is HIRAGANA A in JIS; Shift_JIS 82 A0.
  const std::string header =
      "From: Hanako Yamada-Longname <h@example.jp>\r\n"
      "Subject: Hello\r\n"
      " World\r\n"
      "To: =?ISO-2022-JP?B?GyRCJCIbKEI=?=\r\n";
  struct Case {
    bool decode;
    std::string stored_header;
  };
  // With decoding on, From and Subject are held back and written again from the gathered value, so
  // the folded subject becomes one line, "HelloWorld", without a blank. With decoding off, each
  // header line is stored as it came.
  const Case cases[] = {
      {true,
       "From: Hanako Yamada-Longname <h@example.jp>\r\nSubject: HelloWorld\r\nTo: \x82\xA0\r\n"},
      {false, header},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decode);
    // Without the files of the case before, the text and the single record checked below belong to
    // this case alone.
    std::filesystem::remove(home_.dir() + "/mailbox/inbox");
    std::filesystem::remove(home_.dir() + "/mailbox/inbox.idx");
    fake::reset();
    set_decoding(c.decode);
    ASSERT_EQ(store(header + "\r\nbody\r\n.\r\n"), 1);
    EXPECT_EQ(inbox(), "$$$Korvan$$$ <date>\r\n" + c.stored_header + "\r\nbody\r\n");
    const auto records = testing::decode_index(home_.read("mailbox/inbox.idx"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0].name, "Hanako Yamada-Longna");  // cut at 20 bytes
    // The value is gathered whether or not decoding is on, so the record has the joined subject in
    // both cases, even where the inbox keeps the folded lines.
    EXPECT_STREQ(records[0].subject, "HelloWorld");
    // No Date field was sent, so the record's date keeps its zeros. It is compared over its full
    // size because a C string comparison would stop at the first zero byte.
    EXPECT_EQ(std::string(records[0].date, sizeof records[0].date), std::string(13, '\0'));
  }
}

TEST_F(MailSaveTest, AFieldPendingAtTheEndOfAHeaderOnlyMessageIsKept) {
  // The closing dot arrives while the subject still waits for a possible continuation line. With
  // decoding on the line has not been written yet, so without finish() it would be missing from
  // both the inbox and the record.
  ASSERT_EQ(store("Subject: only\r\n.\r\n"), 1);
  EXPECT_EQ(inbox(), "$$$Korvan$$$ <date>\r\nSubject: only\r\n");
  EXPECT_STREQ(testing::decode_index(home_.read("mailbox/inbox.idx"))[0].subject, "only");
}

// Lines that end a message early when the end is looked for after code
// conversion, or in the rest of an over-long line.
TEST_F(MailSaveTest, RegressionNoLineEndsAMessageButTheDotLineItself) {
  struct Case {
    const char* name;
    std::string wire;
    std::string stored;
  };
  const std::string x1000(1000, 'x');
  // The first two lines turn into "." only through conversion; raw they are longer than the three
  // bytes of an end line. In the x lines the dot can begin a later piece of the same line, where
  // it neither ends the reply nor is unstuffed. The 70000 bytes exceed kLongLineChunk (65536), so
  // that line is converted and written in parts that must join without a break.
  const Case cases[] = {
      {"ctrl-z dot", "\x1A.\r\n", ".\r\n"},
      {"escape dot", "\x1B(B.\r\n", ".\r\n"},
      {"1001 bytes and a dot", x1000 + "x.\r\n", x1000 + "x.\r\n"},
      {"1000 bytes and a dot", x1000 + ".\r\n", x1000 + ".\r\n"},
      {"a line of 70000 bytes", std::string(70000, 'y') + "\r\n", std::string(70000, 'y') + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home_.dir() + "/mailbox/inbox");
    std::filesystem::remove(home_.dir() + "/mailbox/inbox.idx");
    fake::reset();
    // What follows the line would answer DELE, LIST and RETR if the message
    // were taken to have ended there.
    const std::string first = "Subject: one\r\n\r\n" + c.wire + "+OK trap\r\ntail\r\n";
    // The second message is stored intact only if the first one was read exactly to its own dot
    // line.
    const std::string second = "Subject: two\r\n\r\nok\r\n";
    script_check({first, second}, true);
    fake::server_replies("QUIT\r\n", "+OK\r\n");

    EXPECT_EQ(check_mail(), 2);
    EXPECT_TRUE(fake::mismatches().empty()) << ::testing::PrintToString(fake::mismatches());
    EXPECT_TRUE(fake::finished());
    EXPECT_EQ(inbox(), "$$$Korvan$$$ <date>\r\nSubject: one\r\n\r\n" + c.stored +
                           "+OK trap\r\ntail\r\n$$$Korvan$$$ <date>\r\n" + second);
    EXPECT_EQ(testing::decode_index(home_.read("mailbox/inbox.idx")).size(), 2u);
  }
}

TEST_F(MailSaveTest, AFailedWriteLeavesTheInboxExactlyAsItWasAndTheMessageOnTheServer) {
  const std::string old_data = "$$$Korvan$$$ Mon,  1 Jan 24 00:00:00\r\nSubject: old\r\n\r\n";
  // These bytes only have to come back unchanged; the test never decodes them as a record.
  const std::string old_index(store::kIndexRecordSize, 'r');
  const std::string message = "Subject: new\r\n\r\n" + std::string(3000, 'b') + "\r\n";
  for (const bool had_inbox : {true, false}) {
    int failures = 0;
    // Each round lets one more file operation succeed before the disk fails, so every point of
    // failure is tried in turn until the check gets through.
    for (uint64_t step = 1;; ++step) {
      SCOPED_TRACE(::testing::Message() << "inbox " << had_inbox << ", failing step " << step);
      // Ends the test if the check never succeeds, since the loop has no limit of its own.
      ASSERT_LT(step, 50u);
      std::filesystem::remove(home_.dir() + "/mailbox/inbox");
      std::filesystem::remove(home_.dir() + "/mailbox/inbox.idx");
      if (had_inbox) {
        home_.write("mailbox/inbox", old_data);
        home_.write("mailbox/inbox.idx", old_index);
      }
      fake::reset();
      // No DELE is scripted, because a message that was not stored must stay on the server.
      script_check({message}, false);
      fake::server_replies("QUIT\r\n", "+OK\r\n");

      // From here on the disk is full.
      dos::fault::arm_sticky(step);
      const int result = check_mail();
      // Disarmed at once, so that the fault is confined to check_mail() and does not reach the
      // setup of the next round.
      dos::fault::disarm();
      if (result == 1) break;  // the failing step came after the store
      ++failures;
      EXPECT_EQ(result, -1);
      EXPECT_TRUE(fake::mismatches().empty()) << ::testing::PrintToString(fake::mismatches());
      const std::vector<std::string> sent = fake::sent_lines();
      EXPECT_EQ(count_of(sent, "DELE 1\r\n"), 0u);
      // The session still ends in order: the reply is read to its dot line even when the inbox
      // cannot be opened or written.
      EXPECT_EQ(count_of(sent, "QUIT\r\n"), 1u);
      // An inbox that did not exist before must not be left behind, not even as an empty file.
      EXPECT_EQ(std::filesystem::exists(home_.dir() + "/mailbox/inbox"), had_inbox);
      EXPECT_EQ(std::filesystem::exists(home_.dir() + "/mailbox/inbox.idx"), had_inbox);
      if (had_inbox) {
        EXPECT_EQ(home_.read("mailbox/inbox"), old_data);
        EXPECT_EQ(home_.read("mailbox/inbox.idx"), old_index);
      }
    }
    EXPECT_GE(failures, 4);  // opens, the data write and sync, the record
  }
}

TEST_F(MailSaveTest, AReplyThatBreaksOffLeavesTheInboxAsItWas) {
  home_.write("mailbox/inbox", "$$$Korvan$$$ x\r\nold\r\n");
  home_.write("mailbox/inbox.idx", std::string(store::kIndexRecordSize, 'r'));
  fake::server_sends("Subject: cut\r\n\r\npart of it\r\n");
  // The connection ends before the dot line, so ReplyReader::next() returns 0 and the message is
  // rolled back without a commit.
  fake::server_drops();
  ASSERT_EQ(transport_open("pop.example.jp", 0, 110), 1);
  EXPECT_EQ(store_retrieved_message(), 0);
  EXPECT_EQ(home_.read("mailbox/inbox"), "$$$Korvan$$$ x\r\nold\r\n");
  EXPECT_EQ(home_.read("mailbox/inbox.idx"), std::string(store::kIndexRecordSize, 'r'));
}

// A sink of the test's own (a staging build's place): the same reading,
// unstuffing, escaping and record reach it, and the inbox is never touched.
class RecordingSink final : public RetrievedMessageSink {
 public:
  bool begin() override {
    text += "<begin>";
    return true;
  }
  void write_line(std::string_view line, bool* escaped) override {
    *escaped = store::is_separator_line(line.data(), line.size());
    // The sink adds the blank itself; MessageWriter only counts *escaped, and that count goes into
    // the record's size.
    if (*escaped) text += " ";
    text += line;
  }
  bool failed() const override { return false; }
  bool commit(const store::MessageIndexRecord& r) override {
    // Copied because the record belongs to the MessageWriter inside store_retrieved_message() and
    // is gone when that returns.
    record = r;
    return commit_result;
  }
  void rollback() override { text += "<rollback>"; }
  std::string failed_path() const override { return "staged"; }

  std::string text;
  store::MessageIndexRecord record;
  bool commit_result = true;
};

TEST_F(MailSaveTest, AnotherSinkReceivesTheSameMessageAndTheInboxStaysUntouched) {
  const std::string reply = "Subject: s\r\n\r\n..\r\n$$$Korvan$$$ x\r\n.\r\n";
  RecordingSink sink;
  fake::server_sends(reply);
  ASSERT_EQ(transport_open("pop.example.jp", 0, 110), 1);
  ASSERT_EQ(store_retrieved_message(sink), 1);
  // No "<rollback>" follows the text, so a message that was committed is not rolled back as well.
  EXPECT_EQ(sink.text, "<begin>Subject: s\r\n\r\n.\r\n $$$Korvan$$$ x\r\n");
  EXPECT_EQ(sink.record.status, store::status::kUnread);
  EXPECT_STREQ(sink.record.subject, "s");
  EXPECT_EQ(sink.record.size, reply.size() + 1);
  EXPECT_FALSE(std::filesystem::exists(home_.dir() + "/mailbox/inbox"));

  // A commit that fails is reported with the sink's file and rolled back.
  RecordingSink refusing;
  refusing.commit_result = false;
  // The connection is still open and the first reply was read to its end, so the second one can
  // follow on it.
  fake::server_sends(reply);
  EXPECT_EQ(store_retrieved_message(refusing), 0);
  EXPECT_TRUE(refusing.text.ends_with("<rollback>"));
  EXPECT_NE(home_.console.take_output().find("< staged >"), std::string::npos);
}

TEST_F(MailSaveTest, SizeTestOnTheListReply) {
  struct Case {
    uint16_t limit;
    const char* reply;
    int fetch;
    const char* shown;  // a text the skip prints
  };
  // The limit counts thousands, not 1024s: with 2, a size of 2048 is over 2000 and skipped, while
  // 2000 itself is not above it and is fetched. A blank after the number must not be taken for the
  // one before it. With limit 0 the limit test does not apply, and the free-space test does the
  // skipping.
  const Case cases[] = {
      {2, "+OK 3 2048\r\n", 0, "over 2KB"},
      {2, "+OK 3 2048 \r\n", 0, "over 2KB"},
      {2, "+OK 3 2000\r\n", 1, ""},
      {2, "+OK\r\n", 1, ""},                     // no size: fetched without a test
      {0, "+OK 1 4000000000\r\n", 0, "(free "},  // twice the size passes any free space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    g_settings.receive_size_limit = c.limit;
    EXPECT_EQ(check_message_size(c.reply), c.fetch);
    const std::string out = home_.console.take_output();
    if (c.fetch == 0) {
      EXPECT_NE(out.find(c.shown), std::string::npos) << out;
      // Both reasons for a skip are followed by the same not-fetched message.
      EXPECT_NE(out.find("m120"), std::string::npos);
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

}  // namespace
}  // namespace korvan
