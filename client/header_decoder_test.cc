/*
 * Checks the decoder at each level, from whole header lines through single encoded words and raw
 * base64 or Q text down to the value of one character. The line tests compare text only, while the
 * pointer-returning functions are also checked for how far they advanced, since callers continue
 * from there. Failure has its own expected form at each level: an unchanged line, or an unmoved
 * position with an empty destination.
 */
#include "client/header_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace korvan {
namespace {

using namespace std::string_literals;

TEST(DecodeHeaderWords, Lines) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"Subject: =?ISO-2022-JP?B?GyRCJEgbKEI=?=", "Subject: \x1b$B$H\x1b(B"},
      {"Subject: =?iso-2022-jp?B?GyRCJEgbKEI=?=\r\n", "Subject: \x1b$B$H\x1b(B\r\n"},
      {"Subject: plain text\r\n", "Subject: plain text\r\n"},
      // Blanks between two words go; blanks before other text stay.
      {"=?ISO-2022-JP?B?QUI=?= \t =?ISO-2022-JP?Q?CD?= x", "ABCD x"},
      {"a =?ISO-2022-JP?B?QUI=?=  b", "a AB  b"},
      {"=?ISO-2022-JP?B?QUI=?=  ", "AB  "},
      {"=?ISO-2022-JP?Q?a_b=3Dc?=", "a b=c"},
      {"=?ISO-2022-JP?Q?=4G?=", "@"},
      {"=?ISO-2022-JP?B?QUI?=", "AB"},
      {"=?ISO-2022-JP?B?QQ?=", "A"},
      // The closing "?=" may be missing at the end of the line.
      {"Subject: =?ISO-2022-JP?B?QUI", "Subject: AB"},
      {"Subject: =?ISO-2022-JP?B?QUI?", "Subject: AB"},
      // A word left open never takes in the line end.
      {"X-Note: =?ISO-2022-JP?Q?abc\r\n", "X-Note: abc\r\n"},
      {"Subject: =?ISO-2022-JP?B?QUI\r\n", "Subject: AB\r\n"},
      // Any word that cannot be decoded leaves the whole line as it was.
      {"=?ISO-2022-JP?b?QUI=?=", "=?ISO-2022-JP?b?QUI=?="},
      {"=?ISO-2022-JP?q?a?=", "=?ISO-2022-JP?q?a?="},
      {"=?ISO-2022-JP?B?QUI=?= =?UTF-8?B?QUI=?=", "=?ISO-2022-JP?B?QUI=?= =?UTF-8?B?QUI=?="},
      {"=?ISO-2022-JP?B?Q?=", "=?ISO-2022-JP?B?Q?="},
      {"=?ISO-2022-JP?B?QU*I?= x", "=?ISO-2022-JP?B?QU*I?= x"},
      {"=?ISO-2022-JP?B?\?=", "=?ISO-2022-JP?B?\?="},
      {"=?ISO-2022-JP?Q?\?=", "=?ISO-2022-JP?Q?\?="},
      {"a =? b", "a =? b"},
      {"=?ISO-2022-JP?", "=?ISO-2022-JP?"},
      {"=?ISO-2022-JP?B", "=?ISO-2022-JP?B"},
      {"=?" + std::string(33, 'a') + "?B?QUI=?=", "=?" + std::string(33, 'a') + "?B?QUI=?="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_header_words(c.in), c.want) << c.in;
    // This is exactly the room the header asks for, so a result longer than its source would
    // overrun it. The 0x7f fill means that the terminating NUL has to come from the call.
    std::vector<char> out(c.in.size() + 1, '\x7f');
    decode_header_words(c.in.c_str(), out.data());
    EXPECT_EQ(std::string(out.data()), c.want) << c.in;
  }
}

// Decoded words can hold line ends and other control bytes; a stored header
// must not gain a line from them.
TEST(DecodeHeaderWords, ControlBytesInDecodedText) {
  struct Case {
    std::string in;
    std::string dropped;
    std::string kept;
  };
  // An ESC survives dropping only when a complete known escape follows: "ESC [2J" loses its ESC
  // but keeps "[2J", and "ESC $" at the word's end is too short to count. With kKeep a NUL cuts
  // off only the rest of its own word, so " e" after the word still appears.
  const Case cases[] = {
      // "\r\n$$$Korvan$$$"
      {"X-A: =?ISO-2022-JP?B?DQokJCRLb3J2YW4kJCQ=?=\r\n", "X-A: $$$Korvan$$$\r\n",
       "X-A: \r\n$$$Korvan$$$\r\n"},
      {"=?ISO-2022-JP?Q?a=00b=7Fc=09d?= e", "abc\td e", "a e"},
      {"=?ISO-2022-JP?Q?=1B$B$H=1B(B=1B[2J?=", "\x1b$B$H\x1b(B[2J", "\x1b$B$H\x1b(B\x1b[2J"},
      {"=?ISO-2022-JP?Q?=1B$?=", "$", "\x1b$"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_header_words(c.in), c.dropped) << c.in;
    EXPECT_EQ(decode_header_words(c.in, DecodedControls::kKeep), c.kept) << c.in;
  }
  // Bytes of the line itself are never touched.
  EXPECT_EQ(decode_header_words("a\x01 =?ISO-2022-JP?Q?b?=\r\n"), "a\x01 b\r\n");
}

