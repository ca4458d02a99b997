/*
 * Runs the sorter on small stores built on disk and compares the resulting files and console text
 * byte for byte. A typical test writes an inbox, a folder table and a rules file through
 * SortStore, calls run() and checks data files, indexes and folder counts together, or takes a
 * snapshot first to show that a refusal changed nothing. The space tests put a Disks object in
 * place, which answers free-space questions for chosen paths while it lives. The last test repeats
 * one sort in child processes, with a fault or a stop at each step in turn, and lets a following
 * run repair what was left.
 */
#include "tools/brindle/inbox_sorter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "client/store/records.h"
#include "client/store/run_journal.h"
#include "client/test_support/store_builder.h"
#include "platform/dos/fault.h"
#include "platform/dos/fault_child.h"
#include "tools/common/drives.h"
#include "tools/common/tool_paths.h"
#include "tools/quillan/sort_store_builder.h"

namespace korvan::brindle {
namespace {

using quillan::testing::data_bytes;
using quillan::testing::in_step;
using quillan::testing::index_bytes;
using quillan::testing::occurrences;
using quillan::testing::SortStore;
using quillan::testing::table_bytes;
using quillan::testing::TestFolder;
using quillan::testing::TestMail;

// A mail whose index record has `tag` as its subject and `from` as its
// sender name.
TestMail mail(const std::string& tag, const std::string& from = "someone",
              const std::string& body = "text\n") {
  TestMail m{tag, "From: " + from + "\nSubject: " + tag + "\n", body};
  // From labels are matched against the index's sender column and not the header text, so the name
  // has to be set here as well as in the From line.
  m.name = from;
  return m;
}

// A disk of a chosen size for the paths under each directory; the other
// paths ask the file system.
struct Disks {
  // The lambda keeps its own copy of the map, since the argument may be a temporary. The probe is
  // shared by the whole process, so two Disks objects must not overlap: the end of one would take
  // away the other's sizes.
  explicit Disks(const std::map<std::string, dos::FreeSpace>& by_dir) {
    tools::set_free_space_probe([by_dir](const std::string& path) {
      // Directories are compared as plain prefixes, in the map's sorted order, and the first hit
      // wins. An entry for "mailbox/inbox" therefore also answers for "mailbox/inbox.idx".
      for (const auto& [dir, space] : by_dir)
        if (path.starts_with(dir)) return space;
      return dos::free_space(path);
    });
  }
  ~Disks() { tools::set_free_space_probe({}); }
};

// The 2048-byte cluster enters the expected sums of the space tests, so changing the default
// changes their limits.
dos::FreeSpace disk(uint64_t free_bytes, uint64_t cluster = 2048) {
  return {dos::Status::kOk, free_bytes, cluster};
}

class InboxSorter : public ::testing::Test {
 protected:
  // Holds both places a run may write to: the mailbox and the folder directory, which can be on
  // another drive. Equal snapshots before and after mean that neither changed.
  std::map<std::string, std::string> snapshot() const {
    return store.snapshot({"mailbox", store.folder_dir()});
  }
  void write_table(const std::vector<TestFolder>& folders) const {
    store.write(store.folder_dir() + "/mbox.tbl", table_bytes(folders));
  }
  std::string folder(const std::string& name) const {
    return store.read(store.folder_dir() + "/" + name);
  }
  int run(std::string* out = nullptr) {
    const int status = run_inbox_sorter();
    // Taking the output empties the console, so a second run in the same test is compared with its
    // own text alone.
    const std::string text = store.console.take_output();
    if (out != nullptr) *out = text;
    return status;
  }

