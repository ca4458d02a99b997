// The run journal of the tools that move mail between folders.
//
// A run appends mail to target folders and builds work files that replace
// other files (the new inbox and its index) at its end. Before its first
// write it records, in one synced file, the size of every file it will
// append to and the work file that will replace each file. When all the
// appends and work files are on disk it adds the commit mark, and only then
// does it put the work files in place. The journal is removed last.
//
// What a stop leaves, and what the next run does with it:
// - no journal, or a journal without the mark: the replaced files were never
//   written; the appends are truncated back and the work files removed, so
//   every message is where it was before the run (roll back);
// - a journal with the mark: every message already lies in its new place
//   (target or work file); the work files are put in place again, which is
//   idempotent (roll forward).
// One exception keeps a roll forward from losing mail: when no work file has
// replaced its file yet (no rename done; in copy-back mode, no copying mark)
// and a file to be replaced has changed size since the run began (mail
// arrived meanwhile), the run is rolled back instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvan::store {

// The journal of the mail-moving tools, relative to the home directory.
inline constexpr char kRunJournalName[] = "mailbox/run.jnl";

// How work files replace their files: renamed over them (same file system),
// or copied into them in place and then removed (another drive).
enum class ReplaceMode { kRename, kCopyBack };

struct JournalAppend {
  std::string path;
  bool existed = false;  // missing before the run: removed on roll back
  uint64_t size = 0;     // size before the run
};

struct JournalReplace {
  std::string work;
  std::string target;
  uint64_t target_size = 0;  // size of the target when the run began
};

struct RunJournal {
  ReplaceMode mode = ReplaceMode::kRename;
  std::vector<JournalAppend> appends;
  std::vector<JournalReplace> replaces;
  bool committed = false;
  bool copying = false;  // copy-back has begun writing the replaced files
};

// The entry of `path` as it stands now (its size, or missing).
JournalAppend journal_append_entry(std::string path);

// Writes the journal whole (a work file beside it, synced and renamed into
// place, the directory synced): it either exists complete or not at all.
// False when any step failed; no journal is left then.
bool write_run_journal(const std::string& path, const RunJournal& journal);
// Adds the commit mark and syncs it. False when that failed (the journal
// then reads as not committed).
bool mark_run_committed(const std::string& path);
// Copy-back only: adds the mark that the replaced files are about to be
// written in place, after which the run can no longer be undone.
bool mark_run_copying(const std::string& path);

enum class JournalRead { kNone, kOk, kDamaged };
// kNone when there is no journal; kDamaged when it cannot be read or is not
// one this layer wrote.
JournalRead read_run_journal(const std::string& path, RunJournal* journal);

// Truncates every appended file back to its size (removes it when it was
// missing) and removes the work files. True when every step succeeded.
bool roll_back_run(const RunJournal& journal);
// Puts every work file still present in place of its file, by its mode.
// The work files are on disk before the commit mark (their writer synced
// them), so renaming moves names only: every rename, in journal order, then
// one sync of each directory the files are in.
// Copy-back marks the journal first (mark_run_copying) and removes the work
// files only after every copy is synced, so a stop anywhere is redone by
// the next call. True when everything is in place.
bool roll_forward_run(const std::string& path, RunJournal* journal);
// True when some work file has already replaced its file (a roll back is
// then no longer possible).
bool replace_started(const RunJournal& journal);
// Removes the journal (and any half-written one beside it).
bool remove_run_journal(const std::string& path);

enum class RunRecovery {
  kClean,          // no journal
  kRolledBack,     // an interrupted run was undone and its journal removed
  kRolledForward,  // an interrupted run was completed; its journal stays
                   // until the caller has updated the folder table
  kFailed,         // a step of the recovery failed; the journal stays
  kDamaged,        // the journal cannot be read; nothing was done
};
// What the next run does first.
RunRecovery recover_run(const std::string& path);
// The same for a caller that has read the journal already (it looks at it
// before recovering): `read` and `journal` as read_run_journal gave them.
RunRecovery recover_run(const std::string& path, JournalRead read, RunJournal* journal);

}  // namespace korvan::store
