/*
 * Starts each test with three queued messages, then either types keys into outbox_menu or calls
 * the filing and requeueing functions directly, and reads the result back from the folder files.
 * Messages are picked by their position from 1, and positions close up when one leaves the outbox,
 * so later steps depend on earlier ones. In the status strings '+' is a queued message and 'S' a
 * sent one.
 */
#include "client/outbox_menu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "client/compose.h"
#include "client/posting.h"
#include "client/posting_test_fixture.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

class OutboxMenu : public testing::PostingHome {
 protected:
  void SetUp() override {
    PostingHome::SetUp();
    queue("one");
    queue("two");
    queue("three");
    // Drops what the queueing printed, so a test sees only the output of its own steps.
    home_.console.take_output();
  }
  // Reads the index on disk, so the order is that of the folder and a move counts only once it is
  // written.
  std::vector<std::string> subjects(const std::string& folder) const {
    std::vector<std::string> s;
    for (const MessageIndexRecord& r :
         testing::decode_index(home_.read("mailbox/" + folder + ".idx"))) {
      s.push_back(r.subject);
    }
    return s;
  }
  // The keys are typed before the call because the menu returns only when they have led it out.
  int menu(const std::string& keys, char mode = 'n') {
    home_.console.type(keys);
    return outbox_menu(mode);
  }
};

TEST_F(OutboxMenu, AnEmptyOutboxAsksForANewMessageUnlessSomethingWasDone) {
  std::filesystem::remove(path("mailbox/outbox"));
  std::filesystem::remove(path("mailbox/outbox.idx"));
  // With nothing to choose from and nothing done yet the menu returns 1, in either mode.
  EXPECT_EQ(menu(""), 1);
  EXPECT_EQ(menu("", 'r'), 1);
  // Trashing the only message empties the outbox: the screen then ends.
  queue("only");
  // Here the range menu has run, so the same empty list now gives 0: no new message is asked for.
  EXPECT_EQ(menu("1\rty"), 0);
  EXPECT_EQ(subjects("trash"), std::vector<std::string>{"only"});
}

TEST_F(OutboxMenu, ListKeysByMode) {
  EXPECT_EQ(menu("\x1b"), 0);
  EXPECT_EQ(menu("n"), 1);
  std::string shown = home_.console.take_output();
  EXPECT_NE(shown.find("m6"), std::string::npos);
  EXPECT_NE(shown.find("three"), std::string::npos);
  // After answering, n is no key of the list.
  EXPECT_EQ(menu("n\x1b", 'r'), 0);
  shown = home_.console.take_output();
  EXPECT_NE(shown.find("m7"), std::string::npos);
  EXPECT_EQ(shown.find("m6"), std::string::npos);
}

