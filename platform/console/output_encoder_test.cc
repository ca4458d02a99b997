/*
 * Checks OutputEncoder, which turns Shift_JIS program output into terminal text and filters escape
 * sequences, together with the CP932 conversions in both directions. Table tests go through
 * encode, which compares byte-wise feeding with feeding in runs. The exhaustive tests walk the
 * lead and trail bytes, first comparing the cached table with a direct iconv call and measuring
 * columns, then sending the shown text back through KeyDecoder.
 */
#include <gtest/gtest.h>
#include <iconv.h>
#include <locale.h>
#include <wchar.h>

#include <string>
#include <string_view>

#include "platform/console/terminal.h"

namespace console {
namespace {

using std::string_literals::operator""s;

struct Case {
  const char* name;
  std::string sjis;
  std::string shown;
};

// The text fed byte by byte. Fed as runs (the text cut in two at every
// place, each part in one call) it must show the same.
std::string encode(const std::string& sjis, bool host_sjis = false, bool pad = true) {
  // The byte-wise result is the reference and the one returned; the run-wise results are only
  // compared with it.
  OutputEncoder e(host_sjis, pad);
  std::string out;
  for (char c : sjis) e.feed(uint8_t(c), out);
  const std::string_view text = sjis;
  // The bound is inclusive, so n bytes give n + 1 cuts, and the first and last pass the whole text
  // in one call. For 8A BF the cut at 1 leaves the lead byte held between two calls.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    OutputEncoder runs(host_sjis, pad);
    std::string shown;
    runs.feed(text.substr(0, cut), shown);
    runs.feed(text.substr(cut), shown);
    if (shown != out) ADD_FAILURE() << "cut at " << cut << ": " << testing::PrintToString(shown);
  }
  return out;
}

TEST(OutputEncoderTest, ShiftJisBecomesUtf8) {
  // A blank follows a character that is one column wide on the terminal but came from a two-byte
  // code, as with 81 9B. Half-width katakana are single bytes and get none. A lead byte whose
  // successor is no trail shows as '?', and the successor is then handled by itself: 8A 20 gives
  // '?' and a blank.
  const Case kCases[] = {
      {"ascii", "Az 09~\\", "Az 09~\\"},
      {"line controls", "\r\n\b\t\a", "\r\n\b\t\a"},
      {"other controls dropped", "a\x01\x0e\x0f\x7f"s + '\0' + "b", "ab"},
      {"kanji", "\x8a\xbf\x8e\x9a", "\xe6\xbc\xa2\xe5\xad\x97"},
      {"trail 5c is no backslash", "\x95\x5c", "\xe8\xa1\xa8"},
      {"nec row 13", "\x87\x40", "\xe2\x91\xa0 "},
      {"ibm extension", "\xfa\x40", "\xe2\x85\xb0 "},
      {"half-width katakana", "\xa1\xb1\xdf", "\xef\xbd\xa1\xef\xbd\xb1\xef\xbe\x9f"},
      {"ambiguous circle padded", "\x81\x9b", "\xe2\x97\x8b "},
      {"ambiguous times padded", "\x81\x7e", "\xc3\x97 "},
      {"greek padded", "\x83\xbf", "\xce\xb1 "},
      {"box drawing padded", "\x84\x9f", "\xe2\x94\x80 "},
      {"unmapped pair is geta", "\x85\x40", "\xe3\x80\x93"},
      {"user-defined area is geta", "\xf0\x40\xf9\xfc", "\xe3\x80\x93\xe3\x80\x93"},
      {"lead before cr", "\x8a\r\n", "?\r\n"},
      {"lead before esc", "\x8a\x1b[m", "?\x1b[m"},
      {"lead before blank", "\x8a x", "? x"},
      {"lead before del", "\x8a\x7f", "?"},
      {"lead at the end held", "ab\x8a", "ab"},
      {"no character bytes", "\x80\xa0\xfd\xfe\xff", "?????"},
  };
  for (const Case& c : kCases) EXPECT_EQ(encode(c.sjis), c.shown) << c.name;
}

// Without padding the circle is sent bare, while the kanji is two columns wide and is unaffected
// by the setting.
TEST(OutputEncoderTest, PaddingCanBeTurnedOff) {
  EXPECT_EQ(encode("\x81\x9b\x8a\xbf", false, false), "\xe2\x97\x8b\xe6\xbc\xa2");
}

TEST(OutputEncoderTest, EscapeFilter) {
  // The length limit counts the final byte: ESC [ and 29 digits are 31 held bytes, below 32, so
  // the m is accepted; with 30 digits the sequence is dropped. Some literals are split because a c
  // or 7 right after \x1b would be read as another hex digit.
  const Case kCases[] = {
      {"reset", "\x1b[m", "\x1b[m"},
      {"colours", "\x1b[1;31mred\x1b[0m", "\x1b[1;31mred\x1b[0m"},
      {"cursor and erase", "\x1b[10;5H\x1b[2J\x1b[K\x1b[3A\x1b[B\x1b[2C\x1b[D\x1b[1;1f",
       "\x1b[10;5H\x1b[2J\x1b[K\x1b[3A\x1b[B\x1b[2C\x1b[D\x1b[1;1f"},
      {"save and restore", "\x1b[s\x1b[u", "\x1b[s\x1b[u"},
      {"osc title with bel", "\x1b]0;title\x07x", "x"},
      {"osc clipboard with st", "\x1b]52;c;aGVsbG8=\x1b\\x", "x"},
      {"dcs", "\x1bPq#0\x1b\\x", "x"},
      {"apc pm sos", "\x1b_a\x1b\\\x1b^b\x1b\\\x1bXc\x1b\\x", "x"},
      {"device status query", "\x1b[6nx", "x"},
      {"device attributes", "\x1b[c\x1b[>cx", "x"},
      {"private mode", "\x1b[?25l\x1b[?1049hx", "x"},
      {"intermediate byte", "\x1b[1 qx", "x"},
      {"other params", "\x1b[<1mx", "x"},
      {"two-byte escapes",
       "\x1b"
       "c\x1b"
       "7\x1b=x",
       "x"},
      {"charset switch", "\x1b(0x\x1b(B", "x"},
      {"over-long", "\x1b[" + std::string(40, '1') + "mx", "x"},
      {"32 bytes pass", "\x1b[" + std::string(29, '1') + "m", "\x1b[" + std::string(29, '1') + "m"},
      {"33 bytes dropped", "\x1b[" + std::string(30, '1') + "mx", "x"},
      {"control ends csi", "\x1b[1\r\n", "\r\n"},
      {"line end ends osc", "\x1b]0;ab\r\nx", "\r\nx"},
      {"esc restarts", "\x1b\x1b[m", "\x1b[m"},
      {"kanji ends csi", "\x1b[1\x8a\xbf", "\xe6\xbc\xa2"},
      {"esc before cr", "\x1b\rx", "\rx"},
  };
  for (const Case& c : kCases) EXPECT_EQ(encode(c.sjis), c.shown) << c.name;
}

// Valid pairs leave unchanged before the table is consulted, so neither the geta mark nor padding
// applies, even to F0 40. The escape filter and the '?' for a broken pair still do.
TEST(OutputEncoderTest, ShiftJisHostPassesBytesThrough) {
  const Case kCases[] = {
      {"kanji", "\x8a\xbf\x95\x5c", "\x8a\xbf\x95\x5c"},
      {"half-width katakana", "\xb1", "\xb1"},
      {"user-defined area", "\xf0\x40", "\xf0\x40"},
      {"lead before lf", "\x8a\n", "?\n"},
      {"no character bytes", "\x80\xff", "??"},
      {"filter still applies", "\x1b]0;t\x07\x1b[m\x01", "\x1b[m"},
  };
  for (const Case& c : kCases) EXPECT_EQ(encode(c.sjis, true), c.shown) << c.name;
}

// Display columns of UTF-8 text, as a UTF-8 terminal counts them.
int columns(const std::string& utf8) {
  locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  // mbrtowc and wcwidth follow the calling thread's locale, so it is switched here and put back
  // before loc is freed.
  locale_t old = uselocale(loc);
  mbstate_t st{};
  int cols = 0;
  const char* p = utf8.data();
  size_t left = utf8.size();
  while (left > 0) {
    wchar_t wc;
    size_t n = mbrtowc(&wc, p, left, &st);
    // The error results of mbrtowc are huge size_t values, so n > left catches them; n == 0 would
    // never advance the loop. The large negative count cannot pass for two columns.
    if (n == 0 || n > left) {
      cols = -1000;
      break;
    }
    cols += wcwidth(wc);
    p += n;
    left -= n;
  }
  uselocale(old);
  freelocale(loc);
  return cols;
}

// Every lead/trail pair against a direct iconv conversion; and every
// double-byte character shown takes exactly two columns.
TEST(OutputEncoderTest, AllPairsMatchIconvAndTakeTwoColumns) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv's own failure value
  ASSERT_NE(cd, iconv_t(-1));
  int mapped = 0;
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    // A0 to DF are not lead bytes; A1 to DF are the half-width katakana.
    if (lead >= 0xA0 && lead <= 0xDF) continue;
    // Trails outside the valid range are tried too, and must give an empty string just as iconv
    // gives no result.
    for (int trail = 0; trail < 256; ++trail) {
      char in[2] = {char(lead), char(trail)};
      char out[16];
      char* ip = in;
      size_t il = 2;
      char* op = out;
      size_t ol = sizeof out;
      size_t r = iconv(cd, &ip, &il, &op, &ol);
      // Resets the descriptor so that a failed pair cannot affect the next one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      std::string expect;
      // Both input bytes must be consumed, or the output would not stand for the pair.
      if (r != size_t(-1) && il == 0) expect.assign(out, size_t(op - out));
      bool wide = false;
      std::string got = sjis_pair_to_utf8(uint8_t(lead), uint8_t(trail), &wide);
      bool pair = trail >= 0x40 && trail <= 0xFC && trail != 0x7F;
      ASSERT_EQ(got, expect) << std::hex << lead << " " << trail;
      if (!got.empty()) {
        ++mapped;
        EXPECT_EQ(wide, columns(got) == 2) << std::hex << lead << " " << trail;
      }
      if (pair) {
        // The 60 lead bytes and 188 valid trails make 11280 pairs. Unmapped ones count as well,
        // since the geta mark is itself two columns wide. The length is passed because the array
        // has no terminating 0.
        EXPECT_EQ(columns(encode(std::string(in, 2))), 2) << std::hex << lead << " " << trail;
      }
    }
  }
  iconv_close(cd);
  // Counted from the table itself, before feed replaces the F0 to F9 area with the geta mark.
  EXPECT_EQ(mapped, 9604);  // the CP932 double-byte repertoire
}

