#include "tools/vantel/header_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/code_conversion.h"

namespace korvan::vantel {
namespace {

// Shift_JIS texts used below.
const std::string kTesuto = "\x83\x65\x83\x58\x83\x67";  // テスト
const std::string kA = "\x82\xA0";                       // あ
const std::string kHalfKaDakuten = "\xB6\xDE";           // ｶﾞ (half-width)

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Base64, GroupsAndPadding) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/"},
      {std::string("\0\x01", 2), "AAE="},
  };
  for (const Case& c : cases) EXPECT_EQ(base64_encode(c.in), c.out) << c.in;
}

TEST(EncodedWord, ConversionAndWord) {
  EXPECT_EQ(convert_sjis_to_jis(kTesuto), "\x1b$B%F%9%H\x1b(J");
  EXPECT_EQ(make_encoded_word(convert_sjis_to_jis(kTesuto), kEncodedCharset),
            "=?ISO-2022-JP?B?GyRCJUYlOSVIGyhK?=");
  // No dot doubling, no line breaks, Ctrl-Z dropped.
  EXPECT_EQ(convert_sjis_to_jis(".a\x1a" + kA + "b"), ".a\x1b$B$\"\x1b(Jb");
  const std::string long_text = repeat(kA, 300);
  EXPECT_EQ(convert_sjis_to_jis(long_text).find('\n'), std::string::npos);
  EXPECT_EQ(has_8bit_bytes("plain ascii~"), 0);
  EXPECT_EQ(has_8bit_bytes("x" + kA), 1);
  EXPECT_EQ(has_8bit_bytes(std::string(16, 'a')), 0);
  EXPECT_EQ(has_8bit_bytes(std::string(17, 'a') + "\xFC"), 1);
}

TEST(Widen, KanaAndStrayBytes) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      // The voiced mark stays a separate full-width character.
      {"half-width kana", kHalfKaDakuten + "\xA1", "\x83\x4A\x81\x4A\x81\x42"},
      {"double-byte copied", kTesuto + "a", kTesuto + "a"},
      {"stray high bytes",
       "\x80"
       "a\xA0\xFD",
       "\x81\xAC"
       "a\x81\xAC\x81\xAC"},
      // A lead byte whose next byte cannot follow it is a character alone.
      {"broken pair", "\x82 x\x82", "\x81\xAC x\x81\xAC"},
      // Plain runs longer than eight bytes, a high byte past them.
      {"long plain runs", "Subject line \xA1 and 0123456789\x80",
       "Subject line \x81\x42 and 0123456789\x81\xAC"},
  };
  for (const Case& c : cases) EXPECT_EQ(widen_value(c.in), c.out) << c.name;
}

TEST(EncodeHeaderValue, Layouts) {
  const std::string fold = "\r\n         ";
  struct Case {
    const char* name;
    std::string value;
    bool first;
    std::string out;
  };
  const Case cases[] = {
      {"ascii", "Hello", true, "Subject: Hello"},
      {"empty", "", true, "Subject: "},
      {"continuation line", "abc", false, "         abc"},
      {"japanese", kTesuto, true, "Subject: =?ISO-2022-JP?B?GyRCJUYlOSVIGyhK?="},
      {"plain prefix", "Re: " + kTesuto, true, "Subject: Re: =?ISO-2022-JP?B?GyRCJUYlOSVIGyhK?="},
      {"half-width kana widened", kHalfKaDakuten, true,
       "Subject: =?ISO-2022-JP?B?GyRCJSshKxsoSg==?="},
      {"ascii cut at 67 inside a word", std::string(100, 'A'), true,
       "Subject: " + std::string(67, 'A') + fold + std::string(33, 'A')},
      {"fifteen characters a word", repeat(kA, 20), true,
       "Subject: =?ISO-2022-JP?B?GyRCJCIkIiQiJCIkIiQiJCIkIiQiJCIkIiQiJCIkIiQiGyhK?=" + fold +
           "=?ISO-2022-JP?B?GyRCJCIkIiQiJCIkIhsoSg==?="},
      // After a chunk with double-byte text the ASCII tail goes into a word.
      {"ascii after japanese", "Re: " + repeat(kA, 20) + " ok", true,
       "Subject: Re: =?ISO-2022-JP?B?GyRCJCIkIiQiJCIkIiQiJCIkIiQiJCIkIiQiJCIbKEo=?=" + fold +
           "=?ISO-2022-JP?B?GyRCJCIkIiQiJCIkIiQiJCIbKEogb2s=?="},
      // The prefix and the first word together would pass 67 bytes.
      {"word on the next line", std::string(60, 'A') + kTesuto, true,
       "Subject: " + std::string(60, 'A') + fold + "=?ISO-2022-JP?B?GyRCJUYlOSVIGyhK?="},
      {"leading dot", "." + kTesuto, true, "Subject: .=?ISO-2022-JP?B?GyRCJUYlOSVIGyhK?="},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_header_value(c.value, c.first), c.out) << c.name;
}

