/*
 * Runs the rules loader on real files in a scratch store and checks the labels, the shared sorter
 * state, the bytes of the folder table and the exact console text. A helper writes a rules text,
 * loads it and takes the output, so a test can run many files in a row on the one global state.
 * The last test calls the completeness check and the folder lookup directly, without a rules file.
 */
#include "tools/quillan/sort_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tools/common/tool_paths.h"
#include "tools/quillan/sort_store_builder.h"

namespace korvan::quillan {
namespace {

using testing::SortStore;
using testing::table_bytes;

class SortRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store's constructor has already pointed KORVAN at its home. The paths are global, so
    // they must be resolved again for the store of each test.
    ASSERT_EQ(tools::resolve_home_and_folder_dirs(), 1);
    // A and B hold the first two file names, so the next registration is expected to get mbox0002.
    store.write("mailbox/mbox.tbl", table_bytes({{"mbox0000", "A", 0}, {"mbox0001", "B", 0}}));
  }
  // Loads `rules`; the count, with the console's output in *out.
  int load(const std::string& rules, std::string* out = nullptr) {
    store.write_rules(rules);
    const int n = load_sort_rules();
    // Taken even when the caller does not ask for it, so that the text of one load cannot turn up
    // in the check of the next.
    const std::string text = store.console.take_output();
    if (out != nullptr) *out = text;
    return n;
  }
  // Joined in the same way as in the loader, because the messages print this path and are compared
  // byte for byte.
  std::string rules_path() const { return tools::g_tool_paths.home_dir + "rc/quillan.rc"; }

  SortStore store;
};

// One complete rule whose folder is already registered, so loading it asks nothing and prints
// nothing.
constexpr char kLabel[] = "*sort\nField=Subject\nKey=k\nMethod=N\nFolder=A\n";

