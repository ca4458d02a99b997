#include "client/text_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/test_support.h"
#include "platform/dos/env.h"

namespace korvan {
namespace {

TEST(CopyFieldText, CleansAndLimits) {
  struct Case {
    const char* in;
    int max;
    const char* want;
  };
  const Case cases[] = {
      {"  a  b\r\n", 10, "a  b"},
      {"  a  b\r\n", 3, "a  "},
      {"\t a\tb", 10, "a b"},
      {"a  ", 10, "a  "},  // trailing blanks stay
      {"a\x1a"
       "b\r\nc",
       10, "abc"},
      {"abc\x88\x9f", 4, "abc"},  // a kanji never split
      {"abc\x88\x9f", 5, "abc\x88\x9f"},
      {"ab\x88", 10, "ab"},  // a lead byte with nothing after it
      {"\x88\x20"
       "x",
       10, "\x88\x20x"},
      // A lead byte before a control byte is a byte of its own.
      {"ab\x99\r\n", 10, "ab\x99"},
      {"\x99\rc", 10, "\x99" "c"},
      {"", 10, ""},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    char out[32];
    std::memset(out, 'Z', sizeof out);
    int n = copy_field_text(out, c.in, c.max);
    EXPECT_STREQ(out, c.want) << "in=" << c.in << " max=" << c.max;
    EXPECT_EQ(n, int(std::strlen(c.want))) << c.in;
  }
}

std::vector<std::string> all_items(const char* list, int max = 100) {
  std::vector<std::string> items;
  const char* p = list;
  for (int guard = 0; guard < 20; ++guard) {
    char out[128];
    const char* comma = next_address_item(out, p, max);
    items.push_back(out);
    if (comma == nullptr) break;
    EXPECT_EQ(*comma, ',');
    p = comma + 1;
  }
  return items;
}

TEST(NextAddressItem, SplitsOnlyAtCommasOutsideQuotesAndParentheses) {
  EXPECT_EQ(
      all_items("\"Yamada, Taro\" <t@x.jp>, b@y.jp (Sato, Jiro),c@z.jp"),
      (std::vector<std::string>{"\"Yamada, Taro\" <t@x.jp>", "b@y.jp (Sato, Jiro)", "c@z.jp"}));
}

TEST(NextAddressItem, JoinsContinuationLines) {
  EXPECT_EQ(all_items("a@x.jp,\r\n\tb@y.jp\r\n  (B  San)"),
            (std::vector<std::string>{"a@x.jp", "b@y.jp  (B  San)"}));
}

TEST(NextAddressItem, SingleItemEndsWithNone) {
  char out[16];
  EXPECT_EQ(next_address_item(out, "  solo@x.jp", 15), nullptr);
  EXPECT_STREQ(out, "solo@x.jp");
}

TEST(NextAddressItem, CutAtMaxReturnsTheNextPlainComma) {
  char out[8];
  const char* in = "abcdef, g";
  EXPECT_EQ(next_address_item(out, in, 3), in + 6);
  EXPECT_STREQ(out, "abc");
  // Once cut, the search is plain: a comma inside quotes ends the item.
  const char* quoted = "\"abcd, e\" <x>, y";
  EXPECT_EQ(next_address_item(out, quoted, 3), quoted + 5);
  EXPECT_STREQ(out, "\"ab");
  // Cut with no comma left.
  EXPECT_EQ(next_address_item(out, "abcdef", 3), nullptr);
}

TEST(TrimTrailingBlanks, KeepsTheFirstCharacter) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {{"   ", " "}, {"ab \t\r\n", "ab"}, {"", ""}, {"a b", "a b"}, {"\n", "\n"}};
  for (const Case& c : cases) {
    char buf[16];
    std::strcpy(buf, c.in);
    trim_trailing_blanks(buf);
    EXPECT_STREQ(buf, c.want) << "in=[" << c.in << "]";
  }
}

TEST(ExtractDisplayName, EachForm) {
  struct Case {
    const char* address;
    int max;
    const char* want;
  };
  const Case cases[] = {
      {"\"Taro Yamada\" <t@x.jp>", 20, "Taro Yamada"},
      {"\"Yamada, Taro\" <t@x.jp>, b@y.jp", 20, "Yamada, Taro"},
      {"Taro Yamada   <t@x.jp>", 20, "Taro Yamada"},
      {"<t@x.jp>", 20, "t@x.jp"},
      {"t@x.jp (Taro Yamada)", 20, "Taro Yamada"},
      {"t@x.jp ()", 20, "t@x.jp"},
      {"t@x.jp", 20, "t@x.jp"},
      {"a@x.jp, b@y.jp", 20, "a@x.jp"},
      {"\"Taro Yamada\" <t@x.jp>", 4, "Taro"},
      {"Taro Yamada <t@x.jp>", 5, "Taro"},  // cut, then trimmed
      {"\"\x8e\x52\x93\x63\" <t@x.jp>", 20, "\x8e\x52\x93\x63"},
      {"\"\x8e\x52\x93\x63\" <t@x.jp>", 3, "\x8e\x52"},
      {"   ", 20, ""},
  };
  for (const Case& c : cases) {
    char out[64];
    extract_display_name(out, c.address, c.max);
    EXPECT_STREQ(out, c.want) << c.address << " max=" << c.max;
  }
}

// Regression: with a blank inside the opening quote the cleaned copy is
// shorter than the phrase, and it must still stop at the closing quote.
TEST(ExtractDisplayName, PhraseNeverRunsPastItsClosingQuote) {
  char out[64];
  extract_display_name(out, "\"  ab\" <t@x.jp>", 20);
  EXPECT_STREQ(out, "ab");
}

TEST(TakeQuotedText, BetweenFirstAndLastQuote) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {{"x \"a\" y \"b\" z", "a\" y \"b"},
                        {"key=\"value\"", "value"},
                        {"\"\"", ""},
                        {"only \" one", ""},
                        {"none", ""}};
  for (const Case& c : cases) {
    char buf[32];
    std::strcpy(buf, c.in);
    take_quoted_text(buf);
    EXPECT_STREQ(buf, c.want) << c.in;
  }
}

