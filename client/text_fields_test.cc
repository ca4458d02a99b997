#include "client/text_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/test_support.h"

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
      {"\x88\x7f\tz", 10, "\x88\x7f z"},
      {"\xfc\x40\xe0", 10, "\xfc\x40"},
      {"\x99\rc", 10,
       "\x99"
       "c"},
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

// Regression: with a blank inside the opening quote the cleaned copy is
// shorter than the phrase, and it must still stop at the closing quote.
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

}  // namespace
}  // namespace korvan
