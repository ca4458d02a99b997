/*
 * Runs the sorter on small mail stores built on disk and compares the resulting files byte for
 * byte with the expected ones. Most tests write an inbox, a folder table and rules, call the
 * program, then look at its status, its console output and the store. Some repeat this in two
 * modes, renaming work files or copying them back from the folder drive. The last test breaks a
 * run at each of its steps in turn and checks that the next run brings the store to the same end
 * state.
 */
#include "tools/quillan/rule_sorter.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "client/store/run_journal.h"
#include "platform/dos/fault.h"
#include "platform/dos/fault_child.h"
#include "tools/common/tool_paths.h"
#include "tools/quillan/distribution.h"
#include "tools/quillan/rule_matching.h"
#include "tools/quillan/sort_rules.h"
#include "tools/quillan/sort_store_builder.h"

namespace korvan::quillan {
namespace {

using testing::data_bytes;
using testing::in_step;
using testing::index_bytes;
using testing::occurrences;
using testing::SortStore;
using testing::table_bytes;
using testing::TestFolder;
using testing::TestMail;

// Builds a mail whose subject and sender are the header lines that the rules match on. The tag
// must differ between the mails of a test that counts its occurrences, since it is what tells one
// mail from another there.
TestMail mail(const std::string& tag, const std::string& subject, const std::string& from = "x",
              const std::string& body = "text\n") {
  return {tag, "From: " + from + "\nSubject: " + subject + "\n", body};
}

// The whole run; with `copy_back` the work files go to the folder drive as
// when the inbox drive is short of space (the plan picks the directory; the
// free space of a test machine cannot be made short).
int sort_once(bool copy_back) {
  if (!copy_back) return run_rule_sorter();
  // These are the steps of run_rule_sorter in the same order, spelled out because the work
  // directory can be changed only after the plan has chosen it and before the distribution uses
  // it.
  if (!tools::resolve_home_and_folder_dirs() || !recover_interrupted_sort() ||
      load_sort_rules() == 0 || count_inbox_mails_and_alloc() <= 0)
    return 1;
  const int moving = scan_inbox_and_plan();
  // As in the program, a plan with nothing to move is a success and a negative result is a
  // failure.
  if (moving < 1) return moving == 0 ? 0 : 1;
  tools::g_tool_paths.work_dir = tools::g_tool_paths.folder_dir;
  if (!distribute_inbox_mails()) return 1;
  return report_and_raise_folder_counts() && finish_sort_run() ? 0 : 1;
}

// Gives each test a store of its own. Tests that go through both modes build a further store for
// each pass, so that nothing left by the rename pass can affect the copy back pass.
class RuleSorter : public ::testing::Test {
 protected:
  // Every file of the store, by name relative to the home.
  std::map<std::string, std::string> snapshot() const {
    // When the folder directory is the mailbox itself, both passes of the loop read the same
    // files; the map keys make the second pass harmless.
    std::map<std::string, std::string> files;
    for (const std::string& dir : {std::string("mailbox"), store.folder_dir()}) {
      for (const std::string& name : store.files_with_prefix(dir, ""))
        // NOLINTNEXTLINE(performance-inefficient-string-concatenation): one path a file
        files[dir + "/" + name] = store.read(dir + "/" + name);
    }
    return files;
  }
  std::string folder(const std::string& name) const {
    return store.read(store.folder_dir() + "/" + name);
  }
  void expect_no_work_files() const {
    for (const std::string& dir : {std::string("mailbox"), store.folder_dir()}) {
      EXPECT_TRUE(store.files_with_prefix(dir, "data.").empty()) << dir;
      EXPECT_TRUE(store.files_with_prefix(dir, "index.").empty()) << dir;
    }
    EXPECT_FALSE(store.exists("mailbox/run.jnl"));
  }
  void write_table(const std::vector<TestFolder>& folders) const {
    store.write(store.folder_dir() + "/mbox.tbl", table_bytes(folders));
  }

