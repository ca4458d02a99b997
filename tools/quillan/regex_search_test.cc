/*
 * Tests the Shift_JIS regular-expression search in three ways: tables of expected results, limits
 * on the steps taken, and comparison with two other matchers on random patterns. The tables go
 * through a small wrapper that turns a result into a printable string, so a mismatch shows both
 * sides. The first other matcher backtracks naively over the words that compile_regex produces, so
 * it checks the matching alone; the second is PCRE2, given the same pattern in its own spelling
 * and the text in UTF-8. Both random tests take their seed from one environment variable, which
 * replays a failing run.
 */
#include "tools/quillan/regex_search.h"

// Must come before pcre2.h, which uses it to map the generic pcre2_ names to the 8-bit library
// that takes UTF-8 subjects.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <iconv.h>
#include <pcre2.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/dos/sjis.h"

namespace korvan {
namespace {

// Shift_JIS characters the tests use, as byte strings.
const std::string kHiraganaA = "\x82\xA0";       // あ, JIS 2422
const std::string kKatakanaA = "\x83\x41";       // ア: its second byte is 'A'
const std::string kKatakanaSo = "\x83\x5C";      // ソ: second byte '\'
const std::string kKanjiHyo = "\x95\x5C";        // 表: second byte '\'
const std::string kKanjiNo = "\x94\x5C";         // 能: second byte '\'
const std::string kKatakanaKa = "\x83\x4A";      // カ
const std::string kKatakanaGa = "\x83\x4B";      // ガ
const std::string kVoicedMark = "\x81\x4A";      // ゛, the separate full-width mark
const std::string kHalfKa = "\xB6";              // ｶ
const std::string kHalfVoiced = "\xDE";          // ﾞ
const std::string kHalfA = "\xB1";               // ｱ
const std::string kHiraganaSmallA = "\x82\x9F";  // ぁ
const std::string kHiraganaN = "\x82\xF1";       // ん

// The result widened to int, so that a matcher that sums sizes itself can fill it without the
// 65535 limit of RegexResult.
struct Found {
  int start_bytes, start_chars, length_bytes, length_chars;
};

// Compiles the pattern afresh at each call. Both strings pass as c_str(), so a zero byte inside
// either would cut it short; the tables write an end word as the escape \x00 in the pattern's own
// spelling instead.
std::optional<Found> search(const std::string& text, const std::string& pattern) {
  RegexResult r{};
  if (!regex_search(&r, text.c_str(), pattern.c_str())) return std::nullopt;
  return Found{r.start_bytes, r.start_chars, r.length_bytes, r.length_chars};
}

// Comparing these strings instead of the structs makes a failure readable. "found at 2/1 length
// 1/1" reads bytes/characters: a match behind one double-byte character.
std::string describe(const std::optional<Found>& f) {
  if (!f) return "not found";
  return "found at " + std::to_string(f->start_bytes) + "/" + std::to_string(f->start_chars) +
         " length " + std::to_string(f->length_bytes) + "/" + std::to_string(f->length_chars);
}

struct Case {
  std::string pattern;
  std::string text;
  int start_bytes;  // -1: not found
  int start_chars;
  int length_bytes;
  int length_chars;
};

// Runs the whole table even after a mismatch, since EXPECT_EQ does not leave the function, and
// names the pattern and text of each failing row.
void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const auto got = search(c.text, c.pattern);
    std::optional<Found> want;
    // Only the sign of start_bytes tells a miss; the three numbers after kNo are ignored.
    if (c.start_bytes >= 0)
      want = Found{c.start_bytes, c.start_chars, c.length_bytes, c.length_chars};
    EXPECT_EQ(describe(got), describe(want))
        << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
  }
}

constexpr int kNo = -1;

// Pins the exact word lists, which the matcher and the naive backtracker below both read. Offsets
// count from the offset word itself: in "a*" the word at index 1 holds 4 and leads to 5, the end,
// while the word at index 4 holds -2 and leads back to 2, the 'a'. In "a|b|c" both jumps land on
// index 11, the end word.
TEST(RegexCompile, LaysOutElementsAsWordLists) {
  const RegexWord a = 'a', b = 'b';
  // Backward offsets are stored in unsigned words as two's complement, so -2 is expected as
  // 0xFFFFFFFE.
  auto neg = [](int v) { return RegexWord(int32_t(v)); };
  const std::vector<std::pair<std::string, std::vector<RegexWord>>> cases = {
      {"a*", {kRegexStar, 4, a, kRegexStar, neg(-2), 0}},
      {"ab+", {a, kRegexPlus, 4, b, kRegexPlus, neg(-2), 0}},
      {"(ab)?", {kRegexOptional, 5, a, b, kRegexOptional, neg(-3), 0}},
      // A quantifier after another takes the quantified element whole.
      {"a*?",
       {kRegexOptional, 8, kRegexStar, 4, a, kRegexStar, neg(-2), kRegexOptional, neg(-6), 0}},
      {"a|b", {kRegexAlternation, 4, a, kRegexJump, 2, b, 0}},
      // Right-nested: the right side of the first '|' is "b|c".
      {"a|b|c",
       {kRegexAlternation, 4, a, kRegexJump, 7, kRegexAlternation, 4, b, kRegexJump, 2, 'c', 0}},
      {"a|", {kRegexAlternation, 4, a, kRegexJump, 1, 0}},
      {"^a", {kRegexStartAnchor, a, 0}},
      {"[a-c]", {kRegexClass, 5, kRegexRange, a, 'c', kRegexClassEnd, 0}},
      {"[^ab]", {kRegexNotClass, 4, a, b, kRegexClassEnd, 0}},
      {"[z-a]", {kRegexClass, 5, kRegexRange, a, 'z', kRegexClassEnd, 0}},
      {".$", {kRegexAny, kRegexDollar, 0}},
      {kHiraganaA, {0x2422, 0}},
      {"\\j2A00", {0x2A00, 0}},  // a code, not the '*' operator
      {"*+?|a", {a, 0}},
      {"a)b", {a, 0}},
  };
  for (const auto& [pattern, words] : cases) {
    EXPECT_EQ(compile_regex(pattern.c_str()).words, words) << pattern;
  }
}

