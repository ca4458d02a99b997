/*
 * Tests the draft check, the edit loop and the re-editing of outbox messages against a temporary
 * home. Small shell scripts stand in for the editor, so each test decides what an edit does to the
 * draft. Keys are typed ahead into the test console and its output is compared afterwards. The
 * re-edit tests build a real outbox on disk and look at the outbox, the trash and the leftover
 * drafts once the call is done.
 */
#include "client/draft_edit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "client/compose.h"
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

class DraftEdit : public ::testing::Test {
 protected:
  // The message texts are written before load_message_table, which has to find them. Output
  // produced so far is dropped, so that a test compares only its own.
  void SetUp() override {
    home_.write("rc/string.rc", testing::ascii_string_rc({{msg::kHalfwidthKanaRefused, "kana"},
                                                          {msg::kMarkerLineMissing, "no %s line"},
                                                          {msg::kCannotRun, "no run %s"}}));
    ASSERT_EQ(load_message_table(), 1);
    set_default_settings(g_settings);
    home_.console.take_output();
  }
  // Clears the hooks after each test, so that a recorder set by one test is not called in the
  // next.
  void TearDown() override { testing::set_outbox_hooks(nullptr, nullptr); }

  // A shell script in the home used as the editor.
  void editor(const std::string& body) {
    // The script gets the draft's path as $1. Its own path is $0, so counters and logs named after
    // $0 end up beside it in bin.
    home_.write("bin/edit", "#!/bin/sh\n" + body);
    std::filesystem::permissions(home_.dir() + "/bin/edit", std::filesystem::perms(0755));
    std::snprintf(g_settings.editor_command, sizeof g_settings.editor_command, "%s",
                  (home_.dir() + "/bin/edit").c_str());
  }
  std::string path(const std::string& relative) const { return home_.dir() + "/" + relative; }

  TempHome home_;
};

const std::string kHeader = "To: a@example.jp\r\nSubject: s\r\n";
const std::string kMarker = "--text follows--\r\n";

TEST_F(DraftEdit, CheckDraftJudgesMarkerAndHalfwidthKana) {
  // 998 letters and the lead byte make 999 bytes, which with the NUL fill check_draft's 1000-byte
  // piece. The trail byte 0xA1 then opens the next piece, where it would pass for half-width
  // katakana if the carry were lost.
  const std::string long_lead = std::string(998, 'x') + "\x83";  // trail in the next piece
  struct Case {
    const char* what;
    std::string text;
    int report;
    bool convert_kana;
    int expected;
    const char* shown;
  };
  // Two cases turn on line and piece ends. The 999 letters fill one piece, so the marker text
  // begins the next one but not a line, and must not count. A lead byte right before the line end
  // takes no trail from the next line, so the 0xB1 there is still found.
  const Case cases[] = {
      {"valid", kHeader + kMarker + "\r\nbody\r\n", 1, true, 1, ""},
      {"LF-only lines", "To: a\n--text follows--\n\nbody\n", 1, true, 1, ""},
      {"marker twice", kHeader + kMarker + kMarker, 1, true, 1, ""},
      {"marker with a trailing blank", kHeader + "--text follows-- \r\n", 1, true, 0,
       "no --text follows-- line\r\n"},
      {"marker as the tail of a long line", std::string(999, 'x') + kMarker, 1, true, 0,
       "no --text follows-- line\r\n"},
      {"no marker needed silently", "plain text\r\n", 0, true, 1, ""},
      {"kana widened at posting", kHeader + kMarker + "\xb1\xb2\r\n", 1, true, 1, ""},
      {"kana when not widened", kHeader + kMarker + "\xb1\r\n", 1, false, 0, "kana\r\n"},
      {"kana always fails silently", "\xb1\r\n", 0, true, 0, ""},
      {"trail byte in the kana range", kHeader + kMarker + "\x83\xa1\r\n", 0, false, 1, ""},
      {"trail across a piece boundary", long_lead + "\xa1\r\n", 0, false, 1, ""},
      {"lead byte before the line end", "ab\x83\r\n\xb1\r\n", 0, false, 0, ""},
  };
  for (const Case& c : cases) {
    home_.write("draft.000", c.text);
    // The option word is set as a whole, so the kana bit is the only one on, or none is.
    g_settings.option_word1 = uint16_t(c.convert_kana ? 1u << kConvertHalfwidthKana : 0u);
    EXPECT_EQ(check_draft(path("draft.000"), c.report), c.expected) << c.what;
    EXPECT_EQ(home_.console.take_output(), c.shown) << c.what;
  }
  // A file that cannot be opened is reported even with `report` clear.
  EXPECT_EQ(check_draft(path("missing"), 0), 0);
  EXPECT_NE(home_.console.take_output().find("Can't open."), std::string::npos);
}

