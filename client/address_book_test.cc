/*
 * Checks that the index file, the entries written into a draft and the name lookups all agree on
 * one reading of the address book. The tests write reserved.rc into a temporary home, call the
 * rebuild, writer and lookup functions, and compare the resulting files or strings with exact
 * expected bytes. One sample book serves both the index test and the writer test, so entry n must
 * be the nth index record and also the nth entry the writer knows. A change to the sample
 * therefore needs matching changes in the expected index and in the writer's table.
 */
#include "client/address_book.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "client/address_writer.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "platform/dos/fault.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

// 田中さん and 田中 in Shift_JIS.
const std::string kTanakaSan = "\x93\x63\x92\x86\x82\xB3\x82\xF1";
const std::string kTanaka = "\x93\x63\x92\x86";

// 70 bytes, so the index keeps the first 56, up to "nago", and adds "..."; a draft still gets the
// whole line.
const std::string kLongAddress =
    "\"Yamada Taro, Sales\" <taro.yamada@sales-departments.nagoya.example.jp>";
// 57 bytes: within the 60 allowed for a name, so a draft gets it whole, but past the 52 an alias
// shows in the index.
const std::string kLongAlias = "members-of-the-spring-festival-committee-of-the-year-2024";
// 62 bytes, over both limits: the index shows 53 of them and the name itself is cut to 60, ending
// in "-20".
const std::string kLongList = "mailing-list-of-the-spring-festival-committee-of-the-year-2024";
// Byte 56 of this line is the second byte of a double-byte character.
const std::string kSplitAddress = std::string(55, 'x') + kTanaka + "@example.jp";

// Entries, numbered: 1 taro, 2 friends, 3 club, 4 hanako (its index line is
// a comment), 5 the long address, 6 an address whose next line is a keyword
// line, 7 a Japanese alias, 8 the long alias, 9 the long list, 10 the
// address split at a double-byte character.
std::string book_text() {
  // The odd lines are deliberate. "*ALIASfriends" has neither the usual case nor a blank after the
  // keyword, "*note" is a keyword line that makes no entry, and "*alias hidden" is taken as the
  // first line of the address above it, so it defines no alias. The last "*address" has no line
  // after it and is not counted, which leaves ten entries.
  return "# sample address book\r\n"
         "\r\n"
         "*address\r\n"
         "taro@example.jp\r\n"
         "*ALIASfriends\r\n"
         "taro@example.jp, hanako@example.jp\r\n"
         "*alias\r\n"
         "jiro@example.jp\r\n"
         "*list club \r\n"
         "club.txt\r\n"
         "*Address\r\n"
         "# Hanako at work\r\n"
         "hanako@work.example.jp\r\n"
         "*address\r\n" +
         kLongAddress + "\r\n" +
         "*note\r\n"
         "*address\r\n"
         "*alias hidden\r\n"
         "*alias " +
         kTanakaSan + " \t \r\n" + "\"" + kTanaka + "\" <tanaka@example.jp>\r\n" + "*alias " +
         kLongAlias + "\r\nx@example.jp\r\n" + "*list " + kLongList + "\r\nlong.txt\r\n" +
         "*address\r\n" + kSplitAddress + "\r\n" + "*address\r\n";
}

std::string record(char type, const std::string& text) {
  // Starts as 62 zero bytes, so the text is padded as the format wants. A text of 61 bytes fills
  // the field and leaves no NUL, which the damage tests use; a longer one would make the record
  // too long.
  std::string r(kAddressIndexRecordSize, '\0');
  r[0] = type;
  r.replace(1, text.size(), text);
  return r;
}

// Records follow each other with no header or separator, in book order. The split address keeps
// only its 55 'x' before the dots, because a cut at 56 would leave half a double-byte character.
std::string expected_index() {
  return record(' ', "taro@example.jp") + record('A', "friends") + record('L', "club") +
         record(' ', "# Hanako at work") +
         record(' ', "\"Yamada Taro, Sales\" <taro.yamada@sales-departments.nago...") +
         record(' ', "*alias hidden") + record('A', kTanakaSan) +
         record('A', "members-of-the-spring-festival-committee-of-the-year") +
         record('L', "mailing-list-of-the-spring-festival-committee-of-the-") +
         record(' ', std::string(55, 'x') + "...");
}

class AddressBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table has to be on disk before it is loaded. The short text "gone %d" lets a test see
    // both that this message was shown and which entry number it carried.
    home_.write("rc/string.rc",
                testing::ascii_string_rc({{msg::kAddressBookUnreadable, "gone %d"}}));
    ASSERT_EQ(load_message_table(), 1);
    // Output from the loading is dropped, since some tests expect the console to be empty.
    home_.console.take_output();
    dos::fault::reset();
  }
  void TearDown() override {
    // Repeated here so that a fault armed by a test that stops early can't reach the next one.
    dos::fault::reset();
    g_voice_mode = 0;
  }

  std::string rc(const char* name) const { return home_.rc(name); }
  // `seconds` is the modification time itself, not an age: the larger value is the newer file.
  void set_age(const char* name, time_t seconds) {
    ASSERT_TRUE(dos::set_mtime(rc(name), timespec{seconds, 0}));
  }
  void write_book(const std::string& text) { home_.write("rc/reserved.rc", text); }

  // What write_selected_addresses puts on a "To:" line for first..last.
  int chosen(int first, int last, std::string* written) {
    const std::string path = home_.dir() + "/draft.txt";
    dos::File draft = dos::File::open_write(path, dos::Mode::kText);
    EXPECT_TRUE(draft.write("To:"));
    int column = kDraftToColumn;
    const int r = write_selected_addresses(Selection{first, last, 0}, draft, &column);
    // Closed before it is read back, and also after a failed call, so `written` shows what had
    // reached the draft by then.
    EXPECT_TRUE(draft.close());
    *written = home_.read("draft.txt");
    return r;
  }

  testing::TempHome home_;
};