// Whether '$' is an anchor depends on the word after it, so the side of the '|' matters. In
// "(b|a$)" the end word follows and '$' anchors; in "a$|b" the jump over the right side follows,
// so it is a character and "xa$y" gives two characters at 1.
TEST(RegexSearch, AnchorsAlternativesAndBacktracking) {
  check_cases({
      {"^abc", "abcd", 0, 0, 3, 3},
      {"^abc", "xabc", kNo, 0, 0, 0},
      {"^a|b", "xb", kNo, 0, 0, 0},  // '^' anchors every alternative
      {"^a|b", "bx", 0, 0, 1, 1},
      {"abc$", "xabc", 1, 1, 3, 3},
      {"abc$", "abcx", kNo, 0, 0, 0},
      {"(b|a$)", "xa", 1, 1, 1, 1},
      {"a$|b", "a", kNo, 0, 0, 0},
      {"a$|b", "xa$y", 1, 1, 2, 2},
      {"a*ab", "aaab", 0, 0, 4, 4},
      {"(ab|a)c", "ac", 0, 0, 2, 2},
      {"a|", "", 0, 0, 0, 0},
      {"a|", "xyz", 0, 0, 0, 0},
      {"*a", "ba", 1, 1, 1, 1},
      {"|a", "ba", 1, 1, 1, 1},
      {"|a", "b", kNo, 0, 0, 0},
      {"a||b", "b", 0, 0, 1, 1},
      {"(a", "ba", 1, 1, 1, 1},
      {"a)b", "ac", 0, 0, 1, 1},
      {"(|*a)", "a", 0, 0, 1, 1},
      // Leftmost start first, then the first success, not the longest.
      {"a|ab", "xab", 1, 1, 1, 1},
      {"b*", "ab", 0, 0, 0, 0},
      {"x*", "", 0, 0, 0, 0},
      // Stacked quantifiers are greedy repetitions, never lazy ones.
      {"a+?", "aaa", 0, 0, 3, 3},
      {"a**", "aab", 0, 0, 2, 2},
      {"(a|b)+c", "ababc", 0, 0, 5, 5},
      {"(a*)*b", "aab", 0, 0, 3, 3},
      {"(a*)+$", "aa", 0, 0, 2, 2},
      {"()*a", "a", 0, 0, 1, 1},
  });
}

// The next compiled word decides, not the next pattern character. A closing ')' compiles to
// nothing, so "(a|$)" still anchors and finds the empty match at 1 in "b". In "(a|b$)$" the inner
// '$' is followed by the outer one and is a character; in "a$*" the loop word follows, with the
// same effect.
TEST(RegexSearch, DollarIsAnAnchorOnlyBeforeTheEnd) {
  check_cases({
      {"a$b", "a$b", 0, 0, 3, 3},
      {"a$b", "ab", kNo, 0, 0, 0},
      {"(a$)*", "a$", 0, 0, 2, 2},
      {"a$*", "a$$x", 0, 0, 3, 3},
      {"a$)b", "xa", 1, 1, 1, 1},      // the stray ')' ends the pattern
      {"a$\\x00b", "xa", 1, 1, 1, 1},  // the end word follows: an anchor
      {"(a|b$)$", "b", kNo, 0, 0, 0},  // the inner '$' is a character
      {"(a|b$)$", "xb$", 1, 1, 2, 2},
      {"(a|$)", "b", 1, 1, 0, 0},
      {"$", "abc", 3, 3, 0, 0},
      {"$", "", 0, 0, 0, 0},
  });
}

// Membership compares codes, which explains the odd rows: "[^-z]" runs from 0x5E to 0x7A, so it
// takes '_' (0x5F) but neither 'A' (0x41) nor '-' (0x2D). "[--/]" is the range 0x2D to 0x2F, which
// holds '.' (0x2E).
TEST(RegexSearch, Classes) {
  check_cases({
      {"[z-a]", "Am", 1, 1, 1, 1},
      {"[a-z]", "Am", 1, 1, 1, 1},
      {"[z-a]", "A", kNo, 0, 0, 0},
      {"[^0-9]", "55x", 2, 2, 1, 1},
      {"[^0-9]", "55", kNo, 0, 0, 0},
      {"[^0-9]", "", kNo, 0, 0, 0},  // never the end
      {"[a-]", "-a", 1, 1, 1, 1},
      {"[a-]", "-", kNo, 0, 0, 0},
      {"[-a]", "-", 0, 0, 1, 1},
      {"[-a]", "xa", 1, 1, 1, 1},
      {"[\\^a]", "a^", 1, 1, 1, 1},  // negated, like [^a]
      {"[\\^a]", "a", kNo, 0, 0, 0},
      {"[^a]", "a^", 1, 1, 1, 1},
      {"[^]", "x", 0, 0, 1, 1},
      {"[^]", "", kNo, 0, 0, 0},
      {"[^-z]", "A-_", 2, 2, 1, 1},  // the range '^'..'z'
      {"[^-z]", "A-", kNo, 0, 0, 0},
      {"[^-]", "-", 0, 0, 1, 1},  // negated, its '-' dropped: any character
      {"[]", "]", kNo, 0, 0, 0},
      {"[]]", "]", kNo, 0, 0, 0},  // "[]" then the character ']'
      {"[]]", "x]", kNo, 0, 0, 0},
      {"[\\]]", "x]", 1, 1, 1, 1},
      {"[\\\\]", "a\\", 1, 1, 1, 1},
      {"[a-c-e]", "-", 0, 0, 1, 1},  // '-' after a range is a member
      {"[a-c-e]", "d", kNo, 0, 0, 0},
      {"[--/]", ".", 0, 0, 1, 1},
      {"[abc", "xc", 1, 1, 1, 1},  // runs to the end of the pattern
      {"[a-", "a-", 0, 0, 1, 1},
      {"[\\x41-\\x43]", "B", 0, 0, 1, 1},
      {"[\\d]", "dD", 1, 1, 1, 1},
      {"[\\j2D00ab]", "b", 0, 0, 1, 1},  // a code with the range operator's value
      {"[\\x00a]", "a", 0, 0, 1, 1},
  });
}

