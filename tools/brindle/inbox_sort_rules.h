// The rules of the index-based sorter: the labels of rc/brindle.rc, each a
// text looked for in the sender or the subject column of an inbox index
// record and the folder that takes the mail.
#pragma once

#include <cstdint>
#include <vector>

#include "client/store/records.h"
#include "platform/dos/file.h"

namespace korvan::brindle {

inline constexpr uint16_t kFieldFrom = 1;
inline constexpr uint16_t kFieldSubject = 2;
inline constexpr int kKeyMax = 40;
inline constexpr int kTitleMax = 40;
inline constexpr int kFieldValueMax = 20;
inline constexpr int kFileNameMax = 8;

inline constexpr char kRulesFileName[] = "rc/brindle.rc";

struct InboxSortLabel {
  uint16_t field = 0;  // kFieldFrom, kFieldSubject, 0 when not given
  uint16_t moved_count = 0;
  char key[kKeyMax + 1] = {};
  char file_name[kFileNameMax + 1] = {};
  char title[kTitleMax + 1] = {};
};

// Reads the rules file, registering missing folders after asking. The
// labels in file order, with *count set to their number; an empty table and
// *count 0 after printing why not: the rules file or mbox.tbl cannot be
// opened, no "*sort" line, "Too many sort labels.", a Field= other than From
// or Subject, an empty Folder= or a key line without '=' (illegal
// description), a label without an item, the answer n ("Operation stop.").
// Folders registered before a failure stay registered.
std::vector<InboxSortLabel> load_inbox_sort_rules(int* count);
// 1 when complete; else 0 with *missing set to the first missing item:
// "Field", "Key", "Folder".
int check_inbox_sort_label(const InboxSortLabel& label, const char** missing);
// 1 after copying into the label the file name of the first record of the
// open folder table whose title equals the label's exactly; 0 when none.
int lookup_inbox_sort_folder(InboxSortLabel* label, dos::File& table);

// The first label whose key lies in the record's sender column (From) or
// subject column (Subject), exact bytes at a character start; nullptr when
// none does and the mail stays.
InboxSortLabel* match_inbox_record(const store::MessageIndexRecord& record,
                                   std::vector<InboxSortLabel>& labels);

}  // namespace korvan::brindle