// The capacity is the clamped limit plus one: 100 is raised to 500 and gives 501, 9000 is cut to
// 4000 and gives 4001, and no line at all leaves 2000 and gives 2001.
TEST_F(SortRules, BufferLimitIsClampedAndTheFirstLineWins) {
  const struct {
    std::string lines;
    int capacity;
  } cases[] = {
      {"BufferLimit=3000\n", 3001},
      {"BufferLimit=100\n", 501},
      {"BufferLimit=9000\n", 4001},
      {"", 2001},
      {"bufferlimit = 700\nBufferLimit=900\n", 701},
      {"BufferLimit=lots\n", 501},
      {"BufferLimit=99999999999999999999999\n", 4001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    ASSERT_EQ(load(c.lines + kLabel), 1);
    EXPECT_EQ(g_sorter.value_capacity, c.capacity);
  }
  std::string out;
  EXPECT_EQ(load("; limit\nBufferLimit 3000\n" + std::string(kLabel), &out), 0);
  EXPECT_EQ(out, rules_path() + ": Illegal description (line 2).\r\n");
}

TEST_F(SortRules, LabelsAndTheirItems) {
  // The "Key=x" before the first label must have no effect. Both Folder lines of the '&sort' label
  // must be skipped: read, the first would ask to create a folder and the second would be refused
  // for its missing '='.
  ASSERT_EQ(load("ignored before any label\nKey=x\n"
                 "*Sort\nfield=From \nKeyword= a\tb  \nMETHOD=zebra\nFolder=B\nMethod=r\n"
                 "&SORT\nField=#BODY\nKey=k\nMethod=i\nFolder=nothing here\nFolder\n"),
            2);
  const SortLabel& first = g_sorter.labels[0];
  EXPECT_STREQ(first.field, "From ");  // trailing blanks stay
  EXPECT_STREQ(first.key, "a b  ");
  EXPECT_EQ(first.method, kMethodRegex);  // the last Method line wins
  EXPECT_STREQ(first.title, "B");
  EXPECT_STREQ(first.file_name, "mbox0001");
  EXPECT_EQ(first.starts_rule, 1);
  const SortLabel& second = g_sorter.labels[1];
  EXPECT_EQ(second.starts_rule, 0);
  EXPECT_EQ(second.method, kMethodNoCase);
  EXPECT_STREQ(second.title, "");
  EXPECT_STREQ(second.file_name, "");
}

// Covers files refused in the first pass, at a line of the second, and when a label is closed. In
// the two-label case the fault shows only when the third '*sort' closes the second label, hence
// label(2).
TEST_F(SortRules, RefusedFilesSayWhy) {
  const std::string p = rules_path();
  const struct {
    std::string rules;
    std::string message;
  } cases[] = {
      {"; only comments\n# here\n\n", "Sort information not found.\r\n"},
      {"\n&sort\nField=a\nKey=b\nMethod=N\n", p + ": Illegal description (line 2).\r\n"},
      {"*sort\nKey=b\nFolder=A\n", p + ": Item [Field=] not found in sort label(1).\r\n"},
      {std::string(kLabel) + "*sort\nField=a\nKey=b\nFolder=A\n*sort\n",
       p + ": Item [Method=] not found in sort label(2).\r\n"},
      {"*sort\nField=a\nMethod=n\nFolder=A\n", p + ": Item [Key=] not found in sort label(1).\r\n"},
      {"*sort\nField=a\nKey=b\nMethod=n\n", p + ": Item [Folder=] not found in sort label(1).\r\n"},
      {"*sort\nField=a\nKey=b\nMethod=x\n",
       "Invalid method.\r\n" + p + ": Illegal description (line 4).\r\n"},
      {"*sort\nField=a\nKey=b\nMethod=\n",
       "Invalid method.\r\n" + p + ": Illegal description (line 4).\r\n"},
      {"*sort\nField=a\nKey b\n", p + ": Illegal description (line 3).\r\n"},
      {"*sort\nField=a\nKey=b\nMethod=N\nFolder=  \n", p + ": Illegal description (line 5).\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules);
    std::string out;
    EXPECT_EQ(load(c.rules, &out), 0);
    // The whole output is compared, so a refused file may print its message and nothing more, not
    // even a folder question.
    EXPECT_EQ(out, c.message);
  }
  store.write_rules(kLabel);
  std::filesystem::remove(store.path("rc/quillan.rc"));
  EXPECT_EQ(load_sort_rules(), 0);
  EXPECT_EQ(store.console.take_output(), "File Error: Can't open. < " + p + " >\r\n");
}

TEST_F(SortRules, LongLinesAreReadIn127BytePieces) {
  // The piece after the first 127 bytes is a line of its own: here it
  // begins with "Key", and it is the fourth line for the messages.
  const std::string filler = "; " + std::string(125, 'x');
  // The filler must fill one piece exactly. One byte less and the 'K' would end the comment piece,
  // leaving "ey=from the tail", which is no key.
  ASSERT_EQ(filler.size(), 127u);
  ASSERT_EQ(load("*sort\nField=Subject\n" + filler + "Key=from the tail\nMethod=N\nFolder=A\n"), 1);
  EXPECT_STREQ(g_sorter.labels[0].key, "from the tail");
  std::string out;
  EXPECT_EQ(load("*sort\n" + filler + "Key\n", &out), 0);
  EXPECT_EQ(out, rules_path() + ": Illegal description (line 3).\r\n");
}

TEST_F(SortRules, RegistrationAppendsAtOnceAndLaterLabelsFindIt) {
  // A wrong letter, a backspace, then y and Enter: the echo must show the letter rubbed out, and
  // the corrected answer counts.
  store.console.type("x\x08y\r");
  std::string out;
  // One answer is typed for two labels naming the same folder, so the second must find the record
  // the first has just appended.
  ASSERT_EQ(load("*sort\nField=a\nKey=b\nMethod=N\nFolder=New\n"
                 "*sort\nField=a\nKey=c\nMethod=N\nFolder=New\n",
                 &out),
            2);
  EXPECT_EQ(out, "Folder \"New\" is not registered.\r\n Create ? (y/n) \x08 \x08y\r\n");
  EXPECT_STREQ(g_sorter.labels[0].file_name, "mbox0002");
  EXPECT_STREQ(g_sorter.labels[1].file_name, "mbox0002");
  EXPECT_EQ(store.read("mailbox/mbox.tbl"),
            table_bytes({{"mbox0000", "A", 0}, {"mbox0001", "B", 0}, {"mbox0002", "New", 0}}));
  // A missing table is created.
  std::filesystem::remove(store.path("mailbox/mbox.tbl"));
  store.console.type("Y\r");
  // With the table gone mbox0000 is free again, so the new folder gets that name.
  ASSERT_EQ(load("*sort\nField=a\nKey=b\nMethod=N\nFolder=Fresh\n"), 1);
  EXPECT_EQ(store.read("mailbox/mbox.tbl"), table_bytes({{"mbox0000", "Fresh", 0}}));
}

TEST_F(SortRules, CheckAndLookUp) {
  SortLabel label;
  const char* missing = nullptr;
  EXPECT_EQ(check_sort_label(label, &missing), 0);
  EXPECT_STREQ(missing, "Field");
  std::strcpy(label.field, "From");
  std::strcpy(label.key, "k");
  label.method = kMethodExact;
  EXPECT_EQ(check_sort_label(label, &missing), 1);  // '&sort': no Folder needed
  label.starts_rule = 1;
  EXPECT_EQ(check_sort_label(label, &missing), 0);
  EXPECT_STREQ(missing, "Folder");

  // A title with no NUL in its field is compared within the field only.
  std::string table = table_bytes({{"mbox0007", "a", 0}, {"mbox0003", "B", 0}});
  // Bytes 11 to 51 are the title of the first record. Filling all 41 leaves no NUL to stop a
  // comparison before the count.
  table.replace(11, 41, std::string(41, 'T'));
  store.write("mailbox/mbox.tbl", table);
  dos::File file = dos::File::open_read(store.path("mailbox/mbox.tbl"), dos::Mode::kBinary);
  std::strcpy(label.title, "B");
  // The same open file serves the three lookups, which works because each reads from the start:
  // the second finds nothing, yet the third still finds the first record.
  EXPECT_EQ(lookup_folder_file_name(&label, file), 1);
  EXPECT_STREQ(label.file_name, "mbox0003");
  std::strcpy(label.title, "b");
  EXPECT_EQ(lookup_folder_file_name(&label, file), 0);
  // A label title holds at most 40 bytes, and that many must be enough to match the overfull
  // field.
  std::strcpy(label.title, std::string(40, 'T').c_str());
  EXPECT_EQ(lookup_folder_file_name(&label, file), 1);
  EXPECT_STREQ(label.file_name, "mbox0007");
}

}  // namespace
}  // namespace korvan::quillan
