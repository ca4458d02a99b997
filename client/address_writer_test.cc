#include "client/address_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/address_book.h"
#include "client/test_support.h"
#include "platform/dos/file.h"

namespace korvan {
namespace {

std::string of_length(char c, size_t n) { return std::string(n - 5, c) + "@b.jp"; }

// 田中 in Shift_JIS.
const std::string kTanaka = "\x93\x63\x92\x86";

class AddressWriter : public ::testing::Test {
 protected:
  // What write_address_field puts on disk for `value`.
  std::string field(const std::string& value) {
    const std::string path = home_.dir() + "/out.txt";
    dos::File out = dos::File::open_write(path, dos::Mode::kText);
    EXPECT_EQ(write_address_field(value.c_str(), out), 1) << value;
    EXPECT_TRUE(out.close());
    return home_.read("out.txt");
  }

  testing::TempHome home_;
};

struct Case {
  std::string value;
  std::string written;
};

TEST_F(AddressWriter, FoldsAndReducesItems) {
  const std::string a20 = of_length('a', 20), b30 = of_length('b', 30), c10 = of_length('c', 10);
  const std::string d28 = of_length('d', 28), e29 = of_length('e', 29);
  const std::string long70 = of_length('l', 70);
  const std::string p30 = of_length('p', 30), q30 = of_length('q', 30), r30 = of_length('r', 30);
  // A display name past the 100 bytes an item once held is kept whole.
  const std::string long_name = "\"" + std::string(110, 'n') + "\" <x@y.jp>";
  const std::vector<Case> cases = {
      {"", " \r\n"},
      {" \t ", " \r\n"},
      {a20 + ", " + b30 + ", " + c10, " " + a20 + ", " + b30 + ",\r\n    " + c10 + "\r\n"},
      // 65 columns still fit; 66 fold.
      {of_length('a', 30) + "," + d28, " " + of_length('a', 30) + ", " + d28 + "\r\n"},
      {of_length('a', 30) + "," + e29, " " + of_length('a', 30) + ",\r\n    " + e29 + "\r\n"},
      {p30 + "," + q30 + "," + r30, " " + p30 + ",\r\n    " + q30 + ",\r\n    " + r30 + "\r\n"},
      {long70, " " + long70 + "\r\n"},
      {kTanaka + " <tanaka@example.jp>", " tanaka@example.jp\r\n"},
      {"Taro Tanaka <taro@example.jp>", " Taro Tanaka <taro@example.jp>\r\n"},
      {"\"Tanaka, Taro\" <t@x.jp>,b@y.jp", " \"Tanaka, Taro\" <t@x.jp>, b@y.jp\r\n"},
      {"a@b.jp ,  , c@d.jp  ,", " a@b.jp, c@d.jp\r\n"},
      {long_name, " " + long_name + "\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(field(c.value), c.written) << c.value;
  // Without reserved.rc nothing is expanded, and the field still ends.
  EXPECT_EQ(field("friends"), " friends\r\n");
}

TEST_F(AddressWriter, ExpandsAliasesOneLevelByExactName) {
  std::string members;
  for (int n = 1; n <= 8; ++n)
    members += (n > 1 ? ", " : "") + ("member0" + std::to_string(n)) + "@example.jp";
  home_.write("rc/reserved.rc",
              "# address book\r\n"
              "*alias friends\r\n"
              "taro@example.jp, hanako@example.jp\r\n"
              "; a comment inside the block\r\n"
              "\r\n"
              "jiro@example.jp\r\n"
              "*ALIASteam  \r\n"
              "friends, boss@example.jp\r\n"
              "*alias jp\r\n" +
                  kTanaka + " <tanaka@example.jp>\r\n" +
                  "*list club\r\nclub.txt\r\n"
                  "*address\r\n*alias hidden\r\nnobody@example.jp\r\n"
                  "*alias members\r\n" +
                  members + "\r\n" + "*alias friends\r\nsecond@example.jp\r\n");
  const std::vector<Case> cases = {
      {"friends", " taro@example.jp, hanako@example.jp, jiro@example.jp\r\n"},
      {"x@y.jp, friends", " x@y.jp, taro@example.jp, hanako@example.jp, jiro@example.jp\r\n"},
      {"Friends", " Friends\r\n"},
      // The name is trimmed where it is defined as the item is where it is used.
      {"team", " friends, boss@example.jp\r\n"},
      {"jp", " tanaka@example.jp\r\n"},
      {"club", " club\r\n"},
      // A keyword line that belongs to an address entry is no alias.
      {"hidden", " hidden\r\n"},
      // A line of 166 bytes is one line: no address is cut in two.
      {"members",
       " member01@example.jp, member02@example.jp,\r\n"
       "    member03@example.jp, member04@example.jp, member05@example.jp,\r\n"
       "    member06@example.jp, member07@example.jp, member08@example.jp\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(field(c.value), c.written) << c.value;
}

TEST_F(AddressWriter, ItemsOnTheDraftToLine) {
  const std::string path = home_.dir() + "/draft.txt";
  dos::File out = dos::File::open_write(path, dos::Mode::kText);
  ASSERT_TRUE(out.write("To:"));
  int column = kDraftToColumn;
  // A name from the address book goes in unreduced; a list is reduced.
  EXPECT_EQ(write_address_item((kTanaka + "-team").c_str(), out, &column, false), 1);
  EXPECT_EQ(column, 3 + 9 + 1);
  EXPECT_EQ(write_address_item("", out, &column, true), 1);
  EXPECT_EQ(write_address_list(("a@b.jp, " + kTanaka + " <t@x.jp>").c_str(), out, &column), 1);
  EXPECT_EQ(column, 13 + 1 + 7 + 1 + 7);
  // An address that cannot be taken is shown and written as it was taken.
  EXPECT_EQ(write_address_item((kTanaka + " <broken").c_str(), out, &column, true), 1);
  ASSERT_TRUE(out.close());
  EXPECT_EQ(home_.read("draft.txt"), "To: " + kTanaka + "-team, a@b.jp, t@x.jp, broken");
  EXPECT_NE(home_.console.take_output().find("m156"), std::string::npos);
}

TEST(AddressWriterText, NonAsciiText) {
  EXPECT_FALSE(has_non_ascii_text(""));
  EXPECT_FALSE(has_non_ascii_text("Taro <taro@example.jp> ~"));
  EXPECT_TRUE(has_non_ascii_text("a\tb"));
  EXPECT_TRUE(has_non_ascii_text("a\x7F"));
  EXPECT_TRUE(has_non_ascii_text(kTanaka.c_str()));
}

}  // namespace
}  // namespace korvan
