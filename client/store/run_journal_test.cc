/*
 * Plays through the stops a mail-moving run can suffer and checks which files recovery leaves
 * behind. The fixture lays out the files of a half-finished run in a temporary directory and
 * supplies the matching journal; a test then writes that journal, adds marks as far as its run
 * got, and calls recovery. File contents are compared as well as results, since a correct return
 * value with a wrongly cut folder would still lose mail. One further test makes the steps of the
 * journal write fail in turn.
 */
#include "client/store/run_journal.h"

#include <gtest/gtest.h>

#include "platform/dos/fault.h"
#include "platform/dos/fs.h"
#include "platform/dos/test_dir.h"

namespace korvan::store {
namespace {

using dos::testing::read_bytes;
using dos::testing::write_bytes;

class RunJournalTest : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return dir / name; }
  // A run that appended to "folder" (5 bytes before) and "fresh" (missing
  // before) and prepared "work" to replace "inbox".
  RunJournal sample() const {
    // The sizes belong to the contents in lay_out_stopped_run: "old.." is 5 bytes and "inbox!" is
    // 6. Change one and the other must follow.
    RunJournal j;
    j.mode = ReplaceMode::kRename;
    j.appends = {{at("folder"), true, 5}, {at("fresh"), false, 0}};
    j.replaces = {{at("work"), at("inbox"), 6}};
    return j;
  }
  void lay_out_stopped_run() const {
    write_bytes(at("folder"), "old..appended");
    write_bytes(at("fresh"), "appended");
    write_bytes(at("work"), "new");
    write_bytes(at("inbox"), "inbox!");
  }
  dos::testing::TempDir dir;
};

TEST_F(RunJournalTest, RoundTripKeepsEveryEntryAndTheMark) {
  RunJournal j = sample();
  j.mode = ReplaceMode::kCopyBack;
  // The path is the last item on its line, so its blanks must not be taken for separators.
  j.appends[0].path = at("a folder with blanks");
  // What a stop left half-written gives way to the new journal.
  write_bytes(at("run.jnl.new"), "korvan run journal 1\nmode ren");
  ASSERT_TRUE(write_run_journal(at("run.jnl"), j));
  RunJournal back;
  ASSERT_EQ(read_run_journal(at("run.jnl"), &back), JournalRead::kOk);
  EXPECT_EQ(back.mode, ReplaceMode::kCopyBack);
  ASSERT_EQ(back.appends.size(), 2u);
  EXPECT_EQ(back.appends[0].path, at("a folder with blanks"));
  EXPECT_TRUE(back.appends[0].existed);
  EXPECT_EQ(back.appends[0].size, 5u);
  EXPECT_FALSE(back.appends[1].existed);
  ASSERT_EQ(back.replaces.size(), 1u);
  EXPECT_EQ(back.replaces[0].work, at("work"));
  EXPECT_EQ(back.replaces[0].target, at("inbox"));
  EXPECT_EQ(back.replaces[0].target_size, 6u);
  EXPECT_FALSE(back.committed);
  // Appended to the same file, so the second read shows that the entries still parse with a mark
  // behind them.
  ASSERT_TRUE(mark_run_committed(at("run.jnl")));
  ASSERT_EQ(read_run_journal(at("run.jnl"), &back), JournalRead::kOk);
  EXPECT_TRUE(back.committed);
  EXPECT_FALSE(dos::name_exists(at("run.jnl.new")));
}