// A code from \j may have the same bits 8-15 as an operator: \j2A00 gives 0x2A00 and '*' is
// 0x80002A00. Only the top bit keeps them apart. The row "(a\x00)*b" shows that an end word inside
// a group ends the whole match, not just the iteration.
TEST(RegexSearch, Escapes) {
  check_cases({
      {"\\a", "aA", 1, 1, 1, 1},
      {"\\d", "5d", kNo, 0, 0, 0},
      {"\\d", "D", 0, 0, 1, 1},
      {"\\x41", "A", 0, 0, 1, 1},
      {"\\X41", "A", 0, 0, 1, 1},
      {"\\x4", "\x04", 0, 0, 1, 1},  // fewer digits are allowed
      {"\\xg", "Xg", 0, 0, 2, 2},    // no digit: the raised letter
      {"\\x", "xX", 1, 1, 1, 1},
      {"\\jz", "Jz", 0, 0, 2, 2},
      {"\\J", "J", 0, 0, 1, 1},
      {"\\j41", "A", 0, 0, 1, 1},
      {"\\j2422", "x" + kHiraganaA, 1, 1, 2, 1},
      {"\\J82A0", "x" + kHiraganaA, 1, 1, 2, 1},
      {"\\J82a0", kHiraganaA, 0, 0, 2, 1},
      {"\\.", "a.", 1, 1, 1, 1},
      {"\\\\", "a\\", 1, 1, 1, 1},
      {"\\t\\N\\r", "\t\n\r", 0, 0, 3, 3},
      {"\\" + kHiraganaA, kHiraganaA, 0, 0, 2, 1},
      {"\\(\\*", "(*", 0, 0, 2, 2},
      // The end word: success as soon as it is reached.
      {"a\\x00b", "ac", 0, 0, 1, 1},
      {"a\\", "ac", 0, 0, 1, 1},
      {"a\\j0000b", "ac", 0, 0, 1, 1},
      {"(a\\x00)*b", "ac", 0, 0, 1, 1},
      // Codes with a low byte 0 are characters no text has, never operators.
      {"\\j2A00", "", kNo, 0, 0, 0},
      {"\\j2A00|b", "b", 0, 0, 1, 1},
      {"x\\j7C00", "x", kNo, 0, 0, 0},
      {"\\J0041", "A", kNo, 0, 0, 0},  // not a Shift_JIS pair
      {"\\J0000", "", kNo, 0, 0, 0},
  });
}

// Positions must step over whole characters, or a second byte such as 0x41 or 0x5C would pass for
// 'A' or a backslash. The literal before "abc" is split in two because a C++ hex escape swallows
// all hex digits after it, here a, b and c.
TEST(RegexSearch, ShiftJisCharacters) {
  const std::string ka_voiced_full = kKatakanaKa + kVoicedMark;
  const std::string ka_voiced_half = kHalfKa + kHalfVoiced;
  check_cases({
      // 'A' is the second byte of ア and never matches there.
      {"A", kKatakanaA, kNo, 0, 0, 0},
      {"A", kKatakanaA + "A", 2, 1, 1, 1},
      {"^A", kKatakanaA, kNo, 0, 0, 0},
      {"AB", kKatakanaA + "B", kNo, 0, 0, 0},
      {"A", "\x82\x82\x82\x41", kNo, 0, 0, 0},  // two pairs: the 'A' is a second byte
      {"A", "\x82\x82\x41", 2, 1, 1, 1},
      // A backslash is the second byte of 表 and ソ.
      {"\\\\", kKanjiHyo + kKatakanaSo, kNo, 0, 0, 0},
      {"\\\\", kKanjiHyo + "\\", 2, 1, 1, 1},
      {"[\\\\A]", kKanjiHyo + kKatakanaA, kNo, 0, 0, 0},
      {kKanjiHyo, "x" + kKanjiNo + kKanjiHyo, 3, 2, 2, 1},
      // '.' takes a whole double-byte character.
      {".b", kHiraganaA + "b", 0, 0, 3, 2},
      {"^..$", "x" + kHiraganaA, 0, 0, 3, 2},
      {"^.$", kHiraganaA, 0, 0, 2, 1},
      {kHiraganaA, "x" + kHiraganaA + "b", 1, 1, 2, 1},
      {"[" + kHiraganaSmallA + "-" + kHiraganaN + "]+", "ab" + kHiraganaA + kHiraganaN + kKatakanaA,
       2, 2, 4, 2},
      {"[" + kHalfA + "-" + kHalfVoiced + "]", kKatakanaKa + kHalfKa, 2, 1, 1, 1},
      // Half-width kana are their own byte codes: ｶﾞ matches only ｶﾞ, not
      // the full-width カ゛ (the Z method's equivalence) nor ガ.
      {ka_voiced_half, ka_voiced_full, kNo, 0, 0, 0},
      {ka_voiced_half, kKatakanaGa, kNo, 0, 0, 0},
      {ka_voiced_half, "x" + ka_voiced_half, 1, 1, 2, 2},
      {ka_voiced_full, ka_voiced_half, kNo, 0, 0, 0},
      {kKatakanaGa, ka_voiced_full, kNo, 0, 0, 0},
      // A lead byte ending the text is dropped; one ending the pattern is a
      // character that matches nothing.
      {"a$", "a\x82", 0, 0, 1, 1},
      {".", "\x82", kNo, 0, 0, 0},
      {"a\x82", "a\x82", kNo, 0, 0, 0},
      {"a\x82", "a" + kHiraganaA, kNo, 0, 0, 0},
      {"b|\x82", "ab", 1, 1, 1, 1},
      // A pair without a JIS code is one character of two bytes, and does
      // not end the text.
      {"abc",
       "\x81\x20"
       "abc",
       2, 1, 3, 3},
      {"\x81\x20", "x\x81\x20", 1, 1, 2, 1},
      {"\\J8120", "x\x81\x20", 1, 1, 2, 1},
      {"\\J8120", "x\x81\x21", kNo, 0, 0, 0},
      {"^...$", "\xF0\x40\x81\x7F\x81\x01", 0, 0, 6, 3},
  });
}