// Splits a folded value back into its text: plain pieces as they are, each
// word base64-decoded and converted back from ISO-2022-JP on its own.
struct Decoded {
  std::string text;
  std::vector<std::string> lines;
  bool words_well_formed = true;
};

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string base64_decode(const std::string& in) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : in) {
    const int v = base64_value(c);
    if (v < 0) continue;
    bits = bits << 6 | uint32_t(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += char((bits >> count) & 0xFF);
    }
  }
  return out;
}

Decoded decode_folded(const std::string& folded) {
  Decoded d;
  size_t start = 0;
  for (;;) {
    const size_t end = folded.find("\r\n", start);
    d.lines.push_back(folded.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  const std::string open = "=?ISO-2022-JP?B?";
  for (const std::string& line : d.lines) {
    std::string chunk = line.substr(kFoldIndent);
    size_t at = chunk.find(open);
    d.text += chunk.substr(0, at);
    while (at != std::string::npos) {
      const size_t close = chunk.find("?=", at + open.size());
      if (close == std::string::npos) {
        d.words_well_formed = false;
        break;
      }
      const std::string jis =
          base64_decode(chunk.substr(at + open.size(), close - at - open.size()));
      // Each word starts in single-byte mode and leaves it at its end.
      const size_t enter = jis.rfind("\x1b$B");
      const size_t leave = jis.rfind("\x1b(J");
      if (enter != std::string::npos && (leave == std::string::npos || leave < enter)) {
        d.words_well_formed = false;
      }
      d.text += iso2022jp_to_sjis(jis);
      if (close + 2 != chunk.size()) d.words_well_formed = false;  // one word ends a line
      at = std::string::npos;
    }
  }
  return d;
}

TEST(EncodeHeaderValue, LongValuesFoldWithoutLoss) {
  std::string switching;
  for (int i = 0; i < 66; ++i) switching += "a" + kA;  // 198 bytes, a switch at every character
  // About 100 KB: many thousands of chunks, each fitted to its line.
  const std::string long_mixed = repeat("Re: " + kTesuto + " \xB6\xDE\xB2 " + kA + "x", 5600);
  const std::string values[] = {
      repeat(kA, 100),          // 200 bytes of double-byte text
      repeat("\xB6\xDE", 100),  // 200 half-width bytes: 400 once widened
      switching,
      "Re: [list 12] " + repeat(kTesuto, 30) + " (was: " + repeat("x", 40) + ")",
      std::string(200, 'x'),
      long_mixed,
  };
  for (const std::string& value : values) {
    const std::string folded = encode_header_value(value, true);
    const Decoded d = decode_folded(folded);
    ASSERT_GE(d.lines.size(), 2u) << value;
    EXPECT_EQ(d.lines[0].substr(0, 9), "Subject: ");
    for (size_t i = 0; i < d.lines.size(); ++i) {
      EXPECT_LE(d.lines[i].size(), kFoldWidth) << value << " line " << i;
      if (i > 0) {
        EXPECT_EQ(d.lines[i].substr(0, 9), std::string(9, ' ')) << value;
      }
      EXPECT_GT(d.lines[i].size(), kFoldIndent) << "an empty chunk in " << value;
    }
    EXPECT_TRUE(d.words_well_formed) << folded;
    EXPECT_EQ(d.text, widen_value(value)) << folded;
  }
}

}  // namespace
}  // namespace korvan::vantel
