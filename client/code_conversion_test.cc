#include "client/code_conversion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/settings.h"

namespace korvan {
namespace {

using namespace std::string_literals;

const std::string kIn = "\x1b$B";
const std::string kOut = "\x1b(J";
const std::string kGetaJis = "\x22\x2e";
const std::string kGetaSjis = "\x81\xac";
const std::string kKanji = "\x88\x9f";  // JIS 30 21, EUC B0 A1

std::string hex(std::string_view bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  }
  return out;
}

struct GridRow {
  std::string jis, sjis, euc;
};
struct KanaRow {
  unsigned char byte;
  std::string sjis;
};

// The nkf reference made by scripts/make-jis-grid-fixture.sh.
bool read_fixture(std::vector<GridRow>& grid, std::vector<KanaRow>& kana) {
  const char* root = std::getenv("KORVAN_SOURCE_DIR");
  std::string path =
      std::string(root != nullptr ? root : KORVAN_RC_DIR "/..") + "/client/testdata/jis_grid.txt";
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string s; fields >> s;) f.push_back(s);
    if (f.size() == 3) {
      grid.push_back({unhex(f[0]), unhex(f[1]), unhex(f[2])});
    } else if (f.size() == 2) {
      kana.push_back({static_cast<unsigned char>(unhex(f[0])[0]), unhex(f[1])});
    } else {
      ADD_FAILURE() << "bad fixture line: " << line;
      return false;
    }
  }
  return true;
}

uint16_t code_of(const std::string& two) {
  return static_cast<uint16_t>(static_cast<unsigned char>(two[0]) << 8 |
                               static_cast<unsigned char>(two[1]));
}

