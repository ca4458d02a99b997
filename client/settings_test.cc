/*
 * Checks how settings are stored and how config.rc is read into them. The record tests encode a
 * SettingsRecord to bytes, look at fixed offsets and decode it back; the value tests call the
 * small parsers for keys, numbers, yes/no bits and addresses directly. The ConfigFile tests write
 * a whole file, run parse_config_file and look at the global g_settings and the console output. A
 * successful parse builds its result from the defaults, while a failed one must leave the live
 * record byte for byte as it was.
 */
#include "client/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "client/config_rc.h"
#include "client/message_ids.h"
#include "client/string_rc.h"
#include "client/test_support.h"

namespace korvan {
namespace {

namespace off = settings_offset;

// Numbers are stored low byte first: the bytes 6E 01 read as 0x016E.
uint16_t word_at(const EncodedSettings& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
// Reads up to the first zero byte, so it relies on the text being ended inside its field.
std::string text_at(const EncodedSettings& b, size_t at) {
  return reinterpret_cast<const char*>(b.data() + at);
}

TEST(SettingsRecordTest, DefaultsAtTheirStoredOffsets) {
  testing::TempHome home;
  SettingsRecord r;
  // The fill makes a byte that set_default_settings forgets stand out: a leftover 0x55 would raise
  // the count of non-zero bytes at the end of the test.
  std::memset(&r, 0x55, sizeof r);
  set_default_settings(r);
  EncodedSettings b = encode_settings(r);
  EXPECT_EQ(b[off::kFormatStamp], 0xC1);
  EXPECT_EQ(b[off::kFormatStamp + 1], 0x04);
  EXPECT_EQ(word_at(b, off::kOptionWord1), 0x4D99);
  EXPECT_EQ(word_at(b, off::kOptionWord2), 0x0017);
  EXPECT_EQ(word_at(b, off::kMachineType), 'D');
  EXPECT_EQ(word_at(b, off::kScreenLines), 20);
  EXPECT_EQ(word_at(b, off::kWrapColumn), 200);
  EXPECT_EQ(word_at(b, off::kSendSizeLimit), 50);
  EXPECT_EQ(word_at(b, off::kWatchInterval), 30);
  EXPECT_EQ(word_at(b, off::kIdleMinutes), 5);
  EXPECT_EQ(word_at(b, off::kPop3Port), 110);
  EXPECT_EQ(word_at(b, off::kSmtpPort), 25);
  EXPECT_EQ(word_at(b, off::kPasswdPort), 106);
  EXPECT_EQ(text_at(b, off::kHeaderSectionName), "none");
  EXPECT_EQ(text_at(b, off::kQuotePrefix), "> ");
  EXPECT_EQ(text_at(b, off::kViewerCommand), "view");
  EXPECT_EQ(text_at(b, off::kEditorCommand), "edit");
  EXPECT_EQ(text_at(b, off::kPrintCommand), "print");
  EXPECT_EQ(text_at(b, off::kNewmailCommand), "none");
  // Everything else, the bytes after every text included, is zero.
  size_t nonzero = 0;
  // The checks above cover the known fields; this count of 37 covers the rest, including the tails
  // of text fields where old bytes could remain.
  for (uint8_t byte : b) nonzero += byte != 0;
  // Stamp and option word 1 have two non-zero bytes, ten more numbers one
  // each; the six default texts have 23 bytes.
  EXPECT_EQ(nonzero, 2 + 2 + 10 + 23u);
}

TEST(SettingsRecordTest, RoundTripAndHandMadeBytes) {
  SettingsRecord r{};
  std::strcpy(r.user_name, "taro");
  std::strcpy(r.pop_login_name, "t.yamada");
  std::strcpy(r.default_directory, "/home/taro/");
  // An address keeps its first part in the lowest byte: 0x0201A8C0 is stored as C0 A8 01 02, which
  // is 192.168.1.2.
  r.mail_server_addr = 0x0201A8C0;
  r.smtp_server_addr = 0x04030201;
  r.receive_size_limit = 0x1234;
  r.option_word2 = 0x01FF;
  EncodedSettings b = encode_settings(r);
  EXPECT_EQ(b[off::kMailServerAddr], 192);
  EXPECT_EQ(b[off::kMailServerAddr + 1], 168);
  EXPECT_EQ(b[off::kMailServerAddr + 2], 1);
  EXPECT_EQ(b[off::kMailServerAddr + 3], 2);
  EXPECT_EQ(b[off::kReceiveSizeLimit], 0x34);
  EXPECT_EQ(text_at(b, off::kPopLoginName), "t.yamada");
  SettingsRecord back;
  ASSERT_TRUE(decode_settings(b.data(), back));
  // Comparing the encoded forms covers each stored byte without depending on padding inside the
  // struct.
  EXPECT_EQ(encode_settings(back), b);

  // Built without encode_settings, so an error made alike in both directions can't cancel out. The
  // 14 characters of the host are copied without an end; the zeroed array supplies it. The format
  // stamp stays zero here and decoding still succeeds.
  EncodedSettings hand{};
  std::memcpy(hand.data() + off::kMailServerHost, "pop.example.jp", 14);
  hand[off::kSmtpServerAddr] = 10;
  hand[off::kSmtpServerAddr + 3] = 7;
  hand[off::kPasswordMode] = 3;
  hand[off::kPop3Port] = 0x6E;
  hand[off::kPop3Port + 1] = 0x01;
  ASSERT_TRUE(decode_settings(hand.data(), back));
  EXPECT_STREQ(back.mail_server_host, "pop.example.jp");
  EXPECT_EQ(back.smtp_server_addr, 0x0700000Au);
  EXPECT_EQ(back.password_mode, 3);
  EXPECT_EQ(back.pop3_port, 0x016E);
}

// Neither text has a zero byte within its field. Decoding must report that with false and still
// leave usable strings, giving up the last byte of each field to the end mark: 21 bytes become 20
// characters, 129 become 128.
TEST(SettingsRecordTest, DecodeEndsEveryTextInsideItsField) {
  EncodedSettings b{};
  std::memset(b.data() + off::kUserName, 'A', 21);
  std::memset(b.data() + off::kPopLoginName, 'B', 129);
  SettingsRecord r;
  EXPECT_FALSE(decode_settings(b.data(), r));
  EXPECT_EQ(std::string(r.user_name), std::string(20, 'A'));
  EXPECT_EQ(std::string(r.pop_login_name), std::string(128, 'B'));
}

TEST(ConfigValues, MatchConfigKey) {
  struct Case {
    const char* line;
    const char* key;
    int max;
    int result;
    const char* out;
  };
  // The limit counts bytes but never splits a two-byte character: with a limit of 3, "ab" followed
  // by 82 A0 gives "ab", not "ab" and a lone 82. Blanks around the '=' are skipped and a tab
  // inside the value becomes a blank. A blank before the key, or an empty key, prevents a match.
  const Case cases[] = {
      {"USERNAME=x\n", "User", 20, 1, "x"},  // a prefix in any case matches
      {" UserName=x\n", "UserName", 20, 0, "unchanged"},
      {"UserName x\n", "UserName", 20, 0, ""},  // no '=': emptied
      {"A=b=c\n", "A", 20, 1, "b=c"},
      {"Kanji = JIS \r\n", "Kanji", 20, 1, "JIS "},  // trailing blanks stay
      {"K=\tone\ttwo\n", "K", 20, 1, "one two"},
      {"K=abcdef\n", "K", 3, 1, "abc"},
      {"K=ab\x82\xa0\n", "K", 3, 1, "ab"},
      {"K=x\n", "", 20, 0, "unchanged"},
      {"Ke=x\n", "Key", 20, 0, "unchanged"},
  };
  for (const Case& c : cases) {
    // The preset text tells two failures apart: a line for another key leaves the buffer alone,
    // while the right key without '=' empties it. Both return 0.
    char out[32] = "unchanged";
    EXPECT_EQ(match_config_key(out, c.line, c.key, c.max), c.result) << c.line;
    EXPECT_STREQ(out, c.out) << c.line;
  }
}

TEST(ConfigValues, NumbersBitsAndAddresses) {
  struct Number {
    const char* value;
    uint16_t expected;
  };
  // At most four digits are read, and reading stops at the first other character: "12345" gives
  // 1234 and "12abc" gives 12. A value that doesn't start with a digit, even " 3", gives the
  // fallback 77.
  for (const Number& n :
       {Number{"12abc", 12}, Number{"abc", 77}, Number{"-5", 77}, Number{"12345", 1234},
        Number{"", 77}, Number{"0", 0}, Number{"9999", 9999}, Number{" 3", 77}}) {
    EXPECT_EQ(parse_number_value(n.value, 77), n.expected) << n.value;
  }

  // Yes sets the given bit and no clears it: bit 3 of 0 gives 0x0008, bit 15 cleared from 0xFFFF
  // gives 0x7FFF. An empty or unknown word returns the old value.
  EXPECT_EQ(parse_yes_no_bit("Yes", 0x0000, 3), 0x0008);
  EXPECT_EQ(parse_yes_no_bit("no", 0xFFFF, 15), 0x7FFF);
  EXPECT_EQ(parse_yes_no_bit("", 0x0102, 1), 0x0102);
  EXPECT_EQ(parse_yes_no_bit("x", 0x0102, 1), 0x0102);

  struct Address {
    const char* value;
    bool valid;
    uint32_t expected;
  };
  // A lone "0" is a valid way to write no address, but "00" is not. Otherwise four parts of one to
  // three digits up to 255 are needed; a trailing blank is allowed, a trailing letter is not.
  const Address addresses[] = {
      {"192.168.1.2", true, 0x0201A8C0},
      {"0", true, 0},
      {"0.0.0.0", true, 0},
      {"10.0.0.1 ", true, 0x0100000A},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"1.2.3", false, 0},
      {"1.2.3.4.5", false, 0},
      {"256.1.1.1", false, 0},
      {"1.2.3.4x", false, 0},
      {"1..3.4", false, 0},
      {"", false, 0},
      {"00", false, 0},
      {"0001.2.3.4", false, 0},
      {"a.b.c.d", false, 0},
  };
  for (const Address& a : addresses) {
    // Starts as the opposite of the expected answer, so a parser that never writes the flag fails.
    // The flag matters because "0" and a bad address both return 0.
    bool valid = !a.valid;
    EXPECT_EQ(parse_dotted_address(a.value, &valid), a.expected) << a.value;
    EXPECT_EQ(valid, a.valid) << a.value;
  }
}

class ConfigFile : public ::testing::Test {
 protected:
  // Parses the minimal config plus `extra`; the result, output in `output`.
  int parse(const std::string& extra) {
    // The extra lines follow the required ones, so a repeated key there overrides the minimal
    // config.
    home.write_config(extra);
    int r = parse_config_file();
    output = home.console.take_output();
    return r;
  }
  // Replaces the whole file, for cases where required keys must be absent or come in a set order.
  int parse_file(const std::string& file) {
    home.write("rc/config.rc", file);
    int r = parse_config_file();
    output = home.console.take_output();
    return r;
  }
  testing::TempHome home;
  std::string output;
};

TEST_F(ConfigFile, ValueRules) {
  struct Case {
    const char* what;
    std::string extra;
    std::function<bool()> holds;
  };
  auto& s = g_settings;
  auto is = [](const char* field, const std::string& v) { return std::string(field) == v; };
  // Out-of-range numbers are treated by key: ScreenLines=5 is raised to 10, TabWidth=20 is lowered
  // to 15, but WrapColumn=10 falls back to 200. For the option bits, no clears bit 0 of 0x4D99 and
  // the two yes values set bit 1 there and bit 8 of 0x0017, giving 0x4D9A and 0x0117; the empty
  // CheckAtStart changes nothing. Quoted values need their quotes: without them QuotePrefix keeps
  // its default, while NoWrapChars is emptied.
  const Case cases[] = {
      {"required keys", "",
       [&] {
         return is(s.user_name, "taro") && is(s.mail_server_host, "mail.example.jp") &&
                s.mail_server_addr == 0 && s.kanji_code == 1;
       }},
      {"blank before a key", " ViewerCommand=vi\r\n", [&] { return is(s.viewer_command, "view"); }},
      {"last line wins, blanks around =", "KanjiCode = SJIS\r\n",
       [&] { return s.kanji_code == 2; }},
      {"euc", "kanjicode=EUC\r\n", [&] { return s.kanji_code == 3; }},
      {"comments and header sections", "#ViewerCommand=a\r\n;ViewerCommand=b\r\n:head\r\n\r\n",
       [&] { return is(s.viewer_command, "view"); }},
      {"commands", "ViewerCommand=lv\r\nEditorCommand=\r\nPrintCommand=lpr -P x\r\n",
       [&] {
         // An empty command is not a way to clear it: EditorCommand= leaves the default "edit".
         return is(s.viewer_command, "lv") && is(s.editor_command, "edit") &&
                is(s.print_command, "lpr -P x");
       }},
      {"numbers", "SendLimit=12abc\r\nWatchInterval=abc\r\nIdleTime=-5\r\nReceiveLimit=12345\r\n",
       [&] {
         return s.send_size_limit == 12 && s.watch_interval == 30 && s.idle_minutes == 5 &&
                s.receive_size_limit == 1234;
       }},
      {"limits", "ScreenLines=5\r\nWrapColumn=10\r\nTabWidth=20\r\n",
       [&] { return s.screen_lines == 10 && s.wrap_column == 200 && s.tab_width == 15; }},
      {"limits kept", "ScreenLines=10\r\nWrapColumn=20\r\nTabWidth=15\r\n",
       [&] { return s.screen_lines == 10 && s.wrap_column == 20 && s.tab_width == 15; }},
      {"ports cut at four digits", "Pop3Port=10110\r\nSmtpPort=2525\r\nPasswdPort=x\r\n",
       [&] { return s.pop3_port == 1011 && s.smtp_port == 2525 && s.passwd_port == 106; }},
      {"option bits", "HoldKey=no\r\nReadOnlyViewer=Yes\r\nCheckAtStart=\r\nEncodeHeaders=y\r\n",
       [&] { return s.option_word1 == 0x4D9A && s.option_word2 == 0x0117; }},
      {"machine types", "MachineType=pc98\r\n", [&] { return s.machine_type == 0x98; }},
      {"machine type PCAT", "MachineType=PCAT\r\n", [&] { return s.machine_type == 'I'; }},
      {"unknown machine type", "MachineType=PCAT\r\nMachineType=amiga\r\n",
       [&] { return s.machine_type == 'D'; }},
      {"quote prefix without quotes", "QuotePrefix=>>\r\n",
       [&] { return is(s.quote_prefix, "> "); }},
      {"quote prefix", "QuotePrefix=\"| \" \r\n", [&] { return is(s.quote_prefix, "| "); }},
      {"nowrap without quotes empties", "NoWrapChars=\"xy\"\r\nNoWrapChars=abc\r\n",
       [&] { return is(s.nowrap_chars, ""); }},
      {"empty nowrap keeps", "NoWrapChars=\"xy\"\r\nNoWrapChars=\r\n",
       [&] { return is(s.nowrap_chars, "xy"); }},
      {"smtp server emptied", "SmtpServer=a\r\nSmtpServer=\r\nSmtpAddress=\r\n",
       [&] { return is(s.smtp_server_host, "") && s.smtp_server_addr == 0; }},
      {"smtp address", "SmtpAddress=10.0.0.1\r\n",
       [&] { return s.smtp_server_addr == 0x0100000A; }},
      {"directory gets a separator", "DefaultDirectory=/home/x\r\n",
       [&] { return is(s.default_directory, "/home/x/"); }},
      {"directory ending in backslash", "DefaultDirectory=C:\\dir\\\r\n",
       [&] { return is(s.default_directory, "C:\\dir\\"); }},
      {"empty directory", "DefaultDirectory=/a\r\nDefaultDirectory=\r\n",
       [&] { return is(s.default_directory, ""); }},
      {"value after the first =", "FromAddress=A=b=c\r\n",
       [&] { return is(s.from_address, "A=b=c"); }},
      {"header section and body filter", "HeaderSection=work\r\nBodyFilter=nkf -s\r\n",
       [&] { return is(s.header_section_name, "work") && is(s.body_filter_command, "nkf -s"); }},
      {"login set even when empty", "PopLogin=t.y\r\nPopLogin=\r\n",
       [&] { return is(s.pop_login_name, ""); }},
      // A line longer than 999 bytes is read as pieces, each a line.
      {"long line in pieces", std::string(999, 'x') + "EditorCommand=ed\r\n",
       [&] { return is(s.editor_command, "ed"); }},
  };
  for (const Case& c : cases) {
    // Stops at a failed parse, since g_settings would then still hold the previous case's values
    // and the check below would judge those.
    ASSERT_EQ(parse(c.extra), 1) << c.what << ": " << output;
    EXPECT_TRUE(c.holds()) << c.what;
  }
}

TEST_F(ConfigFile, KeyNamesOfAnEditedTable) {
  // Names that share their first letters, lead one another, differ in
  // case, or begin with a byte one bit away from a letter.
  home.write("rc/string.rc", testing::ascii_string_rc({{msg::kKeyViewerCommand, "Vi"},
                                                       {msg::kKeyViewerCommand + 1, "vIEW"},
                                                       {msg::kKeyScreenLines, "Scr"},
                                                       {msg::kKeyScreenLines + 1, "S"},
                                                       {msg::kKeyBodyFilter, "@f"}}));
  // The parser takes its key names from the loaded message table, so the edited one must be loaded
  // before the first parse.
  ASSERT_EQ(load_message_table(), 1);
  SettingsRecord defaults;
  set_default_settings(defaults);
  auto& s = g_settings;
  auto is = [](const char* field, const std::string& v) { return std::string(field) == v; };
  struct Case {
    const char* extra;
    std::function<bool()> holds;
  };
  // "VIEWER" begins with both "Vi" and "vIEW", so that line sets both commands, while "vi" reaches
  // just the viewer. Among the number keys "screen" sets screen_lines alone, although it begins
  // with "S" too. The last two cases guard the case folding: '@' (0x40) and '`' (0x60) differ by
  // the same bit as upper and lower case letters, yet must not match each other.
  const Case cases[] = {
      {"VIEWER=lv\r\n", [&] { return is(s.viewer_command, "lv") && is(s.editor_command, "lv"); }},
      {"vi=lv\r\n", [&] { return is(s.viewer_command, "lv") && is(s.editor_command, "edit"); }},
      {"VIEW lv\r\n", [&] { return is(s.viewer_command, "view"); }},
      {"screen=30\r\n",
       [&] { return s.screen_lines == 30 && s.wrap_column == defaults.wrap_column; }},
      {"s=30\r\n", [&] { return s.screen_lines == defaults.screen_lines && s.wrap_column == 30; }},
      {"@F=nkf\r\n", [&] { return is(s.body_filter_command, "nkf"); }},
      {"`f=nkf\r\n", [&] { return is(s.body_filter_command, defaults.body_filter_command); }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(parse(c.extra), 1) << c.extra << output;
    EXPECT_TRUE(c.holds()) << c.extra;
  }
}

TEST_F(ConfigFile, DefaultDirectoryNeverOverflowsItsField) {
  // The name is 128 bytes long and ends without a separator. It is cut to 127 so that the added
  // "/" brings it to 128 characters.
  std::string long_name = "/" + std::string(127, 'd');
  ASSERT_EQ(parse("DefaultDirectory=" + long_name + "\r\n"), 1);
  EXPECT_EQ(std::string(g_settings.default_directory), long_name.substr(0, 127) + "/");

  // Here a cut at 127 would fall between the two bytes of the last character, so the whole
  // character goes: 126 bytes and the "/" remain.
  std::string with_kanji = "/" + std::string(125, 'd') + "\x82\xa0";  // 128 bytes
  ASSERT_EQ(parse("DefaultDirectory=" + with_kanji + "\r\n"), 1);
  EXPECT_EQ(std::string(g_settings.default_directory), with_kanji.substr(0, 126) + "/");
}

TEST_F(ConfigFile, ErrorsAreReportedAndLeaveTheLiveRecord) {
  const std::string required =
      "UserName=taro\r\nPopServer=mail\r\nPopAddress=0\r\nKanjiCode=jis\r\n";
  struct Case {
    std::string file;
    std::string report;
  };
  // A bad value stops the parse with one report, even when an earlier line gave the same key a
  // good value. Missing keys are collected and reported together at the end, and a key without '='
  // counts as missing. "jis " is refused because blanks at the end of a value are kept.
  const Case cases[] = {
      {required + "UserName=\r\n", "m78empty UserName\r\n"},
      {required + "PopServer=  \r\n", "m78empty PopServer\r\n"},
      {required + "PopAddress=\r\n", "m78empty PopAddress\r\n"},
      {required + "PopAddress=1.2.3\r\n", "m78empty PopAddress\r\n"},
      {required + "SmtpAddress=1.2\r\n", "m78empty SmtpAddress\r\n"},
      {required + "KanjiCode=jis \r\n", "m78bad kanji KanjiCode\r\n"},
      {"UserName=taro\r\nPopServer x\r\n",
       "missing PopServer\r\nmissing PopAddress\r\nmissing KanjiCode\r\n\r\n"},
      {"",
       "missing UserName\r\nmissing PopServer\r\nmissing PopAddress\r\nmissing KanjiCode\r\n\r\n"},
  };
  // A name that none of the files contains, so a user name copied over before the error would show
  // up in the comparison.
  std::strcpy(g_settings.user_name, "live");
  const EncodedSettings before = encode_settings(g_settings);
  for (const Case& c : cases) {
    EXPECT_EQ(parse_file(c.file), 0) << c.file;
    EXPECT_EQ(output, c.report) << c.file;
    EXPECT_EQ(encode_settings(g_settings), before) << c.file;
  }

  // With no file at all the parse also returns 0 and leaves the record alone, but reports the path
  // it could not open.
  std::remove(home.rc("config.rc").c_str());
  EXPECT_EQ(parse_config_file(), 0);
  EXPECT_EQ(home.console.take_output(),
            "\r\nFile Error: Can't open. < " + home.rc("config.rc") + " >\r\n\r\n");
  EXPECT_EQ(encode_settings(g_settings), before);
}

TEST_F(ConfigFile, PasswordCarriedOverOnlyForTheSameAccount) {
  struct Case {
    const char* what;
    std::string extra;
    const char* password;
  };
  // User, server, address and login name together make up the account: a change in one of them
  // empties the password, a change of viewer doesn't.
  const Case cases[] = {
      {"viewer changed", "ViewerCommand=vi\r\n", "secret"},
      {"user changed", "UserName=hanako\r\n", ""},
      {"server changed", "PopServer=other\r\n", ""},
      {"address changed", "PopAddress=127.0.0.1\r\n", ""},
      {"login changed", "PopLogin=t\r\n", ""},
  };
  for (const Case& c : cases) {
    // Puts the base account back first. The password has to be set after this parse, because the
    // previous case may have left another account and the parse would then empty it.
    ASSERT_EQ(parse(""), 1);
    std::strcpy(g_settings.pop_password, "secret");
    ASSERT_EQ(parse(c.extra), 1) << c.what;
    EXPECT_STREQ(g_settings.pop_password, c.password) << c.what;
  }
}

}  // namespace
}  // namespace korvan