// Each damaged text breaks one rule of the parser, among them a flag other than 0 or 1, a number
// with a letter behind it, and a replace line followed by "end" where "into" is due. A torn mark
// is no damage: the body is whole, and the run merely reads as not committed.
TEST_F(RunJournalTest, DamagedJournalsAreNotActedOn) {
  RunJournal j;
  EXPECT_EQ(read_run_journal(at("none"), &j), JournalRead::kNone);
  const struct {
    const char* text;
    JournalRead expected;
    bool committed;
  } cases[] = {
      {"korvan run journal 1\nmode rename\nend\n", JournalRead::kOk, false},
      {"korvan run journal 1\nmode rename\nend\ncommit\n", JournalRead::kOk, true},
      {"korvan run journal 1\nmode rename\nend\ncomm", JournalRead::kOk, false},  // torn mark
      {"korvan run journal 1\nmode rename\n", JournalRead::kDamaged, false},      // no end
      {"korvan run journal 2\nmode rename\nend\n", JournalRead::kDamaged, false},
      {"korvan run journal 1\nmode move\nend\n", JournalRead::kDamaged, false},
      {"korvan run journal 1\nmode copy\nappend 2 5 x\nend\n", JournalRead::kDamaged, false},
      {"korvan run journal 1\nmode copy\nappend 1 5x x\nend\n", JournalRead::kDamaged, false},
      {"korvan run journal 1\nmode copy\nreplace 3 w\nend\n", JournalRead::kDamaged, false},
      {"", JournalRead::kDamaged, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_bytes(at("run.jnl"), c.text);
    ASSERT_EQ(read_run_journal(at("run.jnl"), &j), c.expected);
    if (c.expected == JournalRead::kOk) {
      EXPECT_EQ(j.committed, c.committed);
    }
  }
  write_bytes(at("folder"), "old..appended");
  // The journal file still holds the empty text of the last case, which recovery must refuse
  // without touching the folder.
  EXPECT_EQ(recover_run(at("run.jnl")), RunRecovery::kDamaged);
  EXPECT_EQ(read_bytes(at("folder")), "old..appended");
}

TEST_F(RunJournalTest, UncommittedRunIsRolledBack) {
  lay_out_stopped_run();
  ASSERT_TRUE(write_run_journal(at("run.jnl"), sample()));
  EXPECT_EQ(recover_run(at("run.jnl")), RunRecovery::kRolledBack);
  // The file had 13 bytes and the journal says 5, so "appended" is cut off; "fresh" did not exist
  // before the run and is removed.
  EXPECT_EQ(read_bytes(at("folder")), "old..");
  EXPECT_FALSE(dos::name_exists(at("fresh")));
  EXPECT_FALSE(dos::name_exists(at("work")));
  EXPECT_EQ(read_bytes(at("inbox")), "inbox!");
  EXPECT_FALSE(dos::name_exists(at("run.jnl")));
  // The first recovery removed its journal, so a second finds nothing to do.
  EXPECT_EQ(recover_run(at("run.jnl")), RunRecovery::kClean);
}

TEST_F(RunJournalTest, AJournalReadFirstIsRecoveredAsItReads) {
  // No journal, but a half-written one beside it: it goes.
  write_bytes(at("run.jnl.new"), "korvan run");
  RunJournal journal;
  // The result is handed on with the journal, as a caller does that inspects the journal before
  // recovering.
  JournalRead read = read_run_journal(at("run.jnl"), &journal);
  EXPECT_EQ(recover_run(at("run.jnl"), read, &journal), RunRecovery::kClean);
  EXPECT_FALSE(dos::name_exists(at("run.jnl.new")));
  // Not committed: rolled back and removed.
  lay_out_stopped_run();
  ASSERT_TRUE(write_run_journal(at("run.jnl"), sample()));
  read = read_run_journal(at("run.jnl"), &journal);
  ASSERT_EQ(read, JournalRead::kOk);
  EXPECT_EQ(recover_run(at("run.jnl"), read, &journal), RunRecovery::kRolledBack);
  EXPECT_EQ(read_bytes(at("folder")), "old..");
  EXPECT_FALSE(dos::name_exists(at("run.jnl")));
  // Committed: the work file goes in place; the journal stays for the caller.
  lay_out_stopped_run();
  ASSERT_TRUE(write_run_journal(at("run.jnl"), sample()));
  ASSERT_TRUE(mark_run_committed(at("run.jnl")));
  read = read_run_journal(at("run.jnl"), &journal);
  EXPECT_EQ(recover_run(at("run.jnl"), read, &journal), RunRecovery::kRolledForward);
  EXPECT_EQ(read_bytes(at("inbox")), "new");
  // Rolling forward keeps the appended mail, because the inbox that replaced the old one no longer
  // has to hold it.
  EXPECT_EQ(read_bytes(at("folder")), "old..appended");
  EXPECT_TRUE(dos::name_exists(at("run.jnl")));
  // Damaged: nothing is done.
  write_bytes(at("run.jnl"), "not a journal\n");
  read = read_run_journal(at("run.jnl"), &journal);
  EXPECT_EQ(recover_run(at("run.jnl"), read, &journal), RunRecovery::kDamaged);
  EXPECT_TRUE(dos::name_exists(at("run.jnl")));
}

TEST_F(RunJournalTest, CommittedRunIsRolledForwardInBothModes) {
  for (ReplaceMode mode : {ReplaceMode::kRename, ReplaceMode::kCopyBack}) {
    // Laid out afresh for each mode, since the round before left the inbox replaced and the work
    // file gone.
    lay_out_stopped_run();
    RunJournal j = sample();
    j.mode = mode;
    ASSERT_TRUE(write_run_journal(at("run.jnl"), j));
    ASSERT_TRUE(mark_run_committed(at("run.jnl")));
    EXPECT_EQ(recover_run(at("run.jnl")), RunRecovery::kRolledForward);
    EXPECT_EQ(read_bytes(at("inbox")), "new");
    EXPECT_FALSE(dos::name_exists(at("work")));
    EXPECT_EQ(read_bytes(at("folder")), "old..appended");
    // Doing it again changes nothing.
    EXPECT_EQ(recover_run(at("run.jnl")), RunRecovery::kRolledForward);
    // The inbox now has 3 bytes against the 6 recorded, yet this is not taken for new mail: the
    // missing work file in rename mode, or the copying mark in copy-back mode, shows that
    // replacing had begun, and the size check is skipped.
    EXPECT_EQ(read_bytes(at("inbox")), "new");
    EXPECT_TRUE(remove_run_journal(at("run.jnl")));
  }
}

// The journal records 6 bytes for the inbox and the file has 15. No work file has been put in
// place yet, so undoing is still possible and keeps the new mail.
TEST_F(RunJournalTest, MailArrivedAfterTheCommitUndoesTheRunInstead) {
  lay_out_stopped_run();
  write_bytes(at("inbox"), "inbox!+new mail");
  ASSERT_TRUE(write_run_journal(at("run.jnl"), sample()));
  ASSERT_TRUE(mark_run_committed(at("run.jnl")));
  EXPECT_EQ(recover_run(at("run.jnl")), RunRecovery::kRolledBack);
  EXPECT_EQ(read_bytes(at("inbox")), "inbox!+new mail");
  EXPECT_EQ(read_bytes(at("folder")), "old..");
}

TEST_F(RunJournalTest, CopyBackIsUndoneUntilItsCopyingMark) {
  RunJournal j = sample();
  j.mode = ReplaceMode::kCopyBack;
  // Committed, not yet copying, and mail arrived: undone.
  lay_out_stopped_run();
  write_bytes(at("inbox"), "inbox!+new mail");
  ASSERT_TRUE(write_run_journal(at("run.jnl"), j));
  ASSERT_TRUE(mark_run_committed(at("run.jnl")));
  EXPECT_EQ(recover_run(at("run.jnl")), RunRecovery::kRolledBack);
  EXPECT_EQ(read_bytes(at("inbox")), "inbox!+new mail");
  // Once copying has begun, the half-written inbox is completed whatever
  // its size.
  lay_out_stopped_run();
  // Two of the three bytes of "new", as a copy stopped midway would leave them. Without the
  // copying mark, the 2 bytes against the recorded 6 would lead to a roll back and leave this
  // fragment as the inbox.
  write_bytes(at("inbox"), "ne");
  ASSERT_TRUE(write_run_journal(at("run.jnl"), j));
  ASSERT_TRUE(mark_run_committed(at("run.jnl")));
  ASSERT_TRUE(mark_run_copying(at("run.jnl")));
  RunJournal back;
  ASSERT_EQ(read_run_journal(at("run.jnl"), &back), JournalRead::kOk);
  EXPECT_TRUE(back.copying);
  EXPECT_EQ(recover_run(at("run.jnl")), RunRecovery::kRolledForward);
  EXPECT_EQ(read_bytes(at("inbox")), "new");
  EXPECT_FALSE(dos::name_exists(at("work")));
}

// A first, successful write counts the steps; then the write is repeated with a failure armed at
// each step number in turn. No round may leave a journal or its half-written file, or a later
// start would act on a run that never began.
TEST_F(RunJournalTest, FailedJournalWriteLeavesNoJournal) {
  dos::fault::reset();
  ASSERT_TRUE(write_run_journal(at("run.jnl"), sample()));
  // Read before the journal is removed, so that the steps of the removal are not counted.
  const uint64_t steps = dos::fault::steps();
  ASSERT_TRUE(remove_run_journal(at("run.jnl")));
  for (uint64_t n = 1; n <= steps; ++n) {
    SCOPED_TRACE(n);
    dos::fault::arm(n, dos::fault::Action::kFail);
    EXPECT_FALSE(write_run_journal(at("run.jnl"), sample()));
    // Disarmed before the checks, so that they look at the directory without an armed failure.
    dos::fault::disarm();
    EXPECT_FALSE(dos::name_exists(at("run.jnl")));
    EXPECT_FALSE(dos::name_exists(at("run.jnl.new")));
  }
  // A path with a line end could not be read back as written.
  RunJournal j = sample();
  j.replaces[0].target = at("in\nbox");
  EXPECT_FALSE(write_run_journal(at("run.jnl"), j));
}

}  // namespace
}  // namespace korvan::store