TEST_F(AddressBookTest, IndexHasOneRecordPerEntry) {
  ASSERT_EQ(kLongAddress.size(), 70u);
  write_book(book_text());
  ASSERT_EQ(rebuild_address_index(), 1);
  EXPECT_EQ(home_.read("rc/reserved.db"), expected_index());
  struct stat st;
  ASSERT_EQ(::stat(rc("reserved.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The work file became the index: nothing else is left in rc/.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(home_.dir() + "/rc")) {
    names.push_back(e.path().filename().string());
  }
  // A directory is listed in no particular order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"reserved.db", "reserved.rc", "string.rc"}));
}

TEST_F(AddressBookTest, IndexRecordsDecodeOnlyWhenSound) {
  AddressIndexRecord r;
  EXPECT_TRUE(decode_address_index_record(
      reinterpret_cast<const uint8_t*>(record('A', "friends").data()), &r));
  EXPECT_EQ(r.type, 'A');
  EXPECT_STREQ(r.text, "friends");
  uint8_t out[kAddressIndexRecordSize];
  encode_address_index_record(r, out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out), record('A', "friends"));

  std::string no_nul = record(' ', std::string(61, 'x'));
  std::string tail = record(' ', "abc");
  // "abc" takes bytes 1 to 3 and its NUL byte 4, so byte 10 lies after the end of the text.
  tail[10] = 'z';
  for (const std::string& bad : {record('X', "abc"), no_nul, tail}) {
    EXPECT_FALSE(decode_address_index_record(reinterpret_cast<const uint8_t*>(bad.data()), &r));
    // The chooser still shows a record that was refused, as a C string, so the final NUL has to be
    // there even then.
    EXPECT_EQ(r.text[kAddressIndexTextSize - 1], '\0');
  }
}

TEST_F(AddressBookTest, IndexRebuiltWhenOlderOrDamaged) {
  // A sound record that the book below would not produce: finding "kept" or "friends" afterwards
  // tells whether the index was left alone or rebuilt.
  const std::string current = record('A', "kept");
  struct Case {
    const char* what;
    std::string cache;  // empty: no cache
    bool book_newer;
    bool rebuilt;
  };
  std::string full;
  // The loop runs once more than the limit, giving 10001 sound records, so their number is the
  // only thing wrong.
  for (int n = 0; n <= kMaxAddressEntries; ++n) full += current;
  std::string bad_tail = current;
  bad_tail[20] = 'q';
  const std::vector<Case> cases = {
      {"current", current, false, false},
      {"missing", "", false, true},
      {"book newer", current, true, true},
      {"short", current.substr(0, 61), false, true},
      {"unknown type", record('?', "kept"), false, true},
      {"text without end", current + record(' ', std::string(61, 'y')), false, true},
      {"bytes after the text", bad_tail, false, true},
      {"too many records", full, false, true},
  };
  write_book("*alias friends\r\nx@y.jp\r\n");
  for (const Case& c : cases) {
    std::filesystem::remove(rc("reserved.db"));
    if (!c.cache.empty()) home_.write("rc/reserved.db", c.cache);
    // The index is set to 1500000, so the book falls on one side of it or the other. Both times
    // are set after the files are written, as writing would replace them.
    set_age("reserved.rc", c.book_newer ? 2000000 : 1000000);
    if (!c.cache.empty()) set_age("reserved.db", 1500000);
    EXPECT_EQ(rebuild_address_index(), 1) << c.what;
    EXPECT_EQ(home_.read("rc/reserved.db"), c.rebuilt ? record('A', "friends") : current) << c.what;
  }
  // Without reserved.rc there is nothing to build from, and nothing fails.
  std::filesystem::remove(rc("reserved.rc"));
  std::filesystem::remove(rc("reserved.db"));
  EXPECT_EQ(rebuild_address_index(), 1);
  EXPECT_FALSE(std::filesystem::exists(rc("reserved.db")));
}

TEST_F(AddressBookTest, FailedRebuildLeavesNoStaleIndex) {
  write_book("*alias friends\r\nx@y.jp\r\n");
  home_.write("rc/reserved.db", record(' ', "old@example.jp"));
  // The index is older than its book, so the call has to rebuild and runs into the armed fault.
  // The old index must not survive that: its numbers could stand for other entries than those the
  // writer reads from reserved.rc.
  set_age("reserved.db", 1000000);
  set_age("reserved.rc", 2000000);
  dos::fault::arm_sticky(1);
  EXPECT_EQ(rebuild_address_index(), 0);
  dos::fault::reset();
  EXPECT_FALSE(std::filesystem::exists(rc("reserved.db")));
  EXPECT_NE(home_.console.take_output().find("Can't create. < " + rc("reserved.db")),
            std::string::npos);
  for (const auto& e : std::filesystem::directory_iterator(home_.dir() + "/rc")) {
    // The prefix with its final dot is 12 bytes and matches leftover work files, not the index
    // name itself.
    EXPECT_NE(e.path().filename().string().substr(0, 12), "reserved.db.") << e.path();
  }
  // Unreadable book: reported, 0.
  std::filesystem::remove(rc("reserved.rc"));
  // A directory in the book's place can't be read as a file. This counts as an error, unlike a
  // missing book, for which the result is 1.
  std::filesystem::create_directory(rc("reserved.rc"));
  EXPECT_EQ(rebuild_address_index(), 0);
  EXPECT_NE(home_.console.take_output().find("Can't open."), std::string::npos);
}

TEST_F(AddressBookTest, WriterNumbersEntriesAsTheIndexDoes) {
  write_book(book_text());
  struct Case {
    int first, last;
    int result;
    std::string written;
    std::string shown;
  };
  // In 8 to 9 the second name no longer fits the line, so it goes on a new one after four blanks.
  // The range 9 to 11 runs past the last entry: entries 9 and 10 are written before the call
  // fails, and the message carries 10.
  const std::vector<Case> cases = {
      {1, 1, 1, "To: taro@example.jp", ""},
      {2, 3, 1, "To: friends, club", ""},
      // The index shows the comment; the address is the next line that is none.
      {4, 4, 1, "To: hanako@work.example.jp", ""},
      {5, 5, 1, "To: " + kLongAddress, ""},
      {6, 6, 0, "To:", "gone 6"},
      {7, 7, 1, "To: " + kTanakaSan, ""},
      {8, 9, 1, "To: " + kLongAlias + ",\r\n    " + kLongList.substr(0, 60), ""},
      {10, 10, 1, "To: " + std::string(55, 'x') + kTanaka + "@example.jp", ""},
      {9, 11, 0, "To: " + kLongList.substr(0, 60) + ",\r\n    " + kSplitAddress, "gone 10"},
  };
  for (const Case& c : cases) {
    std::string written;
    EXPECT_EQ(chosen(c.first, c.last, &written), c.result) << c.first;
    EXPECT_EQ(written, c.written) << c.first;
    const std::string shown = home_.console.take_output();
    if (c.shown.empty()) {
      EXPECT_EQ(shown, "") << c.first;
    } else {
      // The line end is part of the search, so a longer number that begins with the same digits
      // doesn't match.
      EXPECT_NE(shown.find(c.shown + "\r\n"), std::string::npos) << shown;
    }
  }
}

TEST_F(AddressBookTest, ChosenNamesExpandAtPosting) {
  // A name with trailing blanks, and one past the longest name: what the
  // chooser writes is what the posting writer finds.
  write_book("*alias team  \t\r\na@example.jp\r\n*alias " + std::string(70, 'n') +
             "\r\nb@example.jp\r\n");
  std::string written;
  ASSERT_EQ(chosen(1, 2, &written), 1);
  ASSERT_EQ(written.substr(0, 4), "To: ");
  std::string value = written.substr(4);
  // Undoes the folding: only the line ends go, and the blanks that begin a continued line stay in
  // the value.
  for (size_t at; (at = value.find("\r\n")) != std::string::npos;) value.erase(at, 2);
  const std::string path = home_.dir() + "/posted.txt";
  dos::File out = dos::File::open_write(path, dos::Mode::kText);
  ASSERT_EQ(write_address_field(value.c_str(), out), 1);
  ASSERT_TRUE(out.close());
  EXPECT_EQ(home_.read("posted.txt"), " a@example.jp, b@example.jp\r\n");
}

TEST_F(AddressBookTest, BookReadOnceServesEveryLookup) {
  write_book(
      "*alias a\r\none@x.jp\r\n*list L\r\n# members\r\nm1.txt\r\n\r\nm2.txt\r\n"
      "*list L\r\nother.txt\r\n*alias  \r\n*ALIAS b\r\ntwo@x.jp\r\n");
  AddressBook book;
  ASSERT_EQ(book.load(rc("reserved.rc")), dos::Status::kOk);
  // Alias a, the two lists L and alias b; the "*alias" line without a name makes no entry.
  ASSERT_EQ(book.size(), 4u);
  const AddressBook::Entry* list = book.find_list("L");
  ASSERT_NE(list, nullptr);
  // The first of two lists with the same name is found, so other.txt doesn't appear.
  EXPECT_EQ(book.block_lines(*list), (std::vector<std::string_view>{"m1.txt", "m2.txt"}));
  EXPECT_EQ(book.find_list("a"), nullptr);
  EXPECT_EQ(book.find_alias("L"), nullptr);
  EXPECT_EQ(book.find_alias(""), nullptr);
  ASSERT_NE(book.find_alias("b"), nullptr);
  EXPECT_EQ(book.name(*book.find_alias("b")), "b");
  // A failed load also empties a book that was filled before. Entry pointers and text views refer
  // to the book's own storage, so none obtained earlier may be used after this.
  EXPECT_EQ(book.load(rc("missing.rc")), dos::Status::kNotFound);
  EXPECT_EQ(book.size(), 0u);
}

TEST_F(AddressBookTest, ShippedSampleBookHoldsItsEntries) {
  AddressBook book;
  ASSERT_EQ(book.load(std::string(KORVAN_RC_DIR) + "/reserved.rc"), dos::Status::kOk);
  // Three addresses first, then the two aliases looked up below, which leaves no room for a list.
  // An edit to the shipped sample has to keep to these counts or change them here.
  ASSERT_EQ(book.size(), 5u);
  for (size_t n = 0; n < 3; ++n) {
    EXPECT_EQ(book.entry(n).type, kEntryAddress);
    EXPECT_NE(book.address_text(book.entry(n)).find("@example.jp>"), std::string::npos);
  }
  ASSERT_NE(book.find_alias("family"), nullptr);
  EXPECT_EQ(book.block_lines(*book.find_alias("family")).size(), 2u);
  // 研究室
  ASSERT_NE(book.find_alias("\x8C\xA4\x8B\x86\x8E\xBA"), nullptr);
  EXPECT_EQ(book.find_list("club"), nullptr);
}

}  // namespace
}  // namespace korvan