// Every code of the 94 x 94 grid, in every direction, against nkf. The grid
// gives 8836 distinct Shift_JIS codes: exactly the pairs with leads
// 0x81-0x9F and 0xE0-0xEF, so the mapping is checked as a bijection.
TEST(JisGrid, AgreesWithNkfInEveryDirection) {
  std::vector<GridRow> grid;
  std::vector<KanaRow> kana;
  ASSERT_TRUE(read_fixture(grid, kana));
  ASSERT_EQ(grid.size(), 94u * 94u);
  int mismatches = 0;
  auto check = [&](const std::string& what, const std::string& got, const std::string& want) {
    if (got == want) return;
    if (++mismatches <= 10) ADD_FAILURE() << what << ": got " << hex(got) << " want " << hex(want);
  };
  for (const GridRow& row : grid) {
    uint16_t jis = code_of(row.jis), sjis = code_of(row.sjis);
    EXPECT_EQ(jis_to_sjis(jis), sjis) << hex(row.jis);
    EXPECT_EQ(sjis_to_jis(sjis), jis) << hex(row.sjis);
    check("jis " + hex(row.jis), iso2022jp_to_sjis(kIn + row.jis + "\x1b(B"), row.sjis);
    // NOLINTNEXTLINE(performance-inefficient-string-concatenation): the test texts spelled out
    check("sjis " + hex(row.sjis), sjis_to_iso2022jp(row.sjis), kIn + row.jis + kOut);
    check("euc " + hex(row.euc), eucjp_to_sjis(row.euc), row.sjis);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(JisGrid, HalfwidthKanaTableAgreesWithNkf) {
  std::vector<GridRow> grid;
  std::vector<KanaRow> kana;
  ASSERT_TRUE(read_fixture(grid, kana));
  ASSERT_EQ(kana.size(), kHalfwidthKanaCount);
  for (const KanaRow& row : kana) {
    ASSERT_TRUE(is_halfwidth_kana(row.byte));
    EXPECT_EQ(kHalfwidthKanaTable[row.byte - 0xA1], code_of(row.sjis)) << int(row.byte);
  }
}

TEST(JisMapping, CodesOutsideTheRangesGiveZero) {
  const uint16_t bad_jis[] = {0x2020, 0x217F, 0x7F21, 0x2100, 0xA1A1, 0x0000};
  for (uint16_t c : bad_jis) EXPECT_EQ(jis_to_sjis(c), 0) << std::hex << c;
  // Bad lead, bad trail (0x3F, 0x7F, 0xFD), and leads past row 94.
  const uint16_t bad_sjis[] = {0x8040, 0xA040, 0xDF40, 0xFD40, 0x813F,
                               0x817F, 0x81FD, 0xF040, 0xFCFC, 0x0000};
  for (uint16_t c : bad_sjis) EXPECT_EQ(sjis_to_jis(c), 0) << std::hex << c;
  EXPECT_EQ(jis_to_sjis(0x2448), 0x82C6);
  EXPECT_EQ(sjis_to_jis(0xEFFC), 0x7E7E);
}

struct ConversionCase {
  std::string in;
  std::string want;
};

TEST(SjisToIso2022jp, Cases) {
  const std::string x251(251, 'x');
  const ConversionCase cases[] = {
      {"ABC", "ABC"},
      {"a" + kKanji + "b", "a" + kIn + "0!" + kOut + "b"},
      {kKanji + kKanji, kIn + "0!0!" + kOut},  // the text ends in a run
      {kKanji + "\r\n", kIn + "0!" + kOut + "\r\n"},
      {".abc", "..abc"},
      {".", ".."},
      {"a\n.b\n.", "a\n..b\n.."},
      {"a.b", "a.b"},
      {"a\x1a"
       "b\x1a",
       "ab"},
      {"\x1a.x", "..x"},  // the first character written is the dot
      {"a\x88", "a"},     // a lead byte with nothing after it
      {kKanji + "\x88", kIn + "0!" + kOut},
      // Bytes without a JIS X 0208 character become the geta mark and the
      // text goes on; a line end is never taken as a trail byte.
      {"a\xb1"
       "b",
       "a" + kIn + kGetaJis + kOut + "b"},
      {"\x88\n", kIn + kGetaJis + kOut + "\n"},
      {"\x88\r\n", kIn + kGetaJis + kOut + "\r\n"},
      {"\x88"
       "0",
       kIn + kGetaJis + kOut + "0"},
      {"\x80\xa0\xfd", kIn + kGetaJis + kGetaJis + kGetaJis + kOut},
      {"\xf0\x40\xfc\xfc", kIn + kGetaJis + kGetaJis + kOut},
      {"\xb1\xb2\xb3", kIn + kGetaJis + kGetaJis + kGetaJis + kOut},
      {"\xe0\x40\x1b", kIn + "\x5f\x21" + kOut + "\x1b"},
      // Long lines: a break after the 251st byte, runs closed and reopened
      // around it, a dot at the new line start doubled.
      {std::string(300, 'x'), x251 + "\n" + std::string(49, 'x')},
      {std::string(249, 'x') + kKanji + kKanji + "y",
       std::string(249, 'x') + kIn + "0!" + kOut + "\n" + kIn + "0!" + kOut + "y"},
      {x251 + ".y", x251 + "\n..y"},
      {std::string(size_t{251} * 2, 'x'), x251 + "\n" + x251},
      // No break right before the line end or the end of the text.
      {x251 + "\n", x251 + "\n"},
      {x251 + "\r\n", x251 + "\r\n"},
      {x251 + "\x1a", x251},
      {x251 + "\n" + x251 + "y", x251 + "\n" + x251 + "\ny"},
  };
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(hex(sjis_to_iso2022jp(c.in)), hex(c.want)) << hex(c.in);
  }
}

TEST(SjisToIso2022jp, FlagsChooseBreaksDotsAndFolds) {
  const std::string x251(251, 'x');
  const std::string long_line = ".a" + std::string(298, 'x');
  EXPECT_EQ(sjis_to_iso2022jp(long_line, 0), long_line);
  EXPECT_EQ(sjis_to_iso2022jp(long_line, kJisDoubleDots), "." + long_line);
  EXPECT_EQ(sjis_to_iso2022jp(long_line, kJisBreakLongLines),
            long_line.substr(0, 251) + "\n" + long_line.substr(251));
  EXPECT_EQ(sjis_to_iso2022jp(x251 + ".x", kJisForSmtp | kJisFoldBreaks), x251 + "\n .x");
  EXPECT_EQ(sjis_to_iso2022jp(x251 + kKanji, kJisForSmtp | kJisFoldBreaks),
            x251 + "\n " + kIn + "0!" + kOut);
}

TEST(Iso2022jpToSjis, Cases) {
  const ConversionCase cases[] = {
      {"ABC", "ABC"},
      {"a\x1b$B$H\x1b(Bb",
       "a\x82\xc6"
       "b"},
      {"\x1b$@0!\x1b(Ha", kKanji + "a"},
      {"\x1b$B0!\x1b(Ja", kKanji + "a"},
      {"\x1b$B0!0!", kKanji + kKanji},
      {"a\x1a"
       "b\x1b$B0!\x1b(B\x1a",
       "ab" + kKanji},
      {"\x1b(Ia\x1b$(D", "\x1b(Ia\x1b$(D"},  // other escapes are ordinary bytes
      {"\x1b$", "\x1b$"},
      {"\xb1\x88", "\xb1\x88"},  // single-byte text is copied
      {"\x1b$B0", ""},           // half a character at the end
      // A run left open: the line end and any other byte outside 0x21-0x7E
      // end it, instead of being paired into nothing.
      {"\x1b$B0!\r\n", kKanji + "\r\n"},
      {"\x1b$B0! ab", kKanji + " ab"},
      {"\x1b$B0\n", kGetaSjis + "\n"},
      {"\x1b$B0!\x1bx", kKanji + "\x1bx"},
      {"\x1b$B0!\xb1"
       "0!",
       kKanji + "\xb1"
                "0!"},
  };
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(hex(iso2022jp_to_sjis(c.in)), hex(c.want)) << hex(c.in);
  }
}