TEST_F(OutboxMenu, TrashAfterTheQuestion) {
  // The keys choose 2-3, ask for the trash, answer no, and leave the list that comes back.
  EXPECT_EQ(menu("2-3\rtn\x1b"), 0);
  EXPECT_NE(home_.console.take_output().find("m37 2-3\r\nm8\r\nt\r\nm85"), std::string::npos);
  EXPECT_EQ(subjects("outbox"), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(menu("2\rty\x1b"), 0);
  EXPECT_EQ(subjects("outbox"), (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(subjects("trash"), std::vector<std::string>{"two"});
}

TEST_F(OutboxMenu, SendAllThatSendsNothingOffersTheWholeOutbox) {
  g_no_network_mode = 1;
  // Sending all gives 0 messages, so the range menu opens on 1-3. The first ESC leaves that menu,
  // the second the list.
  EXPECT_EQ(menu("s\x1b\x1b"), 0);
  EXPECT_NE(home_.console.take_output().find("m37 1-3"), std::string::npos);
  // A send that fails must leave the messages queued, or they would not go out later.
  EXPECT_EQ(statuses("outbox"), "+++");
  // So does the range key s.
  EXPECT_EQ(menu("2\rs\x1b"), 0);
  EXPECT_EQ(statuses("outbox"), "+++");
}

TEST_F(OutboxMenu, ReeditQueuesTheEditedTextAtTheEnd) {
  // The pattern matches only at the start of a line, so the body line changes and the Subject line
  // keeps "two".
  script("edit", "sed -i 's/^two/two edited/' \"$1\"\n");
  std::snprintf(g_settings.editor_command, sizeof g_settings.editor_command, "%s",
                path("bin/edit").c_str());
  EXPECT_EQ(menu("2\re\x1b"), 0);
  EXPECT_EQ(subjects("outbox"), (std::vector<std::string>{"one", "three", "two"}));
  EXPECT_EQ(statuses("outbox"), "+++");
  EXPECT_NE(outbox().find("\r\ntwo edited\r\n"), std::string::npos);
  // The edited message is queued as a new one behind "three"; the old one goes to the trash.
  EXPECT_EQ(subjects("trash"), std::vector<std::string>{"two"});
  EXPECT_TRUE(dos::find_files(home_.dir(), "draft.*").empty());
}

TEST_F(OutboxMenu, SentMessagesAreMarkedAndFiled) {
  queue("four");
  queue("five");
  // Two of five were sent: they are marked and leave the outbox.
  g_settings.option_word1 &= uint16_t(~(1u << kKeepSentCopy));
  EXPECT_EQ(file_sent_outbox_messages(1, 2), 1);
  EXPECT_EQ(subjects("outbox"), (std::vector<std::string>{"three", "four", "five"}));
  EXPECT_EQ(subjects("trash"), (std::vector<std::string>{"one", "two"}));
  // The mark is set while the messages are still in the outbox and travels with them.
  EXPECT_EQ(statuses("trash"), "SS");
  g_settings.option_word1 |= uint16_t(1u << kKeepSentCopy);
  // Position 2 is now "four", since the first two messages have left; the range is 2 to 2 + 1 - 1
  // = 2.
  EXPECT_EQ(file_sent_outbox_messages(2, 1), 1);
  EXPECT_EQ(subjects("outbox"), (std::vector<std::string>{"three", "five"}));
  EXPECT_EQ(subjects("ccopy"), std::vector<std::string>{"four"});
  EXPECT_EQ(statuses("ccopy"), "S");
}

TEST_F(OutboxMenu, CarbonCopiesAreQueuedAgain) {
  g_settings.option_word1 |= uint16_t(1u << kKeepSentCopy);
  ASSERT_EQ(file_sent_outbox_messages(1, 3), 1);
  ASSERT_EQ(requeue_messages("ccopy", 2, 3), 2);
  EXPECT_EQ(subjects("outbox"), (std::vector<std::string>{"two", "three"}));
  EXPECT_EQ(statuses("outbox"), "++");
  // Requeueing copies: the originals stay in ccopy and keep their 'S'.
  EXPECT_EQ(statuses("ccopy"), "SSS");
  EXPECT_EQ(separator_count(outbox()), 2);
  EXPECT_TRUE(work_files().empty());

  // A copy that cannot be posted ends the range; nothing of it is queued,
  // and the count tells what was, so a second try does not queue it twice.
  std::string ccopy = home_.read("mailbox/ccopy");
  // The inner find gives the first message's marker; searching from one byte past it finds the
  // second's.
  const size_t marker = ccopy.find(kMarker, ccopy.find(kMarker) + 1);
  ccopy.replace(marker, kMarker.size(), "X-Was: marker");
  home_.write("mailbox/ccopy", ccopy);
  // "one" is queued, "two" fails, and "three" is not tried although it is intact.
  EXPECT_EQ(requeue_messages("ccopy", 1, 3), 1);
  EXPECT_EQ(subjects("outbox"), (std::vector<std::string>{"two", "three", "one"}));
  EXPECT_TRUE(work_files().empty());
}

TEST_F(OutboxMenu, ComposingPostsAndShowsTheOutbox) {
  script("edit", "printf 'Hello\\r\\n' >> \"$1\"\n");
  std::snprintf(g_settings.editor_command, sizeof g_settings.editor_command, "%s",
                path("bin/edit").c_str());
  // No key is typed for a signature, so that question must not come up.
  g_settings.option_word1 &= uint16_t(~(1u << kChooseSignature));
  // The outbox screen first (n: a new message), then To: and Subject:,
  // then the outbox screen again, left with ESC.
  home_.console.type("nhanako@example.jp\rmeeting\r\x1b");
  compose_messages('n');
  EXPECT_EQ(subjects("outbox"), (std::vector<std::string>{"one", "two", "three", "meeting"}));
  EXPECT_EQ(statuses("outbox"), "++++");
  EXPECT_STREQ(outbox_records().back().name, "hanako@example.jp");
  EXPECT_NE(outbox().find(kMarker + "\r\n\r\nHello\r\n"), std::string::npos);
  EXPECT_TRUE(dos::find_files(home_.dir(), "draft.*").empty());
}

}  // namespace
}  // namespace korvan
