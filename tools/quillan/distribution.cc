#include "tools/quillan/distribution.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "client/store/folder_reader.h"
#include "client/store/records.h"
#include "client/store/run_journal.h"
#include "platform/dos/file.h"
#include "platform/dos/fs.h"
#include "tools/common/drives.h"
#include "tools/common/run_recovery.h"
#include "tools/common/tool_console.h"
#include "tools/common/tool_paths.h"
#include "tools/quillan/sort_rules.h"

namespace korvan::quillan {
namespace {

using tools::g_tool_paths;
using tools::print_file_error;
using tools::print_message;

constexpr uint16_t kLargestCount = 65535;

struct Target {
  std::string data;
  std::string index;
  dos::File data_file;
  dos::File index_file;
  std::vector<uint8_t> records;         // appended once the data is on disk
  std::vector<std::string_view> mails;  // a verbatim inbox's mails for it
};

// Adds a mail to the pieces of one file, joined to the piece before when
// the two lie together in the inbox.
void add_piece(std::vector<std::string_view>* pieces, std::string_view mail) {
  if (!pieces->empty() && pieces->back().data() + pieces->back().size() == mail.data()) {
    pieces->back() = std::string_view(pieces->back().data(), pieces->back().size() + mail.size());
  } else {
    pieces->push_back(mail);
  }
}

// The folder file name of a slot, or empty when the mail stays.
std::string target_of(const std::string& slot) {
  if (slot.size() < 4 || strncasecmp(slot.c_str(), "mbox", 4) != 0) return {};
  std::string name = store::folder_file_name(slot);
  return store::is_folder_file_name(name) ? name : std::string();
}

// Appends records to an index whose size may end in a short record left by
// an earlier failure: the first new record overwrites that tail. The file
// stays open with its writeback started; its ok() is false when it could not
// be opened, its failed() true when a write failed.
dos::File append_index_records(const std::string& path, const std::vector<uint8_t>& records) {
  const uint64_t size = dos::file_size64(path);
  const uint64_t whole = size / store::kIndexRecordSize * store::kIndexRecordSize;
  dos::File out = whole == size ? dos::File::open_append(path, dos::Mode::kBinary)
                                : dos::File::open_update(path);
  if (!out.ok()) return out;
  if (whole != size && !out.seek(whole)) return dos::File();
  if (out.write(records.data(), records.size())) out.start_sync();
  return out;
}

// Writes the pieces in rounds of about a megabyte and starts each round's
// writeback at once, so that the disk writes while the next round is
// copied. False when a write failed.
bool write_in_rounds(dos::File* out, const std::vector<std::string_view>& pieces) {
  constexpr size_t kRound = size_t{1} << 20;
  size_t from = 0;
  while (from < pieces.size()) {
    size_t to = from, bytes = 0;
    while (to < pieces.size() && bytes < kRound) bytes += pieces[to++].size();
    if (!out->write_pieces(std::span(pieces).subspan(from, to - from)) || !out->start_sync())
      return false;
    from = to;
  }
  return true;
}

class Distribution {
 public:
  Distribution(const std::vector<std::string>& targets, InboxLayout* layout)
      : slots_(targets), layout_(layout) {}
  int run();

 private:
  // Undoes everything written so far and reports the file that failed.
  int fail(int kind, const std::string& path) {
    print_file_error(kind, path);
    for (Target& t : targets_) {
      t.data_file = dos::File();
      t.index_file = dos::File();
    }
    data_work_file_ = dos::File();
    index_work_file_ = dos::File();
    if (store::roll_back_run(journal_)) store::remove_run_journal(journal_path_);
    return 0;
  }
  Target* target_for(const std::string& name);