TEST(Iso2022jpToSjis, EscapesAndCtrlZAnywhereInLongSingleByteText) {
  // Bytes near ESC and Ctrl-Z in value (0x1C, 0x3B, 0x9B, 0x9A) are text.
  const std::string text = "abcdefghijklmnopqrstuvwxyz\x1c;\x9b\x9a\xb1\r\n";
  // The buffer form replaces what it held, however long that was.
  std::string out(200, 'x');
  for (size_t at = 0; at <= text.size(); ++at) {
    SCOPED_TRACE(at);
    const std::string head = text.substr(0, at), tail = text.substr(at);
    // NOLINTBEGIN(performance-inefficient-string-concatenation): the test texts spelled out
    iso2022jp_to_sjis(head + "\x1b$B0!\x1b(B" + tail, &out);
    EXPECT_EQ(hex(out), hex(head + kKanji + tail));
    iso2022jp_to_sjis(head + "\x1a" + tail, &out);
    EXPECT_EQ(hex(out), hex(text));
    // A run left open ends at the line end.
    EXPECT_EQ(hex(iso2022jp_to_sjis(head + "\x1b$B0!0!\r\n")),
              hex(head + kKanji + kKanji + "\r\n"));
    // NOLINTEND(performance-inefficient-string-concatenation)
  }
}

TEST(EucjpToSjis, Cases) {
  const ConversionCase cases[] = {
      {"\xb0\xa1", kKanji},
      {"a\xb0\xa1"
       "b\r\n",
       "a" + kKanji + "b\r\n"},
      {"a\x1a"
       "b",
       "ab"},
      {"\x8e\xb1", "\x8e\xb1"},  // single shifts are not special
      {"\xb0"
       "a\xb0",
       "\xb0"
       "a\xb0"},
      {"\xa1\xa0", "\xa1\xa0"},
      {"\xff\xa1"
       "a\xa1\xff",
       kGetaSjis + "a" + kGetaSjis},
  };
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(hex(eucjp_to_sjis(c.in)), hex(c.want)) << hex(c.in);
  }
}

// Tests that change the live settings get them back afterwards.
class WithSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_settings;
    g_settings.wrap_column = 20;
    g_settings.tab_width = 8;
    std::strcpy(g_settings.quote_prefix, ">");
    std::strcpy(g_settings.nowrap_chars, "#\x81\x9a");  // '#' and a black star
    set_kana(true);
  }
  void TearDown() override { g_settings = saved_; }
  static void set_kana(bool on) {
    if (on) {
      g_settings.option_word1 |= uint16_t(1u << kConvertHalfwidthKana);
    } else {
      g_settings.option_word1 &= uint16_t(~(1u << kConvertHalfwidthKana));
    }
  }
  SettingsRecord saved_;
};
class FormatLine : public WithSettings {};
class CharForms : public WithSettings {};

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The char* forms give what the string forms give, within the room their
// comments promise, for inputs that make the output grow the most.
TEST_F(CharForms, FitTheirRoom) {
  std::string grow;
  for (int i = 0; i < 400; ++i) grow += i % 50 == 0 ? ".\xb1\n"s : "a\xb1"s;
  std::string tabs(300, '\t');
  std::string kana(300, '\xb6');

  for (const std::string& in : {grow, tabs, kana}) {
    std::vector<char> buffer(sjis_to_iso2022jp_room(in.size()), '\x7f');
    sjis_to_iso2022jp(in.c_str(), buffer.data());
    std::string want = sjis_to_iso2022jp(in);
    EXPECT_LE(want.size() + 1, buffer.size());
    EXPECT_EQ(std::string(buffer.data()), want);

    for (int mode : {0, 1}) {
      std::vector<char> laid(format_line_room(in.size()), '\x7f');
      format_line(in.c_str(), laid.data(), mode);
      std::string want_laid = format_line(in, mode);
      EXPECT_LE(want_laid.size() + 1, laid.size());
      EXPECT_EQ(std::string(laid.data()), want_laid);
    }
  }
  const std::string jis = "\x1b$B0!\x1b(Ba\x1b$B0\n\x1a";
  std::vector<char> back(jis.size() + 1);
  iso2022jp_to_sjis(jis.c_str(), back.data());
  EXPECT_EQ(std::string(back.data()), iso2022jp_to_sjis(jis));
  const std::string euc = "\xb0\xa1\xff\xa1\x1a";
  std::vector<char> from_euc(euc.size() + 1);
  eucjp_to_sjis(euc.c_str(), from_euc.data());
  EXPECT_EQ(std::string(from_euc.data()), eucjp_to_sjis(euc));
}

