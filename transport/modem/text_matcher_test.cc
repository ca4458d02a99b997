/*
 * The matcher is fed one byte at a time and the index of its first hit is compared with
 * hand-worked cases and with a plain search over random streams. A last test keeps one matcher
 * going past a hit and a reset.
 */
#include "transport/modem/text_matcher.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <random>

namespace korvan {
namespace {

// Index of the byte on which `text` is first found, or -1.
int first_hit(std::string_view text, std::string_view stream) {
  TextMatcher m(text);
  for (size_t i = 0; i < stream.size(); ++i)
    if (m.feed(uint8_t(stream[i]))) return int(i);
  return -1;
}

TEST(TextMatcher, FindsTheFirstOccurrenceOnItsLastByte) {
  struct Case {
    const char* text;
    const char* stream;
    int hit;
  };
  // In "abaabab" the fourth byte breaks the partial match "aba" of "abab"; the matcher falls back
  // to a single "a" and completes the text at index 6.
  const Case cases[] = {
      {"login:", "LLogin:", 6},     {"aab", "aaab", 3},
      {"login:", "\r\nLOGIN: ", 7}, {"password:", "Password:", 8},
      {"abab", "abaabab", 6},       {"%", "ls\r\n% ", 4},
      {"login:", "logi\r\nn:", -1}, {"Connect", "connec", -1},
      {"", "anything", -1},         {"ab", "", -1},
      {"\x82\xa0", "x\x82\xa0", 2},  // bytes above 0x7F match only themselves
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + c.stream);
    EXPECT_EQ(first_hit(c.text, c.stream), c.hit);
  }
}

TEST(TextMatcher, AgreesWithASearchOfEveryPrefixOnRandomStreams) {
  // The fixed seed repeats the same streams on every run, and the small alphabet makes partial
  // matches frequent.
  std::mt19937 rng(15);
  const std::string alphabet = "aAbB:";
  for (int round = 0; round < 2000; ++round) {
    std::string text, stream;
    for (int i = 1 + int(rng() % 4); i > 0; --i) text.push_back(alphabet[rng() % 5]);
    for (int i = int(rng() % 24); i > 0; --i) stream.push_back(alphabet[rng() % 5]);
    int want = -1;
    for (size_t end = text.size(); end <= stream.size() && want < 0; ++end)
      if (strncasecmp(stream.data() + end - text.size(), text.data(), text.size()) == 0)
        want = int(end - 1);
    ASSERT_EQ(first_hit(text, stream), want) << text << " in " << stream;
  }
}

TEST(TextMatcher, GoesOnFindingAfterAHitAndAfterAReset) {
  TextMatcher m("aa");
  std::string hits;
  for (char c : std::string("aaaa")) hits.push_back(m.feed(uint8_t(c)) ? '1' : '0');
  EXPECT_EQ(hits, "0111");
  m.feed('a');
  // One "a" is already matched here, so without the reset the next "a" would be a hit.
  m.reset();
  EXPECT_FALSE(m.feed('a'));
  EXPECT_TRUE(m.feed('A'));
}

}  // namespace
}  // namespace korvan
