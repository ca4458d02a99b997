#include "client/message_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "client/file_routines.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/store/folder_append.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "client/test_support/store_builder.h"

namespace korvan {
namespace {

using command_code::kEsc;
using store::MessageIndexRecord;

using testing::index_bytes;
using testing::set_field;

MessageIndexRecord entry(int k, uint8_t status = '-') {
  const int day = k % 28 + 1;
  return testing::index_record(status, (day < 10 ? " " : "") + std::to_string(day) + " Jan 09:03",
                               "sender" + std::to_string(k), "subject " + std::to_string(k), 1500);
}

class MessageList : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.write("rc/string.rc",
                testing::ascii_string_rc({{msg::kFolderListPage, "[%s] %d/%d"},
                                          {msg::kSearchHitAt, "found %d"},
                                          {msg::kVoiceEntryHead, "%d of %d, %s %s"},
                                          {msg::kVoiceEntrySubject, "about %s, %d/%s %s"}}));
    ASSERT_EQ(load_message_table(), 1);
    reset_message_list_state();
    g_settings.screen_lines = 14;  // pages of 10
    g_settings.option_word1 = 0;
  }
  void TearDown() override {
    reset_message_list_state();
    g_voice_mode = 0;
  }

  void write_folder(const std::string& folder, int n, int unread = 0) {
    std::vector<MessageIndexRecord> records;
    for (int k = 1; k <= n; ++k) records.push_back(entry(k, k == unread ? '*' : '-'));
    home_.write("mailbox/" + folder + ".idx", index_bytes(records));
  }
  // A folder of `n` messages written by the store's appender: flushed per
  // message, synced once at the end, so thousands take a moment.
  void append_messages(const std::string& folder, int n) {
    store::FolderAppender appender;
    appender.hold_files_open();
    const std::string path = make_mailbox_path(folder);
    for (int k = 1; k <= n; ++k) {
      ASSERT_TRUE(appender.begin(path));
      ASSERT_TRUE(appender.write_separator());
      ASSERT_TRUE(appender.write_line("Subject: subject " + std::to_string(k) + "\r\n"));
      ASSERT_TRUE(appender.commit(entry(k), store::FolderAppender::Durability::kFlush));
    }
    ASSERT_TRUE(appender.sync_and_close());
  }
  Selection list(const char* folder, const std::string& keys, const char* caller_keys = "",
                 int keep = 0) {
    home_.console.type(keys);
    return page_message_list(folder, folder, caller_keys, "PROMPT", "HEAD", keep);
  }
  // Keys typed at the list of `folder` and the range each gives.
  struct Choice {
    const char* keys;
    int first, last;
  };
  void expect_choices(const char* folder, std::initializer_list<Choice> choices) {
    for (const Choice& c : choices) {
      const Selection s = list(folder, c.keys);
      EXPECT_EQ(s.first, c.first) << c.keys;
      EXPECT_EQ(s.last, c.last) << c.keys;
      home_.console.take_output();
    }
  }
  // The pages shown, as "page/pages:first-last" each: a heading line
  // "[title] p/n" opens a page, entry lines "   k|..." follow it.
  std::vector<std::string> pages_shown() {
    std::string out = home_.console.take_output();
    std::vector<std::string> pages;
    std::vector<int> numbers;
    std::string heading;
    auto close_page = [&] {
      if (heading.empty()) return;
      std::string page = heading + ":";
      if (!numbers.empty()) {
        page += std::to_string(numbers.front()) + "-" + std::to_string(numbers.back());
      }
      pages.push_back(page);
      heading.clear();
      numbers.clear();
    };
    size_t at = 0;
    while (at < out.size()) {
      size_t end = out.find("\r\n", at);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(at, end - at);
      at = end + 2;
      if (line.find("PROMPT") != std::string::npos) close_page();
      size_t bracket = line.find("] ");
      if (!line.empty() && line[0] == '[' && bracket != std::string::npos) {
        std::string rest = line.substr(bracket + 2);
        size_t slash = rest.find('/');
        if (slash != std::string::npos && slash > 0 &&
            rest.find_first_not_of("0123456789/") == std::string::npos) {
          close_page();
          heading = rest;
          continue;
        }
      }
      size_t digits = line.find_first_not_of(' ');
      size_t bar = line.find('|');
      if (!heading.empty() && digits != std::string::npos && bar != std::string::npos &&
          bar > digits &&
          line.substr(digits, bar - digits).find_first_not_of("0123456789") == std::string::npos) {
        numbers.push_back(std::stoi(line.substr(digits, bar - digits)));
      }
    }
    close_page();
    return pages;
  }