  SortStore store;
};

// The mails go to A, to no folder and to A again, so the mail that stays lies between two that
// leave. This checks that both the folder and the inbox are put together from separate pieces,
// with data and index in the same order.
TEST_F(RuleSorter, TargetsANoneAInBothModes) {
  for (bool copy_back : {false, true}) {
    SCOPED_TRACE(copy_back ? "copy back" : "rename");
    SortStore fresh;
    if (copy_back) fresh.use_two_drives();
    // The directory is asked for after use_two_drives, so that it is the one in use for this mode.
    const std::string dir = fresh.folder_dir();
    const std::vector<TestMail> mails = {mail("m1", "alpha"), mail("m2", "beta"),
                                         mail("m3", "alpha here")};
    fresh.write_inbox(mails);
    fresh.write(dir + "/mbox.tbl", table_bytes({{"mbox0000", "A", 0}}));
    fresh.write_rules("*sort\nField=Subject\nKey=alpha\nMethod=N\nFolder=A\n");
    EXPECT_EQ(sort_once(copy_back), 0) << fresh.console.output;
    EXPECT_EQ(fresh.read(dir + "/mbox0000"), data_bytes({mails[0], mails[2]}));
    EXPECT_EQ(fresh.read(dir + "/mbox0000.idx"), index_bytes({mails[0], mails[2]}));
    EXPECT_EQ(fresh.read("mailbox/inbox"), data_bytes({mails[1]}));
    EXPECT_EQ(fresh.read("mailbox/inbox.idx"), index_bytes({mails[1]}));
    // The count was 0 and two mails were added, so the record now holds 2.
    EXPECT_EQ(fresh.read(dir + "/mbox.tbl"), table_bytes({{"mbox0000", "A", 2}}));
    const std::string out = fresh.console.take_output();
    EXPECT_NE(out.find("   2 mail(s) moved to folder \"A\"."), std::string::npos) << out;
    // Comparing the two truth values checks both directions: the message must appear in copy back
    // mode and must be absent when files are renamed.
    EXPECT_EQ(out.find("Copying temporary to mailbox...") != std::string::npos, copy_back);
    // The closing inbox count is printed by run_rule_sorter itself, which sort_once bypasses in
    // copy back mode.
    if (!copy_back) {
      EXPECT_NE(out.find("   1 mail(s) inbox."), std::string::npos) << out;
    }
    for (const std::string& d : {std::string("mailbox"), dir}) {
      EXPECT_TRUE(fresh.files_with_prefix(d, "data.").empty());
      EXPECT_TRUE(fresh.files_with_prefix(d, "index.").empty());
    }
    EXPECT_FALSE(fresh.exists("mailbox/run.jnl"));
  }
}

// With no mail left, the inbox data and index must remain as files of zero length that agree with
// each other, and the folder must equal the old inbox.
TEST_F(RuleSorter, AllMailsMovingLeaveAnEmptyInboxInBothModes) {
  for (bool copy_back : {false, true}) {
    SortStore fresh;
    if (copy_back) fresh.use_two_drives();
    const std::string dir = fresh.folder_dir();
    // A line that merely begins with a blank before the separator text
    // stays inside its mail.
    const std::vector<TestMail> mails = {mail("m1", "a", "x", " $$$Korvan$$$ quoted\n"),
                                         mail("m2", "a")};
    fresh.write_inbox(mails);
    fresh.write(dir + "/mbox.tbl", table_bytes({{"mbox0000", "A", 0}}));
    fresh.write_rules("*sort\nField=Subject\nKey=a\nMethod=N\nFolder=A\n");
    EXPECT_EQ(sort_once(copy_back), 0) << fresh.console.output;
    EXPECT_EQ(fresh.read("mailbox/inbox"), "");
    EXPECT_EQ(fresh.read("mailbox/inbox.idx"), "");
    EXPECT_EQ(fresh.read(dir + "/mbox0000"), data_bytes(mails));
    EXPECT_EQ(fresh.read(dir + "/mbox0000.idx"), index_bytes(mails));
  }
}

// The index has 2 old records and gains 1, so it ends with 3 while the table says 0. The count is
// raised by 3 and the message says 3, although only one mail moved in this run.
TEST_F(RuleSorter, CountsAreRaisedByTheWholeDifference) {
  // The folder already held two records that its count missed.
  store.write_folder("mailbox", "mbox0000", {mail("o1", "old"), mail("o2", "old")});
  write_table({{"mbox0000", "A", 0}, {"mbox0001", "B", 9}});
  store.write_inbox({mail("m1", "alpha")});
  store.write_rules("*sort\nField=Subject\nKey=alpha\nMethod=N\nFolder=A\n");
  EXPECT_EQ(run_rule_sorter(), 0);
  const std::string out = store.console.take_output();
  EXPECT_NE(out.find("   3 mail(s) moved to folder \"A\"."), std::string::npos) << out;
  // A count above its index's records is left as it is.
  EXPECT_EQ(store.read("mailbox/mbox.tbl"),
            table_bytes({{"mbox0000", "A", 3}, {"mbox0001", "B", 9}}));
  EXPECT_EQ(out.find("folder \"B\""), std::string::npos);
}

// The index holds 70000 records but the count has 16 bits, so it stops at 65535. The message gives
// the rise that was really stored: 65535 - 7 = 65528.
TEST_F(RuleSorter, CountsSaturateAtTheLargestSixteenBitNumber) {
  write_table({{"mbox0000", "A", 7}});
  store.write("mailbox/mbox0000.idx", "");
  std::filesystem::resize_file(store.path("mailbox/mbox0000.idx"), uintmax_t{70000} * 76);
  // No run comes before the direct call below, so the paths have to be resolved here.
  ASSERT_EQ(tools::resolve_home_and_folder_dirs(), 1);
  EXPECT_EQ(report_and_raise_folder_counts(), 1);
  EXPECT_EQ(store.read("mailbox/mbox.tbl"), table_bytes({{"mbox0000", "A", 65535}}));
  EXPECT_NE(store.console.take_output().find("65528 mail(s) moved to folder \"A\"."),
            std::string::npos);
}

// A \"&sort\" label adds a condition to the \"*sort\" label before it. The first mail meets both
// conditions and goes to A, though the last rule would match it too. The second fails on the
// sender and falls through to B. The third has another subject and stays.
TEST_F(RuleSorter, AndRulesAndTheFirstMatchingRuleWins) {
  const std::vector<TestMail> mails = {mail("m1", "alpha", "bob"), mail("m2", "alpha", "carol"),
                                       mail("m3", "beta", "bob")};
  store.write_inbox(mails);
  write_table({{"mbox0000", "A", 0}, {"mbox0001", "B", 0}});
  // The folder named in the condition is not in the table, yet the run must neither ask about it
  // nor fail.
  store.write_rules(
      "; bob's alpha mail to A, other alpha mail to B\n"
      "*sort\nField=Subject\nKey=alpha\nMethod=N\nFolder=A\n"
      "&sort\nField=From\nKey=bob\nMethod=N\nFolder=ignored in a condition\n"
      "*sort\nField=Subject\nKey=alpha\nMethod=N\nFolder=B\n");
  EXPECT_EQ(run_rule_sorter(), 0);
  EXPECT_EQ(folder("mbox0000"), data_bytes({mails[0]}));
  EXPECT_EQ(folder("mbox0001"), data_bytes({mails[1]}));
  EXPECT_EQ(store.read("mailbox/inbox"), data_bytes({mails[2]}));
}

// An empty inbox gives status 1, while an inbox in which no mail matches gives 0. The rules are
// needed in both cases because they are loaded before the inbox is counted.
TEST_F(RuleSorter, ExitCodesOfTheEmptyAndTheUnmatchedInbox) {
  write_table({{"mbox0000", "A", 0}});
  store.write_rules("*sort\nField=Subject\nKey=zzz\nMethod=N\nFolder=A\n");
  store.write("mailbox/inbox", "");
  store.write("mailbox/inbox.idx", "");
  EXPECT_EQ(run_rule_sorter(), 1);
  EXPECT_NE(store.console.take_output().find("No mail is inbox."), std::string::npos);
  store.write_inbox({mail("m1", "a")});
  const auto before = snapshot();
  EXPECT_EQ(run_rule_sorter(), 0);
  EXPECT_NE(store.console.take_output().find("No mail to sort."), std::string::npos);
  // A run that moves nothing must leave each file as it was, including the inbox and the folder
  // table.
  EXPECT_EQ(snapshot(), before);
}

// Checks both sides of the limit: 65536 records are refused and 65535 are counted.
TEST_F(RuleSorter, MoreThan65535RecordsAreRefused) {
  write_table({{"mbox0000", "A", 0}});
  store.write_rules("*sort\nField=Subject\nKey=a\nMethod=N\nFolder=A\n");
  store.write_inbox({mail("m1", "a")});
  std::filesystem::resize_file(store.path("mailbox/inbox.idx"), uintmax_t{65536} * 76);
  EXPECT_EQ(run_rule_sorter(), 1);
  const std::string out = store.console.take_output();
  EXPECT_NE(out.find("Too many mails inbox."), std::string::npos);
  // The refusal has its own result, kTooManyMails, so the message for an empty inbox must not
  // follow it.
  EXPECT_EQ(out.find("No mail is inbox."), std::string::npos);
  std::filesystem::resize_file(store.path("mailbox/inbox.idx"), uintmax_t{65535} * 76);
  // Only the counting is called here, as the data file still holds a single mail and a whole run
  // would find it out of step with the index. The paths are still set from the run above.
  EXPECT_EQ(count_inbox_mails_and_alloc(), 65535);
}

// Each case has mails that match the rule, so the run would move them if it did not notice the
// damage. The first three make data and index disagree; the last has a table record whose title is
// found but whose file name is not a valid one.
TEST_F(RuleSorter, DamagedInputIsRefusedWithNothingWritten) {
  const std::vector<TestMail> mails = {mail("m1", "a"), mail("m2", "a")};
  const struct {
    const char* what;
    std::string data;
    std::string index;
    std::string table;
    const char* message;
  } cases[] = {
      {"one record more", data_bytes({mails[0]}), index_bytes(mails),
       table_bytes({{"mbox0000", "A", 0}}), "Inbox data is not matched with index."},
      {"one mail more", data_bytes(mails), index_bytes({mails[0]}),
       table_bytes({{"mbox0000", "A", 0}}), "Inbox data is not matched with index."},
      {"a 0x1A inside", data_bytes({mails[0]}) + "\x1A" + data_bytes({mails[1]}),
       index_bytes(mails), table_bytes({{"mbox0000", "A", 0}}),
       "Inbox data is not matched with index."},
      {"a damaged table record", data_bytes(mails), index_bytes(mails),
       table_bytes({{"../x", "A", 0}}), "File Error: Can't open. <"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store.write("mailbox/inbox", c.data);
    store.write("mailbox/inbox.idx", c.index);
    write_table({});
    store.write("mailbox/mbox.tbl", c.table);
    store.write_rules("*sort\nField=Subject\nKey=a\nMethod=N\nFolder=A\n");
    // Taken after the damaged input is in place, so the comparison at the end shows that the
    // refusal left it untouched.
    const auto before = snapshot();
    EXPECT_EQ(run_rule_sorter(), 1);
    const std::string out = store.console.take_output();
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(snapshot(), before);
  }
}

// The two rules name folders that are not in the table, so the program asks twice while it loads
// the rules, before any mail is looked at.
TEST_F(RuleSorter, RegistrationAskedAndAnsweredNoKeepsEarlierFolders) {
  store.write_inbox({mail("m1", "a")});
  write_table({});
  store.write_rules(
      "*sort\nField=Subject\nKey=a\nMethod=N\nFolder=First\n"
      "*sort\nField=Subject\nKey=b\nMethod=N\nFolder=first\n");
  // The first answer creates \"First\" and the second declines \"first\", which ends the run with
  // status 1.
  store.console.type("y\rn\r");
  EXPECT_EQ(run_rule_sorter(), 1);
  const std::string out = store.console.take_output();
  EXPECT_NE(out.find("Folder \"First\" is not registered.\r\n Create ? (y/n) y\r\n"),
            std::string::npos)
      << out;
  // A title that differs only in case is another folder.
  EXPECT_NE(out.find("Folder \"first\" is not registered."), std::string::npos);
  EXPECT_NE(out.find("Operation stop."), std::string::npos);
  // The record was appended as soon as the first question was answered, so it outlives the stop;
  // its count is 0 because no mail was moved.
  EXPECT_EQ(store.read("mailbox/mbox.tbl"), table_bytes({{"mbox0000", "First", 0}}));
  EXPECT_EQ(store.read("mailbox/inbox"), data_bytes({mail("m1", "a")}));
}

using dos::testing::run_in_child;

// Counts the steps of an undisturbed run, then repeats the run once for each step and fault mode
// with the fault at that step. Whatever the result, one more run without faults must lead to the
// state of a sorted store, with each mail present exactly once.
TEST_F(RuleSorter, NoMailIsLostWhereverASortFailsOrStops) {
  for (bool copy_back : {false, true}) {
    SortStore fresh;
    if (copy_back) fresh.use_two_drives();
    const std::string dir = fresh.folder_dir();
    std::vector<TestMail> mails;
    const char* subjects[] = {"to A", "to B", "stays", "to C", "to A", "to B"};
    mails.reserve(6);
    for (int i = 0; i < 6; ++i) mails.push_back(mail("m" + std::to_string(i + 1), subjects[i]));
    const std::vector<TestMail> old_a = {mail("a0", "older")};
    // Both directories are removed and built anew, so work files or a journal from the previous
    // round cannot leak into the next. Folder A starts with one mail and a count of 1, which makes
    // its update an append to existing data.
    const auto setup = [&] {
      for (const std::string& d : {std::string("mailbox"), dir}) {
        std::filesystem::remove_all(fresh.path(d));
        std::filesystem::create_directories(fresh.path(d));
      }
      fresh.write_inbox(mails);
      fresh.write_folder(dir, "mbox0000", old_a);
      fresh.write(dir + "/mbox.tbl",
                  table_bytes({{"mbox0000", "A", 1}, {"mbox0001", "B", 0}, {"mbox0002", "C", 0}}));
      fresh.write_rules(
          "*sort\nField=Subject\nKey=to A\nMethod=N\nFolder=A\n"
          "*sort\nField=Subject\nKey=to B\nMethod=N\nFolder=B\n"
          "*sort\nField=Subject\nKey=to C\nMethod=N\nFolder=C\n");
    };
    const auto op = [&] { return sort_once(copy_back); };
    const auto files = [&] { return fresh.snapshot({"mailbox", dir}); };
    setup();
    const auto original = files();
    dos::fault::reset();
    ASSERT_EQ(op(), 0);
    // The number has to be read before the second reset, which clears it for the rounds below.
    const uint64_t steps = dos::fault::steps();
    dos::fault::reset();
    const auto sorted = files();
    // Guards against a loop that tests almost nothing because the steps were not counted.
    ASSERT_GT(steps, 15u);
    // Joins the inbox and the three folders and looks for each tag: 0 would mean a lost mail and 2
    // a doubled one. A ends with a count of 3, its old mail plus two, B with 2 and C with 1.
    const auto exactly_once = [&](const std::string& trace) {
      std::string all_data;
      for (const std::string& f :
           {std::string("mailbox/inbox"), dir + "/mbox0000", dir + "/mbox0001", dir + "/mbox0002"})
        all_data += fresh.read(f);
      for (const TestMail& m : mails) EXPECT_EQ(occurrences(all_data, m.tag), 1) << m.tag << trace;
      EXPECT_EQ(fresh.read("mailbox/inbox"), data_bytes({mails[2]})) << trace;
      for (const std::string& f :
           {std::string("mailbox/inbox"), dir + "/mbox0000", dir + "/mbox0001", dir + "/mbox0002"})
        EXPECT_TRUE(in_step(fresh.read(f), fresh.read(f + ".idx"))) << f << trace;
      EXPECT_EQ(fresh.read(dir + "/mbox.tbl"),
                table_bytes({{"mbox0000", "A", 3}, {"mbox0001", "B", 2}, {"mbox0002", "C", 1}}))
          << trace;
    };
    for (int mode = 0; mode < 3; ++mode) {
      // The last round, one past the steps, has no step left to break and shows that the child run
      // succeeds by itself.
      for (uint64_t n = 1; n <= steps + 1; ++n) {
        const std::string trace = std::string(copy_back ? " copy back" : " rename") + " mode " +
                                  std::to_string(mode) + " step " + std::to_string(n);
        SCOPED_TRACE(trace);
        setup();
        // The run takes place in a child so that a stop ends only that process; the checks below
        // rely on the files it leaves.
        const int status = run_in_child(n, mode, op);
        ASSERT_TRUE(status == 0 || status == 1 || status == dos::fault::kStopExitCode) << status;
        if (mode == 2) {
          // Mode 2 must stop the child at each existing step and must not do so in the extra
          // round.
          EXPECT_EQ(status == dos::fault::kStopExitCode, n <= steps);
        }
        if (mode != 2 && status == 1) {
          // A failure undoes the run, unless the inbox was already being
          // replaced: then the journal stays for the next run to finish.
          const bool undone = files() == original;
          store::RunJournal journal;
          const bool journaled = store::read_run_journal(fresh.path("mailbox/run.jnl"), &journal) ==
                                 store::JournalRead::kOk;
          EXPECT_TRUE(undone || (journaled && journal.committed));
          if (undone) {
            for (const std::string& d : {std::string("mailbox"), dir}) {
              EXPECT_TRUE(fresh.files_with_prefix(d, "data.").empty());
              EXPECT_TRUE(fresh.files_with_prefix(d, "index.").empty());
            }
          }
        }
        if (status == 0) {
          // A run that reports success must have the full result, even when a fault occurred on
          // the way.
          EXPECT_EQ(files(), sorted);
          continue;
        }
        // The next run (without faults) recovers and sorts what is left.
        EXPECT_EQ(op(), 0);
        exactly_once(trace);
        EXPECT_TRUE(fresh.clean_after_run({"mailbox", dir}));
      }
    }
  }
}

}  // namespace
}  // namespace korvan::quillan