TEST(OutputEncoderTest, UnicodeToShiftJis) {
  struct Row {
    char32_t cp;
    std::string sjis;
  };
  // Several characters may share one code, as U+FF5E and U+301C both give 81 60. An empty string
  // means there is no Shift_JIS form.
  const Row kRows[] = {
      {U'A', "A"},
      {U'\u6f22', "\x8a\xbf"},
      {U'\uff5e', "\x81\x60"},
      {U'\u301c', "\x81\x60"},
      {U'\u2212', "\x81\x7c"},
      {U'\uff0d', "\x81\x7c"},
      {U'\uff61', "\xa1"},
      {U'\u00a5', "\x5c"},
      {U'\u203e', "\x7e"},
      {U'\u00e9', ""},
      {U'\U0001F600', ""},
      {char32_t(0xD800), ""},
  };
  for (const Row& r : kRows) EXPECT_EQ(unicode_to_sjis(r.cp), r.sjis) << std::hex << uint32_t(r.cp);
}

// A key typed as any character the output can show comes back as a pair
// that shows the same character (CP932 has duplicates, so not always the
// same pair).
TEST(OutputEncoderTest, EveryShownCharacterCanBeTyped) {
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead >= 0xA0 && lead <= 0xDF) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      std::string utf8 = sjis_pair_to_utf8(uint8_t(lead), uint8_t(trail), nullptr);
      // Unmapped pairs have nothing to type; this also skips trail 7F, which the loop does not
      // exclude.
      if (utf8.empty()) continue;
      KeyDecoder d;
      std::string keys;
      for (char c : utf8) d.feed(uint8_t(c), keys);
      // Stops before the indexing below if the size is wrong. The decoder's failure pair 0, 0 also
      // has two bytes, but it converts to an empty string and so fails the next comparison.
      ASSERT_EQ(keys.size(), 2u) << std::hex << lead << " " << trail;
      EXPECT_EQ(sjis_pair_to_utf8(uint8_t(keys[0]), uint8_t(keys[1]), nullptr), utf8)
          << std::hex << lead << " " << trail;
    }
  }
}

}  // namespace
}  // namespace console