  testing::TempHome home_;
};

using Pages = std::vector<std::string>;

void expect_selection(const Selection& s, int first, int last) {
  EXPECT_EQ(s.first, first);
  EXPECT_EQ(s.last, last);
}

TEST_F(MessageList, ExactPage) {
  g_settings.screen_lines = 10;
  MessageIndexRecord odd = entry(2);
  odd.status = 0;  // a record rebuilt from a header that never ended
  odd.size = 12345;
  set_field(odd.subject, "0123456789abcdefghijklmnopqrstuvwxy");
  home_.write("mailbox/inbox.idx", index_bytes({entry(1, '*'), odd, entry(3, 'S')}));
  expect_selection(list("inbox", "\x1b"), kEsc, kEsc);
  EXPECT_EQ(home_.console.take_output(),
            "\r\n[inbox] 1/1\r\nHEAD\r\nm47\r\n"
            "   1|*| 2 Jan 09:03| 2| sender1             | subject 1\r\n"
            "   2| | 3 Jan 09:03|13| sender2             | "
            "0123456789abcdefghijklmnopqrstuvw\r\n"
            "   3|S| 4 Jan 09:03| 2| sender3             | subject 3\r\n"
            "PROMPT\r\n");
}

TEST_F(MessageList, PagesAreAlignedToTheEnd) {
  write_folder("inbox", 25);
  // The first list of the run opens on the last page; ',' goes to the short
  // first page; Enter and a blank walk on and stay on the last page.
  expect_selection(list("inbox", ",\r \r\x1b"), kEsc, kEsc);
  EXPECT_EQ(pages_shown(), (Pages{"3/3:16-25", "1/3:1-5", "2/3:6-15", "3/3:16-25", "3/3:16-25"}));

  // 'b' on page 1 shows page 1 again; 'b' elsewhere goes back; '.' is last.
  expect_selection(list("inbox", ",b.bb\x1b"), kEsc, kEsc);
  EXPECT_EQ(pages_shown(),
            (Pages{"3/3:16-25", "1/3:1-5", "1/3:1-5", "3/3:16-25", "2/3:6-15", "1/3:1-5"}));

  write_folder("small", 12);
  g_settings.screen_lines = 20;
  expect_selection(list("small", "\x1b"), kEsc, kEsc);
  EXPECT_EQ(pages_shown(), (Pages{"1/1:1-12"}));
}

TEST_F(MessageList, NumbersAreClampedToTheFolder) {
  write_folder("inbox", 25);
  // "0", and a key that is not in the list's set, show the page again.
  expect_choices("inbox", {{"30\r", 25, 25},
                           {"20-40\r", 20, 25},
                           {"7\r", 7, 7},
                           {"*\r", 1, 25},
                           {"0\r\x1b", kEsc, kEsc},
                           {"x\x1b", kEsc, kEsc}});
  // Caller keys come back as their command codes.
  expect_selection(list("inbox", "s", "ns"), command_code::kBase + 's', command_code::kBase + 's');
}