TEST(RegexSearch, RecordCountsBytesAndCharacters) {
  // Ten bytes in seven characters. "x.*y" starts after one double-byte character, at 2/1, and
  // covers x, a pair, a half-width kana, a pair and y: 1+2+1+2+1 = 7 bytes in 5 characters.
  const std::string text = kHiraganaA + "x" + kKatakanaA + kHalfKa + kKanjiHyo + "yz";
  check_cases({
      {"x.*y", text, 2, 1, 7, 5},
      {kKanjiHyo + "y", text, 6, 4, 3, 2},
      {"z$", text, 9, 6, 1, 1},
  });
}

// 70000 does not fit in 16 bits. A plain cast would wrap the length 70001 to 4465 and the start
// 70000 to 4464, both plausible numbers, so the test asks for 65535.
TEST(RegexSearch, RecordSaturatesOnLongTexts) {
  const std::string text = std::string(70000, 'a') + "b";
  RegexResult r{};
  ASSERT_EQ(regex_search(&r, text.c_str(), "a*b"), 1);
  EXPECT_EQ(r.start_bytes, 0);
  EXPECT_EQ(r.length_bytes, 0xFFFF);
  EXPECT_EQ(r.length_chars, 0xFFFF);
  ASSERT_EQ(regex_search(&r, text.c_str(), "b"), 1);
  EXPECT_EQ(r.start_bytes, 0xFFFF);
}

// The record starts with four distinct nonzero values, so that clearing it or writing a partial
// result on a miss would show.
TEST(RegexSearch, LeavesTheRecordAloneWhenNotFound) {
  RegexResult r{1, 2, 3, 4};
  EXPECT_EQ(regex_search(&r, "abc", "x"), 0);
  EXPECT_EQ(r.start_bytes, 1);
  EXPECT_EQ(r.start_chars, 2);
  EXPECT_EQ(r.length_bytes, 3);
  EXPECT_EQ(r.length_chars, 4);
}

// ---------------------------------------------------------------------------
// Work stays linear in the text, whatever the pattern nests.

TEST(RegexSearch, NestedRepetitionsStayLinear) {
  // A state is (word, position, count of fresh repetitions) and is visited
  // at most twice (once explored, once pruned), so the steps are at most
  // 2 * (depth + 1) * words * (text + 1); these patterns nest three deep.
  constexpr uint64_t kStepsPerState = 8;
  // 4001 characters plus the closing one give the 4002 bytes expected of each successful match
  // below.
  const std::string many_a(4001, 'a');
  struct Trap {
    const char* pattern;
    char last;  // the character the pattern ends with
  };
  // As written, a missing last character rejects the text before any
  // matching; spelled as a class it gives the matcher the whole text.
  for (const Trap& trap :
       {Trap{"(a*)*b", 'b'}, Trap{"(a|a)*b", 'b'}, Trap{"(a|aa)*c", 'c'}, Trap{"(.*)*x", 'x'},
        Trap{"((a+)+)+b", 'b'}, Trap{"(a*)*[b]", 'b'}, Trap{"(a|a)*[b]", 'b'},
        Trap{"(a|aa)*[c]", 'c'}, Trap{"(.*)*[x]", 'x'}, Trap{"((a+)+)+[b]", 'b'}}) {
    const RegexProgram program = compile_regex(trap.pattern);
    // For "(a*)*b", which compiles to 11 words, this is 8 * 11 * 4002 = 352176 steps; exponential
    // backtracking would pass it by far.
    const uint64_t bound = kStepsPerState * program.words.size() * (many_a.size() + 1);
    const bool has_class = std::string(trap.pattern).find('[') != std::string::npos;
    RegexStats stats;
    RegexResult r{};
    EXPECT_EQ(regex_search(&r, many_a.c_str(), program, &stats), 0) << trap.pattern;
    EXPECT_LE(stats.steps, bound) << trap.pattern;
    if (has_class) {
      // Shows that the matcher really walked the text, so that the upper bound is not met merely
      // by an early rejection.
      EXPECT_GT(stats.steps, many_a.size()) << trap.pattern;
    }
    const std::string text = many_a + trap.last;
    ASSERT_EQ(regex_search(&r, text.c_str(), program, &stats), 1) << trap.pattern;
    EXPECT_EQ(r.start_bytes, 0) << trap.pattern;
    EXPECT_EQ(r.length_bytes, 4002) << trap.pattern;
    EXPECT_LE(stats.steps, bound) << trap.pattern;
    EXPECT_GT(stats.steps, many_a.size()) << trap.pattern;
  }
}