class FormatCurrentDate : public ::testing::Test {
 protected:
  ~FormatCurrentDate() override { dos::set_local_clock_for_test({}); }
  std::string at(dos::LocalTime t) {
    dos::set_local_clock_for_test([t] { return t; });
    char out[24];
    std::memset(out, 'Z', sizeof out);
    format_current_date(out);
    EXPECT_NE(std::memchr(out, '\0', sizeof out), nullptr);
    return out;
  }
};

TEST_F(FormatCurrentDate, SeparatorDateOfTheLocalClock) {
  EXPECT_EQ(at({2009, 1, 5, 1, 8, 3, 7}), "Mon,  5 Jan  9 08:03:07");
  EXPECT_EQ(at({2026, 12, 31, 4, 23, 59, 59}), "Thu, 31 Dec 26 23:59:59");
  EXPECT_EQ(at({1999, 7, 18, 0, 0, 0, 0}), "Sun, 18 Jul 99 00:00:00");
  EXPECT_EQ(at({2000, 2, 29, 2, 12, 0, 1}), "Tue, 29 Feb  0 12:00:01");
}

// Regression: from 2100 on the year stays two digits instead of overflowing.
TEST_F(FormatCurrentDate, YearAfter2099StaysTwoDigits) {
  EXPECT_EQ(at({2105, 3, 1, 0, 9, 30, 0}), "Sun,  1 Mar  5 09:30:00");
}

