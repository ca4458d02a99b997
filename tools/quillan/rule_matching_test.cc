/*
 * Checks the four search methods on raw Shift_JIS bytes, the width table, the space sums, and then
 * whole scans over stores written to disk. A fixture helper fills g_sorter, writes the data file
 * and its index and runs the planner, so each call to it replaces the labels, the slots and both
 * files. The result is the number of mails that move or one of the failure codes, and the slots in
 * g_sorter.mail_targets stay readable until the next call.
 */
#include "tools/quillan/rule_matching.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/common/tool_paths.h"
#include "tools/quillan/sort_store_builder.h"

namespace korvan::quillan {
namespace {

using testing::data_bytes;
using testing::index_bytes;
using testing::SortStore;
using testing::TestMail;

SortLabel make_label(const char* field, const char* key, uint16_t method, bool starts,
                     const char* file_name = "mbox0000") {
  SortLabel l;
  std::snprintf(l.field, sizeof l.field, "%s", field);
  std::snprintf(l.key, sizeof l.key, "%s", key);
  // Only the label that opens a rule carries the target name, since choose_target_folder reads it
  // from there.
  std::snprintf(l.file_name, sizeof l.file_name, "%s", starts ? file_name : "");
  l.method = method;
  l.starts_rule = starts ? 1 : 0;
  return l;
}

int run_method(uint16_t method, const char* key, const char* text) {
  const SortLabel l = make_label("Subject", key, method, true);
  switch (method) {
    case kMethodExact:
      return contains_text_exact(text, l);
    case kMethodNoCase:
      return contains_text_nocase(text, l);
    case kMethodWidthInsens:
      return contains_text_width_insensitive(text, l);
    default:
      return find_regex(text, l);
  }
}

TEST(Methods, FindKeysOnlyAtCharacterStarts) {
  // Some literals are split because a hex escape takes in each hex digit that follows: "\x5CA"
  // would be read as one escape, not as 0x5C and 'A'.
  const struct {
    const char* what;
    uint16_t method;
    const char* key;
    const char* text;
    int found;
  } cases[] = {
      {"N is exact", kMethodExact, "abc", "xxABC", 0},
      {"N finds", kMethodExact, "abc", "xxabc", 1},
      {"I folds letters", kMethodNoCase, "abc", "xxABC", 1},
      {"I folds the key too", kMethodNoCase, "AbC", "xxaBc", 1},
      {"I: katakana a is not small ya", kMethodNoCase, "\x83\x41", "\x83\x61", 0},
      {"I: katakana a", kMethodNoCase, "\x83\x41", "x\x83\x41", 1},
      {"N: A is never the trail of katakana a", kMethodExact, "A", "\x83\x41", 0},
      {"I: nor folded", kMethodNoCase, "a", "\x83\x41", 0},
      {"N: a 0x5C trail byte is not a backslash", kMethodExact, "\\", "\x95\x5C", 0},
      {"N: after a double-byte character", kMethodExact, "A",
       "\x95\x5C"
       "A",
       1},
      {"N: a lone lead byte at the end", kMethodExact, "\x83", "ab\x83", 1},
      {"Z: full-width capitals", kMethodWidthInsens, "ABC", "\x82\x60\x82\x61\x82\x62", 1},
      {"Z: full-width small", kMethodWidthInsens, "ABC", "\x82\x81\x82\x82\x82\x83", 1},
      {"Z: mixed", kMethodWidthInsens, "ABC",
       "\x82\x60"
       "b"
       "\x82\x83",
       1},
      {"Z: key in full width", kMethodWidthInsens, "\x82\x60\x82\x82", "xaB", 1},
      {"Z: half-width ka and voiced mark = ka, voiced mark", kMethodWidthInsens, "\xB6\xDE",
       "\x83\x4A\x81\x4A", 1},
      {"Z: but not ga", kMethodWidthInsens, "\xB6\xDE", "\x83\x4B", 0},
      {"Z: text ending first", kMethodWidthInsens, "abc", "xab", 0},
      {"Z: yen sign", kMethodWidthInsens, "\\", "\x81\x8F", 1},
      {"Z: overline", kMethodWidthInsens, "~", "\x81\x50", 1},
      {"Z: minus", kMethodWidthInsens, "-", "\x81\x7C", 1},
      {"Z: ideographic space", kMethodWidthInsens, "a b", "\x82\x81\x81\x40\x82\x82", 1},
      {"Z: digits", kMethodWidthInsens, "42", "\x82\x53\x82\x51", 1},
      {"Z: no 0x5C at a trail byte", kMethodWidthInsens, "\\", "\x95\x5C", 0},
      {"R: '.' takes a double-byte character", kMethodRegex, "^.$", "\x83\x41", 1},
      {"R: A is not the trail of katakana a", kMethodRegex, "A", "\x83\x41", 0},
      {"R: a class of double-byte characters", kMethodRegex, "[\x83\x40-\x83\x42]+x",
       "\x83\x40\x83\x41x", 1},
      {"R: anywhere in the text", kMethodRegex, "b+(c|d)", "xabbd", 1},
      {"R: not found", kMethodRegex, "b+(c|d)", "xabbe", 0},
      {"R: the same key again (compiled once)", kMethodRegex, "b+(c|d)", "xbc", 1},
  };
  // The rows run in order, so the second and third with the key b+(c|d) use the program find_regex
  // kept from the first.
  for (const auto& c : cases) {
    EXPECT_EQ(run_method(c.method, c.key, c.text), c.found) << c.what;
  }
}

// The single-byte forms against the system's own Shift_JIS table: the full
// width forms U+FF01..U+FF5E, except the six the sorter maps otherwise.
TEST(Methods, WidthTableAgreesWithTheSystemConverter) {
  iconv_t cd = iconv_open("SHIFT_JIS", "UTF-8");
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv's own failure value
  ASSERT_NE(cd, (iconv_t)-1);
  const std::string overrides = "\"'-\\`~";
  for (int c = 0x21; c <= 0x7E; ++c) {
    const char32_t u = 0xFF01 + (c - 0x21);
    // Code points from U+FF01 to U+FF5E take three UTF-8 bytes; 'A' gives U+FF21, the bytes 0xEF
    // 0xBC 0xA1.
    char utf8[4] = {char(0xE0 | (u >> 12)), char(0x80 | ((u >> 6) & 0x3F)), char(0x80 | (u & 0x3F)),
                    0};
    char out[8] = {};
    char* in = utf8;
    char* o = out;
    size_t in_left = 3, out_left = sizeof out;
    // A form the converter cannot turn into exactly two bytes is passed over, so the loop proves
    // nothing about it.
    if (iconv(cd, &in, &in_left, &o, &out_left) == size_t(-1) || o - out != 2) continue;
    uint16_t code = uint16_t(uint8_t(out[0]) << 8 | uint8_t(out[1]));
    // The converter keeps capitals and the table code lowers them, so 'A' must go from 0x8260 to
    // 0x8281 before the comparison.
    if (code >= 0x8260 && code <= 0x8279) code = uint16_t(code + 0x21);
    if (overrides.find(char(c)) != std::string::npos) {
      // The six exceptions have to differ; their exact codes are pinned below for the quotes and
      // the backquote, and in the method cases for the yen sign, the overline and the minus.
      EXPECT_NE(width_insensitive_code(uint8_t(c)), code) << char(c);
    } else {
      EXPECT_EQ(width_insensitive_code(uint8_t(c)), code) << char(c);
    }
  }
  iconv_close(cd);
  EXPECT_EQ(width_insensitive_code(' '), 0x8140);
  EXPECT_EQ(width_insensitive_code('"'), 0x8168);
  EXPECT_EQ(width_insensitive_code('\''), 0x8166);
  EXPECT_EQ(width_insensitive_code('`'), 0x8165);
  EXPECT_EQ(width_insensitive_code(0xB6), 0x834A);  // half-width ka
  EXPECT_EQ(width_insensitive_code(0xDE), 0x814A);
  EXPECT_EQ(width_insensitive_code(0xDF), 0x814B);
  EXPECT_EQ(width_insensitive_code(0x0A), 0x0A);
}

TEST(Plan, SpaceNeeds) {
  PlanTotals one;
  one.mails = 1;
  one.moving = 1;
  one.targets = 1;
  one.moved_bytes = 1000 + 60;
  // 1060 + 2 * (38 * 1 + 1 * 2048) = 1060 + 4172 = 5232.
  EXPECT_EQ(folder_space_needed(one, 2048), 5232u);
  PlanTotals big;
  big.mails = 65535;
  big.kept_bytes = uint64_t(5) << 32;  // past 32 bits: no wrap
  // No mail moves, so all 65535 records count at 76 bytes, plus two clusters of 4096.
  EXPECT_EQ(inbox_space_needed(big, 4096), (uint64_t(5) << 32) + uint64_t{76} * 65535 + 8192);
}

TEST(AppendTrimmed, RoomBelowOneAppendsNothing) {
  char value[16] = "abc";
  // The leading blanks and the line end are dropped before the limit applies, so a room of 2 holds
  // "de" whole.
  append_trimmed(value, "  de\r\n", 2);
  EXPECT_STREQ(value, "abcde");
  append_trimmed(value, "fg", 0);
  append_trimmed(value, "fg", -1);
  EXPECT_STREQ(value, "abcde");
}

// Scans a store with the given labels; the slots of the mails after it.
class Scan : public ::testing::Test {
 protected:
  // scan_inbox_and_plan builds its paths from g_tool_paths, so a failure here stops the test
  // before any scan.
  void SetUp() override { ASSERT_EQ(tools::resolve_home_and_folder_dirs(), 1); }
  int scan(const std::vector<SortLabel>& labels, const std::string& data, const std::string& index,
           int limit = kBufferLimitDefault) {
    g_sorter.labels = labels;
    // One more than the limit, because an appended value stops one byte short of the capacity.
    g_sorter.value_capacity = limit + 1;
    store.write("mailbox/inbox", data);
    store.write("mailbox/inbox.idx", index);
    // One slot for each 76-byte index record: 152 bytes give two. The planner takes its count of
    // mails from here, and the fresh empty strings clear the targets of an earlier scan.
    g_sorter.mail_targets.assign(index.size() / 76, std::string());
    return scan_inbox_and_plan();
  }
  int scan(const std::vector<SortLabel>& labels, const std::vector<TestMail>& mails,
           int limit = kBufferLimitDefault) {
    return scan(labels, data_bytes(mails), index_bytes(mails), limit);
  }
  SortStore store;
};

TEST_F(Scan, WhichFieldsALabelSees) {
  // From is the last header line, so its value is offered only when the empty line ends the
  // header.
  const TestMail m = {"m1", "Subject: s\nFrom: last field\n", "only in body\n"};
  const struct {
    const char* field;
    const char* key;
    int moving;
  } cases[] = {
      {"From", "last", 1},       {"from", "last", 1},    {"#HEADER", "last", 1},
      {"#HEADER", "in body", 0}, {"#ALL", "in body", 1}, {"#BODY", "in body", 1},
      {"#BODY", "last", 0},      {"Subject", "last", 0}, {"X-Tag", "m1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.key);
    EXPECT_EQ(scan({make_label(c.field, c.key, kMethodExact, true)}, {m}), c.moving);
  }
}

TEST_F(Scan, RulesAndConditions) {
  const std::vector<TestMail> mails = {{"m1", "Subject: alpha\nFrom: bob\n", ""},
                                       {"m2", "Subject: alpha\nFrom: eve\n", ""}};
  // Four labels make three rules. The second mail fails on bob, so its first rule falls away
  // although alpha matched, and the next rule in order wins; mbox0003 is reached for neither mail.
  const std::vector<SortLabel> rules = {
      make_label("Subject", "alpha", kMethodExact, true, "mbox0001"),
      make_label("From", "bob", kMethodExact, false),
      make_label("Subject", "alpha", kMethodExact, true, "mbox0002"),
      make_label("Subject", "alpha", kMethodExact, true, "mbox0003"),
  };
  EXPECT_EQ(scan(rules, mails), 2);
  EXPECT_EQ(g_sorter.mail_targets[0], "mbox0001");
  EXPECT_EQ(g_sorter.mail_targets[1], "mbox0002");
}

TEST_F(Scan, ValuesAsTheLabelsSeeThem) {
  const struct {
    const char* what;
    TestMail mail;
    SortLabel label;
    int moving;
  } cases[] = {
      {"a fold joins without a blank",
       {"m", "Subject: Hello\n World\n", ""},
       make_label("Subject", "HelloWorld", kMethodExact, true),
       1},
      {"an empty field is offered to no label",
       {"m", "Subject:\n", ""},
       make_label("Subject", " ", kMethodExact, true),
       0},
      {"R sees the folded value whole",
       {"m", "Subject: Hel\n lo\n", ""},
       make_label("Subject", "^Hello$", kMethodRegex, true),
       1},
      {"a TAB in a value is a blank",
       {"m", "Subject: a\tb\n", ""},
       make_label("Subject", "a b", kMethodExact, true),
       1},
      {"the field name is trimmed",
       {"m", "Subject : x\n", ""},
       make_label("Subject ", "x", kMethodExact, true),
       1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan({c.label}, {c.mail}), c.moving) << c.what;
  }
}

TEST_F(Scan, BodyIsMatchedOnItsFirstBufferLimitBytes) {
  const std::string body = std::string(498, 'x') + "\nabcdef\n";
  const TestMail m = {"m", "Subject: s\n", body};
  // 498 + "ab" = 500 bytes are kept with a limit of 500.
  EXPECT_EQ(scan({make_label("#BODY", "xab", kMethodExact, true)}, {m}, 500), 1);
  // The letter c would be byte 501 of the value, past what the limit keeps.
  EXPECT_EQ(scan({make_label("#BODY", "xabc", kMethodExact, true)}, {m}, 500), 0);
  // A limit of 501 keeps one byte more, 498 + "abc", so the key is still cut short.
  EXPECT_EQ(scan({make_label("#BODY", "xabcdef", kMethodExact, true)}, {m}, 501), 0);
  // A header line may fill the whole capacity, and an appended fold then
  // adds nothing: the value buffer is never overrun.
  const TestMail full = {"m", "Subject: " + std::string(600, 'y') + "\n" + " tail\n", ""};
  // With the value at 501 bytes the room is 501 - 501 - 1 = -1, so the fold is dropped.
  EXPECT_EQ(scan({make_label("Subject", "ytail", kMethodExact, true)}, {full}, 500), 0);
  EXPECT_EQ(
      scan({make_label("Subject", std::string(80, 'y').c_str(), kMethodExact, true)}, {full}, 500),
      1);
}

TEST_F(Scan, DataAndIndexOutOfStep) {
  const std::vector<TestMail> two = {{"m1", "Subject: a\n", "b\n"}, {"m2", "Subject: a\n", "b\n"}};
  const std::vector<SortLabel> rule = {make_label("Subject", "a", kMethodExact, true)};
  // The same pair of mails in step, so the failures that follow come from the mismatch alone.
  EXPECT_EQ(scan(rule, two), 2);
  EXPECT_EQ(scan(rule, data_bytes({two[0]}), index_bytes(two)), kScanMismatch);
  // The scan of the only indexed mail ends on a separator, so data remains that the index lacks.
  EXPECT_EQ(scan(rule, data_bytes(two), index_bytes({two[0]})), kScanMismatch);
  // A header without its end at the end of the file.
  EXPECT_EQ(scan(rule, "$$$Korvan$$$\r\nSubject: a\r\n", index_bytes({two[0]})), kScanMismatch);
  // Text hidden behind a 0x1A; a single 0x1A closing the file hides none.
  EXPECT_EQ(scan(rule, data_bytes(two) + "\x1A" + "more", index_bytes(two)), kScanMismatch);
  EXPECT_EQ(scan(rule, data_bytes(two) + "\x1A", index_bytes(two)), 2);
  // Lines before the first separator belong to no mail.
  EXPECT_EQ(scan(rule, "Subject: zzz\r\n" + data_bytes(two), index_bytes(two)), 2);
  std::filesystem::remove(store.path("mailbox/inbox"));
  g_sorter.mail_targets.assign(1, std::string());
  // Calls the planner directly, because the helper would write the inbox again.
  EXPECT_EQ(scan_inbox_and_plan(), kScanCantOpen);
}

TEST_F(Scan, ASeparatorEndsAMailEvenInsideItsHeader) {
  // The first mail has no header end; the second must still be read as a
  // mail of its own, where the distribution will cut it.
  const std::string data =
      "$$$Korvan$$$\r\nSubject: one\r\n$$$Korvan$$$\r\nSubject: two\r\n\r\nbody\r\n";
  // These records only supply an index of two entries; the data is written by hand above.
  const std::vector<TestMail> records = {{"m1", "", ""}, {"m2", "", ""}};
  EXPECT_EQ(scan({make_label("Subject", "two", kMethodExact, true)}, data, index_bytes(records)),
            1);
  // The separator offers "one" to the label, which wants "two", so the first slot stays empty.
  EXPECT_EQ(g_sorter.mail_targets[0], "");
  EXPECT_EQ(g_sorter.mail_targets[1], "mbox0000");
}

}  // namespace
}  // namespace korvan::quillan