// A matcher that used one call frame per character would go 100000 calls deep here. The first
// pattern succeeds only after giving characters back; the second finds no x or y in the text, so
// it has to exhaust its choices.
TEST(RegexSearch, LongLeadingWildcardNeedsNoDeepStack) {
  const std::string text = std::string(100000, 'q') + "end";
  RegexResult r{};
  ASSERT_EQ(regex_search(&r, text.c_str(), ".*.*end$"), 1);
  EXPECT_EQ(r.length_bytes, 0xFFFF);
  EXPECT_EQ(regex_search(&r, text.c_str(), "(.*)*[xy]"), 0);
}

// ---------------------------------------------------------------------------
// A plain transcription of the dialect's backtracking: recursive, tracking
// the start of each repetition's iteration; exponential, for short inputs.

struct ReferenceResult {
  // `end` is one past the last matched character. Both are indexes into the code list, not bytes;
  // reference_search converts them.
  bool found = false;
  size_t start = 0, end = 0;  // in characters
};

// Runs on compiled words, so it needs a list ending with kRegexEnd and text codes ending with 0.
// It keeps references only, and both vectors must outlive it.
class Reference {
 public:
  Reference(const std::vector<RegexWord>& words, const std::vector<uint32_t>& codes)
      : w_(words), codes_(codes) {}

  ReferenceResult search() {
    const bool anchored = w_[0] == kRegexStartAnchor;
    // The last start tried is the index of the closing 0, one past the text, so an empty match at
    // the end is found: "$" in "abc" gives 3.
    const size_t last_start = anchored ? 0 : codes_.size() - 1;
    for (size_t start = 0; start <= last_start; ++start) {
      size_t end = 0;
      // The anchor word is skipped here, since limiting the starts to 0 has already done its work.
      // Each start begins with no iteration recorded.
      if (match(anchored ? 1 : 0, start, {}, &end)) return {true, start, end};
    }
    return {};
  }

 private:
  using Starts = std::map<size_t, size_t>;  // first word of a repetition -> iteration start

  int32_t off(size_t p) const { return int32_t(w_[p + 1]); }
  // Offsets count from the offset word, hence p + 1. For "a*" with p at 0 this is 1 + 4 = 5.
  size_t target(size_t p) const { return size_t(ptrdiff_t(p + 1) + off(p)); }

  // Tries the preferred choice by recursion and takes the other by going on in the loop. `starts`
  // is passed by value, so a failed branch leaves the caller's iteration starts as they were.
  // `*end` has meaning only when the result is true, as the '$' case also writes it on failure.
  bool match(size_t p, size_t t, Starts starts, size_t* end) {
    for (;;) {
      const RegexWord x = w_[p];
      // `t` stays inside the list because each case that advances it has first seen a nonzero
      // code, and the closing 0 stops them all.
      const uint32_t code = codes_[t];  // 0 at the end
      // Must come before the character case: the end word is 0 and has no operator bit either, so
      // it would be compared with the text and match only at its end.
      if (x == kRegexEnd) {
        *end = t;
        return true;
      }
      if ((x & kRegexOperator) == 0) {
        if (code != x) return false;
        ++p, ++t;
        continue;
      }
      if (x == kRegexAny) {
        if (code == 0) return false;
        ++p, ++t;
      } else if (x == kRegexDollar) {
        // An end word next makes '$' an anchor, and the match is decided on the spot; before
        // anything else it is a plain character.
        if (w_[p + 1] == kRegexEnd) {
          *end = t;
          return code == 0;
        }
        if (code != '$') return false;
        ++p, ++t;
      } else if (x == kRegexClass || x == kRegexNotClass) {
        // Without this a negated class would accept the closing 0, which is no member, and step
        // past the list.
        if (code == 0) return false;
        bool member = false;
        // Members start after the operator and the size word. A range takes three words, marker,
        // low and high, so two are skipped here and one by the loop.
        for (size_t m = p + 2; w_[m] != kRegexClassEnd; ++m) {
          if (w_[m] == kRegexRange) {
            member = member || (code >= w_[m + 1] && code <= w_[m + 2]);
            m += 2;
          } else {
            member = member || code == w_[m];
          }
        }
        // Fails for a plain class without the member and for a negated class with it.
        if (member != (x == kRegexClass)) return false;
        p = target(p), ++t;
      } else if (x == kRegexAlternation) {
        // The left side ends in a jump over the right one, so this call tries the left side
        // together with the whole rest of the pattern. Only if that fails does the right side get
        // its turn.
        if (match(p + 2, t, starts, end)) return true;
        p = target(p);
      } else if (x == kRegexJump) {
        p = target(p);
      } else if (x == kRegexStartAnchor) {
        ++p;
      } else if (off(p) > 0) {  // the first word of * + ?
        // The opening and closing words carry the same operator; the sign of the offset tells them
        // apart, positive at the opening. '+' must run its element once, so there is no choice
        // here, only the iteration start to record.
        if (x == kRegexPlus) {
          starts[p] = t;
          p += 2;
          continue;
        }
        Starts inner = starts;
        // '?' needs no start, because its closing word does not loop.
        if (x == kRegexStar) inner[p] = t;
        // Greedy: the element is tried before skipping it. The offset then leads past the closing
        // pair, to the words after the repetition.
        if (match(p + 2, t, inner, end)) return true;
        p = target(p);
      } else if (x == kRegexOptional) {
        // The backward offset is not followed, so the element runs at most once.
        p += 2;
      } else {  // the loop word of * or +
        // The loop word leads to the element's first word, and the opening word, the key in
        // `starts`, lies two before it. For "a*" the loop word at 3 gives 4 - 2 = 2, then 0.
        const size_t first = target(p) - 2;
        // The iteration consumed nothing, so the repetition ends here. Otherwise "()*a" would loop
        // at the same position without end.
        if (starts[first] == t) {
          p += 2;
          continue;
        }
        // Tries one more iteration, counted from the current position, before leaving the loop.
        // Working on a copy keeps the old start if that fails.
        Starts inner = starts;
        inner[first] = t;
        if (match(target(p), t, inner, end)) return true;
        p += 2;
      }
    }
  }

