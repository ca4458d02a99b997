/*
 * Drives the address chooser as a user would: a test queues keystrokes, runs
 * select_address_entries and compares the returned selection and the console text with what it
 * expects. The fixture builds a message table, a five-entry book and its index in a temporary
 * home, and tests of a changed book write their own over it. choose() leaves the console text in
 * output_, which pages() reads, so both have to be checked before the next choose() replaces it.
 */
#include "client/address_chooser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "client/address_book.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

// The chooser over a book of five entries.
class AddressChooser : public ::testing::Test {
 protected:
  void SetUp() override {
    // A message left out of this table is printed as m and its number, which is why the chooser's
    // prompt appears as m32 in the expected outputs.
    home_.write("rc/string.rc", testing::ascii_string_rc({{msg::kAddressBookPage, "page %d/%d"},
                                                          {msg::kAddressBookEmpty, "empty book"},
                                                          {msg::kAddressSearchPrompt, "find: "},
                                                          {msg::kAddressListHeading, "all entries"},
                                                          {msg::kAliasLabel, "[alias]"},
                                                          {msg::kListLabel, "[list]"},
                                                          {msg::kAddressNotFound, "no more"}}));
    ASSERT_EQ(load_message_table(), 1);
    // Entry numbers follow the order of the blocks: 1 is taro, 2 the alias friends, 3 Hanako, 4
    // the list club and 5 taro.yamada.
    write_book(
        "*address\r\ntaro@example.jp\r\n*alias friends\r\ntaro@example.jp, hanako@example.jp\r\n"
        "*address\r\nHanako <hanako@example.jp>\r\n*list club\r\nclub.txt\r\n"
        "*address\r\ntaro.yamada@example.jp\r\n");
    ASSERT_EQ(rebuild_address_index(), 1);
    home_.console.take_output();
  }
  // The flag is a global that outlives the fixture: left at 1, it would turn the chooser of the
  // next test into the search.
  void TearDown() override { g_voice_mode = 0; }

  std::string rc(const char* name) const { return home_.rc(name); }
  // Must return void because ASSERT_TRUE is used inside; a failure leaves only this helper, not
  // the test that called it.
  void set_age(const char* name, time_t seconds) {
    ASSERT_TRUE(dos::set_mtime(rc(name), timespec{seconds, 0}));
  }
  void write_book(const std::string& text) { home_.write("rc/reserved.rc", text); }

  Selection choose(const std::string& keys, int choices = 0) {
    // The keys are queued before the chooser starts, so the string has to hold every key it will
    // ask for, up to the one that ends the choice.
    home_.console.type(keys);
    Selection s = select_address_entries(choices);
    output_ = home_.console.take_output();
    return s;
  }
  // The page headings shown, in order.
  std::vector<std::string> pages() const {
    std::vector<std::string> shown;
    // Takes the text between "page " and the next '\r', so "page 2/3\r" gives "2/3"; stepping 5 on
    // keeps the same heading from being found twice.
    for (size_t at = 0; (at = output_.find("page ", at)) != std::string::npos; at += 5) {
      shown.push_back(output_.substr(at + 5, output_.find('\r', at) - at - 5));
    }
    return shown;
  }

  testing::TempHome home_;
  std::string output_;
};

void expect_selection(const Selection& s, int first, int last, int more) {
  EXPECT_EQ(s.first, first);
  EXPECT_EQ(s.last, last);
  EXPECT_EQ(s.more, more);
}

TEST_F(AddressChooser, PicksNumbersRangesAndTheWholeBook) {
  // The range gives first 2 and last 3; ending the input with '/' instead of Enter sets more to 1.
  expect_selection(choose("2-3/", 1), 2, 3, 1);
  // A row is the number right-aligned in four columns, then A for an alias, L for a list or a
  // blank for an address, then the text.
  EXPECT_NE(output_.find("\r\npage 1/1\r\n   1| | taro@example.jp\r\n   2|A| friends\r\n"
                         "   3| | Hanako <hanako@example.jp>\r\n   4|L| club\r\n"
                         "   5| | taro.yamada@example.jp\r\n.m32"),
            std::string::npos)
      << output_;
  // A number past the book shows the page again.
  expect_selection(choose("7\r4\r"), 4, 4, 0);
  EXPECT_EQ(pages(), (std::vector<std::string>{"1/1", "1/1"}));
  expect_selection(choose("*\r", 2), 1, 5, 0);
  // One dot precedes the prompt for each choice already made: two here, one in the call with
  // choices 1 above.
  EXPECT_NE(output_.find("..m32"), std::string::npos);
  expect_selection(choose("\x1b"), command_code::kEsc, command_code::kEsc, 0);
}

TEST_F(AddressChooser, PagesThroughTheBook) {
  g_settings.screen_lines = 4;  // two entries a page
  // Six keys each show a page after the first one: Enter goes to 2, '.' to 3, Enter stays on 3,
  // ',' goes to 1, '-' stays on 1 and '+' goes to 2. Entry 5 is then picked although page 2 shows
  // only 3 and 4.
  expect_selection(choose("\r.\r,-+5\r"), 5, 5, 0);
  EXPECT_EQ(pages(), (std::vector<std::string>{"1/3", "2/3", "3/3", "3/3", "1/3", "1/3", "2/3"}));
  EXPECT_NE(output_.find("page 3/3\r\n   5| | taro.yamada@example.jp\r\nm32"), std::string::npos);
}