TEST_F(MessageList, RememberedPageAcrossListsAndFolders) {
  write_folder("inbox", 25);
  write_folder("other", 15);
  write_folder("outbox", 25);
  expect_selection(list("inbox", ",3\r"), 3, 3);
  pages_shown();
  // The inbox opens again on page 1. The outbox list (keep flag) opens on
  // its last page and leaves the remembered page alone.
  expect_selection(list("outbox", "\x1b", "s", 1), kEsc, kEsc);
  EXPECT_EQ(pages_shown(), (Pages{"3/3:16-25"}));
  expect_selection(list("inbox", "4\r"), 4, 4);
  EXPECT_EQ(pages_shown(), (Pages{"1/3:1-5"}));
  // The page is shared by every folder; a page beyond a folder's own
  // pages opens its last page.
  expect_selection(list("other", "\x1b"), kEsc, kEsc);
  EXPECT_EQ(pages_shown(), (Pages{"1/2:1-5"}));
  expect_selection(list("inbox", "1\r"), 1, 1);      // page 3 remembered
  expect_selection(list("other", "2\r"), 2, 2);      // 3 > 2 pages: page 2
  expect_selection(list("inbox", ".25\r"), 25, 25);  // page 2 of the inbox
  expect_selection(list("other", "\x1b"), kEsc, kEsc);
  EXPECT_EQ(pages_shown(), (Pages{"3/3:16-25", "2/2:6-15", "2/3:6-15", "3/3:16-25", "2/2:6-15"}));
  // After ESC the next list of any folder starts at its last page.
  expect_selection(list("inbox", "\x1b"), kEsc, kEsc);
  EXPECT_EQ(pages_shown(), (Pages{"3/3:16-25"}));
  // An empty folder gives {0, 0} and forgets the page too.
  expect_selection(list("inbox", ",2\r"), 2, 2);
  expect_selection(list("empty", ""), 0, 0);
  pages_shown();
  expect_selection(list("inbox", "\x1b"), kEsc, kEsc);
  EXPECT_EQ(pages_shown(), (Pages{"3/3:16-25"}));
}

// Three messages; "needle" twice in message 2, in the separator line of
// message 3 (which is not searched) and once in message 4.
void write_search_folder(testing::TempHome& home) {
  home.write("mailbox/inbox",
             "$$$Korvan$$$ Mon,  5 Jan 09 08:03:07\r\nSubject: a\r\n\r\nhay\r\n"
             "$$$Korvan$$$ Mon,  5 Jan 09 08:03:08\r\nSubject: needle\r\n\r\nneedle\r\n"
             "$$$Korvan$$$ needle\r\nSubject: c\r\n\r\nhay\r\n"
             "$$$Korvan$$$ Mon,  5 Jan 09 08:03:09\r\nSubject: d\r\n\r\nNeedle needle\r\n");
}

