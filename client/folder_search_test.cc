#include "client/folder_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/message_table.h"
#include "client/options_menu_test_fixture.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/store/records.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

namespace fs = std::filesystem;

// --- The folder search.

class FolderSearch : public testing::OptionsHome {
 protected:
  void SetUp() override {
    OptionsHome::SetUp();
    write_folder("mbox0000", {"From: a\r\nSubject: hello\r\n\r\nneedle one\r\nneedle two\r\n"
                              "needle three\r\n",
                              "From: b\r\nSubject: plain\r\n\r\nnothing here\r\n",
                              "From: c\r\nSubject: a needle up here\r\n\r\nbody\r\n"});
    write_folder("mbox0001", {"From: d\r\nSubject: x\r\n\r\nnothing\r\n",
                              "From: e\r\nSubject: y\r\n\r\nA NEEDLE, loud\r\n"});
    write_folder("mbox0002", {});
    write_table({{"mbox0000", "Work"}, {"mbox0002", "Empty"}, {"mbox0001", "Home"}});
  }
};

TEST_F(FolderSearch, AllFoldersOneHitPerMessageTabToTheNextAndTheTextIsKept) {
  g_settings.option_word1 |= 1u << kIgnoreCaseSearch;
  // Enter in the chooser: every folder. Tab at each hit goes on. The second
  // round takes the text offered again with a bare Enter.
  const std::string round = "\t\t\t";
  const std::string out = run(search_folders, "\rneedle\r" + round + "\r\r" + round + kEsc);
  EXPECT_EQ(count_of(out, "m143"), 2u);
  EXPECT_EQ(count_of(out, "found <needle> in 3"), 2u);
  // The three lines of message 1 make one hit; the header of message 3 is
  // searched; the empty folder is not announced.
  const size_t work = out.find("searching Work");
  const size_t first = out.find("hit at 1", work);
  const size_t third = out.find("hit at 3", first);
  const size_t home = out.find("searching Home", third);
  const size_t second = out.find("hit at 2", home);
  EXPECT_LT(second, out.find("found <needle> in 3")) << out;
  EXPECT_EQ(count_of(out, "hit at "), 6u) << out;
  EXPECT_EQ(count_of(out, "searching Empty"), 0u);
  // The hit menu names the folder and the message.
  EXPECT_NE(out.find("[Work 3]"), std::string::npos);
}

TEST_F(FolderSearch, EscAtAHitEndsTheWholeSearchWithTheHitsSoFar) {
  g_settings.option_word1 |= 1u << kIgnoreCaseSearch;
  const std::string out = run(search_folders, "\rneedle\r\t" + kEsc + kEsc);
  EXPECT_NE(out.find("hit at 3"), std::string::npos);
  EXPECT_NE(out.find("found <needle> in 2"), std::string::npos) << out;
  EXPECT_EQ(out.find("searching Home"), std::string::npos);
}

TEST_F(FolderSearch, OneFolderCaseAndWhatIsSearched) {
  struct Row {
    const char* folder;  // the number typed in the chooser
    bool ignore_case;
    std::string text;
    std::string hits;  // the "hit at" numbers in order
    const char* result;
  };
  const Row rows[] = {
      {"3", true, "needle", "2", "found <needle> in 1"},
      {"3", false, "needle", "", "m142"},
      {"3", false, "NEEDLE", "2", "found <NEEDLE> in 1"},
      {"1", false, "$$$Korvan", "", "m142"},  // separator lines are not searched
      {"1", false, "Subject: a needle", "3", "found <Subject: a needle> in 1"},
      {"1", false, "needle", "13", "found <needle> in 2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text + (row.ignore_case ? " ignoring case" : ""));
    g_settings.option_word1 =
        uint16_t((1u << kHoldKeyMode) | (row.ignore_case << kIgnoreCaseSearch));
    const std::string tabs(row.hits.size(), '\t');
    const std::string out =
        // NOLINTNEXTLINE(performance-inefficient-string-concatenation): the keys typed, spelled out
        run(search_folders, std::string(row.folder) + "\r" + row.text + "\r" + tabs + kEsc);
    std::string hits;
    for (size_t at = out.find("hit at "); at != std::string::npos;
         at = out.find("hit at ", at + 1)) {
      hits += out[at + 7];
    }
    EXPECT_EQ(hits, row.hits);
    EXPECT_NE(out.find(row.result), std::string::npos) << out;
    EXPECT_EQ(out.find("m143"), std::string::npos);
  }
}

TEST_F(FolderSearch, TheTailOfALongLineIsNeverASeparator) {
  // Read in 999-byte pieces, this body line's second piece begins like a
  // separator; counting it would number the later hit 3.
  write_folder("mbox0002", {"Subject: long\r\n\r\n" + std::string(999, 'x') + "$$$Korvan$$$ x\r\n",
                            "Subject: short\r\n\r\nneedle\r\n"});
  const std::string out = run(search_folders, "2\rneedle\r\t" + kEsc);
  EXPECT_EQ(count_of(out, "hit at "), 1u) << out;
  EXPECT_NE(out.find("hit at 2"), std::string::npos) << out;
}

TEST_F(FolderSearch, EscAtTheTextGoesBackToTheChooserAndAnEmptyTextAsksAgain) {
  const std::string out = run(search_folders, "1\r" + kEsc + "1\r\rplain\r\t" + kEsc);
  EXPECT_EQ(count_of(out, "m139"), 3u);
  EXPECT_EQ(count_of(out, "search in"), 3u);
  EXPECT_NE(out.find("found <plain> in 1"), std::string::npos) << out;
}

}  // namespace
}  // namespace korvan
