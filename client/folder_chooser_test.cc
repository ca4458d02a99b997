#include "client/folder_chooser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "client/home_paths.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "client/test_support/store_builder.h"

namespace korvan {
namespace {

using store::FolderRecord;

using testing::folder_record;
using testing::set_field;
using testing::table_bytes;

class FolderChooser : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.write("rc/string.rc", testing::ascii_string_rc(
                                    {{msg::kTrashTitle, "Trash"}, {msg::kCcopyTitle, "Ccopy"}}));
    ASSERT_EQ(load_message_table(), 1);
    g_settings.screen_lines = 10;  // pages of 6 lines
    g_settings.option_word1 = 0;
  }
  void TearDown() override { g_voice_mode = 0; }

  void write_five_folders() {
    home_.write(
        "mailbox/mbox.tbl",
        table_bytes({folder_record("mbox0000", "Alpha", 3), folder_record("mbox0001", "Beta", 7),
                     folder_record("mbox0002", "Gamma", 0), folder_record("mbox0003", "Delta", 12),
                     folder_record("mbox0004", "Beta two", 1)}));
    home_.write("mailbox/ccopy.idx", std::string(2 * store::kIndexRecordSize, '\0'));
  }
  int choose(const std::string& keys, int flags) {
    home_.console.type(keys);
    return choose_folder(&record_, "H %d/%d", flags);
  }

  testing::TempHome home_;
  FolderRecord record_;
};

void expect_record(const FolderRecord& r, uint16_t count, const std::string& name,
                   const std::string& title) {
  EXPECT_EQ(r.count, count);
  EXPECT_EQ(std::string(r.name), name);
  EXPECT_EQ(std::string(r.title), title);
}

TEST_F(FolderChooser, PagesOfFixedLinesAndFolders) {
  write_five_folders();
  EXPECT_EQ(choose("\r\r\x1b", 0), kChosenNone);
  const std::string page1 =
      "\r\nH 1/2\r\nm48\r\nm49\r\n"
      "   n|   | m41\r\n"
      "   t|  0| Trash\r\n"
      "   c|  2| Ccopy\r\n"
      "m49\r\n"
      "   1|  3| Alpha\r\n"
      "   2|  7| Beta\r\n"
      "m31\r\n";
  const std::string page2 =
      "\r\nH 2/2\r\nm48\r\nm49\r\n"
      "   3|  0| Gamma\r\n"
      "   4| 12| Delta\r\n"
      "   5|  1| Beta two\r\n"
      "m31\r\n";
  // Enter goes on, and on the last page shows it again.
  EXPECT_EQ(home_.console.take_output(), page1 + page2 + page2);
  expect_record(record_, 0, "", "");

  // User folders only: no fixed lines, so page 1 holds folders 1 to 5.
  EXPECT_EQ(choose("\x1b", kChooseUserFoldersOnly), kChosenNone);
  std::string out = home_.console.take_output();
  EXPECT_EQ(out.find("   n|"), std::string::npos);
  EXPECT_NE(out.find("H 1/1\r\nm48\r\nm49\r\n   1|  3| Alpha\r\n"), std::string::npos) << out;
}

TEST_F(FolderChooser, EmptyTable) {
  EXPECT_EQ(choose("", kChooseUserFoldersOnly), kChosenNone);
  EXPECT_EQ(home_.console.take_output(), "m89\r\n");

  EXPECT_EQ(choose("\x1b", 0), kChosenNone);
  EXPECT_EQ(home_.console.take_output(),
            "\r\nH 1/1\r\nm48\r\nm49\r\n   n|   | m41\r\n   t|  0| Trash\r\n   c|  0| Ccopy\r\n"
            "m31\r\n");
}