TEST_F(MessageList, TabInTheInboxFindsTheFirstUnreadThenSearches) {
  write_folder("inbox", 25, 7);
  expect_selection(list("inbox", "\t", "\t"), 7, 7);
  home_.console.take_output();
  // The hit's page is remembered: the next list opens on page 2.
  expect_selection(list("inbox", "\x1b", "\t"), kEsc, kEsc);
  EXPECT_EQ(pages_shown(), (Pages{"2/3:6-15"}));

  // No unread message: message 86, then the text search.
  write_folder("inbox", 4);
  write_search_folder(home_);
  // One hit per message: 2, then (TAB) 4, which is taken.
  expect_selection(list("inbox", "\tneedle\r\t\r", "\t"), 4, 4);
  std::string out = home_.console.take_output();
  EXPECT_NE(out.find("m86\r\nm139"), std::string::npos) << out;
  EXPECT_NE(out.find("found 2\r\n   2|-|"), std::string::npos) << out;
  EXPECT_EQ(out.find("found 3"), std::string::npos) << out;
  EXPECT_NE(out.find("found 4\r\n   4|-|"), std::string::npos) << out;
  EXPECT_EQ(out.find("found 2", out.find("found 2") + 1), std::string::npos) << out;

  // The text is offered again; ESC at a hit ends the search (message 142)
  // and the page is shown again.
  expect_selection(list("inbox", "\t\r\x1b\x1b", "\t"), kEsc, kEsc);
  out = home_.console.take_output();
  EXPECT_NE(out.find("m139needle\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("found 2"), std::string::npos) << out;
  EXPECT_NE(out.find("m142\r\n"), std::string::npos) << out;

  // Ignoring case finds "Needle" too; without TAB among the caller keys no
  // unread test comes first.
  g_settings.option_word1 = uint16_t(1u << kIgnoreCaseSearch);
  expect_selection(list("inbox", "\t\x08\x08\x08\x08\x08\x08NEEDLE\r\r"), 2, 2);
  EXPECT_EQ(home_.console.take_output().find("m86"), std::string::npos);
}

TEST_F(MessageList, VoiceModeStepsThroughMessages) {
  g_voice_mode = 1;
  write_folder("inbox", 25, 25);
  home_.console.type("30\r\r");
  // A number above the count is ignored, not clamped; Enter takes the
  // message on which the list stands (the last one at first).
  expect_selection(select_messages("inbox", "Inbox", "\t", "PROMPT", "HEAD", 0), 25, 25);
  std::string out = home_.console.take_output();
  EXPECT_EQ(out.substr(0, out.find("PROMPT") + 8),
            "[Inbox] /\r\n"
            "25 of 25, m184 sender25\r\n"
            "about subject 25, 1/26 m179\r\n"
            "PROMPT\r\n");

  // The message is remembered; blanks and 'b' step, with the ends kept.
  home_.console.type(" b b\r");
  expect_selection(select_messages("inbox", "Inbox", "\t", "PROMPT", "HEAD", 0), 24, 24);
  home_.console.type(".\x1b");
  expect_selection(select_messages("inbox", "Inbox", "\t", "PROMPT", "HEAD", 0), kEsc, kEsc);
  home_.console.type(", b12\r");
  expect_selection(select_messages("inbox", "Inbox", "\t", "PROMPT", "HEAD", 0), 12, 12);
  home_.console.type("*\rn*\ry");
  expect_selection(select_messages("inbox", "Inbox", "\t", "PROMPT", "HEAD", 0), 1, 25);
}

TEST_F(MessageList, EveryNumberOfAFolderPast9999CanBeChosen) {
  append_messages("inbox", 10050);
  expect_choices("inbox", {{"10001\r", 10001, 10001},
                           {"10050\r", 10050, 10050},
                           {"9999-10050\r", 9999, 10050},
                           {"10050-10001\r", 10001, 10050},
                           {"10040-99999\r", 10040, 10050},
                           {"10051\r", 10050, 10050}});
  // The list opens on the last page, whose entries carry five-digit numbers.
  expect_selection(list("inbox", "\x1b"), kEsc, kEsc);
  EXPECT_EQ(pages_shown(), (Pages{"1005/1005:10041-10050"}));

  // The voice list takes the same numbers.
  g_voice_mode = 1;
  home_.console.type("10001\r");
  expect_selection(select_messages("inbox", "Inbox", "", "PROMPT", "HEAD", 0), 10001, 10001);
  home_.console.type("9999-10050\r");
  expect_selection(select_messages("inbox", "Inbox", "", "PROMPT", "HEAD", 0), 9999, 10050);
}

TEST_F(MessageList, AMoveStoppedBeforeItsIndexRenameIsFinishedFirst) {
  // A system crash kept the new data file of a move (two messages) and the
  // old index (three records), with the new index still under its work name.
  append_messages("inbox", 2);
  write_folder("inbox", 3);
  home_.write("mailbox/inbox.idx.tmp", index_bytes({entry(1), entry(2)}));
  expect_selection(list("inbox", "\x1b"), kEsc, kEsc);
  EXPECT_EQ(pages_shown(), (Pages{"1/1:1-2"}));
  EXPECT_EQ(home_.read("mailbox/inbox.idx"), index_bytes({entry(1), entry(2)}));
}

}  // namespace
}  // namespace korvan
