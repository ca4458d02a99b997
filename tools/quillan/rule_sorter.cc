/*
 * Runs one sort of the inbox from start to end and turns each outcome into an exit status. Paths
 * are resolved first; then an interrupted run is recovered, the rules are loaded, the inbox is
 * counted, a plan is made and the mails are moved, with the folder counts and the journal last.
 * The steps share the global g_sorter, so they must keep this order, and it is emptied at the end.
 */
#include "tools/quillan/rule_sorter.h"

#include <cstdio>
#include <new>
#include <string>

#include "client/store/records.h"
#include "platform/console/console.h"
#include "tools/common/tool_console.h"
#include "tools/common/tool_paths.h"
#include "tools/quillan/distribution.h"
#include "tools/quillan/rule_matching.h"
#include "tools/quillan/sort_rules.h"

namespace korvan::quillan {
namespace {

using tools::print_message;

void print_mail_count(int n) {
  char line[64];
  std::snprintf(line, sizeof line, "%4d mail(s) inbox.", n);
  print_message(line, 1);
}

// Each return of run_rule_sorter passes through here, so a second run in the same process, as in
// the tests, starts without the labels and targets of the first.
int finish(int status) {
  g_sorter.labels.clear();
  g_sorter.labels.shrink_to_fit();
  g_sorter.mail_targets.clear();
  g_sorter.mail_targets.shrink_to_fit();
  console::flush();
  return status;
}

}  // namespace

int count_inbox_mails_and_alloc() {
  g_sorter.mail_targets.clear();
  // The division drops a partial record at the end: with 76-byte records, 200 bytes count as 2
  // mails.
  const uint32_t records =
      tools::stat_file_size(tools::g_tool_paths.home_dir + tools::kInboxIndexName) /
      store::kIndexRecordSize;
  if (records == 0) return 0;
  // Folder counts are 16 bits: a larger inbox could not be counted.
  if (records > uint32_t(kMostInboxMails)) {
    print_message("Too many mails inbox.", 1);
    return kTooManyMails;
  }
  try {
    g_sorter.mail_targets.assign(records, std::string());
  } catch (const std::bad_alloc&) {
    print_message("Too many mails inbox.", 1);
    return 0;
  }
  return int(records);
}

int run_rule_sorter() {
  print_message("", 1);
  print_message("  Quillan : sort utility for Korvan", 1);
  print_message("", 1);
  if (!tools::resolve_home_and_folder_dirs()) return finish(1);
  // An earlier run that stopped is undone or completed before anything else.
  if (!recover_interrupted_sort()) return finish(1);
  if (load_sort_rules() == 0) return finish(1);
  const int mails = count_inbox_mails_and_alloc();
  if (mails == kTooManyMails) return finish(1);
  if (mails == 0) {
    print_message("", 1);
    print_message("No mail is inbox.", 1);
    return finish(1);
  }
  print_message("", 1);
  print_mail_count(mails);
  const int moving = scan_inbox_and_plan();
  // A positive result is the number of mails that move; of the others, only kScanNothingToSort
  // ends with status 0.
  if (moving < 1) {
    print_message("", 1);
    print_message("", 1);
    switch (moving) {
      case kScanNothingToSort:
        print_message("No mail to sort.", 1);
        return finish(0);
      case kScanMismatch:
        print_message("Inbox data is not matched with index.", 1);
        break;
      case kScanNoFolderSpace:
        print_message("Not enough disk space to append mailbox.", 1);
        break;
      case kScanNoInboxSpace:
        print_message("Not enough disk space to rewrite inbox.", 1);
        break;
      default:
        break;
    }
    return finish(1);
  }
  print_message("", 1);
  print_message("Sorting mails ...", 1);
  if (!distribute_inbox_mails()) {
    print_message("", 1);
    print_message("Mail sort failed.", 1);
    print_message("You should VERIFY mailbox.", 1);
    return finish(1);
  }
  print_message("", 1);
  // The journal goes last: a stop before this point is completed next time.
  if (!report_and_raise_folder_counts() || !finish_sort_run()) {
    print_message("Mail sort failed.", 1);
    print_message("You should VERIFY mailbox.", 1);
    return finish(1);
  }
  // With 3 mails and 2 of them moving this prints 1, the mails that stay.
  print_mail_count(mails - moving);
  return finish(0);
}

}  // namespace korvan::quillan