TEST_F(DraftEdit, AnInvalidDraftGoesBackToTheEditorUntilValidOrGivenUp) {
  // The first run removes the marker, the second puts it back.
  editor(
      "n=$(cat \"$0.runs\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$0.runs\"\n"
      "if [ $n = 1 ]; then sed -i '/^--text/d' \"$1\"; "
      "else printf -- '--text follows--\\r\\n' >> \"$1\"; fi\n");
  home_.write("draft.000", kHeader + kMarker);
  // One Enter answers the single prompt after the first, invalid run; the second run leaves a
  // valid draft and asks nothing.
  home_.console.type("\r");
  EXPECT_EQ(edit_draft_until_valid(path("draft.000")), 1);
  EXPECT_EQ(home_.read("bin/edit.runs"), "2\n");
  EXPECT_EQ(home_.console.take_output(), "no --text follows-- line\r\nm63\r\n\r\nm64\r\n");

  editor("sed -i '/^--text/d' \"$1\"\n");
  // This editor strips the marker on each run, so only ESC at the prompt ends the loop.
  home_.console.type("\x1b");
  EXPECT_EQ(edit_draft_until_valid(path("draft.000")), 0);

  // No key is typed here: when the editor cannot be started the loop returns before it checks the
  // draft or prompts.
  std::snprintf(g_settings.editor_command, sizeof g_settings.editor_command, "no-such-editor");
  EXPECT_EQ(edit_draft_until_valid(path("draft.000")), 0);
  EXPECT_NE(home_.console.take_output().find("no run no-such-editor"), std::string::npos);
}

// The outbox with messages s1..s<n>, each queued.
void write_outbox(const TempHome& home, int n) {
  // Data and index are built together, one record for each text, because the outbox functions find
  // a message by its number in both.
  testing::FolderBuilder outbox;
  for (int i = 1; i <= n; ++i) {
    const std::string text =
        "$$$Korvan$$$ Mon,  5 Jan  9 08:03:07\r\nTo: a@example.jp\r\n"
        "Subject: s" +
        std::to_string(i) + "\r\n" + kMarker + "\r\nbody " + std::to_string(i) + "\r\n";
    store::MessageIndexRecord r;
    r.status = store::status::kQueued;
    testing::set_field(r.subject, "s" + std::to_string(i));
    outbox.add(text, r);
  }
  home.write("mailbox/outbox", outbox.data());
  home.write("mailbox/outbox.idx", outbox.index());
}

// What record_posting received, as the file's bytes, then "|" and the signature number. It
// outlives a single test, so a test clears it before use.
std::vector<std::string> posted;
// Stands in for the posting function. The text is copied during the call because
// reedit_outbox_messages removes the draft as soon as this returns 1. Binary mode keeps the CR
// bytes for the comparison.
int record_posting(const std::string& draft, int signature) {
  FILE* f = std::fopen(draft.c_str(), "rb");
  std::string text;
  for (int c; f != nullptr && (c = std::fgetc(f)) != EOF;) text += char(c);
  if (f != nullptr) std::fclose(f);
  posted.push_back(text + "|" + std::to_string(signature));
  return 1;
}

TEST_F(DraftEdit, ReeditQueuesAChangedMessageAgainEvenWithAnUnchangedTimeStamp) {
  write_outbox(home_, 4);
  // Logs the subject it is given; changes only message s3 and then puts
  // the old time stamp back, as a quick save within one clock tick would.
  editor(
      "grep Subject \"$1\" | tr -d '\\r' >> \"$0.log\"\n"
      "if grep -q 'Subject: s3' \"$1\"; then\n"
      "  cp -p \"$1\" \"$1.ref\"; sed 's/body 3/body 3 edited/' \"$1.ref\" > \"$1\"\n"
      "  touch -r \"$1.ref\" \"$1\"; rm -f \"$1.ref\"\n"
      "fi\n");
  posted.clear();
  // Only the posting hook is replaced; the menu already in the table is passed back.
  testing::set_outbox_hooks(record_posting, build_variant().outbox_menu);
  // Message 2 is unchanged and stays. Message 3 is changed, goes to the trash and raises the shift
  // to 1, so the last round works on number 4 - 1 = 3, which is now s4.
  reedit_outbox_messages(2, 4);

  // Message 4 was found at number 3 once message 3 had left the outbox.
  EXPECT_EQ(home_.read("bin/edit.log"), "Subject: s2\nSubject: s3\nSubject: s4\n");
  ASSERT_EQ(posted.size(), 1u);
  // The separator line is not part of the draft, and a re-edited message is posted with signature
  // 0.
  EXPECT_EQ(posted[0], "To: a@example.jp\r\nSubject: s3\r\n" + kMarker + "\r\nbody 3 edited\r\n|0");
  const std::string outbox = home_.read("mailbox/outbox");
  EXPECT_EQ(outbox.find("Subject: s3"), std::string::npos);
  EXPECT_NE(outbox.find("Subject: s4"), std::string::npos);
  // Four records less the one moved to the trash. The recorder adds nothing to the outbox, so the
  // new text does not show up as a fourth.
  EXPECT_EQ(home_.read("mailbox/outbox.idx").size(), 3 * store::kIndexRecordSize);
  EXPECT_NE(home_.read("mailbox/trash").find("body 3\r\n"), std::string::npos);
  EXPECT_TRUE(dos::find_files(home_.dir(), "draft.*").empty());
}

TEST_F(DraftEdit, ReeditWithoutAnOutboxKeepsTheEditAsALeftoverDraft) {
  write_outbox(home_, 1);
  const std::string before = home_.read("mailbox/outbox");
  editor("sed -i 's/body 1/body 1 edited/' \"$1\"\n");
  // No posting hook is set here. The edit is valid and changed, yet the message must not go to the
  // trash when its new text cannot be queued, so the outbox stays byte for byte the same.
  reedit_outbox_messages(1, 1);
  EXPECT_EQ(home_.read("mailbox/outbox"), before);
  ASSERT_EQ(dos::find_files(home_.dir(), "draft.*"), std::vector<std::string>{"draft.000"});
  EXPECT_NE(home_.read("draft.000").find("body 1 edited"), std::string::npos);
}

}  // namespace
}  // namespace korvan