  SortStore store;
};

constexpr char kBanner[] = "\r\n    Inbox sort utility for Korvan\r\n\r\n";

// Covers a whole successful run. The first mail fits two labels and must go to the earlier one,
// while two labels share a folder to show that mails are counted by label and not by folder.
TEST_F(InboxSorter, SortsByTheFirstMatchingLabelAndReportsEachLabel) {
  const std::vector<TestMail> mails = {
      mail("abc both", "abc"),   // From label first
      mail("plain", "nobody"),   // stays
      mail("report abc", "x"),   // Subject label
      mail("ABC upper", "ABC"),  // keys are case-sensitive: stays
      mail("weekly", "ann"),     // the third label, same folder as the first
  };
  store.write_inbox(mails);
  // The folder's count was too high; it is set to its records.
  store.write_folder("mailbox", "mbox0000", {mail("old", "old")});
  write_table({{"mbox0000", "People", 9}, {"mbox0001", "Reports", 0}, {"mbox0002", "Idle", 4}});
  store.write_rc("brindle.rc",
                 "*sort\nField=From\nKey=abc\nFolder=People\n"
                 "*sort\nField=Subject\nKey=abc\nFolder=Reports\n"
                 "*sort\nField=From\nKey=ann\nFolder=People\n");
  std::string out;
  EXPECT_EQ(run(&out), 0);
  // The progress numbers run to 5 because staying mails are counted too, each number written over
  // the last by a bare CR. "People" is reported twice with 1 mail, once for each of its labels,
  // and 5 - 3 moved mails leave the closing 2.
  EXPECT_EQ(out, std::string(kBanner) +
                     "\r\n   5 mail(s) inbox.\r\nSorting mails ...\r\n"
                     "\r1\r2\r3\r4\r5\r\n\r\n"
                     "   1 mail(s) moved to folder \"People\".\r\n"
                     "   1 mail(s) moved to folder \"Reports\".\r\n"
                     "   1 mail(s) moved to folder \"People\".\r\n"
                     "   2 mail(s) inbox.\r\n");
  // Moved mails are added behind the old one and keep their inbox order, whichever label sent
  // them: mails[0] by the first label, mails[4] by the third. Data and index must agree on that
  // order.
  EXPECT_EQ(folder("mbox0000"), data_bytes({mail("old", "old"), mails[0], mails[4]}));
  EXPECT_EQ(folder("mbox0000.idx"), index_bytes({mail("old", "old"), mails[0], mails[4]}));
  EXPECT_EQ(folder("mbox0001"), data_bytes({mails[2]}));
  EXPECT_EQ(store.read("mailbox/inbox"), data_bytes({mails[1], mails[3]}));
  EXPECT_EQ(store.read("mailbox/inbox.idx"), index_bytes({mails[1], mails[3]}));
  // Counts go down as well as up; a folder without an index counts 0.
  EXPECT_EQ(store.read("mailbox/mbox.tbl"),
            table_bytes(
                {{"mbox0000", "People", 3}, {"mbox0001", "Reports", 1}, {"mbox0002", "Idle", 0}}));
  EXPECT_TRUE(store.clean_after_run({"mailbox"}));
}

// An empty index file, a missing one and an inbox without a match each end with status 0. The last
// part keeps the same inbox but breaks the rules file, which must give 1 instead.
TEST_F(InboxSorter, EmptyAndUnmatchedInboxesEndWithZero) {
  // No rules file is read for an empty index.
  store.write("mailbox/inbox.idx", "");
  std::string out;
  EXPECT_EQ(run(&out), 0);
  EXPECT_EQ(out, std::string(kBanner) + "No mail to sort.\r\n");
  std::filesystem::remove(store.path("mailbox/inbox.idx"));
  EXPECT_EQ(run(&out), 0);
  EXPECT_EQ(out, std::string(kBanner) + "No mail to sort.\r\n");

  store.write_inbox({mail("m1")});
  write_table({{"mbox0000", "A", 0}});
  store.write_rc("brindle.rc", "*sort\nField=Subject\nKey=zzz\nFolder=A\n");
  // The snapshot is taken after the setup, so equality below shows that a run without a match
  // touches neither the inbox nor the folder counts.
  const auto before = snapshot();
  EXPECT_EQ(run(&out), 0);
  EXPECT_EQ(out, std::string(kBanner) + "No mail matched.\r\n");
  EXPECT_EQ(snapshot(), before);
  store.write_rc("brindle.rc", "*sort\nField=To\nKey=m1\nFolder=A\n");
  // The rules are reached this time because the inbox holds a mail; the loader returns no labels
  // and the run stops there.
  EXPECT_EQ(run(&out), 1);
  EXPECT_NE(out.find("Invalid target field \"To.\""), std::string::npos);
}

// Key "a" lies in both subjects, so no record is kept. The plan then still asks for one cluster on
// the inbox drive, and both inbox files must end up without content.
TEST_F(InboxSorter, EveryMailMovingLeavesAnEmptyInbox) {
  const std::vector<TestMail> mails = {mail("a1"), mail("a2")};
  store.write_inbox(mails);
  write_table({{"mbox0000", "A", 0}});
  store.write_rc("brindle.rc", "*sort\nField=Subject\nKey=a\nFolder=A\n");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(store.read("mailbox/inbox"), "");
  EXPECT_EQ(store.read("mailbox/inbox.idx"), "");
  EXPECT_EQ(folder("mbox0000"), data_bytes(mails));
}

// Tests the plan's limits to the byte, calling plan_inbox_sort directly so that no mail is moved.
TEST_F(InboxSorter, TheSpacePlanCountsSizeFieldsLabelsAndClusters) {
  // One moving mail with a size field of 1000 and three labels need
  // 1000 + 80 + 2 x (38 + 3 x 2048) = 13444 bytes for the folders; one
  // staying mail of 500 needs 500 + 80 + 76 + 2048 = 2704 for the inbox.
  const struct {
    // On one drive the two needs add up, 13444 + 2704 = 16148, and one byte less is refused. On
    // two drives each need is held against its own disk. When the inbox drive is a byte short, the
    // folder drive may hold the work files, but only if it has room for the full 16148.
    bool two_drives;
    uint64_t folder_free;
    uint64_t inbox_free;
    int result;
    bool work_in_folders;
  } cases[] = {
      {false, 13443, 1u << 30, kPlanNoFolderSpace, false},
      {false, 13444 + 2704, 13444 + 2704 - 1, kPlanNoInboxSpace, false},
      {false, 13444 + 2704, 13444 + 2704, 1, false},
      {true, 13443, 1u << 30, kPlanNoFolderSpace, false},
      {true, 13444, 2704, 1, false},
      {true, 13444 + 2704 - 1, 2703, kPlanNoInboxSpace, false},
      {true, 13444 + 2704, 2703, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.folder_free) + " / " + std::to_string(c.inbox_free) +
                 (c.two_drives ? " on two drives" : ""));
    // Each case gets its own store, since using two drives changes where the folders lie.
    SortStore fresh;
    if (c.two_drives) fresh.use_two_drives();
    std::vector<TestMail> mails = {mail("goes"), mail("stays")};
    // The real mails are only a few lines long, far below the 1000 and 500 given in the index, so
    // a plan that measured the data file would miss the limits.
    fresh.write("mailbox/inbox", data_bytes(mails));
    // The size fields, not the mails' sizes, count.
    fresh.write("mailbox/inbox.idx",
                korvan::testing::index_bytes(
                    {korvan::testing::index_record('*', "26 Dec 20:00", "someone", "goes", 1000),
                     korvan::testing::index_record('*', "26 Dec 20:00", "someone", "stays", 500)}));
    fresh.write(fresh.folder_dir() + "/mbox.tbl", table_bytes({{"mbox0000", "A", 0}}));
    fresh.write_rc("brindle.rc",
                   "*sort\nField=Subject\nKey=goes\nFolder=A\n"
                   "*sort\nField=Subject\nKey=none\nFolder=A\n"
                   "*sort\nField=From\nKey=none\nFolder=A\n");
    // Has to follow use_two_drives and the files written above, because the paths used below are
    // read from g_tool_paths after this call.
    ASSERT_EQ(tools::resolve_home_and_folder_dirs(), 1);
    int count = 0;
    std::vector<InboxSortLabel> labels = load_inbox_sort_rules(&count);
    // All three labels name folder A and two match nothing, yet the expected need holds clusters
    // for each of them.
    ASSERT_EQ(count, 3);
    const std::string folders = tools::g_tool_paths.folder_dir;
    const std::string mailbox = tools::g_tool_paths.home_dir + "mailbox/";
    // On one drive both paths see the same disk: the folders' share of it
    // is checked against the folder path, the sum against the inbox path.
    Disks disks(
        {{folders + "mbox.tbl", disk(c.folder_free)}, {mailbox + "inbox", disk(c.inbox_free)}});
    // Cleared so that a directory left by an earlier case cannot pass for this plan's choice.
    tools::g_tool_paths.work_dir.clear();
    EXPECT_EQ(plan_inbox_sort(labels, count), c.result);
    if (c.result == 1) {
      EXPECT_EQ(tools::g_tool_paths.work_dir, c.work_in_folders ? folders : mailbox);
    }
  }
}

// Checks that a refused plan ends the whole run with the right message and leaves the files alone,
// once for each of the two shortages.
TEST_F(InboxSorter, TheRunRefusesWhatTheDisksCannotTake) {
  store.write_inbox({mail("goes"), mail("stays")});
  write_table({{"mbox0000", "A", 0}});
  store.write_rc("brindle.rc", "*sort\nField=Subject\nKey=goes\nFolder=A\n");
  const auto before = snapshot();
  const std::string mailbox = store.home() + "/mailbox/";
  {
    // One moving mail and one label need at least two clusters for the folder, far more than 100
    // bytes.
    Disks disks({{mailbox + "mbox.tbl", disk(100)}});
    std::string out;
    EXPECT_EQ(run(&out), 1);
    EXPECT_EQ(out, std::string(kBanner) + "Not enough disk space to append mailbox.\r\n");
  }
  {
    // The staying mail's own share, 80 + 76 + 2048 = 2204 bytes plus its size field, would fit
    // into 4100. With a single drive the folders' share is added to it, and the sum does not fit.
    Disks disks({{mailbox + "inbox", disk(4100)}});
    std::string out;
    EXPECT_EQ(run(&out), 1);
    EXPECT_EQ(out, std::string(kBanner) + "Not enough disk space to rewrite inbox.\r\n");
  }
  EXPECT_EQ(snapshot(), before);
}

// Takes the path where the inbox drive is too small for the work files: they are built on the
// folder drive and must be copied over instead of renamed.
TEST_F(InboxSorter, WorkFilesOnTheFolderDriveAreCopiedBack) {
  store.use_two_drives();
  const std::vector<TestMail> mails = {mail("a1"), mail("b2"), mail("a3")};
  store.write_inbox(mails);
  write_table({{"mbox0000", "A", 0}});
  store.write_rc("brindle.rc", "*sort\nField=Subject\nKey=a\nFolder=A\n");
  // Resolved here as well as inside the run, because the Disks object needs the home directory
  // before the run starts.
  ASSERT_EQ(tools::resolve_home_and_folder_dirs(), 1);
  Disks disks({{tools::g_tool_paths.home_dir, disk(10)}});
  std::string out;
  EXPECT_EQ(run(&out), 0) << out;
  // The message is the proof that the copying path was taken; the file checks below would also
  // hold after a plain rename.
  EXPECT_NE(out.find("\r\nCopying temporary to mailbox...\r\n"), std::string::npos) << out;
  EXPECT_EQ(store.read("mailbox/inbox"), data_bytes({mails[1]}));
  EXPECT_EQ(store.read("mailbox/inbox.idx"), index_bytes({mails[1]}));
  EXPECT_EQ(folder("mbox0000"), data_bytes({mails[0], mails[2]}));
  EXPECT_EQ(store.read(store.folder_dir() + "/mbox.tbl"), table_bytes({{"mbox0000", "A", 2}}));
  EXPECT_TRUE(store.clean_after_run({"mailbox", store.folder_dir()}));
}

// Each case breaks the agreement of data and index in another way, and each must give the same
// message with no file changed.
TEST_F(InboxSorter, DataOutOfStepWithTheIndexIsRefusedWithNothingWritten) {
  const std::vector<TestMail> mails = {mail("a1"), mail("a2")};
  const std::string data = data_bytes(mails);
  const std::string index = index_bytes(mails);
  const struct {
    const char* what;
    std::string data;
    std::string index;
  } cases[] = {
      {"a short index", data, index.substr(0, store::kIndexRecordSize)},
      {"a record more than mails", data_bytes({mails[0]}), index},
      {"a partial record", data, index + std::string(30, '\0')},
      {"only a partial record", data, std::string(30, '\0')},
      {"text after a 0x1A", data_bytes({mails[0]}) + "\x1A" + data_bytes({mails[1]}), index},
      {"no data file", "", index},
  };
  // The third case still has 2 whole records for 2 mails, so only the 30 bytes left over give it
  // away. The fourth has no whole record and must not pass for an empty inbox. In the fifth the
  // text behind the 0x1A would be lost in a rewrite.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "no data file") {
      // The file is removed and not just emptied, which leads to the branch for a file that is not
      // found.
      std::filesystem::remove(store.path("mailbox/inbox"));
    } else {
      store.write("mailbox/inbox", c.data);
    }
    store.write("mailbox/inbox.idx", c.index);
    write_table({});
    // The folder is not registered: a refused inbox must not reach the
    // prompt either.
    store.write_rc("brindle.rc", "*sort\nField=Subject\nKey=a\nFolder=A\n");
    const auto before = snapshot();
    std::string out;
    EXPECT_EQ(run(&out), 1);
    EXPECT_EQ(out, std::string(kBanner) + "Inbox data is not matched with index.\r\n");
    EXPECT_EQ(snapshot(), before);
  }
}

