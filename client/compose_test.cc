/*
 * Runs whole compose sessions in a temporary home: messages are laid down in a folder, keys are
 * queued on the console, a shell script plays the editor and fake_post records what would go to
 * the outbox. The checks then compare drafts, the status letters in the folder index and the files
 * left behind. Keys have to be queued before the call, in the order the prompts read them. Without
 * the posting hook a finished draft stays on disk and is read there; with it the text is found in
 * g_posted.
 */
#include "client/compose.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "client/address_book.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/settings.h"
#include "client/store/records.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "client/test_support/store_builder.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

using testing::TempHome;

// Shift_JIS and ISO-2022-JP forms of the Japanese words in the fixtures.
const std::string kHanako = "\x89\xd4\x8e\x71";
const std::string kHanakoWord = "=?ISO-2022-JP?B?GyRCMlY7UhsoQg==?=";
const std::string kKaigi = "\x89\xef\x8b\x63";
const std::string kKaigiWord = "=?iso-2022-jp?B?GyRCMnE1RBsoQg==?=";
const std::string kHonbun = "\x96\x7b\x95\xb6\x82\xc5\x82\xb7";

// As it stands on disk, line end included, to find where the header of a draft ends.
const std::string kMarker = "--text follows--\r\n";

// The lines, each ended by CR LF.
std::string crlf(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A Japanese message as the store keeps it: Shift_JIS body, encoded words
// left in the header.
const std::string kJapaneseMessage = crlf({
    "From: " + kHanakoWord + " <hanako@example.jp>",
    "To: taro@example.jp",
    "Subject: " + kKaigiWord,
    "Date: Mon, 5 Jan 2009 10:00:00 +0900",
    "Message-Id: <123@example.jp>",
    "Received: from relay.example.jp",
    "",
    kHonbun,
});

// Kept outside the fixture because the posting hook is a plain function that is handed nothing of
// the test object. SetUp clears both.
std::vector<std::string> g_posted;
std::string g_refuse_text;  // a draft holding this text is not posted

int fake_post(const std::string& draft, int signature) {
  // Opened in binary so that the CR LF pairs on disk reach the comparisons unchanged.
  FILE* f = std::fopen(draft.c_str(), "rb");
  std::string text;
  // An int, so that EOF stays distinct from the byte 0xFF. A draft that cannot be opened is
  // recorded as an empty text, which the comparisons then show.
  for (int c; f != nullptr && (c = std::fgetc(f)) != EOF;) text += char(c);
  if (f != nullptr) std::fclose(f);
  // Returns 0 before anything is recorded, so a refused draft does not appear in g_posted.
  if (!g_refuse_text.empty() && text.find(g_refuse_text) != std::string::npos) return 0;
  g_posted.push_back(text);
  (void)signature;
  return 1;
}

// Gives each test its own home directory and console. Settings, message table, hooks and posted
// drafts are global and outlive a test, so SetUp puts the ones it needs in a known state and
// TearDown takes the hooks away.
class Compose : public ::testing::Test {
 protected:
  void SetUp() override {
    // Written before load_message_table, which the tests depend on for the attribution texts and
    // the hidden header field.
    home_.write("rc/string.rc", testing::ascii_string_rc({
                                    {msg::kReplyAttribution, "%s wrote:"},
                                    {msg::kForwardAttribution, "Forwarded from %s"},
                                    {msg::kReplyToAllAttribution, "%s wrote to all:"},
                                    {msg::kSecondAttribution, "(%s, %s)"},
                                    {msg::kFirstHiddenHeader, "Received:"},
                                }));
    ASSERT_EQ(load_message_table(), 1);
    set_default_settings(g_settings);
    // An editor that changes nothing: the draft goes on exactly as create_draft wrote it.
    editor("exit 0\n");
    g_posted.clear();
    g_refuse_text.clear();
    // Drops what the preparation printed, so a test sees only its own output.
    home_.console.take_output();
  }
  // With no posting hook drafts are kept, which is the state a test starts from unless it calls
  // post_through_fake.
  void TearDown() override { testing::set_outbox_hooks(nullptr, nullptr); }

  void editor(const std::string& body) {
    // The script gets the path of the draft as "$1".
    home_.write("bin/edit", "#!/bin/sh\n" + body);
    // A file just written need not be executable, and the editor command has to be run.
    std::filesystem::permissions(home_.dir() + "/bin/edit", std::filesystem::perms(0755));
    std::snprintf(g_settings.editor_command, sizeof g_settings.editor_command, "%s",
                  (home_.dir() + "/bin/edit").c_str());
  }
  // Replaces only the posting hook and hands the current outbox menu back as it is.
  void post_through_fake() { testing::set_outbox_hooks(fake_post, build_variant().outbox_menu); }

  // The folder "inbox" holding the messages, each unread.
  void write_inbox(const std::vector<std::string>& messages) {
    testing::FolderBuilder inbox;
    for (const std::string& m : messages) {
      store::MessageIndexRecord r;
      r.status = store::status::kUnread;
      // The store puts a separator line in front of each message; the quoted text expected in the
      // forward test begins with From:, so it has to be gone by then.
      inbox.add("$$$Korvan$$$ Mon,  5 Jan  9 10:00:00\r\n" + m, r);
    }
    home_.write("mailbox/inbox", inbox.data());
    home_.write("mailbox/inbox.idx", inbox.index());
  }
  // One letter per message in folder order; '*' is a message still unread.
  std::string statuses() const { return testing::status_letters(home_.read("mailbox/inbox.idx")); }
  std::vector<std::string> drafts() const { return dos::find_files(home_.dir(), "draft.*"); }

  TempHome home_;
};

// Changes the global settings, which SetUp puts back for the next test. The casts bring the result
// of the int arithmetic back to the 16 bits of the option word.
void set_option2(Option2Bit bit, bool on) {
  if (on) {
    g_settings.option_word2 |= uint16_t(1u << bit);
  } else {
    g_settings.option_word2 &= uint16_t(~(1u << bit));
  }
}

TEST_F(Compose, NewMessageToEntriesChosenFromTheAddressBook) {
  home_.write("rc/reserved.rc", "*address\r\nhanako@example.jp\r\n*address\r\njiro@example.jp\r\n");
  // The chooser works from the index, so it has to be built after the address file is written and
  // before the session starts.
  ASSERT_EQ(rebuild_address_index(), 1);
  // Two sections, of which only the one named in the settings may reach the draft, without its
  // comment line.
  home_.write_config(
      ":work\r\nOrganization: Example\r\n# a comment is skipped\r\n"
      ":other\r\nX-Other: no\r\n");
  std::snprintf(g_settings.from_address, sizeof g_settings.from_address, "taro@example.jp");
  std::snprintf(g_settings.header_section_name, sizeof g_settings.header_section_name, "work");
  // Enter at the To: prompt opens the book; entry 1 ended with '/' asks for
  // more, entry 2 ends the choice.
  home_.console.type("\r1/2\rhello\r");
  // No posting hook is set, so the session ends after one draft and leaves it to be read.
  compose_messages('n');

  ASSERT_EQ(drafts(), std::vector<std::string>{"draft.000"});
  EXPECT_EQ(home_.read("draft.000"), crlf({
                                         "From: taro@example.jp",
                                         "To: hanako@example.jp, jiro@example.jp",
                                         "Cc: ",
                                         "Bcc: ",
                                         "Subject: hello",
                                         "Organization: Example",
                                         "X-Attachments: ",
                                         "--text follows--",
                                         "",
                                     }));
  struct stat st {};
  ASSERT_EQ(::stat((home_.dir() + "/draft.000").c_str(), &st), 0);
  // Readable and writable by the owner alone, since a draft holds private mail.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Compose, ReplyToAJapaneseMessageQuotesItAndMarksItReplied) {
  write_inbox({kJapaneseMessage});
  set_option2(kAddInReplyTo, true);
  post_through_fake();
  compose_messages("inbox", Selection{1, 1, 0}, 'r');

  ASSERT_EQ(g_posted.size(), 1u) << home_.console.output;
  // The header lines are not quoted, yet the empty line that ended the header is: it is the first
  // "> " line. The name and the subject appear decoded, the body as it was stored.
  EXPECT_EQ(g_posted[0], crlf({
                             "To: " + kHanako + " <hanako@example.jp>",
                             "Cc: ",
                             "Bcc: ",
                             "In-Reply-To: Your message of \"Mon, 5 Jan 2009 10:00:00 +0900\"",
                             "             <123@example.jp>",
                             "Subject: Re: " + kKaigi,
                             "X-Attachments: ",
                             "--text follows--",
                             "",
                             kHanako + " wrote:",
                             "( 5 Jan 10:00, " + kHanako + ")",
                             "> ",
                             "> " + kHonbun,
                         }));
  EXPECT_EQ(statuses(), "R");
  EXPECT_TRUE(drafts().empty());
  // The extracted copy of the answered message has to be gone as well as the draft.
  EXPECT_TRUE(dos::find_files(home_.dir(), "refdata.*").empty());
}

TEST_F(Compose, ForwardTakesTheTypedAddressAndQuotesUnhiddenHeaderLines) {
  write_inbox({kJapaneseMessage});
  set_option2(kQuoteHeaderLines, true);
  post_through_fake();
  // The only prompt of a forward is the one for the recipient; the subject comes from the message.
  home_.console.type("jiro@example.jp\r");
  compose_messages("inbox", Selection{1, 1, 0}, 'f');

  ASSERT_EQ(g_posted.size(), 1u) << home_.console.output;
  // Received: is missing because the message table lists it as hidden. The quoted header lines
  // keep their encoded words, while the attribution and the new subject show the decoded text.
  EXPECT_EQ(g_posted[0], crlf({
                             "To: jiro@example.jp",
                             "Cc: ",
                             "Bcc: ",
                             "Subject: Re: " + kKaigi,
                             "X-Attachments: ",
                             "--text follows--",
                             "",
                             "Forwarded from " + kHanako,
                             "( 5 Jan 10:00, " + kHanako + ")",
                             "> From: " + kHanakoWord + " <hanako@example.jp>",
                             "> To: taro@example.jp",
                             "> Subject: " + kKaigiWord,
                             "> Date: Mon, 5 Jan 2009 10:00:00 +0900",
                             "> Message-Id: <123@example.jp>",
                             "> ",
                             "> " + kHonbun,
                         }));
  EXPECT_EQ(statuses(), "F");
}

TEST_F(Compose, DuplicateAnswersTheReplyAddressAndEveryRecipient) {
  // X-Other: stands between the folded To: field and Cc:, so it shows that copying stops at a
  // field that is not wanted and starts again after it. Reply-To: differs from From: to tell which
  // of the two is used where.
  write_inbox(
      {"From: hanako@example.jp\r\n"
       "Reply-To: team@example.jp\r\n"
       "To: taro@example.jp,\r\n"
       "\tjiro@example.jp\r\n"
       "X-Other: dropped\r\n"
       "Cc: saburo@example.jp\r\n"
       "Apparently-To: shiro@example.jp\r\n"
       "Subject: RE: plan\r\n"
       "\r\n"
       "see you\r\n"});
  set_option2(kSecondAttribution, false);
  post_through_fake();
  compose_messages("inbox", Selection{1, 1, 0}, 'd');

  ASSERT_EQ(g_posted.size(), 1u) << home_.console.output;
  // The reply address comes first in both To: fields, made from To: and Apparently-To:, and the
  // folded recipient keeps its TAB. The attribution still names the sender in From:.
  EXPECT_EQ(g_posted[0], crlf({
                             "To: team@example.jp,",
                             " taro@example.jp,",
                             "\tjiro@example.jp",
                             "Cc: saburo@example.jp",
                             "To: team@example.jp,",
                             " shiro@example.jp",
                             "Bcc: ",
                             "Subject: RE: plan",
                             "X-Attachments: ",
                             "--text follows--",
                             "",
                             "hanako@example.jp wrote to all:",
                             "> ",
                             "> see you",
                         }));
  EXPECT_EQ(statuses(), "D");
}

TEST_F(Compose, ReceivedTextNeverAddsAHeaderLine) {
  // Encoded CR LF in Subject: and Reply-To:, a raw lone CR in Date: and Cc:.
  write_inbox(
      {"From: a@example.jp\r\n"
       "Reply-To: =?ISO-2022-JP?Q?b@example.jp=0D=0ABcc:_x@evil.example?=\r\n"
       "Subject: =?ISO-2022-JP?Q?hi=0D=0ABcc:_x@evil.example?=\r\n"
       "Date: Mon, 5 Jan 2009\rBcc: y@evil.example\r\n"
       "Message-Id: <1@x>\x01\r\n"
       "To: c@example.jp\r\n"
       "Cc: d@example.jp\rBcc: z@evil.example\r\n"
       "\r\nbody\r\n"});
  set_option2(kAddInReplyTo, true);
  post_through_fake();
  // Both modes are run because they take different ways: the reply uses the decoded header values,
  // the duplicate also copies raw To: and Cc: lines.
  compose_messages("inbox", Selection{1, 1, 0}, 'r');
  compose_messages("inbox", Selection{1, 1, 0}, 'd');

  ASSERT_EQ(g_posted.size(), 2u) << home_.console.output;
  for (const std::string& draft : g_posted) {
    // Only the part above the marker counts; the quoted body may hold anything.
    const std::string header = draft.substr(0, draft.find(kMarker));
    int bcc_lines = 0;
    for (size_t start = 0, end; (end = header.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
      const std::string line = header.substr(start, end - start);
      for (char c : line) EXPECT_TRUE(c == '\t' || uint8_t(c) >= 0x20) << line;
      if (line.compare(0, 4, "Bcc:") == 0) ++bcc_lines;
    }
    // The one Bcc: line is the empty one that each draft has of its own.
    EXPECT_EQ(bcc_lines, 1) << header;
    EXPECT_EQ(header.find("\r\r"), std::string::npos);
  }
  // With the encoded CR LF dropped, both halves stand on one line, where the user can see them.
  // The blank before the second address was the '_' of the encoded word.
  EXPECT_NE(g_posted[0].find("To: b@example.jpBcc: x@evil.example\r\n"), std::string::npos);
}

TEST_F(Compose, GivingUpRemovesTheDraft) {
  struct Case {
    const char* what;
    const char* editor;
    const char* keys;
  };
  // The keys lead to each point in turn: an address and Enter reach the subject prompt, "s" and
  // Enter then reach the editor, and Enter alone at the To: prompt opens the address book. In the
  // third case the script deletes the marker line, which makes the draft invalid.
  const Case cases[] = {
      {"ESC at the To: prompt", "exit 0\n", "\x1b"},
      {"ESC at the subject prompt", "exit 0\n", "a@example.jp\r\x1b"},
      {"ESC after an invalid draft", "sed -i '/^--text/d' \"$1\"\n", "a@example.jp\rs\r\x1b"},
      {"ESC in the address book", "exit 0\n", "\r\x1b"},
  };
  home_.write("rc/reserved.rc", "*address\r\nhanako@example.jp\r\n");
  ASSERT_EQ(rebuild_address_index(), 1);
  // With no hook nothing could be posted at all, and the check for an empty g_posted would prove
  // nothing.
  post_through_fake();
  // The cases share one home. A draft left by one would be offered as a leftover in the next and
  // swallow its keys, so each has to end with no draft on disk.
  for (const Case& c : cases) {
    editor(c.editor);
    home_.console.take_output();
    home_.console.type(c.keys);
    compose_messages('n');
    EXPECT_TRUE(drafts().empty()) << c.what;
    EXPECT_TRUE(g_posted.empty()) << c.what;
    EXPECT_NE(home_.console.output.find("m76\r\n"), std::string::npos) << c.what;
  }
}

TEST_F(Compose, AFailedPostingEndsTheRangeAndKeepsItsDraft) {
  auto message = [](const std::string& subject) {
    return "From: a@example.jp\r\nSubject: " + subject + "\r\n\r\nbody\r\n";
  };
  write_inbox({message("s1"), message("s2"), message("s3")});
  post_through_fake();
  // Matches the second message only, so the range fails in the middle.
  g_refuse_text = "Subject: Re: s2";
  compose_messages("inbox", Selection{1, 3, 0}, 'r');

  ASSERT_EQ(g_posted.size(), 1u);
  EXPECT_NE(g_posted[0].find("Re: s1"), std::string::npos);
  // The first is marked; the refused one and the one after it, which was not tried, stay unread.
  EXPECT_EQ(statuses(), "R**");
  // The number 000 is free again because the first draft was deleted after posting.
  ASSERT_EQ(drafts(), std::vector<std::string>{"draft.000"});
  EXPECT_NE(home_.read("draft.000").find("Re: s2"), std::string::npos);

  // The next compose offers the draft first; posted now, it is deleted.
  g_refuse_text.clear();
  // "y" and Enter take the leftover draft; ESC then leaves the To: prompt of the new message that
  // follows.
  home_.console.type("y\r\x1b");
  compose_messages('n');
  ASSERT_EQ(g_posted.size(), 2u);
  EXPECT_NE(g_posted[1].find("Re: s2"), std::string::npos);
  EXPECT_TRUE(drafts().empty());
}

TEST_F(Compose, LeftoverDraftsAreOfferedOnlyWhenTheyArePlainFilesOfOurs) {
  home_.write("draft.004", "To: a@example.jp\r\n" + kMarker + "\r\nleft\r\n");
  home_.write("elsewhere", "To: evil@example\r\n" + kMarker);
  // The link points to a file that would make a valid draft, so only the check of the name itself
  // can keep it out.
  std::filesystem::create_symlink(home_.dir() + "/elsewhere", home_.dir() + "/draft.005");
  post_through_fake();
  home_.console.type("y\r");
  recover_leftover_drafts();
  ASSERT_EQ(g_posted.size(), 1u);
  EXPECT_NE(g_posted[0].find("left"), std::string::npos);
  // The link is neither posted nor deleted.
  EXPECT_EQ(drafts(), std::vector<std::string>{"draft.005"});

  // Without the outbox a leftover draft can only be kept.
  testing::set_outbox_hooks(nullptr, nullptr);
  home_.write("draft.004", "To: a@example.jp\r\n" + kMarker);
  home_.console.type("y\r");
  recover_leftover_drafts();
  EXPECT_TRUE(dos::name_exists(home_.dir() + "/draft.004"));
}

TEST_F(Compose, HeaderSectionAndInsertedFile) {
  home_.write_config(":work\r\nOrganization: Example\r\n:Work\r\nX-Wrong: case\r\n");
  // The last line has no line end, and the draft has to end in the same way.
  home_.write("insert.txt", "inserted line\r\nlast");
  g_settings.option_word1 |= uint16_t(1u << kOfferInsertFile);
  struct Case {
    const char* section;
    const char* headers;
  };
  // "NONE" is the word for no section, in other letters than the default may have; "Other" names a
  // section that config.rc does not hold. Both give a draft without extra header lines, and
  // neither asks a question.
  const Case cases[] = {{"work", "Organization: Example\r\n"}, {"NONE", ""}, {"Other", ""}};
  for (const Case& c : cases) {
    std::snprintf(g_settings.header_section_name, sizeof g_settings.header_section_name, "%s",
                  c.section);
    // A file that is missing, "n" to the question whether to give up, then
    // the file.
    home_.console.type("a@example.jp\rs\ry\rmissing\rn\r" + home_.dir() + "/insert.txt\r");
    compose_messages('n');
    ASSERT_EQ(drafts(), std::vector<std::string>{"draft.000"}) << c.section;
    EXPECT_EQ(home_.read("draft.000"),
              crlf({"To: a@example.jp", "Cc: ", "Bcc: ", "Subject: s"}) + c.headers +
                  crlf({"X-Attachments: ", "--text follows--", "", "inserted line"}) + "last")
        << c.section;
    // Left in place, the draft would be offered at the start of the next round, and the keys typed
    // for the prompts would go to that question.
    std::filesystem::remove(home_.dir() + "/draft.000");
  }
}

TEST(ReplySubject, KeepsReAndAddsItOtherwise) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A subject of blanks counts as empty and gets no prefix. "Review" starts with the same two
  // letters but has no colon after them.
  const Case cases[] = {
      {"", ""},
      {"  ", ""},
      {"plan", "Re: plan"},
      {"RE: plan", "RE: plan"},
      {"re:plan", "re:plan"},
      {"Review", "Re: Review"},
  };
  for (const Case& c : cases) {
    char out[101];
    make_reply_subject(out, c.in);
    EXPECT_STREQ(out, c.out) << c.in;
  }
  char out[101];
  make_reply_subject(out, std::string(120, 'x').c_str());
  EXPECT_EQ(std::string(out), "Re: " + std::string(96, 'x'));
}

TEST_F(Compose, RepliesWithoutSubjectOrAddress) {
  // The first message has no sender at all; the second has an empty Reply-To:, which has to fall
  // back to From:.
  write_inbox({"To: taro@example.jp\r\n\r\nno sender\r\n",
               "From: a@example.jp\r\nReply-To: \r\n\r\nbody\r\n"});
  post_through_fake();
  compose_messages("inbox", Selection{1, 1, 0}, 'r');
  EXPECT_TRUE(g_posted.empty());
  EXPECT_NE(home_.console.output.find("m68\r\n"), std::string::npos);
  EXPECT_TRUE(drafts().empty());

  compose_messages("inbox", Selection{2, 2, 0}, 'r');
  ASSERT_EQ(g_posted.size(), 1u);
  // A missing subject takes the default text without "Re: " in front.
  EXPECT_EQ(g_posted[0].substr(0, g_posted[0].find("X-Attachments")),
            "To: a@example.jp\r\nCc: \r\nBcc: \r\nSubject: Reply message\r\n");
  // The message that could not be answered stays unread.
  EXPECT_EQ(statuses(), "*R");
}

}  // namespace
}  // namespace korvan