TEST_F(FolderChooser, ChoosingByNumberAndKey) {
  write_five_folders();
  // A range is refused with message 83; a number above the count shows the
  // page again; a single number takes that folder's record.
  EXPECT_EQ(choose("3-4\r7\r4\r", 0), 4);
  std::string out = home_.console.take_output();
  EXPECT_NE(out.find("3-4\r\nm83\r\n\r\nH 1/2"), std::string::npos) << out;
  EXPECT_NE(out.find("7\r\n\r\nH 1/2"), std::string::npos) << out;
  expect_record(record_, 12, "mbox0003", "Delta");

  // n, t and c need Enter even without hold-key mode.
  EXPECT_EQ(choose("t\r", 0), kChosenTrash);
  expect_record(record_, 0, "trash", "Trash");
  EXPECT_EQ(choose("c\r", 0), kChosenCcopy);
  expect_record(record_, 0, "ccopy", "Ccopy");
  EXPECT_EQ(choose("c\x08t\r", 0), kChosenTrash);
  EXPECT_EQ(g_settings.option_word1, 0);  // hold-key mode restored

  // Not in the set of a user-folders-only chooser.
  EXPECT_EQ(choose("t\r\x1b", kChooseUserFoldersOnly), kChosenNone);
  // Enter means all folders for the folder search.
  EXPECT_EQ(choose("\r", kChooseUserFoldersOnly | kChooseEnterMeansAll), kChosenAll);
  expect_record(record_, 0, "", "");
}

TEST_F(FolderChooser, ARecordNamingOtherFilesIsRefused) {
  // A damaged or hand-edited table: names that are no folder files.
  home_.write(
      "mailbox/mbox.tbl",
      table_bytes({folder_record("mbox.tbl", "Table", 0), folder_record("../x", "Up", 0),
                   folder_record("inbox", "Inbox", 0), folder_record("MBOX0007", "Upper", 2)}));
  // Each is reported and ends the choice.
  for (const std::string keys : {"1\r", "2\r", "3\r"}) {
    SCOPED_TRACE(keys);
    EXPECT_EQ(choose(keys, kChooseUserFoldersOnly), kChosenNone);
    expect_record(record_, 0, "", "");
    EXPECT_NE(home_.console.take_output().find("File Error"), std::string::npos);
  }
  // The programs' names in another case are the same folder.
  EXPECT_EQ(choose("4\r", kChooseUserFoldersOnly), 4);
  expect_record(record_, 2, "MBOX0007", "Upper");
  // And so is the search by title.
  EXPECT_EQ(choose("\tTable\r\r", kChooseUserFoldersOnly), kChosenNone);
  EXPECT_NE(home_.console.take_output().find("File Error"), std::string::npos);
}

