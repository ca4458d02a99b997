/*
 * Moves inbox mails into folders in a fixed series of stages, each of which can end the run. The
 * directories are resolved first, then a stopped run is recovered, the index records are counted,
 * the data file is checked, the rules are loaded, the plan is made, the mails are distributed and
 * the folder counts are refreshed. Two results travel down that path: the InboxLayout filled by
 * the check and the label_of vector filled by the plan, so that the distribution can reuse the
 * bytes and the matches. Paths come from the shared g_tool_paths, so nothing here works before the
 * directories are resolved.
 */
#include "tools/brindle/inbox_sorter.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "client/store/folder_reader.h"
#include "client/store/records.h"
#include "platform/console/console.h"
#include "platform/dos/fs.h"
#include "tools/common/drives.h"
#include "tools/common/tool_console.h"
#include "tools/common/tool_paths.h"
#include "tools/quillan/distribution.h"
#include "tools/quillan/rule_matching.h"

namespace korvan::brindle {
namespace {

using tools::g_tool_paths;
using tools::print_message;

// Bytes a mail takes beyond its size field, and the record of each.
constexpr uint64_t kMailOverhead = 80;
constexpr uint64_t kRecordRoom = 38;

std::string inbox_index_path() { return g_tool_paths.home_dir + tools::kInboxIndexName; }

void print_mail_count(uint32_t n) {
  char line[64];
  std::snprintf(line, sizeof line, "%4u mail(s) inbox.", n);
  print_message(line, 1);
}

// Calls `each` with every record of the inbox index in order. False when
// the index cannot be opened or a record cannot be read whole.
template <typename Each>
bool for_each_inbox_record(uint32_t records, Each each) {
  dos::File index = dos::File::open_read(inbox_index_path(), dos::Mode::kBinary);
  if (!index.ok()) return false;
  uint8_t bytes[store::kIndexRecordSize];
  for (uint32_t i = 0; i < records; ++i) {
    // Records before a short one have already gone to `each`, so a caller must drop what it
    // gathered when this returns false.
    if (index.read(bytes, sizeof bytes) != sizeof bytes) return false;
    each(i, store::decode_index_record(bytes));
  }
  return true;
}

void sort_failed() {
  print_message("", 1);
  print_message("Mail sort failed.", 1);
  print_message("You should VERIFY mailbox.", 1);
}

int finish(int status) {
  console::flush();
  return status;
}

}  // namespace

uint32_t count_inbox_mails() {
  // Integer division drops a partial record at the end: with 76-byte records, 182 bytes count as
  // 2. Callers look for the remainder themselves.
  return tools::stat_file_size(inbox_index_path()) / store::kIndexRecordSize;
}

int check_inbox_against_index(uint32_t records, quillan::InboxLayout* layout) {
  if (dos::file_size64(inbox_index_path()) % store::kIndexRecordSize != 0) return kInboxMismatch;
  const std::string path = g_tool_paths.home_dir + tools::kInboxName;
  // The inbox is read once: the bytes checked here are the bytes the
  // distribution writes.
  quillan::InboxLayout found;
  const dos::Status opened = found.source.open(path);
  // A missing data file holds no mail: in step with an empty index only.
  if (opened == dos::Status::kNotFound) return records == 0 ? kInboxInStep : kInboxMismatch;
  if (opened != dos::Status::kOk) {
    tools::print_file_error(tools::kCantOpen, path);
    return kInboxCantOpen;
  }
  store::FolderTextScan scan = store::scan_folder_text(found.source.bytes());
  if (scan.text_after_ctrl_z || scan.separators.size() != records) return kInboxMismatch;
  // An LF read without its CR is written back as CR LF: not verbatim.
  found.verbatim = !scan.bare_line_feed_in_messages;
  found.starts = std::move(scan.separators);
  // The end of the text closes the last mail, so n mails give n + 1 entries and mail i runs from
  // starts[i] to starts[i + 1].
  found.starts.push_back(scan.text_bytes);
  // The caller's layout is written here alone: a mismatch leaves it as it was, and so does a
  // missing data file beside an empty index.
  if (layout != nullptr) *layout = std::move(found);
  return kInboxInStep;
}

int plan_inbox_sort(std::vector<InboxSortLabel>& labels, int count, std::vector<int>* label_of) {
  uint64_t moved_bytes = 0, kept_bytes = 0;
  uint32_t moving = 0, staying = 0;
  const uint32_t records = count_inbox_mails();
  if (label_of != nullptr) label_of->assign(records, -1);
  const bool read =
      for_each_inbox_record(records, [&](uint32_t i, const store::MessageIndexRecord& record) {
        if (const InboxSortLabel* label = match_inbox_record(record, labels)) {
          ++moving;
          moved_bytes += record.size + kMailOverhead;
          // The match points into `labels`, so the difference is the label's place there; it holds
          // as long as the vector is not reordered or resized before the distribution.
          if (label_of != nullptr) (*label_of)[i] = int(label - labels.data());
        } else {
          ++staying;
          kept_bytes += record.size + kMailOverhead;
        }
      });
  if (!read) {
    tools::print_file_error(tools::kCantOpen, inbox_index_path());
    return kPlanCantOpen;
  }
  if (moving == 0) return kPlanNothingMatched;
  // 64-bit sums: a large disk or inbox never wraps the comparison.
  const uint64_t f_cluster =
      tools::cluster_bytes(g_tool_paths.folder_dir + tools::kFolderTableName);
  const uint64_t i_cluster = tools::cluster_bytes(g_tool_paths.home_dir + tools::kInboxName);
  // Labels are counted whether or not they matched, and two labels with one folder count twice.
  // Two moving mails of size 1000, one label and 2048-byte clusters need 2160 + 2 x (76 + 2048) =
  // 6408 bytes.
  const uint64_t need_folders =
      moved_bytes + 2 * (kRecordRoom * moving + uint64_t(count) * f_cluster);
  const uint64_t need_inbox = kept_bytes + store::kIndexRecordSize * staying + i_cluster;
  return quillan::choose_work_dir(need_folders, need_inbox, int(moving));
}

int distribute_inbox_by_index(std::vector<InboxSortLabel>& labels, int /*count*/,
                              quillan::InboxLayout* layout, const std::vector<int>* label_of) {
  const uint32_t records = count_inbox_mails();
  std::vector<std::string> targets(records);
  // Places are used only when there is one per record as counted now; otherwise the records are
  // matched again below.
  if (label_of != nullptr && label_of->size() == records) {
    for (uint32_t i = 0; i < records; ++i) {
      const int n = (*label_of)[i];
      // The target stays an empty string, as for an unmatched record, and the mail stays in the
      // inbox.
      if (n < 0 || size_t(n) >= labels.size()) continue;
      targets[i] = labels[size_t(n)].file_name;
      ++labels[size_t(n)].moved_count;
    }
    return quillan::distribute_inbox_to_targets(targets, layout);
  }
  const bool read =
      for_each_inbox_record(records, [&](uint32_t i, const store::MessageIndexRecord& record) {
        if (InboxSortLabel* label = match_inbox_record(record, labels)) {
          targets[i] = label->file_name;
          ++label->moved_count;
        }
      });
  if (!read) {
    tools::print_file_error(tools::kCantOpen, inbox_index_path());
    // Nothing has been distributed yet, but some labels may already have a raised moved_count.
    return 0;
  }
  return quillan::distribute_inbox_to_targets(targets, layout);
}

int refresh_folder_counts() {
  // A record whose stored count already equals the fresh count n is not picked for a change.
  return quillan::update_folder_counts(
      [](const store::FolderRecord& record, uint16_t n) { return n != record.count; }, false);
}

void report_moved_per_label(const std::vector<InboxSortLabel>& labels, int count) {
  for (int i = 0; i < count && size_t(i) < labels.size(); ++i) {
    const InboxSortLabel& label = labels[size_t(i)];
    if (label.moved_count == 0) continue;
    char line[64];
    std::snprintf(line, sizeof line, "%4d mail(s) moved to folder \"", int(label.moved_count));
    // The title is appended outside the buffer: 30 bytes of text, a title of up to 40 and the
    // closing 2 make 72, more than the 64 of `line`.
    print_message(std::string(line) + label.title + "\".", 1);
  }
}

int run_inbox_sorter() {
  print_message("", 1);
  print_message("    Inbox sort utility for Korvan", 1);
  print_message("", 1);
  if (!tools::resolve_home_and_folder_dirs()) return finish(1);
  // An earlier sort that stopped is undone or completed before anything else.
  if (!quillan::recover_interrupted_sort(refresh_folder_counts)) return finish(1);
  const uint32_t mails = count_inbox_mails();
  const bool partial = dos::file_size64(inbox_index_path()) % store::kIndexRecordSize != 0;
  // An index holding nothing but a partial record also counts 0 mails; it goes on to the check
  // below, which reports the mismatch.
  if (mails == 0 && !partial) {
    print_message("No mail to sort.", 1);
    return finish(0);
  }
  // Folder counts are 16 bits: a larger inbox could not be counted.
  if (mails > kMostInboxMails) {
    print_message("Too many mails inbox.", 1);
    return finish(1);
  }
  quillan::InboxLayout layout;
  switch (check_inbox_against_index(mails, &layout)) {
    case kInboxInStep:
      break;
    case kInboxMismatch:
      print_message("Inbox data is not matched with index.", 1);
      return finish(1);
    default:
      return finish(1);
  }
  int count = 0;
  // Loading comes after the check because it may prompt and register folders, which a refused
  // inbox must not cause.
  std::vector<InboxSortLabel> labels = load_inbox_sort_rules(&count);
  if (count == 0) return finish(1);
  // The plan's matches are the distribution's: each record is matched once.
  std::vector<int> label_of;
  const int moving = plan_inbox_sort(labels, count, &label_of);
  switch (moving) {
    case kPlanNothingMatched:
      print_message("No mail matched.", 1);
      return finish(0);
    case kPlanCantOpen:
      return finish(1);
    case kPlanNoFolderSpace:
      print_message("Not enough disk space to append mailbox.", 1);
      return finish(1);
    case kPlanNoInboxSpace:
      print_message("Not enough disk space to rewrite inbox.", 1);
      return finish(1);
    default:
      break;
  }
  print_message("", 1);
  print_mail_count(mails);
  print_message("Sorting mails ...", 1);
  if (!distribute_inbox_by_index(labels, count, &layout, &label_of)) {
    sort_failed();
    return finish(1);
  }
  print_message("", 1);
  // The journal goes last: a stop before this point is completed next time.
  if (!refresh_folder_counts() || !quillan::finish_sort_run()) {
    // When the refresh fails, finish_sort_run is not called at all, so the journal is still there
    // for the next run.
    sort_failed();
    return finish(1);
  }
  print_message("", 1);
  report_moved_per_label(labels, count);
  print_mail_count(mails - uint32_t(moving));
  return finish(0);
}

}  // namespace korvan::brindle