std::string xs(int n) { return std::string(n, 'x'); }

TEST_F(FormatLine, BodyLines) {
  const ConversionCase cases[] = {
      {"a\tb", "a       b"},
      {"abcdefgh\tb", "abcdefgh        b"},
      {xs(18) + "\tb", xs(18) + "  \nb"},  // no blanks past the width
      {xs(45), xs(20) + "\n" + xs(20) + "\n" + xs(5)},
      {xs(45) + "\n", xs(20) + "\n" + xs(20) + "\n" + xs(5) + "\n"},
      {xs(20) + "\n", xs(20) + "\n"},
      {xs(20) + "\r\n", xs(20) + "\r\n"},
      {xs(20), xs(20)},  // the end of the text is a line end too
      {xs(20) + "\ra", xs(20) + "\n\ra"},
      {"a\r\n" + xs(22), "a\r\n" + xs(20) + "\nxx"},
      {xs(19) + kKanji + "y", xs(19) + kKanji + "\ny"},  // one column past
      {">" + xs(44), ">" + xs(44)},                      // quoted: cut at 200
      {"#" + xs(250), "#" + xs(199) + "\n" + xs(51)},
      {"\x81\x9a" + xs(44), "\x81\x9a" + xs(44)},
      {"\x81\x9b" + xs(19), "\x81\x9b" + xs(18) + "\nx"},
      {"\xb6\xde\xa0!", "\x83\x4a\x81\x4a !"},  // marks stay separate
      {repeat("\xb1", 11), repeat("\x83\x41", 10) + "\n\x83\x41"},
      {xs(19) + "\x88\n" + xs(3), xs(19) + "\x88\n" + xs(3)},  // LF is not a trail byte
      {"", ""},
  };
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(hex(format_line(c.in, 1)), hex(c.want)) << c.in;
  }
}

TEST_F(FormatLine, HeaderLinesAreCutAt200AsFolds) {
  EXPECT_EQ(format_line(">" + xs(44), 0), ">" + xs(44));
  EXPECT_EQ(format_line(xs(45), 0), xs(45));
  EXPECT_EQ(format_line(xs(200) + "\n", 0), xs(200) + "\n");
  EXPECT_EQ(format_line(xs(450), 0), xs(200) + "\n " + xs(199) + "\n " + xs(51));
}

TEST_F(FormatLine, OptionsOff) {
  set_kana(false);
  g_settings.tab_width = 0;
  EXPECT_EQ(format_line("\xb6\xde\xa0\t!", 1), "\xb6\xde \t!");
  EXPECT_EQ(format_line(std::string(21, '\xb1'), 1), std::string(20, '\xb1') + "\n\xb1");
  EXPECT_EQ(format_line(xs(18) + "\t\tb", 1), xs(18) + "\t\t\nb");
}

TEST_F(FormatLine, IsNowrapLine) {
  struct Case {
    const char* prefix;
    const char* chars;
    std::string line;
    int want;
  };
  const Case cases[] = {
      {">", "#", "> a", 1},
      {">", "#", "a>", 0},
      {"> ", "#", ">a", 0},  // the whole prefix must match
      {"", "", "anything", 1},
      {"", "", "", 1},
      {">", "#\x81\x9a", "#a", 1},
      {">", "#\x81\x9a",
       "\x81\x9a"
       "a",
       1},
      {">", "#\x81\x9a", "\x81\x9b", 0},
      {">", "\x88\x81\x9a", "\x81\x9a", 0},  // no match across two characters
      {">", "#", "", 0},
      {">", "#", "\n", 0},
  };
  for (const Case& c : cases) {
    std::strcpy(g_settings.quote_prefix, c.prefix);
    std::strcpy(g_settings.nowrap_chars, c.chars);
    EXPECT_EQ(is_nowrap_line(c.line.c_str()), c.want) << c.line;
  }
}

}  // namespace
}  // namespace korvan
