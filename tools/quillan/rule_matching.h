// Rule matching: one read of the inbox that offers every header field and
// the body of each mail to the labels, picks each mail's target folder and
// checks that the disks can take the result. Nothing is written but the
// slots of g_sorter.mail_targets and tools::g_tool_paths.work_dir.
//
// The four methods try the key only where a character starts (after a
// double-byte character the next one starts two bytes on), so a key is
// never found inside a double-byte character.
#pragma once

#include <cstdint>

#include "tools/quillan/sort_rules.h"

namespace korvan::quillan {

// Results of scan_inbox_and_plan below 1.
inline constexpr int kScanNothingToSort = 0;
inline constexpr int kScanCantOpen = -9;
inline constexpr int kScanMismatch = -3;
inline constexpr int kScanNoFolderSpace = -2;
inline constexpr int kScanNoInboxSpace = -1;

// The number of mails that move (at least 1) with the targets and work_dir
// set; kScanNothingToSort; kScanCantOpen after the file-error line;
// kScanMismatch when the data file and its index disagree in either
// direction, or the data file holds a 0x1A with text after it (a rewrite
// would drop that text); kScanNoFolderSpace or kScanNoInboxSpace.
int scan_inbox_and_plan();

// Appends the trimmed copy of `line` to `value`, at most `room` bytes; a
// room below 1 appends nothing.
void append_trimmed(char* value, const char* line, int room);
// Offers a field value (or the body as "#BODY") to every label not yet
// matched that sees that field. Does nothing when either is empty.
void match_field_against_labels(const char* value, const char* name);
// 1 after writing the target of the first rule whose labels all matched into
// the mail's slot (mail_no counts from 1); 0 when no rule matched.
int choose_target_folder(int mail_no);

// The methods: 1 when the label's key is found in the text.
int contains_text_exact(const char* text, const SortLabel& label);
// Exact containment of `key` (empty: never found) at a character start.
int contains_text_exact(const char* text, const char* key);
// ASCII letters fold; a double-byte character compares exactly, so a trail
// byte that looks like a letter never folds.
int contains_text_nocase(const char* text, const SortLabel& label);
int contains_text_width_insensitive(const char* text, const SortLabel& label);
int find_regex(const char* text, const SortLabel& label);
// 1 when every character of `key` equals the next character of `text`
// once both are widened to full width and full-width capitals are lowered.
int compare_width_insensitive(const char* text, const char* key);
// The 16-bit code that compare_width_insensitive compares for the single
// byte `c` (full-width form, capitals lowered).
uint16_t width_insensitive_code(uint8_t c);

// The space plan on the totals of the scan (sizes include 60 bytes per
// mail): a value of scan_inbox_and_plan, with work_dir set when it is M.
struct PlanTotals {
  int mails = 0;
  int moving = 0;
  int targets = 0;  // distinct target folders
  uint64_t moved_bytes = 0;
  uint64_t kept_bytes = 0;
};
int plan_disk_space(const PlanTotals& totals);
// The drive part of the plan for what the folders and the new inbox need:
// kScanNoFolderSpace, kScanNoInboxSpace, or `moving` with work_dir set (the
// home mailbox, or the folder directory when only that drive has room for
// both). The folder drive is asked first; either may print that it is
// invalid and then counts as full.
int choose_work_dir(uint64_t need_folders, uint64_t need_inbox, int moving);
// Bytes the folder drive needs: the moved mails, a record per mail and two
// clusters per target folder.
uint64_t folder_space_needed(const PlanTotals& totals, uint64_t cluster);
// Bytes the new inbox needs: the kept mails, their records, two clusters.
uint64_t inbox_space_needed(const PlanTotals& totals, uint64_t cluster);

}  // namespace korvan::quillan