TEST(DecodeEncodedWord, PositionsAndFailure) {
  char out[64];
  const char* word = "=?ISO-2022-JP?B?QUI=?=rest";
  EXPECT_STREQ(decode_encoded_word(word, out), "rest");
  EXPECT_STREQ(out, "AB");
  const char* open_word = "=?ISO-2022-JP?Q?a_b";
  // The prefix "=?ISO-2022-JP?Q?" takes 16 characters and "a_b" three, so an unclosed word ends at
  // the string's terminator.
  EXPECT_EQ(decode_encoded_word(open_word, out), open_word + 19);
  EXPECT_STREQ(out, "a b");
  // Each entry breaks one step: the encoding letter, the charset, the '?' after the letter, the
  // opening "=?", and the base64 alphabet.
  const char* bad[] = {"=?ISO-2022-JP?X?QUI=?=", "=?ISO-2022-JPX?B?QUI=?=", "=?ISO-2022-JP?BQUI",
                       "?=ISO-2022-JP?B?QUI=?=", "=?ISO-2022-JP?B?*?="};
  for (const char* b : bad) {
    // Old content shows that a failing call empties the destination instead of leaving it
    // untouched.
    std::strcpy(out, "junk");
    // EXPECT_EQ on two char pointers compares addresses, so this demands the very position passed
    // in, not merely equal text.
    EXPECT_EQ(decode_encoded_word(b, out), b) << b;
    EXPECT_STREQ(out, "") << b;
  }
}

TEST(DecodeBase64Text, Groups) {
  struct Case {
    const char* in;
    int used;  // 0: failure
    std::string want;
  };
  // A group cut short is read as padded, so "QUI" gives two bytes from 3 characters. Padding ends
  // the decoding: "QQ==QUI" stops after 4. In "QQ=A" the last place is not '=', so the one before
  // it is an invalid character. "QUJD*" fails in its second group, and the "ABC" already decoded
  // is discarded with it.
  const Case cases[] = {
      {"QUJD?=", 4, "ABC"},
      {"QUJDRA==?=", 8, "ABCD"},
      {"QUI", 3, "AB"},
      {"QQ", 2, "A"},
      {"QQ==QUI?=", 4, "A"},
      {"GyRCJEgbKEI=", 12, "\x1b$B$H\x1b(B"},
      {"+/+/", 4, "\xfb\xff\xbf"},
      {"Q", 0, ""},
      {"", 0, ""},
      {"?=", 0, ""},
      {"QQ=A", 0, ""},
      {"=QUI", 0, ""},
      {"QUJD*", 0, ""},
      {"QU I", 0, ""},
  };
  for (const Case& c : cases) {
    char out[32];
    std::strcpy(out, "junk");
    const char* end = decode_base64_text(c.in, out);
    EXPECT_EQ(end - c.in, c.used) << c.in;
    EXPECT_EQ(std::string(out), c.want) << c.in;
  }
}

TEST(DecodeQText, StopsAtQuestionMarkOrEnd) {
  struct Case {
    const char* in;
    int used;
    std::string want;
  };
  // Using 0 characters is no error here, just empty text. A cut-off '=' is still counted as used
  // up to the '?' or end: "a=?=" yields "a" and advances 2.
  const Case cases[] = {
      {"a_b=3Dc?=", 7, "a b=c"}, {"=4G", 3, "@"}, {"=e3=81=82", 9, "\xe3\x81\x82"},
      {"a=3", 3, "a"},  // a cut-off "=XY" ends the output
      {"a=?=", 2, "a"},          {"", 0, ""},     {"?", 0, ""},
  };
  for (const Case& c : cases) {
    char out[32];
    const char* end = decode_q_text(c.in, out);
    EXPECT_EQ(end - c.in, c.used) << c.in;
    EXPECT_EQ(std::string(out), c.want) << c.in;
  }
}

TEST(DecoderValues, Base64AndHex) {
  // '\xc1' is 'A' with the high bit set. Where char is signed it is negative, so the table lookup
  // must go through unsigned char to reach index 193.
  const std::pair<char, int> base64[] = {
      {'A', 0},  {'Z', 25},  {'a', 26},  {'z', 51},  {'0', 52},   {'9', 61},    {'+', 62},
      {'/', 63}, {'=', 255}, {'*', 255}, {'-', 255}, {'\0', 255}, {'\xc1', 255}};
  for (auto [c, v] : base64) EXPECT_EQ(base64_value(c), v) << int(c);
  EXPECT_EQ(hex_pair_value('3', 'D'), 0x3D);
  EXPECT_EQ(hex_pair_value('a', 'f'), 0xAF);
  EXPECT_EQ(hex_pair_value('F', 'F'), 0xFF);
  // 'G' is no hex digit and counts 0, leaving 16 times 4. Bad digits are not reported, so Q
  // decoding cannot fail on them.
  EXPECT_EQ(hex_pair_value('4', 'G'), 0x40);
  EXPECT_EQ(hex_pair_value('x', '1'), 0x01);
}

}  // namespace
}  // namespace korvan