TEST_F(AddressChooser, LastPageOfAFullBookKeepsItsColumns) {
  std::string book;
  for (int n = 1; n <= kMaxAddressEntries + 1; ++n) {
    book += "*address\r\nu" + std::to_string(n) + "@example.jp\r\n";
  }
  // With the index dated before the book, the chooser has to rebuild it. The book's own date is
  // set after write_book, since writing the file would change it again.
  set_age("reserved.db", 1000000);
  write_book(book);
  set_age("reserved.rc", 2000000);
  // Eighteen entries a page; the entry past the last that can be chosen is not shown.
  expect_selection(choose(">\x1b"), command_code::kEsc, command_code::kEsc, 0);
  // 10000 entries at 18 a page fill 555 pages and leave 10 for page 556, which therefore starts at
  // 555 * 18 + 1 = 9991.
  EXPECT_EQ(pages(), (std::vector<std::string>{"1/556", "556/556"}));
  EXPECT_NE(output_.find("page 556/556\r\n9991| | u9991@example.jp\r\n"), std::string::npos);
  EXPECT_NE(output_.find("9999| | u9999@example.jp\r\n10000| | u10000@example.jp\r\nm32"),
            std::string::npos);
  EXPECT_EQ(output_.find("10001"), std::string::npos);
}

TEST_F(AddressChooser, SearchesByText) {
  // Tab to the second hit, take it with '/'.
  expect_selection(choose("\ttaro\r\t/"), 5, 5, 1);
  EXPECT_NE(output_.find("confirm taro@example.jp"), std::string::npos);
  EXPECT_NE(output_.find("confirm taro.yamada@example.jp"), std::string::npos);
  // ESC at a hit gives up this text; no hit left; ESC leaves the search
  // for the same page, ESC there ends the choice.
  expect_selection(choose("\tfriends\r\x1bzzz\r\x1b\x1b"), command_code::kEsc, command_code::kEsc,
                   0);
  EXPECT_EQ(pages(), (std::vector<std::string>{"1/1", "1/1"}));
  // The message comes twice: once when ESC gives up the hit for friends, once for zzz, which
  // matches nothing.
  size_t first = output_.find("no more\r\n\r\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(output_.find("no more\r\n\r\n", first + 1), std::string::npos);
  // Letter case counts unless the option says otherwise.
  expect_selection(choose("\tHANAKO\r\x1b\x1b"), command_code::kEsc, command_code::kEsc, 0);
  // Set only now, so that the same text, which found nothing in the call before, finds entry 3.
  g_settings.option_word1 |= 1u << kIgnoreCaseSearch;
  expect_selection(choose("\tHANAKO\r\r"), 3, 3, 0);
}

TEST_F(AddressChooser, ShowsTheBookAndTheListInTheViewer) {
  const std::string seen = home_.dir() + "/seen.txt";
  // The doubled percent sign leaves a plain %s in the command for the name of the file to show, so
  // the "viewer" copies that file to seen.txt.
  std::snprintf(g_settings.viewer_command, sizeof g_settings.viewer_command, "cp %%s %s",
                seen.c_str());
  expect_selection(choose("v\r\x1b"), command_code::kEsc, command_code::kEsc, 0);
  EXPECT_EQ(home_.read("seen.txt"), home_.read("rc/reserved.rc"));
  // The page comes back once after the viewer; the Enter typed after v does not turn it.
  EXPECT_EQ(pages().size(), 2u);

  // In voice mode the chooser is the search; '?' lists every entry.
  g_voice_mode = 1;
  // Removes the copy of the book, so that the next read can only see what '?' put there.
  std::filesystem::remove(seen);
  expect_selection(choose("?club\r\r"), 4, 4, 0);
  EXPECT_EQ(home_.read("seen.txt"),
            "all entries\r\ntaro@example.jp\r\n[alias] friends\r\nHanako <hanako@example.jp>\r\n"
            "[list] club\r\ntaro.yamada@example.jp\r\n");
  EXPECT_TRUE(pages().empty());
  // The list file is gone once shown.
  for (const auto& e : std::filesystem::directory_iterator(home_.dir())) {
    EXPECT_NE(e.path().filename().string().substr(0, 5), "resv.") << e.path();
  }
}

TEST_F(AddressChooser, OffersWhatTheWriterWrites) {
  // reserved.rc edited behind the client's back after the index was built.
  set_age("reserved.db", 1000000);
  write_book("*address\r\nnew@example.jp\r\n");
  set_age("reserved.rc", 2000000);
  expect_selection(choose("1\r"), 1, 1, 0);
  // No test code rebuilds the index here; the new address can only appear because the chooser
  // noticed the newer book.
  EXPECT_NE(output_.find("   1| | new@example.jp\r\nm32"), std::string::npos) << output_;
}

TEST_F(AddressChooser, EmptyOrMissingBookEndsTheChoice) {
  std::filesystem::remove(rc("reserved.rc"));
  std::filesystem::remove(rc("reserved.db"));
  // No key is queued: an empty book has to end the choice without asking for one.
  expect_selection(choose(""), command_code::kEsc, command_code::kEsc, 0);
  EXPECT_EQ(output_, "empty book\r\n");
  write_book("# nothing yet\r\n");
  // A book of comments alone still indexes successfully, with no entries.
  ASSERT_EQ(rebuild_address_index(), 1);
  expect_selection(choose(""), command_code::kEsc, command_code::kEsc, 0);
  EXPECT_EQ(output_, "empty book\r\n");
}

}  // namespace
}  // namespace korvan
