#include "tools/brindle/inbox_sort_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/common/tool_paths.h"
#include "tools/quillan/sort_store_builder.h"

namespace korvan::brindle {
namespace {

using quillan::testing::SortStore;
using quillan::testing::table_bytes;
using quillan::testing::TestFolder;

class InboxSortRules : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(tools::resolve_home_and_folder_dirs(), 1);
    write_table({{"mbox0000", "A", 0}, {"mbox0001", "B", 0}});
  }
  void write_table(const std::vector<TestFolder>& folders) const {
    store.write("mailbox/mbox.tbl", table_bytes(folders));
  }
  // Loads `rules`: the labels, with the console's output in *out.
  std::vector<InboxSortLabel> load(const std::string& rules, std::string* out = nullptr) {
    store.write_rc("brindle.rc", rules);
    int count = -1;
    std::vector<InboxSortLabel> labels = load_inbox_sort_rules(&count);
    EXPECT_EQ(count, int(labels.size()));
    const std::string text = store.console.take_output();
    if (out != nullptr) *out = text;
    return labels;
  }
  std::string rules_path() const { return tools::g_tool_paths.home_dir + "rc/brindle.rc"; }

  SortStore store;
};

TEST_F(InboxSortRules, LabelsAreReadInFileOrder) {
  const auto labels = load(
      "; comments and lines before the first label are skipped\n"
      "Key=ignored\n"
      "# another comment\n\n"
      "*SORT\nfield=subject\nKEY = Weekly report\nFolder=B\n"
      "*sort\nField=From\nKeyword=ann\nfolder=A\nsomething else\n"
      "*sort\nField=From\nKey=first\nKey=second\nFolder=A\n");
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[0].field, kFieldSubject);
  // The value starts after the first '=', leading blanks dropped.
  EXPECT_STREQ(labels[0].key, "Weekly report");
  EXPECT_STREQ(labels[0].file_name, "mbox0001");
  EXPECT_STREQ(labels[0].title, "B");
  EXPECT_EQ(labels[1].field, kFieldFrom);
  EXPECT_STREQ(labels[1].key, "ann");
  EXPECT_STREQ(labels[1].file_name, "mbox0000");
  // A key given twice keeps its last value.
  EXPECT_STREQ(labels[2].key, "second");
  for (const InboxSortLabel& l : labels) EXPECT_EQ(l.moved_count, 0);
}