  const std::vector<RegexWord>& w_;
  const std::vector<uint32_t>& codes_;
};

// The text as the dialect reads it: one code per character, then 0.
std::vector<uint32_t> text_codes(const std::string& text, std::vector<int>* sizes) {
  // `sizes` is appended to, not cleared, so callers pass an empty vector. It gets one entry per
  // character and ends one shorter than the codes, whose closing 0 has no size.
  std::vector<uint32_t> codes;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const bool lead = dos::is_sjis_lead(b);
    if (lead && i + 1 == text.size()) break;
    if (lead) {
      codes.push_back(regex_pair_code(b, static_cast<unsigned char>(text[i + 1])));
      sizes->push_back(2);
      i += 2;
    } else {
      codes.push_back(b);
      sizes->push_back(1);
      ++i;
    }
  }
  codes.push_back(0);
  return codes;
}

// Turns character indexes into bytes by summing sizes: with one double-byte character before the
// match, start 1 becomes byte 2. Unlike RegexResult the sums do not saturate, which makes no
// difference for the short texts used.
std::optional<Found> reference_search(const std::string& text, const std::string& pattern) {
  std::vector<int> sizes;
  const std::vector<uint32_t> codes = text_codes(text, &sizes);
  const RegexProgram program = compile_regex(pattern.c_str());
  const ReferenceResult r = Reference(program.words, codes).search();
  if (!r.found) return std::nullopt;
  int start_bytes = 0, length_bytes = 0;
  for (size_t i = 0; i < r.start; ++i) start_bytes += sizes[i];
  for (size_t i = r.start; i < r.end; ++i) length_bytes += sizes[i];
  return Found{start_bytes, int(r.start), length_bytes, int(r.end - r.start)};
}

// A fresh seed in each run unless the variable gives one in decimal; text that is not a number
// reads as 0. The tests put the seed in their failure trace, in the form the variable takes.
uint32_t run_seed() {
  if (const char* seed = std::getenv("KORVAN_REGEX_SEED"))
    return uint32_t(std::strtoul(seed, nullptr, 10));
  return std::random_device{}();
}

TEST(RegexSearch, AgreesWithThePlainBacktrackerOnTheWholeDialect) {
  const uint32_t seed = run_seed();
  SCOPED_TRACE("KORVAN_REGEX_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  // `n` must be at least 1, since n - 1 wraps around at 0.
  auto pick = [&](size_t n) {
    return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng));
  };
  // Repeated entries are drawn more often. A lone backslash or the lead byte \x82 joins with
  // whatever token follows, and brackets come unbalanced; that is allowed because a pattern always
  // compiles.
  const std::vector<std::string> pattern_tokens = {
      "a",       "b",   "a",  "b",   kHiraganaA, kKatakanaA, ".",     "*",       "+",
      "?",       "*",   "|",  "(",   ")",        "(",        ")",     "[",       "]",
      "^",       "-",   "$",  "$",   "\\",       "\\x00",    "\\x41", "\\a",     "\\j2422",
      "\\J8341", "\\$", "[^", "a-b", "\x82",     "\\]",      "\\x",   "\\j2A00", "[]"};
  const std::vector<std::string> text_chars = {"a", "b", "A",        "$",       "-",
                                               "^", "]", kHiraganaA, kKatakanaA};
  int cases = 0, mismatches = 0;
  for (int n = 0; n < 3000 && mismatches < 10; ++n) {
    std::string pattern;
    // pick(9) gives 0 to 8 tokens, so empty patterns occur too.
    for (size_t k = pick(9); k > 0; --k) pattern += pattern_tokens[pick(pattern_tokens.size())];
    for (int m = 0; m < 8; ++m) {
      std::string text;
      for (size_t k = pick(7); k > 0; --k) text += text_chars[pick(text_chars.size())];
      const auto want = reference_search(text, pattern);
      const auto got = search(text, pattern);
      ++cases;
      if (describe(got) != describe(want)) {
        ++mismatches;
        ADD_FAILURE() << "pattern \"" << pattern << "\" text \"" << text << "\": " << describe(got)
                      << ", the backtracker " << describe(want);
      }
    }
  }
  // 3000 patterns with 8 texts each. After ten mismatches the outer loop stops early, and the
  // count then differs as well.
  EXPECT_EQ(cases, 24000);
}

