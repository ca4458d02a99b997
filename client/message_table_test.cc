/*
 * Each test writes a small string.rc into a temporary home, loads it and checks the return value,
 * the console output and the texts that message() then gives. The output of the latest load sits
 * in the fixture's output member, so it has to be checked before the next load. Failing loads are
 * also checked for leaving the live table as it was. The last test needs no file: it encodes the
 * live table and feeds sound and damaged bytes to the decoder.
 */
#include "client/message_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/message_ids.h"
#include "client/string_rc.h"
#include "client/test_support.h"

namespace korvan {
namespace {

// The text goes in unescaped, so a test can place quotes and '!' as they would stand in the file:
// entry(2, "c") gives 0002 "c" and CRLF.
std::string entry(int n, const std::string& text) {
  char number[16];
  std::snprintf(number, sizeof number, "%04d", n);
  return std::string(number) + " \"" + text + "\"\r\n";
}

class MessageTableTest : public ::testing::Test {
 protected:
  int load(const std::string& file) {
    home.write("rc/string.rc", file);
    int r = load_message_table();
    // Taking the output here empties the console, so each load is judged by its own messages
    // alone.
    output = home.console.take_output();
    return r;
  }
  testing::TempHome home;
  std::string output;
};

TEST_F(MessageTableTest, EntriesOutOfOrderStopTheLoadAtTheirLine) {
  struct Case {
    const char* what;
    std::string file;
    int line;
  };
  const Case cases[] = {
      {"first entry numbered 1", entry(1, "a"), 1},
      {"comments and empty lines counted",
       "# c\r\n" + entry(0, "a") + "\r\n; x\r\n" + entry(2, "c"), 5},
      {"repeat", entry(0, "a") + entry(1, "b") + entry(1, "c"), 3},
      {"number cut at four digits", entry(0, "a") + "00021\"b\"\r\n", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load(c.file), 0) << c.what;
    EXPECT_EQ(output, "string.rc: Illegal line (" + std::to_string(c.line) + ").  ...Stop.\r\n")
        << c.what;
    // The live table is replaced only by a complete load.
    EXPECT_STREQ(message(msg::kKeyUserName), "UserName") << c.what;
  }
}

TEST_F(MessageTableTest, TextsQuotesAndEscapes) {
  // '!' is the escape character: "!\" gives ESC, "!!" gives one '!', and before another character
  // or at the end it vanishes. The text runs to the last quote of the line, so inner quotes stay;
  // with fewer than two quotes it is empty.
  std::string file = entry(0, "zero") + "# a comment\r\n" + entry(1, "!\\[1m") + entry(2, "a!b") +
                     entry(3, "ends!") + entry(4, "!!") + "0005 \"say \"hi\" now\"\r\n" +
                     "0006 no quote\r\n" + "0007 \"one quote\r\n" + entry(8, "x") +
                     "0009  \"blank before the quote\"\n" +  // an LF-only line
                     entry(10, std::string(130, 'a')) + entry(11, std::string(128, 'b') + "!!") +
                     entry(12, std::string(128, 'c') + "\x82\xa0");
  ASSERT_EQ(load(file), 1) << output;
  EXPECT_STREQ(message(0), "zero");
  EXPECT_STREQ(message(1), "\x1b[1m");
  EXPECT_STREQ(message(2), "ab");
  EXPECT_STREQ(message(3), "ends");
  EXPECT_STREQ(message(4), "!");
  EXPECT_STREQ(message(5), "say \"hi\" now");
  EXPECT_STREQ(message(6), "");
  EXPECT_STREQ(message(7), "");
  EXPECT_STREQ(message(9), "blank before the quote");
  // The limit is 129 bytes, so the last of the 130 'a' is lost. In entries 11 and 12 byte 129 is
  // the first '!' and the lead byte of a Shift_JIS pair.
  EXPECT_EQ(std::string(message(10)), std::string(129, 'a'));
  // The limit counts the text as written: the second '!' is past it.
  EXPECT_EQ(std::string(message(11)), std::string(128, 'b'));
  // A character cut in two by the limit is dropped whole.
  EXPECT_EQ(std::string(message(12)), std::string(128, 'c'));
}

TEST_F(MessageTableTest, EntriesNotInTheFileReadAsEntryZero) {
  std::string file;
  for (int n = 0; n <= 99; ++n) file += entry(n, "t" + std::to_string(n));
  ASSERT_EQ(load(file), 1);
  EXPECT_STREQ(message(99), "t99");
  // 100, 220 and 350 are valid numbers without a line in the file; 351 and -1 are caught by the
  // range check in message().
  for (int n : {100, 220, 350, 351, -1}) EXPECT_STREQ(message(n), "t0") << n;
}

TEST_F(MessageTableTest, LinesAfterTheLastEntryAreNotRead) {
  std::string file;
  for (int n = 0; n <= 350; ++n) file += entry(n, "e");
  // Entry 350 is the last slot of the table. Reading on would meet an entry with no slot and then
  // a number out of order, and either would spoil the load.
  ASSERT_EQ(load(file + entry(351, "late") + "9999 \"garbage\"\r\n"), 1) << output;
  EXPECT_EQ(output, "");
}

TEST_F(MessageTableTest, TextBlockHoldsExactly7000Bytes) {
  // 56 entries of 124 bytes and their NULs fill the block exactly.
  std::string file;
  // 56 * 125 = 7000. Entry 55 starts at 6875 and its NUL takes the last byte, 6999.
  for (int n = 0; n < 56; ++n) file += entry(n, std::string(124, 'a' + n % 26));
  ASSERT_EQ(load(file), 1) << output;
  EXPECT_EQ(std::string(message(55)), std::string(124, 'a' + 55 % 26));

  file += entry(56, "");  // one more NUL
  EXPECT_EQ(load(file), 0);
  EXPECT_EQ(output, "STR buffer overflow.\r\n");
}

TEST_F(MessageTableTest, MissingFileAndEmptyMarkerFail) {
  // Entry 42 is not in this file, so it reads as entry 0, and the empty text there becomes the
  // marker.
  EXPECT_EQ(load(entry(0, "") + entry(1, "x")), 0);
  EXPECT_EQ(output, "string.rc: message 42 must not be empty.\r\n");
  std::string table;
  for (int n = 0; n <= 42; ++n) table += entry(n, n == 42 ? "--body: below--" : "x");
  EXPECT_EQ(load(table), 0);
  EXPECT_EQ(output, "string.rc: message 42 must not hold ':'.\r\n");

  std::remove(home.rc("string.rc").c_str());
  EXPECT_EQ(load_message_table(), 0);
  EXPECT_EQ(home.console.take_output(),
            "\r\nFile Error: Can't open. < " + home.rc("string.rc") + " >\r\n\r\n");
  EXPECT_STREQ(message(msg::kKeyUserName), "UserName");
}

TEST_F(MessageTableTest, EncodedTableRoundTripsAndDamageIsRefused) {
  std::vector<uint8_t> bytes(kMessageTableEncodedSize);
  encode_message_table(g_messages, bytes.data());
  // Offsets little-endian first, then the text block.
  uint16_t offset1 = g_messages.offset[1];
  EXPECT_EQ(bytes[2], offset1 & 0xFF);
  EXPECT_EQ(bytes[3], offset1 >> 8);
  // The text block starts at 702, after 351 offsets of two bytes each.
  EXPECT_EQ(std::memcmp(bytes.data() + 702, g_messages.text.data(), kMessageTextSize), 0);

  MessageTable decoded;
  ASSERT_TRUE(decode_message_table(bytes.data(), decoded));
  EXPECT_EQ(decoded.offset, g_messages.offset);
  EXPECT_EQ(decoded.text, g_messages.text);

  std::vector<uint8_t> bad = bytes;
  // 7000 is the first offset outside the block, whose last byte is 6999.
  bad[size_t{2} * 5] = 0x58;  // 7000 = 0x1B58
  bad[2 * 5 + 1] = 0x1B;
  EXPECT_FALSE(decode_message_table(bad.data(), decoded));

  bad = bytes;
  std::memset(bad.data() + 702 + 6990, 'x', 10);  // no NUL from 6990 to the end
  // Offset 6990 passes the range check, so only the search for a NUL can refuse this table.
  bad[size_t{2} * 7] = uint8_t(6990 & 0xFF);
  bad[2 * 7 + 1] = uint8_t(6990 >> 8);
  EXPECT_FALSE(decode_message_table(bad.data(), decoded));
}

}  // namespace
}  // namespace korvan