TEST_F(InboxSortRules, RefusedFilesSayWhy) {
  const std::string path = rules_path();
  const struct {
    const char* what;
    std::string rules;
    std::string out;
  } cases[] = {
      {"only comments", "; nothing\n#\n\n", "Sort information not found.\r\n"},
      {"Field=To", "*sort\nField=To\nKey=k\nFolder=A\n",
       "Invalid target field \"To.\"\r\n" + path + ": Illegal description (line 2).\r\n"},
      // The value keeps trailing blanks, so "From " is not From.
      {"trailing blank", "*sort\nField=From \nKey=k\nFolder=A\n",
       "Invalid target field \"From .\"\r\n" + path + ": Illegal description (line 2).\r\n"},
      {"key line without =", "; head\n*sort\nField=From\nKey k\nFolder=A\n",
       path + ": Illegal description (line 4).\r\n"},
      {"no Field, no Key", "*sort\nFolder=A\n*sort\nField=From\nKey=k\nFolder=A\n",
       path + ": Item [Field=] not found in sort label(1).\r\n"},
      {"second label without Key", "*sort\nField=From\nKey=k\nFolder=A\n*sort\nField=From\n",
       path + ": Item [Key=] not found in sort label(2).\r\n"},
      {"no Folder", "*sort\nField=From\nKey=k\n*sort\n",
       path + ": Item [Folder=] not found in sort label(1).\r\n"},
      // An empty title is refused when read: no prompt, nothing registered.
      {"empty Folder", "*sort\nField=From\nKey=k\nFolder=   \n",
       path + ": Illegal description (line 4).\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    EXPECT_TRUE(load(c.rules, &out).empty());
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(store.read("mailbox/mbox.tbl"),
              table_bytes({{"mbox0000", "A", 0}, {"mbox0001", "B", 0}}));
  }
  std::filesystem::remove(store.path("rc/brindle.rc"));
  int count = -1;
  EXPECT_TRUE(load_inbox_sort_rules(&count).empty());
  EXPECT_EQ(count, 0);
  EXPECT_EQ(store.console.take_output(), "File Error: Can't open. < " + path + " >\r\n");
}

TEST_F(InboxSortRules, LongLinesAreReadInPiecesOf127Bytes) {
  // The second piece of a long line begins with "Key=" and is taken as a
  // key line; each piece counts as a line.
  std::string out;
  const auto labels = load(
      "*sort\nField=From\n" + std::string(127, 'x') + "Key=tail\nFolder=A\n*sort\nKey\n", &out);
  EXPECT_TRUE(labels.empty());
  EXPECT_EQ(out, rules_path() + ": Illegal description (line 7).\r\n");
  const auto read = load("*sort\nField=From\n" + std::string(127, 'x') + "Key=tail\nFolder=A\n");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_STREQ(read[0].key, "tail");
  // Values are cut at 40 bytes (Key, Folder).
  const auto cut = load("*sort\nField=From\nKey=" + std::string(45, 'k') + "\nFolder=A\n");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(std::string(cut[0].key), std::string(40, 'k'));
}

TEST_F(InboxSortRules, TheFirstRecordOfATitleIsTakenAndCaseCounts) {
  // Colliding titles: the first record names the folder.
  write_table({{"mbox0003", "Same", 0}, {"mbox0001", "Same", 0}});
  auto labels = load("*sort\nField=From\nKey=k\nFolder=Same\n");
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_STREQ(labels[0].file_name, "mbox0003");
  dos::File table = dos::File::open_read(store.path("mailbox/mbox.tbl"), dos::Mode::kBinary);
  InboxSortLabel label;
  std::strcpy(label.title, "same");
  EXPECT_EQ(lookup_inbox_sort_folder(&label, table), 0);
  std::strcpy(label.title, "Same");
  EXPECT_EQ(lookup_inbox_sort_folder(&label, table), 1);
  EXPECT_STREQ(label.file_name, "mbox0003");
}

TEST_F(InboxSortRules, RegistrationSkipsOrphanFilesAndNoKeepsEarlierFolders) {
  write_table({});
  // Files of a folder whose record is gone must not receive other mail.
  store.write("mailbox/mbox0000", "orphan");
  store.write("mailbox/MBOX0001.IDX", "");
  store.console.type("y\rn\r");
  std::string out;
  const auto labels = load(
      "*sort\nField=From\nKey=a\nFolder=New\n"
      "*sort\nField=Subject\nKey=b\nFolder=New\n"
      "*sort\nField=Subject\nKey=c\nFolder=new\n",
      &out);
  EXPECT_TRUE(labels.empty());
  // The second label finds the folder the first registered; the third,
  // differing in case, is another folder and is refused.
  EXPECT_EQ(out,
            "Folder \"New\" is not registered.\r\n Create ? (y/n) y\r\n"
            "Folder \"new\" is not registered.\r\n Create ? (y/n) n\r\n\r\nOperation stop.\r\n");
  EXPECT_EQ(store.read("mailbox/mbox.tbl"), table_bytes({{"mbox0002", "New", 0}}));
  EXPECT_EQ(store.read("mailbox/mbox0000"), "orphan");
}

TEST_F(InboxSortRules, ADamagedTableRecordIsRefused) {
  write_table({{"../inbox", "A", 0}});
  std::string out;
  EXPECT_TRUE(load("*sort\nField=From\nKey=k\nFolder=A\n", &out).empty());
  EXPECT_NE(out.find("File Error: Can't open. <"), std::string::npos) << out;
}

TEST(InboxSortMatching, TheFirstLabelWinsAndKeysAreExactInTheirColumn) {
  std::vector<InboxSortLabel> labels(3);
  const auto set = [](InboxSortLabel& l, uint16_t field, const char* key) {
    l.field = field;
    std::strcpy(l.key, key);
  };
  set(labels[0], kFieldFrom, "abc");
  set(labels[1], kFieldSubject, "abc");
  set(labels[2], kFieldSubject, "\x82\xa0");  // hiragana a
  const auto record = [](const char* name, const char* subject) {
    store::MessageIndexRecord r;
    std::strncpy(r.name, name, sizeof r.name - 1);
    std::strncpy(r.subject, subject, sizeof r.subject - 1);
    return r;
  };
  const struct {
    const char* name;
    const char* subject;
    int label;  // -1: stays
  } cases[] = {
      {"abc", "abc", 0},
      {"xyz", "xabcx", 1},
      {"ABC", "ABC", -1},
      {"Abc", "aBC", -1},
      {"a\x82\xa0", "x", -1},  // the key is looked for in Subject only
      {"x", "\x82\xa0", 2},
      // After the lead byte 0x82 the next character starts two bytes on: the
      // pair 0x82 0xA0 inside 0x88 0x82, 0xA0 0x41 is no hiragana a.
      {"x", "\x88\x82\xa0\x41", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.subject);
    const InboxSortLabel* got = match_inbox_record(record(c.name, c.subject), labels);
    if (c.label < 0) {
      EXPECT_EQ(got, nullptr);
    } else {
      EXPECT_EQ(got, &labels[size_t(c.label)]);
    }
  }
}

// The brindle.rc we ship, through the loader as it stands: its comment
// block is read past, and its two labels are the README's example.
TEST_F(InboxSortRules, TheShippedFileHoldsTheReadmeExample) {
  std::ifstream shipped(std::string(KORVAN_SHIPPED_RC) + "/brindle.rc", std::ios::binary);
  ASSERT_TRUE(shipped.good());
  const std::string text((std::istreambuf_iterator<char>(shipped)), {});
  write_table({{"mbox0000", "Friends", 0}, {"mbox0001", "Reports", 0}});
  std::string out;
  const auto labels = load(text, &out);
  EXPECT_EQ(out, "");
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0].field, kFieldFrom);
  EXPECT_STREQ(labels[0].key, "taro");
  EXPECT_STREQ(labels[0].file_name, "mbox0000");
  EXPECT_EQ(labels[1].field, kFieldSubject);
  EXPECT_STREQ(labels[1].key, "weekly report");
  EXPECT_STREQ(labels[1].file_name, "mbox0001");
}

}  // namespace
}  // namespace korvan::brindle