// Tests the first number beyond the limit: 65536 records, where a 16-bit count ends at 65535.
TEST_F(InboxSorter, MoreRecordsThanACountHoldsAreRefused) {
  store.write_inbox({mail("a1")});
  write_table({{"mbox0000", "A", 0}});
  store.write_rc("brindle.rc", "*sort\nField=Subject\nKey=a\nFolder=A\n");
  // Growing the file is enough to raise the record count. The single mail no longer fits that
  // index, so the expected message also shows that the limit is tested before the data file is
  // compared.
  std::filesystem::resize_file(store.path("mailbox/inbox.idx"), 65536 * store::kIndexRecordSize);
  const auto before = snapshot();
  std::string out;
  EXPECT_EQ(run(&out), 1);
  EXPECT_EQ(out, std::string(kBanner) + "Too many mails inbox.\r\n");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(InboxSorter, MailTextThatLooksLikeASeparatorStaysInItsMail) {
  // A line beginning with a blank before the separator text, and a line
  // of 999 bytes that the reader's piece boundary ends right before the
  // separator text, both belong to the mail that holds them.
  const std::vector<TestMail> mails = {
      mail("a1", "x", " $$$Korvan$$$ Sat, 26 Dec 26 20:00:00\n"),
      mail("b2", "x", std::string(999, 'y') + "$$$Korvan$$$ Sat, 26 Dec 26 20:00:00\nmore\n"),
      mail("a3", "x", std::string(998, 'z') + "\n$$$Korvan$$$\n"),
  };
  // The third mail holds a real separator line: the data has one mail more
  // than the index says.
  store.write("mailbox/inbox", data_bytes(mails));
  store.write("mailbox/inbox.idx", index_bytes(mails));
  write_table({{"mbox0000", "A", 0}});
  store.write_rc("brindle.rc", "*sort\nField=Subject\nKey=a\nFolder=A\n");
  std::string out;
  EXPECT_EQ(run(&out), 1);
  EXPECT_NE(out.find("Inbox data is not matched with index."), std::string::npos);
  // Without the third mail, two separators face two records. Each look-alike line then has to
  // travel with its own mail: the one after a blank into the folder, the one after 999 bytes back
  // into the inbox.
  const std::vector<TestMail> good = {mails[0], mails[1]};
  store.write_inbox(good);
  EXPECT_EQ(run(&out), 0) << out;
  EXPECT_EQ(folder("mbox0000"), data_bytes({good[0]}));
  EXPECT_EQ(store.read("mailbox/inbox"), data_bytes({good[1]}));
}

// Sends several mixtures of line ends through the same sort of three mails, of which the first and
// third move. Apart from the lone CR, the expected files are the same whatever the input looked
// like.
TEST_F(InboxSorter, LinesEndingInLfAloneAreWrittenBackWithCrLf) {
  // Mails edited on Linux: the copy is a text-mode copy, as the client
  // writes its folders, whatever the rest of the inbox holds.
  const std::vector<TestMail> mails = {mail("a1"), mail("b2"), mail("a3")};
  const auto lf_only = [](std::string text) {
    // Only a CR directly before an LF is erased, so a CR standing alone would survive.
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
  };
  const struct {
    const char* what;
    std::string data;
  } cases[] = {
      {"every line", lf_only(data_bytes(mails))},
      // Lines before the first separator belong to no mail.
      {"text before the first mail", "stray\r\nlines\n" + data_bytes(mails)},
      // The DOS end mark closing the file is no text.
      {"a closing 0x1A", data_bytes(mails) + "\x1A"},
      {"one mail", data_bytes({mails[0], mails[1]}) + lf_only(data_bytes({mails[2]}))},
      {"a lone CR stays",
       data_bytes({mails[0]}) + data_bytes({mails[1]}) + "x\ry\n" + data_bytes({mails[2]})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store.write("mailbox/inbox", c.data);
    store.write("mailbox/inbox.idx", index_bytes(mails));
    write_table({{"mbox0000", "A", 0}});
    // The folder files of the case before must go, or this case's mails would be added behind
    // them.
    std::filesystem::remove(store.path("mailbox/mbox0000"));
    std::filesystem::remove(store.path("mailbox/mbox0000.idx"));
    store.write_rc("brindle.rc", "*sort\nField=Subject\nKey=a\nFolder=A\n");
    EXPECT_EQ(run(), 0);
    // Stray lines before the first separator and the closing 0x1A are both missing from the
    // expected inbox: only text belonging to a mail is written back.
    std::string inbox = data_bytes({mails[1]});
    // The extra line follows the second mail, which stays, so it comes back with the inbox. Its LF
    // gains a CR, while the CR between x and y is left as it is.
    if (std::string(c.what) == "a lone CR stays") inbox += "x\ry\r\n";
    EXPECT_EQ(store.read("mailbox/inbox"), inbox);
    EXPECT_EQ(folder("mbox0000"), data_bytes({mails[0], mails[2]}));
  }
}

// Searches columns that have no terminating NUL, so that only the column width can stop the
// search.
TEST_F(InboxSorter, RecordsWithoutNulsAreSearchedInTheirColumnOnly) {
  const std::vector<TestMail> mails = {mail("m1"), mail("m2")};
  std::string index = index_bytes(mails);
  // Both text columns of both records filled to their last byte.
  for (size_t r = 0; r < 2; ++r) {
    const size_t at = r * store::kIndexRecordSize;
    // The replacement is as long as what it replaces, so the second record still starts at byte 76
    // and the remaining fields keep their places.
    index.replace(at + store::kNameOffset, 21, std::string(21, r == 0 ? 'n' : 'p'));
    index.replace(at + store::kSubjectOffset, 36, std::string(36, 's'));
  }
  store.write("mailbox/inbox", data_bytes(mails));
  store.write("mailbox/inbox.idx", index);
  write_table({{"mbox0000", "A", 0}});
  // "ns" would be found by a search running on from the name column into
  // the subject; "pp" lies in the second record's name.
  store.write_rc("brindle.rc",
                 "*sort\nField=From\nKey=ns\nFolder=A\n"
                 "*sort\nField=From\nKey=pp\nFolder=A\n");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(folder("mbox0000"), data_bytes({mails[1]}));
  // Records are copied unchanged.
  EXPECT_EQ(folder("mbox0000.idx"), index.substr(store::kIndexRecordSize));
}

using dos::testing::run_in_child;

// Breaks the same sort at each of its steps and checks that no mail is lost or doubled. A run
// without faults gives the number of steps and the expected files; after that each step is hit in
// three modes, once with the work files renamed and once with them copied back. Whenever a run
// does not end with 0, the next one must reach the same final state.
TEST_F(InboxSorter, NoMailIsLostWhereverASortFailsOrStops) {
  for (bool copy_back : {false, true}) {
    SortStore fresh;
    if (copy_back) fresh.use_two_drives();
    const std::string dir = fresh.folder_dir();
    std::vector<TestMail> mails;
    // The loop below adds the mail's number, as in "to A 0" and "to A 4", so that each tag is
    // unique and can be counted in the joined data.
    const char* subjects[] = {"to A", "to B", "stays", "to C", "to A", "to B"};
    mails.reserve(6);
    for (int i = 0; i < 6; ++i)
      mails.push_back(mail(std::string(subjects[i]) + " " + std::to_string(i)));
    const std::vector<TestMail> old_a = {mail("older")};
    const auto setup = [&] {
      // With a single drive both names are the same directory, which is then cleared twice before
      // anything is written. Starting from nothing also removes a journal or work files left by
      // the previous step.
      for (const std::string& d : {std::string("mailbox"), dir}) {
        std::filesystem::remove_all(fresh.path(d));
        std::filesystem::create_directories(fresh.path(d));
      }
      fresh.write_inbox(mails);
      fresh.write_folder(dir, "mbox0000", old_a);
      fresh.write(dir + "/mbox.tbl",
                  table_bytes({{"mbox0000", "A", 1}, {"mbox0001", "B", 0}, {"mbox0002", "C", 0}}));
      fresh.write_rc("brindle.rc",
                     "*sort\nField=Subject\nKey=to A\nFolder=A\n"
                     "*sort\nField=Subject\nKey=to B\nFolder=B\n"
                     "*sort\nField=Subject\nKey=to C\nFolder=C\n");
    };
    ASSERT_EQ(tools::resolve_home_and_folder_dirs(), 1);
    // With two drives the inbox drive is short, so the work files go to the
    // folder drive and are copied back.
    std::unique_ptr<Disks> disks;
    // Held by a pointer so that the small disk exists only in the round with copying, and then for
    // as long as that round's runs last.
    if (copy_back)
      disks = std::make_unique<Disks>(
          std::map<std::string, dos::FreeSpace>{{tools::g_tool_paths.home_dir, disk(10)}});
    const auto files = [&] { return fresh.snapshot({"mailbox", dir}); };
    const std::vector<std::string> stores = {"mailbox/inbox", dir + "/mbox0000", dir + "/mbox0001",
                                             dir + "/mbox0002"};
    setup();
    const auto original = files();
    // The counter is set to zero after the setup, so that the steps counted are the sorter's own
    // and not those of writing the store.
    dos::fault::reset();
    ASSERT_EQ(run_inbox_sorter(), 0) << fresh.console.take_output();
    const uint64_t steps = dos::fault::steps();
    dos::fault::reset();
    const auto sorted = files();
    // Guards the loops below: if no steps were counted, they would run almost nothing and still
    // pass.
    ASSERT_GT(steps, 15u);
    // The state expected after a repair. Folder A holds "older" and mails 0 and 4, B holds 1 and
    // 5, C holds 3, which gives the counts 3, 2 and 1; only mail 2 remains in the inbox.
    const auto exactly_once = [&] {
      std::string all_data;
      for (const std::string& f : stores) all_data += fresh.read(f);
      // The stores are searched as one text: 0 hits would mean a lost mail and 2 a mail both moved
      // and kept.
      for (const TestMail& m : mails) EXPECT_EQ(occurrences(all_data, m.tag), 1) << m.tag;
      EXPECT_EQ(occurrences(all_data, "older"), 1);
      EXPECT_EQ(fresh.read("mailbox/inbox"), data_bytes({mails[2]}));
      // Finding the mails is not enough, since a data file whose index was not brought along would
      // be refused or misread later.
      for (const std::string& f : stores)
        EXPECT_TRUE(in_step(fresh.read(f), fresh.read(f + ".idx"))) << f;
      EXPECT_EQ(fresh.read(dir + "/mbox.tbl"),
                table_bytes({{"mbox0000", "A", 3}, {"mbox0001", "B", 2}, {"mbox0002", "C", 1}}));
    };
    for (int mode = 0; mode < 3; ++mode) {
      // Goes one step past the last, where the fault can no longer strike and the run has to end
      // normally.
      for (uint64_t n = 1; n <= steps + 1; ++n) {
        SCOPED_TRACE(std::string(copy_back ? "copy back" : "rename") + " mode " +
                     std::to_string(mode) + " step " + std::to_string(n));
        setup();
        // Run in a child because a stop ends the process itself; what it had written so far stays
        // on disk for the checks here.
        const int status = run_in_child(n, mode, [] { return run_inbox_sorter(); });
        fresh.console.take_output();
        ASSERT_TRUE(status == 0 || status == 1 || status == dos::fault::kStopExitCode) << status;
        if (mode == 2) {
          // Mode 2 must stop the child at each real step and must not do so at steps + 1.
          EXPECT_EQ(status == dos::fault::kStopExitCode, n <= steps);
        }
        if (mode != 2 && status == 1) {
          // A failure undoes the run, unless the inbox was already being
          // replaced: then the journal stays for the next run to finish.
          store::RunJournal journal;
          // The journal is read before the next run, which would use it up.
          const bool committed = store::read_run_journal(fresh.path("mailbox/run.jnl"), &journal) ==
                                     store::JournalRead::kOk &&
                                 journal.committed;
          EXPECT_TRUE(files() == original || committed);
        }
        if (status == 0) {
          // Status 0 despite a fault is allowed, but only if the files are exactly those of the
          // run without faults.
          EXPECT_EQ(files(), sorted);
          continue;
        }
        // The next run (without faults) recovers and sorts what is left.
        EXPECT_EQ(run_inbox_sorter(), 0) << fresh.console.take_output();
        // The repairing run above returns 0 in both situations: after an undo it sorts the six
        // mails again, and after a completion only "stays" is left and nothing matches.
        exactly_once();
        EXPECT_TRUE(fresh.clean_after_run({"mailbox", dir}));
      }
    }
  }
}

}  // namespace
}  // namespace korvan::brindle
