// Moving one folder into the backup store.
//
// The folder's messages and index records are appended to a folder of the
// backup directory, that folder is registered (or its count raised) in the
// backup mbox.tbl, and then the source folder is emptied: its data and
// index files become 0 bytes long and its record in the folder table keeps
// its place with count 0.
//
// The run is journaled (client/store/run_journal.h, the journal the sorters
// share). Before anything is written the journal names the two backup files
// with their sizes and four work files: the new backup table, the new
// folder table, and two empty files that take the place of the source's
// index and data. The backup data and index are synced, then the work
// files, then the journal gets its commit mark; only after it do the work
// files replace their files, the source's index before its data. A failure
// before the mark truncates the backup files back and removes the work
// files, so the backup store and the source are as they were; a stop after
// it is completed by the next run. So after any stop and the next run each
// message lies exactly once in the source or in the backup.
#pragma once

#include <string>

#include "client/store/records.h"

namespace korvan::tamber {

// Work files of a backup are named "<base>.NNN" beside the file they
// replace; the next run tells its own journal by these bases.
inline constexpr char kTableWorkBase[] = "bkup_tbl";
inline constexpr char kDataWorkBase[] = "bkup_dat";
inline constexpr char kIndexWorkBase[] = "bkup_idx";
// Folder counts are 16 bits: an append never takes one past this.
inline constexpr uint32_t kLargestCount = 65535;

// Backs up the chosen folder (its record as the folder table holds it).
// 1 to go on with the list: done, or refused or given up with its message
// (nothing written then). 0 after the file error of a step that failed
// (what it wrote is undone, or completed by the next run).
int backup_folder(store::FolderRecord record);

// What the start of a run does about an earlier one that stopped: undoes or
// completes it. 1 when the store is ready; 0 after a message when the
// journal cannot be read, belongs to a sort that its own tool must finish,
// or the recovery failed.
int recover_interrupted_backup();

// The journal path of this home.
std::string backup_journal_path();

}  // namespace korvan::tamber
