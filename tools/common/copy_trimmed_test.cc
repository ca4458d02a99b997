#include "tools/common/copy_trimmed.h"

#include <gtest/gtest.h>

#include <string>

namespace korvan::tools {
namespace {

TEST(CopyTrimmed, Cases) {
  struct Case {
    const char* name;
    std::string src;
    int max;
    std::string stored;
  };
  const Case cases[] = {
      {"blanks kept inside and at the end", "  a\tb  \r\n", 80, "a b  "},
      {"cut at the limit", "1234", 2, "12"},
      {"runs of blanks kept", "a \t\t b", 80, "a    b"},
      {"ctrl-z and line ends dropped anywhere", "a\x1a\r b\nc", 80, "a bc"},
      {"only blanks", " \t ", 80, ""},
      {"nothing at limit 0", "abc", 0, ""},
      // The limit falls between the two bytes of a character.
      {"half character taken back", "a\x82\xA0", 2, "a"},
      // 0x9F is the second byte here, not a lead byte of its own.
      {"second byte in the lead range", "\x88\x9Fx", 2, "\x88\x9F"},
      {"walk finds the lone lead", "\x88\x9F\x82\xA0", 3, "\x88\x9F"},
      // Only the limit takes a byte back; a short text is copied as it is.
      {"lone lead before the end kept", "a\x82", 80, "a\x82"},
  };
  for (const Case& c : cases) {
    char dst[96];
    const int n = copy_trimmed(dst, c.src.c_str(), c.max);
    EXPECT_EQ(std::string(dst), c.stored) << c.name;
    EXPECT_EQ(n, int(c.stored.size())) << c.name;
    EXPECT_EQ(copy_trimmed(c.src.c_str(), c.max), c.stored) << c.name;
  }
}

}  // namespace
}  // namespace korvan::tools