TEST(RegexSearch, EdgeCasesAgreeWithThePlainBacktracker) {
  // The nested and empty repetitions where a shortcut would differ.
  const std::vector<std::string> patterns = {"(a*)*b",      "(a|)*b",   "(a?)+a",
                                             "((a*)*|b)*c", "(a*b*)*$", "(()*)*a",
                                             "(a+|b)*?c",   "(a|ab)*c", "((a|b)*)+$"};
  const std::vector<std::string> texts = {"",    "a",   "b",    "c",   "ab",
                                          "aab", "abc", "aaba", "bac", "abab"};
  for (const auto& p : patterns) {
    for (const auto& t : texts) {
      EXPECT_EQ(describe(search(t, p)), describe(reference_search(t, p))) << p << " on " << t;
    }
  }
}

// ---------------------------------------------------------------------------
// Differential against PCRE2 on the common subset: UTF-8 subjects, DOTALL,
// \A for '^', \z for '$', stacked quantifiers as groups.

std::string sjis_to_utf8(const std::string& sjis) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv's own failure value
  EXPECT_NE(cd, iconv_t(-1));
  // Four output bytes per input byte are more than enough: the worst case is a half-width kana,
  // one byte that becomes three.
  std::string out(sjis.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(sjis.data());
  size_t in_left = sjis.size();
  char* o = out.data();
  size_t out_left = out.size();
  EXPECT_NE(iconv(cd, &in, &in_left, &o, &out_left), size_t(-1)) << sjis;
  iconv_close(cd);
  // iconv lowers out_left by what it writes, so this cuts the buffer to the converted bytes.
  out.resize(out.size() - out_left);
  return out;
}

size_t utf8_chars(const std::string& s, size_t from, size_t to) {
  size_t n = 0;
  // Counts the bytes that are not of the form 10xxxxxx, that is, the first bytes of characters.
  // `from` and `to` are byte offsets at character boundaries.
  for (size_t i = from; i < to; ++i) n += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
  return n;
}

// A pattern in both spellings.
struct Spelled {
  std::string dialect, pcre;
};

// Grows a random pattern by mutual recursion, from alternation through sequence and quantified to
// atom, which may open a group and start again. Each step extends both spellings together, so they
// keep one meaning. The generator is borrowed from the test, so a single seed fixes patterns and
// texts alike.
class PatternGenerator {
 public:
  explicit PatternGenerator(std::mt19937& rng) : rng_(rng) {
    // Literals: (dialect, PCRE) spellings of Shift_JIS characters.
    for (const std::string& c :
         {std::string("a"), std::string("b"), std::string("A"), kHiraganaA, kKatakanaA, kKatakanaSo,
          kKanjiHyo, kHalfKa, kHalfVoiced, kKatakanaKa, kVoicedMark}) {
      literals_.push_back({c, sjis_to_utf8(c)});
    }
    // These three escaped literals must stay last: char_class leaves them out by drawing from all
    // but the final three.
    literals_.push_back({"\\\\", "\\\\"});
    literals_.push_back({"\\^", "\\^"});
    literals_.push_back({"\\.", "\\."});
    // Ranges only inside blocks where JIS and Unicode order agree.
    ranges_ = {{"a", "c"},
               {"A", "Z"},
               {kHiraganaSmallA, kHiraganaA},
               {kHiraganaA, kHiraganaN},
               {"\x83\x40", kKatakanaKa},
               {kKatakanaA, "\x83\x96"},
               {kHalfA, kHalfVoiced},
               {"\xA6", kHalfKa}};
  }

