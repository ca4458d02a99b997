// brindle: moves inbox mails into user folders by the sender and subject
// columns of the inbox index, never reading the mail text for matching.
// Run while the client is not running.
//
// The data file is checked against the index before anything is written:
// it must hold one mail per record. The mails are then copied by the rule
// sorter's journaled distribution (tools/quillan/distribution.h), so a stop
// anywhere is undone or completed by the next run of either sorter.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/brindle/inbox_sort_rules.h"
#include "tools/quillan/distribution.h"

namespace korvan::brindle {

// Results of plan_inbox_sort below 1.
inline constexpr int kPlanNothingMatched = 0;
inline constexpr int kPlanCantOpen = -9;
inline constexpr int kPlanNoFolderSpace = -2;
inline constexpr int kPlanNoInboxSpace = -1;

// Results of check_inbox_against_index.
inline constexpr int kInboxInStep = 1;
inline constexpr int kInboxMismatch = 0;
inline constexpr int kInboxCantOpen = -9;

// More records than a folder count can hold.
inline constexpr uint32_t kMostInboxMails = 65535;

// The program: 0 when mails were sorted, or none was there or matched; 1
// otherwise, after its message.
int run_inbox_sorter();

// Whole records of mailbox/inbox.idx (0 when it is missing or empty).
uint32_t count_inbox_mails();
// Reads the inbox data file whole, once, and counts its separator lines as
// the distribution will see them. kInboxInStep when there is one per
// record; kInboxMismatch when the count differs, the index ends in a
// partial record or text follows a 0x1A (a rewrite would drop it);
// kInboxCantOpen after the file-error line when it cannot be read. When in
// step and `layout` is given, it receives the bytes and where each mail
// lies in them.
int check_inbox_against_index(uint32_t records, quillan::InboxLayout* layout = nullptr);

// The number of mails that will move, with work_dir set; kPlanNothingMatched;
// kPlanCantOpen after the file-error line; kPlanNoFolderSpace or
// kPlanNoInboxSpace. Each mail needs its size field + 80 bytes; the folder
// drive also two records' room per moving mail and two clusters per label,
// the inbox drive a record per staying mail and one cluster. With
// `label_of`, each record's label (its place in `labels`, -1 when the mail
// stays) is stored there for the distribution.
int plan_inbox_sort(std::vector<InboxSortLabel>& labels, int count,
                    std::vector<int>* label_of = nullptr);
// Matches every record again and distributes (writing the mails from the
// bytes of `layout`, found by check_inbox_against_index, when they can be
// written as they lie);
// each label's moved_count counts its mails. 1 when the inbox has been
// replaced (the journal stays until the counts are refreshed); 0 after the
// file-error line. With the plan's `label_of` (one entry per record) the
// records are not matched again.
int distribute_inbox_by_index(std::vector<InboxSortLabel>& labels, int count,
                              quillan::InboxLayout* layout = nullptr,
                              const std::vector<int>* label_of = nullptr);
// Sets each FolderRecord's count to its index's record count (at most
// 65535), down as well as up; prints nothing. 1; 0 when the table cannot be
// opened, read or written.
int refresh_folder_counts();
// "%4d mail(s) moved to folder "%s"." for each label that moved mail.
void report_moved_per_label(const std::vector<InboxSortLabel>& labels, int count);

}  // namespace korvan::brindle