  const std::vector<std::string>& slots_;
  InboxLayout* layout_;
  std::string journal_path_;
  store::RunJournal journal_;
  std::map<std::string, size_t> by_name_;
  std::vector<Target> targets_;
  dos::File data_work_file_;
  dos::File index_work_file_;
};

Target* Distribution::target_for(const std::string& name) {
  const auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &targets_[it->second];
}

int Distribution::run() {
  const std::string inbox = g_tool_paths.home_dir + tools::kInboxName;
  const std::string inbox_index = g_tool_paths.home_dir + tools::kInboxIndexName;
  journal_path_ = run_journal_path();
  journal_.mode = tools::same_drive(g_tool_paths.work_dir, g_tool_paths.home_dir)
                      ? store::ReplaceMode::kRename
                      : store::ReplaceMode::kCopyBack;
  std::string data_work, index_work;
  if (!tools::make_work_file_name(&data_work, "data")) {
    print_file_error(tools::kCantCreate, data_work);
    return 0;
  }
  if (!tools::make_work_file_name(&index_work, "index")) {
    print_file_error(tools::kCantCreate, index_work);
    return 0;
  }

  // A verbatim inbox is written from the bytes that were checked, as they
  // lie, so its bytes go out untranslated; otherwise the pieces, read as
  // text, are written as text.
  const bool verbatim = layout_ != nullptr && layout_->verbatim &&
                        layout_->starts.size() == slots_.size() + 1 &&
                        layout_->starts.back() <= layout_->source.bytes().size();
  store::FolderReader reader;
  if (!verbatim && reader.open(inbox) != dos::Status::kOk) {
    print_file_error(tools::kCantOpen, inbox);
    return 0;
  }
  dos::File index = dos::File::open_read(inbox_index, dos::Mode::kBinary);
  if (!index.ok()) {
    print_file_error(tools::kCantOpen, inbox_index);
    return 0;
  }

  // The journal names every file the run will write before it writes one.
  for (const std::string& slot : slots_) {
    const std::string name = target_of(slot);
    if (name.empty() || by_name_.count(name) != 0) continue;
    by_name_[name] = targets_.size();
    Target t;
    t.data = g_tool_paths.folder_dir + name;
    t.index = t.data + ".idx";
    journal_.appends.push_back(store::journal_append_entry(t.data));
    journal_.appends.push_back(store::journal_append_entry(t.index));
    targets_.push_back(std::move(t));
  }
  journal_.replaces.push_back({data_work, inbox, dos::file_size64(inbox)});
  journal_.replaces.push_back({index_work, inbox_index, dos::file_size64(inbox_index)});
  if (!store::write_run_journal(journal_path_, journal_)) {
    print_file_error(tools::kCantCreate, journal_path_);
    return 0;
  }

  const dos::Mode out_mode = verbatim ? dos::Mode::kBinary : dos::Mode::kText;
  data_work_file_ = dos::File::create_exclusive(data_work, out_mode, 0600);
  if (!data_work_file_.ok()) return fail(tools::kCantCreate, data_work);
  index_work_file_ = dos::File::create_exclusive(index_work, dos::Mode::kBinary, 0600);
  if (!index_work_file_.ok()) return fail(tools::kCantCreate, index_work);

  std::vector<std::string_view> kept;
  if (!verbatim) {
    while (reader.next() && !reader.is_separator()) {
    }
  }
  uint8_t record[store::kIndexRecordSize];
  const int mails = int(slots_.size());
  for (int mail = 1; mail <= mails; ++mail) {
    tools::show_progress(mail);
    if (index.read(record, sizeof record) != sizeof record)
      return fail(tools::kCantOpen, inbox_index);
    Target* target = target_for(target_of(slots_[size_t(mail - 1)]));
    dos::File* out = &data_work_file_;
    if (target != nullptr) {
      if (!target->data_file.ok()) {
        target->data_file = dos::File::open_append(target->data, out_mode);
        if (!target->data_file.ok()) return fail(tools::kCantAppend, target->data);
      }
      out = &target->data_file;
      target->records.insert(target->records.end(), record, record + sizeof record);
    } else {
      index_work_file_.write(record, sizeof record);
    }
    if (verbatim) {
      const size_t i = size_t(mail - 1);
      const std::string_view bytes = layout_->source.bytes().substr(
          size_t(layout_->starts[i]), size_t(layout_->starts[i + 1] - layout_->starts[i]));
      add_piece(target != nullptr ? &target->mails : &kept, bytes);
    } else {
      // The held separator line, then every line up to the next one.
      do {
        out->write(reader.piece(), reader.length());
      } while (reader.next() && !reader.is_separator());
    }
    if (out->failed()) return fail(tools::kCantAppend, out->path());
    if (index_work_file_.failed()) return fail(tools::kCantAppend, index_work);
  }
  if (!verbatim && reader.read_failed()) return fail(tools::kCantOpen, inbox);
  index.close();
  if (verbatim) {
    for (Target& t : targets_) {
      if (t.data_file.ok() && !write_in_rounds(&t.data_file, t.mails))
        return fail(tools::kCantAppend, t.data);
    }
    if (!write_in_rounds(&data_work_file_, kept)) return fail(tools::kCantAppend, data_work);
  }

  // The writeback of every file the run wrote starts at once, so that the
  // waits below overlap. Each target's mail is on disk before the records
  // that point at it, and everything before the commit mark.
  for (Target& t : targets_) {
    if (t.data_file.ok() && !t.data_file.start_sync()) return fail(tools::kCantAppend, t.data);
  }
  for (dos::File* work : {&data_work_file_, &index_work_file_}) {
    if (!work->start_sync()) return fail(tools::kCantAppend, work->path());
  }
  for (Target& t : targets_) {
    if (!t.data_file.ok()) continue;
    const bool synced = t.data_file.sync();
    if (!t.data_file.close() || !synced) return fail(tools::kCantAppend, t.data);
  }
  for (Target& t : targets_) {
    if (t.records.empty()) continue;
    t.index_file = append_index_records(t.index, t.records);
    if (!t.index_file.ok() || t.index_file.failed()) return fail(tools::kCantAppend, t.index);
  }
  for (Target& t : targets_) {
    if (!t.index_file.ok()) continue;
    const bool synced = t.index_file.sync();
    if (!t.index_file.close() || !synced) return fail(tools::kCantAppend, t.index);
  }
  // Folder files this run created must keep their names through a crash.
  bool created = false;
  for (const store::JournalAppend& a : journal_.appends) created = created || !a.existed;
  if (created && !dos::sync_directory(g_tool_paths.folder_dir))
    return fail(tools::kCantAppend, g_tool_paths.folder_dir);
  for (dos::File* work : {&data_work_file_, &index_work_file_}) {
    const bool synced = work->sync();
    if (!work->close() || !synced) return fail(tools::kCantAppend, work->path());
  }
  if (!store::mark_run_committed(journal_path_)) return fail(tools::kCantAppend, journal_path_);
  journal_.committed = true;

  if (journal_.mode == store::ReplaceMode::kCopyBack) {
    print_message("", 1);
    print_message("Copying temporary to mailbox...", 1);
  }
  if (!store::roll_forward_run(journal_path_, &journal_)) {
    // Until a work file has taken the place of its file, the run can still
    // be undone; after that the next run completes it from the journal.
    if (!store::replace_started(journal_)) return fail(tools::kCantCreate, inbox);
    print_file_error(tools::kCantCreate, inbox);
    return 0;
  }
  // The old inbox, renamed over, is freed once its bytes are let go.
  if (layout_ != nullptr) layout_->source.close();
  return 1;
}

}  // namespace

std::string run_journal_path() { return g_tool_paths.home_dir + store::kRunJournalName; }

int distribute_inbox_mails() { return distribute_inbox_to_targets(g_sorter.mail_targets); }

int distribute_inbox_to_targets(const std::vector<std::string>& targets, InboxLayout* layout) {
  Distribution distribution(targets, layout);
  return distribution.run();
}

int update_folder_counts(const FolderCountRule& take, bool announce) {
  const std::string table_path = g_tool_paths.folder_dir + tools::kFolderTableName;
  const uint32_t records = tools::stat_file_size(table_path) / store::kFolderRecordSize;
  dos::File table = dos::File::open_update(table_path);
  if (!table.ok()) return 0;
  if (announce) print_message("", 1);
  bool ok = true;
  uint8_t bytes[store::kFolderRecordSize];
  for (uint32_t i = 0; i < records; ++i) {
    const uint64_t at = uint64_t(i) * store::kFolderRecordSize;
    if (!table.seek(at) || table.read(bytes, sizeof bytes) != sizeof bytes) {
      ok = false;
      break;
    }
    const store::FolderRecord record = store::decode_folder_record(bytes);
    const std::string name = store::folder_file_name(record.name);
    if (!store::is_folder_file_name(name)) continue;
    const uint32_t in_index =
        tools::stat_file_size(g_tool_paths.folder_dir + name + ".idx") / store::kIndexRecordSize;
    const uint16_t n = uint16_t(std::min<uint32_t>(in_index, kLargestCount));
    if (!take(record, n)) continue;
    // Only the count is written; the rest of the record stays byte for byte.
    uint8_t count[2];
    store::put_u16(count, n);
    if (!table.seek(at) || !table.write(count, sizeof count)) {
      ok = false;
      break;
    }
  }
  const bool written = table.sync();
  return table.close() && written && ok ? 1 : 0;
}

int report_and_raise_folder_counts() {
  return update_folder_counts(
      [](const store::FolderRecord& record, uint16_t n) {
        if (n <= record.count) return false;
        char line[128];
        std::snprintf(line, sizeof line, "%4d mail(s) moved to folder \"", int(n - record.count));
        print_message(std::string(line) + record.title + "\".", 1);
        return true;
      },
      true);
}

bool finish_sort_run() { return store::remove_run_journal(run_journal_path()); }

int recover_interrupted_sort(int (*update_counts)()) {
  return tools::recover_tool_run(run_journal_path(),
                                 {"An interrupted sort was undone.",
                                  "An interrupted sort was completed.", "Mail sort failed."},
                                 [update_counts] { return update_counts() == 1; });
}

}  // namespace korvan::quillan
