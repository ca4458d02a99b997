// Distribution of the inbox mails into their folders, after the scan has
// filled the targets and set the work directory.
//
// Every mail is copied whole, with its index record, to the end of its
// target folder or into the two work files that become the new inbox. The
// run is journaled (client/store/run_journal.h): the journal holds each
// target's size before the run and the work file names; each target's data
// is synced before its records are appended, and the work files are synced
// before the commit mark. Only after the mark are the work files renamed
// over inbox and inbox.idx (or, with the work files on another drive,
// copied into them). A failure before that point truncates the targets
// back, removes the work files and keeps the inbox as it was; a failure
// after it leaves the journal, and the next run completes the replacement.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/store/records.h"
#include "platform/dos/mapped_file.h"

namespace korvan::quillan {

// The journal path of this home.
std::string run_journal_path();

// 1 when the inbox has been replaced (the journal then stays until
// finish_sort_run); 0 after the file-error line of the file that failed.
int distribute_inbox_mails();
// The inbox data file as a reader of the whole file found it, held in
// memory: mail i is the bytes [starts[i], starts[i + 1]) of `source`.
// `verbatim` when every line ends in CR LF, so that a text-mode copy of a
// mail is its bytes unchanged and the mails can be written as they lie.
struct InboxLayout {
  dos::MappedFile source;
  std::vector<uint64_t> starts;  // one per mail and the end of the text
  bool verbatim = false;
};

// The same for any sorter: `targets` holds one slot per index record, in
// order, the file name of the mail's target folder ("mbox" in any case and
// four digits) or empty when it stays. The inbox must hold one mail per
// record; the caller has checked that. With a verbatim `layout` of the
// inbox the mails are written from its bytes by gathered writes of about a
// megabyte, and the bytes are let go once the inbox has been replaced.
int distribute_inbox_to_targets(const std::vector<std::string>& targets,
                                InboxLayout* layout = nullptr);
// Raises each FolderRecord's count to the number of records of its index
// and prints "%4d mail(s) moved to folder "%s"." for each one that grew.
// Counts are never lowered. Returns 1; 0 when the table cannot be opened,
// read or written (the counts are then not all raised).
int report_and_raise_folder_counts();
// Walks the folder table: `take` gets each record whose file name is a
// folder file's, with the record count of its index (at most 65535), and
// returns true to write that count into the record (only the count is
// written). A blank line is printed first when `announce` and the table
// opened. 1; 0 when the table cannot be opened, read or written.
using FolderCountRule = std::function<bool(const store::FolderRecord& record, uint16_t in_index)>;
int update_folder_counts(const FolderCountRule& take, bool announce);
// Removes the journal of a completed run. False when that failed.
bool finish_sort_run();

// What the start of a run does about an earlier run that stopped: rolls it
// back, or forward with the folder counts brought up to date by
// `update_counts` (which returns 1 on success). 1 when the store is ready;
// 0 after a message when the journal cannot be read or the recovery failed.
int recover_interrupted_sort(int (*update_counts)() = report_and_raise_folder_counts);

}  // namespace korvan::quillan
