/*
 * Pins the stored byte layout of the mailbox records, the rules for status changes and the
 * separator test. Some cases send a record through encode and decode, others build or inspect the
 * bytes by hand, because a round trip alone would still pass if both directions shared one wrong
 * offset. The tests share no state, so each can run alone.
 */
#include "client/store/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace korvan::store {
namespace {

TEST(IndexRecord, RoundTripKeepsEveryField) {
  MessageIndexRecord r;
  r.status = 'R';
  std::strcpy(r.date, " 5 Jan 09:03");
  std::strcpy(r.name, "\x8e\x52\x93\x63 taro");  // Shift_JIS bytes pass unchanged
  // The 35 characters and their NUL fill the 36-byte field exactly, so a decoder that cut one byte
  // too early would show here.
  std::strcpy(r.subject, "a subject of exactly thirty-five by");
  r.reserved = 0;
  // Four different bytes, so a byte that is lost, or swapped in one direction only, changes the
  // value.
  r.size = 0xA1B2C3D4;
  uint8_t bytes[kIndexRecordSize];
  encode_index_record(r, bytes);
  const MessageIndexRecord back = decode_index_record(bytes);
  EXPECT_EQ(back.status, 'R');
  EXPECT_STREQ(back.date, r.date);
  EXPECT_STREQ(back.name, r.name);
  EXPECT_STREQ(back.subject, r.subject);
  EXPECT_EQ(back.size, 0xA1B2C3D4u);
}

TEST(IndexRecord, DecodesHandMadeBytesAndForcesNuls) {
  // Every text field filled to its last byte, no NUL anywhere: a damaged
  // record. The decoder must stop each field inside itself.
  uint8_t bytes[kIndexRecordSize];
  std::memset(bytes, 'x', sizeof bytes);
  bytes[0] = '*';
  // The literal has 14 characters and 13 are copied: twelve of date and one Z, which the forced
  // NUL must overwrite.
  std::memcpy(bytes + 1, "12 Feb 10:11ZZ", 13);  // date, 13 bytes, no NUL
  bytes[71] = 7;
  bytes[72] = 0x10;  // size 0x00000310 little-endian
  bytes[73] = 0x03;
  bytes[74] = 0x00;
  bytes[75] = 0x00;
  const MessageIndexRecord r = decode_index_record(bytes);
  EXPECT_EQ(r.status, '*');
  EXPECT_STREQ(r.date, "12 Feb 10:11");
  EXPECT_EQ(std::string(r.name), std::string(20, 'x'));
  EXPECT_EQ(std::string(r.subject), std::string(35, 'x'));
  EXPECT_EQ(r.reserved, 7);
  EXPECT_EQ(r.size, 0x310u);
}

TEST(IndexRecord, EncodesAtFixedOffsets) {
  MessageIndexRecord r;
  r.status = 'S';
  std::strcpy(r.date, "d");
  std::strcpy(r.name, "n");
  std::strcpy(r.subject, "s");
  r.size = 0x01020304;
  uint8_t bytes[kIndexRecordSize];
  // The fill exposes bytes the encoder skips: the zeros expected at 2, 70 and 71 cannot be left
  // over from the array.
  std::memset(bytes, 0xEE, sizeof bytes);
  encode_index_record(r, bytes);
  EXPECT_EQ(bytes[0], 'S');
  EXPECT_EQ(bytes[1], 'd');
  EXPECT_EQ(bytes[2], 0);
  EXPECT_EQ(bytes[14], 'n');
  EXPECT_EQ(bytes[35], 's');
  EXPECT_EQ(bytes[70], 0);
  EXPECT_EQ(bytes[71], 0);
  EXPECT_EQ(bytes[72], 0x04);
  EXPECT_EQ(bytes[75], 0x01);
}

TEST(FolderRecord, RoundTripAndFixtureBytes) {
  FolderRecord f;
  f.count = 0xBEEF;
  std::strcpy(f.name, "mbox0042");
  std::strcpy(f.title, "\x83\x74\x83\x48\x83\x8b\x83\x5f");  // Shift_JIS with a 0x5C trail
  uint8_t bytes[kFolderRecordSize];
  encode_folder_record(f, bytes);
  EXPECT_EQ(bytes[0], 0xEF);
  EXPECT_EQ(bytes[1], 0xBE);
  // Comparing 9 bytes takes in the NUL that ends the eight-character name.
  EXPECT_EQ(std::memcmp(bytes + 2, "mbox0042\0", 9), 0);
  EXPECT_EQ(bytes[11], 0x83);
  const FolderRecord back = decode_folder_record(bytes);
  EXPECT_EQ(back.count, 0xBEEF);
  EXPECT_STREQ(back.name, "mbox0042");
  EXPECT_STREQ(back.title, f.title);

  // No NULs at all: name stops at 8 bytes, title at 40.
  std::memset(bytes, 'Q', sizeof bytes);
  const FolderRecord bad = decode_folder_record(bytes);
  // Q is 0x51, so both bytes of the count give 0x5151.
  EXPECT_EQ(bad.count, 0x5151);
  EXPECT_EQ(std::string(bad.name), std::string(8, 'Q'));
  EXPECT_EQ(std::string(bad.title), std::string(40, 'Q'));
}

TEST(Status, TransitionTable) {
  // Rows: current letter, then the letters it may take out of "*-RFD+S".
  struct Row {
    uint8_t current;
    const char* allowed;
  };
  const Row rows[] = {
      {'S', ""},       {'+', "S"},       {'R', "FD"},    {'F', "RD"},      {'D', "FR"},
      {'-', "*RFD+S"}, {'*', "*-RFD+S"}, {0, "*-RFD+S"}, {'?', "*-RFD+S"},
  };
  // Each row is tried against all seven letters, so a change its list leaves out must be refused:
  // from '+' only 'S' passes and the other six fail. The rows for 0 and '?' cover values that are
  // no status letter.
  const std::string letters = "*-RFD+S";
  for (const Row& row : rows) {
    for (char next : letters) {
      const bool expected = std::string(row.allowed).find(next) != std::string::npos;
      EXPECT_EQ(status_change_allowed(row.current, uint8_t(next)), expected)
          << "from '" << row.current << "' to '" << next << "'";
    }
  }
}

TEST(Separator, OnlyTheExactPrefix) {
  EXPECT_TRUE(is_separator_line("$$$Korvan$$$ Mon,  5 Jan  9 08:03:07\n"));
  EXPECT_TRUE(is_separator_line("$$$Korvan$$$"));
  EXPECT_FALSE(is_separator_line("$$$korvan$$$ x"));
  EXPECT_FALSE(is_separator_line(" $$$Korvan$$$"));
  EXPECT_FALSE(is_separator_line("$$$Korvan$$"));
  EXPECT_TRUE(is_separator_line("$$$Korvan$$$", 12));
  // All twelve prefix bytes are in the literal, but the length of 11 must end the comparison
  // before the last one.
  EXPECT_FALSE(is_separator_line("$$$Korvan$$$", 11));  // a cut piece is no separator
}

}  // namespace
}  // namespace korvan::store