TEST_F(FolderChooser, TitleSearchReturnsTheWholeRecord) {
  write_five_folders();
  // TAB, a title text; the first match is passed over, the second taken.
  EXPECT_EQ(choose("\tBeta\r\t\r", 0), 5);
  expect_record(record_, 1, "mbox0004", "Beta two");
  std::string out = home_.console.take_output();
  EXPECT_NE(out.find("confirm Beta (7)"), std::string::npos) << out;
  EXPECT_NE(out.find("confirm Beta two (1)"), std::string::npos) << out;

  // No match: message 175 and the page again; ESC at a match ends the
  // search; the title text is offered again within the call.
  const std::string keys = "\tZeta\r\t\b\b\b\bAlpha\r\x1b\t\r\r";
  EXPECT_EQ(choose(keys, 0), 1);
  out = home_.console.take_output();
  EXPECT_NE(out.find("m175\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("m173Alpha\r\n"), std::string::npos) << out;
  expect_record(record_, 3, "mbox0000", "Alpha");
}

TEST_F(FolderChooser, NewFolderTakesTheFirstFreeName) {
  EXPECT_EQ(choose("n\rWork\r", 0), kChosenNewFolder);
  expect_record(record_, 0, "mbox0000", "Work");
  EXPECT_EQ(home_.read("mailbox/mbox.tbl"), table_bytes({folder_record("mbox0000", "Work", 0)}));

  // A leftover data file is never taken over; ESC at the title creates
  // nothing.
  home_.write("mailbox/mbox0001", "$$$Korvan$$$\r\nold\r\n");
  EXPECT_EQ(choose("n\r\rHome\r", 0), kChosenNewFolder);  // an empty title is asked again
  expect_record(record_, 0, "mbox0002", "Home");
  EXPECT_EQ(choose("n\r\x1b", 0), kChosenNone);
  expect_record(record_, 0, "", "");
  EXPECT_EQ(home_.read("mailbox/mbox.tbl"), table_bytes({folder_record("mbox0000", "Work", 0),
                                                         folder_record("mbox0002", "Home", 0)}));

  // The new folder is listed by the next chooser.
  EXPECT_EQ(choose("2\r", kChooseUserFoldersOnly), 2);
  expect_record(record_, 0, "mbox0002", "Home");
}

TEST_F(FolderChooser, VoiceModeOffersNamesInOrder) {
  g_voice_mode = 1;
  home_.write("mailbox/mbox.tbl", table_bytes({folder_record("mbox0000", "Cc list", 4),
                                               folder_record("mbox0001", "Other", 0)}));
  // "c" begins "Ccopy" (case aside) and occurs in a title: ccopy is offered
  // first, TAB passes to the title.
  EXPECT_EQ(choose("c\r\t\r", 0), 1);
  expect_record(record_, 4, "mbox0000", "Cc list");
  std::string out = home_.console.take_output();
  size_t ccopy = out.find("confirm Ccopy");
  size_t title = out.find("confirm Cc list (4)");
  ASSERT_NE(ccopy, std::string::npos) << out;
  ASSERT_NE(title, std::string::npos) << out;
  EXPECT_LT(ccopy, title);
  EXPECT_EQ(out.find("confirm Trash"), std::string::npos);

  EXPECT_EQ(choose("TR\r\r", 0), kChosenTrash);
  expect_record(record_, 0, "trash", "Trash");
  // ESC at a candidate asks for a new text (no title is offered for "t");
  // ESC there gives up.
  EXPECT_EQ(choose("t\r\x1bTR\r\r", 0), kChosenTrash);
  EXPECT_EQ(home_.console.take_output().find("confirm Other"), std::string::npos);
  EXPECT_EQ(choose("\x1b", 0), kChosenNone);
  EXPECT_EQ(choose("\r", kChooseEnterMeansAll), kChosenAll);
  expect_record(record_, 0, "", "");
}

TEST_F(FolderChooser, VoiceModeListFile) {
  g_voice_mode = 1;
  home_.write("mailbox/mbox.tbl", table_bytes({folder_record("mbox0000", "Alpha", 3),
                                               folder_record("mbox0001", "Beta", 0)}));
  const std::string tmp = home_.dir() + "/tmp/";
  std::filesystem::create_directories(tmp);
  g_paths.temp = tmp;
  home_.write("bin/show", "#!/bin/sh\ncp \"$1\" \"$SHOW_OUT\"\n");
  std::filesystem::permissions(home_.dir() + "/bin/show", std::filesystem::perms(0755));
  const char* path = getenv("PATH");
  const std::string saved_path = path != nullptr ? path : "";
  setenv("PATH", (home_.dir() + "/bin:/usr/bin:/bin").c_str(), 1);
  setenv("SHOW_OUT", (home_.dir() + "/shown").c_str(), 1);
  set_field(g_settings.viewer_command, "show");

  EXPECT_EQ(choose("?\x1b", 0), kChosenNone);
  EXPECT_EQ(home_.read("shown"), "m174\r\nm41\r\nTrash\r\nCcopy\r\nAlpha (3)\r\nBeta (0)\r\n");
  EXPECT_TRUE(std::filesystem::is_empty(tmp));  // the list file is gone

  EXPECT_EQ(choose("?\x1b", kChooseUserFoldersOnly), kChosenNone);
  EXPECT_EQ(home_.read("shown"), "m174\r\nAlpha (3)\r\nBeta (0)\r\n");
  setenv("PATH", saved_path.c_str(), 1);
  unsetenv("SHOW_OUT");
}

}  // namespace
}  // namespace korvan
