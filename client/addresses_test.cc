/*
 * Checks the three address parsers on literal header texts: splitting a list into items, taking a
 * display name and taking a bare address. The first two are compared by their output buffer and
 * returned pointer alone. The last one also reports faults on the console, so its tests create a
 * TempHome first and compare the captured text as well.
 */
#include "client/addresses.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/test_support.h"

namespace korvan {
namespace {

// Walks a list as callers do, continuing one past the returned comma. The guard ends the loop
// after 20 items should the parser never return nullptr; max has to stay below 128 to leave room
// for the terminator.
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

// Line ends are dropped and blanks at the start of an item are skipped, but later blanks are kept
// one for one: the two before "(B" and the two inside it all survive.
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
  // Three characters are stored, then a plain search from 'd' finds the comma at index 6.
  EXPECT_EQ(next_address_item(out, in, 3), in + 6);
  EXPECT_STREQ(out, "abc");
  // Once cut, the search is plain: a comma inside quotes ends the item.
  const char* quoted = "\"abcd, e\" <x>, y";
  // The quote counts as one of the three characters, and the comma at index 5 is taken although
  // the quote is still open.
  EXPECT_EQ(next_address_item(out, quoted, 3), quoted + 5);
  EXPECT_STREQ(out, "\"ab");
  // Cut with no comma left.
  EXPECT_EQ(next_address_item(out, "abcdef", 3), nullptr);
}

TEST(ExtractDisplayName, EachForm) {
  struct Case {
    const char* address;
    int max;
    const char* want;
  };
  // A closed quoted phrase wins over '<', and '<' over '('. Empty parentheses fall back to the
  // text before them. With max 3, the four bytes of two double-byte characters give only the first
  // character, never half of the second.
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

TEST(ExtractDisplayName, PhraseNeverRunsPastItsClosingQuote) {
  char out[64];
  // Four bytes lie between the quotes, but the two leading blanks are skipped; without the
  // terminator put at the closing quote, copying four bytes after them would take the quote too.
  extract_display_name(out, "\"  ab\" <t@x.jp>", 20);
  EXPECT_STREQ(out, "ab");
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

TEST(ExtractMailAddress, UnclosedFormShowsMessage156AndTheItem) {
  testing::TempHome home;
  // One item for each state that can still be open at the end: angle bracket, comment and quote.
  for (const char* item : {"Taro <t@x.jp", "t@x.jp (Taro", "\"Taro <t@x.jp>"}) {
    char out[64];
    EXPECT_EQ(extract_mail_address(out, item), 0) << item;
    // The output is filled even on a fault, and write_address_item uses it; it has to fit a buffer
    // of strlen(item) + 1.
    EXPECT_LE(std::strlen(out), std::strlen(item));
    EXPECT_EQ(home.console.take_output(), std::string("m156\r\n") + item + "\r\n");
  }
  // The item comes from mail: its control bytes never reach the terminal.
  char out[64];
  EXPECT_EQ(extract_mail_address(out, "T\x1b[2J <t@x.jp"), 0);
  EXPECT_EQ(home.console.take_output(), "m156\r\nT?[2J <t@x.jp\r\n");
}

TEST(ExtractMailAddress, EmptyAddressShowsMessage68) {
  testing::TempHome home;
  // "Taro <" is also unclosed, but '<' has emptied the output and the empty check comes first, so
  // it gives message 68 and the item is not shown.
  for (const char* item : {"", "   ", "(only a comment)", "<>", "Group:", "Taro <"}) {
    char out[64];
    EXPECT_EQ(extract_mail_address(out, item), 0) << item;
    EXPECT_STREQ(out, "");
    EXPECT_EQ(home.console.take_output(), "m68\r\n") << item;
  }
}

}  // namespace
}  // namespace korvan