  Spelled pattern() {
    Spelled body = alternation(0);
    // Appended without a group, the end anchor binds to the last alternative in both spellings.
    // PCRE2 gets \z because its '$' also matches before a final newline, and the texts contain
    // newlines.
    if (pick(4) == 0) body = {body.dialect + "$", body.pcre + "\\z"};
    // In the dialect '^' anchors every alternative, while \A would bind only to the first, hence
    // the group around the body.
    if (pick(4) == 0) body = {"^" + body.dialect, "\\A(?:" + body.pcre + ")"};
    return body;
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  Spelled alternation(int depth) {
    Spelled s = sequence(depth);
    while (pick(4) == 0) {
      const Spelled r = sequence(depth);
      s = {s.dialect + "|" + r.dialect, s.pcre + "|" + r.pcre};
    }
    return s;
  }

  Spelled sequence(int depth) {
    Spelled s;
    for (size_t n = 1 + pick(3); n > 0; --n) {
      const Spelled a = quantified(depth);
      s.dialect += a.dialect;
      s.pcre += a.pcre;
    }
    return s;
  }

  Spelled quantified(int depth) {
    Spelled a = atom(depth);
    // Three times in five no quantifier, otherwise one or two stacked.
    for (size_t n = pick(5) < 3 ? 0 : 1 + pick(2); n > 0; --n) {
      const char* q[] = {"*", "+", "?"};
      const std::string op = q[pick(3)];
      // The group keeps a second quantifier from changing the first: bare "a+?" is lazy in PCRE2
      // and "a*+" possessive, but the dialect repeats the quantified element greedily.
      a = {a.dialect + op, "(?:" + a.pcre + ")" + op};
    }
    return a;
  }

  Spelled atom(int depth) {
    // Kinds 6 and 7 are groups and are drawn only below depth 2, so groups nest at most two deep
    // and the recursion ends.
    const size_t kind = pick(depth < 2 ? 8 : 6);
    if (kind < 3) return literals_[pick(literals_.size())];
    if (kind == 3) return {".", "."};
    if (kind < 6) return char_class();
    const Spelled inner = alternation(depth + 1);
    return {"(" + inner.dialect + ")", "(?:" + inner.pcre + ")"};
  }

  Spelled char_class() {
    Spelled s{"[", "["};
    if (pick(3) == 0) s = {"[^", "[^"};
    for (size_t n = 1 + pick(3); n > 0; --n) {
      if (pick(2) == 0) {
        const auto& [low, high] = ranges_[pick(ranges_.size())];
        const bool reversed = pick(2) == 0;  // the dialect takes either order
        // NOLINTNEXTLINE(performance-inefficient-string-concatenation): the pattern spelled out
        s.dialect += reversed ? high + "-" + low : low + "-" + high;
        // PCRE2 refuses a range whose ends are out of order, so its spelling stays low to high
        // even when the dialect's is reversed.
        s.pcre += sjis_to_utf8(low) + "-" + sjis_to_utf8(high);
      } else {
        // Without the escapes no '^' or '-' can turn up as a member, so the dialect's special
        // rules for them in classes do not come into play.
        const Spelled& l = literals_[pick(literals_.size() - 3)];  // no escapes
        s.dialect += l.dialect;
        s.pcre += l.pcre;
      }
    }
    return {s.dialect + "]", s.pcre + "]"};
  }

  std::mt19937& rng_;
  std::vector<Spelled> literals_;
  std::vector<std::pair<std::string, std::string>> ranges_;
};

TEST(RegexSearch, AgreesWithPcre2OnTheCommonSubset) {
  const uint32_t seed = run_seed();
  SCOPED_TRACE("KORVAN_REGEX_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  PatternGenerator generator(rng);
  const std::vector<std::string> text_chars = {
      "a",         "b",        "A",         "c",         "\\",        "\n",
      kHiraganaA,  kKatakanaA, kKatakanaSo, kKanjiHyo,   kKanjiNo,    kHalfKa,
      kHalfVoiced, kHalfA,     kKatakanaKa, kKatakanaGa, kVoicedMark, kHiraganaN};
  auto pick = [&](size_t n) {
    return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng));
  };
  // One offset pair is enough, as the generated groups do not capture and only the whole match is
  // read.
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  pcre2_match_context* limits = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(limits, 200000);
  int cases = 0, found = 0, mismatches = 0, beyond_limit = 0;
  // Only compared cases count, so a text given up at the match limit is replaced by another one.
  while (cases < 20000 && mismatches < 10) {
    const Spelled pattern = generator.pattern();
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.pcre.data()), pattern.pcre.size(),
                      PCRE2_UTF | PCRE2_DOTALL, &error, &error_offset, nullptr);
    ASSERT_NE(code, nullptr) << pattern.pcre;
    // One program serves up to ten texts, which also tests that searching leaves a compiled
    // pattern usable for the next text.
    const RegexProgram program = compile_regex(pattern.dialect.c_str());
    for (int m = 0; m < 10 && cases < 20000; ++m) {
      std::string text;
      std::vector<int> sizes;
      for (size_t k = pick(13); k > 0; --k) {
        text += text_chars[pick(text_chars.size())];
      }
      const std::string utf8 = sjis_to_utf8(text);
      std::optional<Found> want;
      const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(utf8.data()), utf8.size(), 0, 0,
                                 data, limits);
      if (rc >= 0) {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        // PCRE2 reports UTF-8 byte offsets, so they go to characters first and then to Shift_JIS
        // bytes through `sizes`. For 'A' after one hiragana the offsets 3 and 4 become start 1,
        // length 1, and the start in bytes is 2.
        const int start_chars = int(utf8_chars(utf8, 0, ov[0]));
        const int length_chars = int(utf8_chars(utf8, ov[0], ov[1]));
        text_codes(text, &sizes);
        int start_bytes = 0, length_bytes = 0;
        for (int i = 0; i < start_chars; ++i) start_bytes += sizes[i];
        for (int i = start_chars; i < start_chars + length_chars; ++i) length_bytes += sizes[i];
        want = Found{start_bytes, start_chars, length_bytes, length_chars};
        ++found;
      } else if (rc == PCRE2_ERROR_MATCHLIMIT) {
        ++beyond_limit;  // PCRE2 backtracks exponentially on a few nested patterns
        continue;
      } else {
        ASSERT_EQ(rc, PCRE2_ERROR_NOMATCH) << pattern.pcre;
      }
      RegexResult r{};
      std::optional<Found> got;
      if (regex_search(&r, text.c_str(), program)) {
        got = Found{r.start_bytes, r.start_chars, r.length_bytes, r.length_chars};
      }
      ++cases;
      if (describe(got) != describe(want)) {
        ++mismatches;
        ADD_FAILURE() << "pattern \"" << pattern.dialect << "\" (PCRE2 \"" << pattern.pcre
                      << "\") text \"" << text << "\": " << describe(got) << ", PCRE2 "
                      << describe(want);
      }
    }
    pcre2_code_free(code);
  }
  pcre2_match_data_free(data);
  pcre2_match_context_free(limits);
  std::printf("%d cases, %d found, %d beyond PCRE2's match limit\n", cases, found, beyond_limit);
  EXPECT_EQ(cases, 20000);
  // Keeps the skipped texts few, so that the limit cannot quietly hide a large share of the nested
  // patterns.
  EXPECT_LT(beyond_limit, 200);
  EXPECT_GT(found, cases / 10);  // the generator finds matches as well as misses
}

}  // namespace
}  // namespace korvan