TEST(FormatShortDate, DayMonthAndTime) {
  struct Case {
    const char* value;
    const char* want;
  };
  const Case cases[] = {
      {"Mon, 5 Jan 2009 08:03:07 +0900", " 5 Jan 08:03"},
      {"5 Jan 2009 08:03:07 +0900", " 5 Jan 08:03"},
      {"  Tue, 15 Dec 1998 23:45 -0500", "15 Dec 23:45"},
      {"Mon,  5 Jan  9 08:03:07", " 5 Jan 08:03"},  // a separator's own date
      {"5\tJan\t2009\t08:03:07", " 5 Jan 08:03"},
      {"05 January 2009 8:03:07", "05 Jan 8:03:"},
      {"Mon, 5", "Mon, 5"},  // only two words
      {"5 Jan 2009", "5 Jan 2009"},
      {"sometime next week maybe", "sometime nex"},
      {"  next\r\n week", "next week"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char out[13];
    std::memset(out, 'Z', sizeof out);
    format_short_date(out, c.value);
    EXPECT_STREQ(out, c.want) << c.value;
  }
}

TEST(IsSeparatorLine, ExactPrefixOnly) {
  EXPECT_EQ(is_separator_line("$$$Korvan$$$ Mon,  5 Jan  9 08:03:07\n"), 1);
  EXPECT_EQ(is_separator_line("$$$Korvan$$$"), 1);
  EXPECT_EQ(is_separator_line("$$$Korvan$$$garbage"), 1);
  EXPECT_EQ(is_separator_line("$$$korvan$$$ x"), 0);
  EXPECT_EQ(is_separator_line(" $$$Korvan$$$ x"), 0);
  EXPECT_EQ(is_separator_line("$$$Korvan$$"), 0);
  EXPECT_EQ(is_separator_line(""), 0);
}

TEST(ContainsText, CaseAndCharacterBoundaries) {
  struct Case {
    const char* text;
    const char* pattern;
    int ignore_case;
    int want;
  };
  const Case cases[] = {
      {"Hello World", "world", 1, 1},
      {"Hello World", "world", 0, 0},
      {"Hello World", "World", 0, 1},
      {"abc", "bcd", 0, 0},  // the pattern runs past the end
      {"abc", "", 0, 0},
      {"", "", 1, 0},
      {"", "a", 1, 0},
      {"\x88\x9f\x88\xa0", "\x88\xa0", 0, 1},
      // "\x83\x41" is one character whose second byte is 'A'.
      {"x\x83\x41", "A", 0, 0},
      {"x\x83\x41", "a", 1, 0},
      {"\x83\x41"
       "A",
       "A", 0, 1},
      // Folding applies to single-byte letters only: two different kanji
      // whose second bytes differ by case are not equal.
      {"\x83\x41", "\x83\x61", 1, 0},
      {"\x83\x41z", "\x83\x41Z", 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contains_text(c.text, c.pattern, c.ignore_case), c.want)
        << "[" << c.text << "] [" << c.pattern << "] " << c.ignore_case;
  }
}

TEST(IsCommentLineChar, EmptyAndCommentLines) {
  for (char c : {'\n', '#', ';'}) EXPECT_EQ(is_comment_line_char(c), 1) << int(c);
  for (char c : {'a', ' ', '\r', '\0', '/'}) EXPECT_EQ(is_comment_line_char(c), 0) << int(c);
}

TEST(ExtractMailAddress, BareAddressOfEachForm) {
  testing::TempHome home;
  struct Case {
    const char* item;
    const char* want;
  };
  const Case cases[] = {
      {"t@x.jp", "t@x.jp"},
      {"  t @ x.jp \r\n", "t@x.jp"},
      {"Friends: t@x.jp", "t@x.jp"},
      {"Taro Yamada <t@x.jp>", "t@x.jp"},
      {"\"Yamada: Taro <boss>\" <t@x.jp>", "t@x.jp"},
      {"t@x.jp (Taro \"Y\" Yamada)", "t@x.jp"},
      {"t@x.jp (A (B) <x>)", "x"},  // comments do not nest
      {"<t@x.jp> trailing words", "t@x.jp"},
      {"\"odd name\"@x.jp", "\"odd name\"@x.jp"},
      {"a@x.jp>", "a@x.jp"},  // a stray '>' is dropped
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_EQ(extract_mail_address(out, c.item), 1) << c.item;
    EXPECT_STREQ(out, c.want) << c.item;
  }
  EXPECT_EQ(home.console.take_output(), "");
}

TEST(ExtractMailAddress, UnclosedFormShowsBadAddressAndTheItem) {
  testing::TempHome home;
  for (const char* item : {"Taro <t@x.jp", "t@x.jp (Taro", "\"Taro <t@x.jp>"}) {
    char out[64];
    EXPECT_EQ(extract_mail_address(out, item), 0) << item;
    EXPECT_LE(std::strlen(out), std::strlen(item));
    EXPECT_EQ(home.console.take_output(), std::string("m156\r\n") + item + "\r\n");
  }
  // The item comes from mail: its control bytes never reach the terminal.
  char out[64];
  EXPECT_EQ(extract_mail_address(out, "T\x1b[2J <t@x.jp"), 0);
  EXPECT_EQ(home.console.take_output(), "m156\r\nT?[2J <t@x.jp\r\n");
}

TEST(ExtractMailAddress, EmptyAddressShowsNoAddress) {
  testing::TempHome home;
  for (const char* item : {"", "   ", "(only a comment)", "<>", "Group:", "Taro <"}) {
    char out[64];
    EXPECT_EQ(extract_mail_address(out, item), 0) << item;
    EXPECT_STREQ(out, "");
    EXPECT_EQ(home.console.take_output(), "m68\r\n") << item;
  }
}

}  // namespace
}  // namespace korvan
