/*
 * Compares the formatter's finished strings with expected ones, mostly from tables that a loop
 * runs row by row. Number conversions are instead held against snprintf, which serves as the
 * reference over a grid of formats and values. The tests share no state, and their checks are
 * EXPECTs, so a wrong row is reported and the rows after it still run.
 */
#include "client/format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace korvan {
namespace {

// The call is kept as a closure because format_text() takes an initializer_list: the array behind
// a braced list lives only as long as the full expression, so the arguments are built inside the
// call that reads them.
struct Case {
  const char* what;
  std::function<std::string()> run;
  std::string expected;
};

TEST(Format, FillsSuppliedConversions) {
  const Case cases[] = {
      {"text",
       [] {
         return format_text("user %s at %s", {"taro", "mail"});
       },
       "user taro at mail"},
      {"width",
       [] {
         return format_text("[%5s|%-5s]", {"ab", "cd"});
       },
       "[   ab|cd   ]"},
      {"precision", [] { return format_text("%.3s", {"abcdef"}); }, "abc"},
      {"empty precision", [] { return format_text("[%.0s]", {"abc"}); }, "[]"},
      {"decimal",
       [] {
         return format_text("%d|%i|%05d", {-42, 7, 42});
       },
       "-42|7|00042"},
      {"signs",
       [] {
         return format_text("%+d|% d|%-4d|", {5, 5, 7});
       },
       "+5| 5|7   |"},
      {"unsigned", [] { return format_text("%u", {-1}); }, "4294967295"},
      {"short", [] { return format_text("%hd", {65535}); }, "-1"},
      {"long",
       [] {
         // Both values need the 'l' to be honoured: cut to 32 bits, 5000000000 would show as
         // 705032704, and 4000000000 read as a signed int would be negative.
         return format_text("%ld|%lu", {5000000000L, 4000000000UL});
       },
       "5000000000|4000000000"},
      {"hex",
       [] {
         return format_text("%x|%X|%#x|%04X", {255, 255, 255, 10});
       },
       "ff|FF|0xff|000A"},
      {"char",
       [] {
         return format_text("[%c|%3c]", {'A', 'b'});
       },
       "[A|  b]"},
      {"percent", [] { return format_text("100%%", {}); }, "100%"},
      {"extra arguments ignored",
       [] {
         return format_text("plain", {"x", 3});
       },
       "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

// Formats come from files the user edits: nothing in them may read an
// argument that was not given, or of another kind.
TEST(Format, HostileFormatsReadNothingTheyWereNotGiven) {
  // "%s %d" without arguments gives a single blank: both conversions vanish and the literal text
  // between them stays.
  const Case cases[] = {
      {"%n", [] { return format_text("a%nb", {"x"}); }, "a%nb"},
      {"more conversions than arguments", [] { return format_text("%s%s%s", {"a"}); }, "a"},
      {"no arguments", [] { return format_text("%s %d", {}); }, " "},
      {"number given a text", [] { return format_text("%d", {"text"}); }, "%d"},
      {"text given a number", [] { return format_text("%s", {5}); }, "%s"},
      {"wrong kind uses its argument up",
       [] {
         // "x" is spent on the "%d" it does not fit, so "%s" receives "y". Keeping "x" for the
         // next conversion would shift every later argument by one place.
         return format_text("%d %s", {"x", "y"});
       },
       "%d y"},
      {"star width", [] { return format_text("%*d", {5}); }, "%*d"},
      {"lone percent at the end", [] { return format_text("50%", {3}); }, "50%"},
      {"huge width", [] { return format_text("%99999d", {1}); }, "%99999d"},
      {"unknown letter",
       [] {
         return format_text("%p %f", {"a", 1});
       },
       "%p %f"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

// Every number conversion gives what printf gives for the argument cut to
// the conversion's size.
TEST(Format, NumbersAsPrintfShowsThem) {
  // The values sit at the edges of 16 and 32 bits and beyond, where cutting changes what is shown:
  // 65536 as a short is 0, and 4294967295 as an int is -1.
  const long long kValues[] = {
      0,          7,           -7,         42, -42,          65535,        65536,
      2147483647, -2147483648, 4294967295, -1, 5000000000LL, -5000000000LL};
  // A '|' after a left-aligned conversion makes its trailing padding visible. Width and precision
  // act separately: "%8.4i" shows 7 as four blanks and 0007.
  const char* const kInt[] = {"%d",   "%i",  "%7d", "%-7d|", "%1d",
                              "%05d", "%+d", "% d", "%.3d",  "%8.4i"};
  const char* const kUnsigned[] = {"%u", "%12u", "%-12u|", "%x", "%#X", "%08x", "%.5u"};
  const char* const kShort[] = {"%hd", "%6hd", "%-6hd|", "%hu", "%hx"};
  const char* const kLong[] = {"%ld", "%lld", "%-14ld|", "%+ld", "%lu", "%22lu", "%lx"};
  // The widest result is the 22 columns of "%22lu", so snprintf never truncates here; a truncated
  // reference would look like a formatter error.
  char want[64];
  for (long long v : kValues) {
    for (const char* f : kInt) {
      // snprintf needs an argument of the type its conversion names, hence the cast. format_text()
      // gets the whole 64-bit value and must do the cutting itself.
      std::snprintf(want, sizeof want, f, static_cast<int>(v));
      EXPECT_EQ(format_text(f, {v}), want) << f << " " << v;
    }
    for (const char* f : kUnsigned) {
      std::snprintf(want, sizeof want, f, static_cast<unsigned>(v));
      EXPECT_EQ(format_text(f, {v}), want) << f << " " << v;
    }
    for (const char* f : kShort) {
      std::snprintf(want, sizeof want, f, static_cast<int>(v));  // printf cuts it to short
      EXPECT_EQ(format_text(f, {v}), want) << f << " " << v;
    }
    for (const char* f : kLong) {
      // 5000000000 passes through this cast unchanged only where long has 64 bits.
      std::snprintf(want, sizeof want, f, static_cast<long>(v));
      EXPECT_EQ(format_text(f, {v}), want) << f << " " << v;
    }
  }
}

TEST(Format, AppendsAfterWhatIsThere) {
  std::string out = "\x82\xa0:";
  append_format_text(out, "%3d|%s|%c", {5, "ab", 'z'});
  EXPECT_EQ(out, "\x82\xa0:  5|ab|z");
  // An empty format adds nothing, even with an argument left over, and the earlier text stays.
  append_format_text(out, "", {1});
  EXPECT_EQ(out, "\x82\xa0:  5|ab|z");
}

TEST(Format, DecimalInColumns) {
  struct Row {
    long long value;
    int width;
    std::string shown;
  };
  // The width is a minimum: 10000 in 4 columns keeps its five digits. A negative width pads
  // nothing, unlike a printf "*" width, where it would mean left alignment.
  const Row kRows[] = {{7, 4, "   7"},
                       {9999, 4, "9999"},
                       {10000, 4, "10000"},
                       {-12, 4, " -12"},
                       {0, 0, "0"},
                       {42, -3, "42"},
                       {-5000000000LL, 1, "-5000000000"}};
  for (const Row& r : kRows) {
    std::string out = "|";
    append_decimal(out, r.value, r.width);
    EXPECT_EQ(out, "|" + r.shown) << r.value << " " << r.width;
  }
}

TEST(Format, PrecisionNeverSplitsADoubleByteCharacter) {
  const std::string two = "\x82\xa0\x82\xa2";  // two double-byte characters
  // Precision counts bytes. The third byte would be the first half of the second character, so the
  // cut falls back to two bytes.
  EXPECT_EQ(format_text("%.3s", {two}), "\x82\xa0");
  EXPECT_EQ(format_text("%.1s", {two}), "");
  EXPECT_EQ(format_text("%.4s", {two}), two);
  // The single-byte "a" shifts the pairs, so an even precision can also land inside a character.
  EXPECT_EQ(format_text("%.2s", {"a" + two}), "a");
}

TEST(Format, ListsConversions) {
  EXPECT_EQ(format_conversions("user %s at %s"), "ss");
  // "%ld" is listed by its letter alone, without the 'l', while "%n" and "%*d" are left out
  // because the formatter does not fill them.
  EXPECT_EQ(format_conversions("%d%%%ld %c %n %*d %-3.2s"), "ddcs");
  EXPECT_EQ(format_conversions("no conversions 100%%"), "");
}

}  // namespace
}  // namespace korvan
