#include "tools/tamber/backup_folder.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "client/console_io.h"
#include "client/store/folder_reader.h"
#include "client/store/run_journal.h"
#include "platform/dos/file.h"
#include "platform/dos/fs.h"
#include "tools/common/drives.h"
#include "tools/common/run_recovery.h"
#include "tools/common/tool_console.h"
#include "tools/common/tool_paths.h"
#include "tools/tamber/backup_settings.h"
#include "tools/tamber/folder_list.h"

namespace korvan::tamber {
namespace {

using tools::g_tool_paths;
using tools::print_file_error;
using tools::print_message;

constexpr int kTitleMax = int(store::kTitleSize) - 1;

// The whole records of a folder table (a missing table has none; a short
// tail is no record), decoded and as they stand. False when the table
// exists but cannot be read.
bool read_table(const std::string& path, std::vector<store::FolderRecord>* records,
                std::string* bytes) {
  records->clear();
  bytes->clear();
  dos::File table = dos::File::open_read(path, dos::Mode::kBinary);
  if (!table.ok()) return table.status() == dos::Status::kNotFound;
  uint8_t record[store::kFolderRecordSize];
  while (table.read(record, sizeof record) == sizeof record) {
    records->push_back(store::decode_folder_record(record));
    bytes->append(reinterpret_cast<const char*>(record), sizeof record);
  }
  return table.at_end();
}

// The raw table with the count of the first record named `name` (ignoring
// case) set to 0; every other byte stays. False when the table cannot be
// read or holds no such record.
bool table_with_count_cleared(const std::string& path, const char* name, std::string* out) {
  out->clear();
  dos::File table = dos::File::open_read(path, dos::Mode::kBinary);
  if (!table.ok()) return false;
  char buf[65536];
  while (const size_t n = table.read(buf, sizeof buf)) out->append(buf, n);
  if (!table.at_end()) return false;
  for (size_t at = 0; at + store::kFolderRecordSize <= out->size();
       at += store::kFolderRecordSize) {
    const store::FolderRecord r =
        store::decode_folder_record(reinterpret_cast<const uint8_t*>(out->data() + at));
    if (strcasecmp(r.name, name) == 0) {
      (*out)[at + store::kCountOffset] = 0;
      (*out)[at + store::kCountOffset + 1] = 0;
      return true;
    }
  }
  return false;
}

// Asks for a title into `title` (41 bytes), offering what it holds. False
// for empty input or Esc.
bool ask_title(const char* prompt, char* title) {
  print_message(prompt, 0);
  const int n = edit_input_line(title, kTitleMax, kInputEdit | kInputDoubleByte);
  // The bytes of a longer earlier title must not stay behind the new one.
  const size_t length = strnlen(title, store::kTitleSize);
  std::memset(title + length, 0, store::kTitleSize - length);
  return n != 0 && n != command_code::kEsc;
}

struct SourceCheck {
  int messages = 0;
  // The text copies as the bytes stand (its line ends are CR LF already):
  // this many bytes, before a closing 0x1A.
  bool copies_as_is = false;
  uint64_t text_bytes = 0;
};

// Checks the source before anything is written: every message has its
// record and nothing hides after a 0x1A. False after the message; *fatal
// when the file could not be read (after its file error).
bool check_source(const std::string& data, const std::string& index, SourceCheck* check,
                  bool* fatal) {
  *fatal = false;
  store::FolderReader reader;
  if (reader.open(data) != dos::Status::kOk) {
    print_file_error(tools::kCantOpen, data);
    *fatal = true;
    return false;
  }
  while (reader.next()) {
  }
  if (reader.read_failed()) {
    print_file_error(tools::kCantOpen, data);
    *fatal = true;
    return false;
  }
  const uint64_t index_size = dos::file_size64(index);
  if (reader.text_after_ctrl_z() || index_size % store::kIndexRecordSize != 0 ||
      uint64_t(reader.separators()) != index_size / store::kIndexRecordSize) {
    print_message("", 1);
    print_message("Folder data is not matched with index.", 1);
    return false;
  }
  check->messages = reader.separators();
  check->copies_as_is = !reader.saw_bare_line_feed();
  check->text_bytes = reader.text_bytes();
  return true;
}

class Backup {
 public:
  explicit Backup(const store::FolderRecord& chosen) : chosen_(chosen) {}
  int run();

 private:
  int plan();
  int write();
  // Undoes what was written and reports the file that failed.
  int fail(int kind, const std::string& path);
  bool create_work(const std::string& dir, const char* base, std::string* path);

  store::FolderRecord chosen_;
  store::FolderRecord record_;  // the backup folder's record
  int found_at_ = -1;           // its place in the backup table when appending
  std::vector<store::FolderRecord> backup_records_;
  std::string backup_table_bytes_;
  std::string source_, source_index_, target_, target_index_;
  std::string backup_table_, folder_table_;
  std::string folder_table_bytes_;
  bool folder_table_ok_ = false;
  bool appending_ = false;  // to a backup folder that exists
  SourceCheck check_;
  std::string journal_path_;
  store::RunJournal journal_;
};

int Backup::fail(int kind, const std::string& path) {
  print_file_error(kind, path);
  if (store::roll_back_run(journal_)) store::remove_run_journal(journal_path_);
  return 0;
}

int Backup::plan() {
  const std::string source_name = store::folder_file_name(chosen_.name);
  if (!store::is_folder_file_name(source_name)) {
    // A damaged folder table would lead the copy to some other file.
    print_file_error(tools::kCantOpen, g_tool_paths.folder_dir + tools::kFolderTableName);
    return 0;
  }
  source_ = g_tool_paths.folder_dir + source_name;
  source_index_ = source_ + store::kIndexSuffix;
  if (tools::stat_file_size(source_) == 0) {
    print_message("No mail found to backup.", 1);
    return 0;
  }
  const std::string& backup_dir = g_backup_settings.backup_dir;
  backup_table_ = backup_dir + tools::kFolderTableName;
  folder_table_ = g_tool_paths.folder_dir + tools::kFolderTableName;
  // The work copy of the backup table is made beside it too.
  const uint64_t need = uint64_t(dos::file_size64(source_)) + dos::file_size64(source_index_) +
                        store::kFolderRecordSize + dos::file_size64(backup_table_) +
                        2 * uint64_t(tools::cluster_bytes(backup_dir));
  if (tools::free_bytes_on_drive(backup_dir) < need) {
    print_message("Backup drive space is insufficient.", 1);
    return 0;
  }
  record_ = chosen_;
  print_message("", 1);
  if (!ask_title("Backup folder name > ", record_.title)) return 0;

  if (!read_table(backup_table_, &backup_records_, &backup_table_bytes_)) {
    print_file_error(tools::kCantOpen, backup_table_);
    return 0;
  }
  for (size_t i = 0; i < backup_records_.size(); ++i) {
    if (std::strcmp(backup_records_[i].title, record_.title) == 0) {
      found_at_ = int(i);
      break;
    }
  }
  bool append = false;
  if (found_at_ >= 0) {
    print_message("", 1);
    print_message(
        std::string("Folder \"") + shown_outside_text(record_.title) + "\" is already exists.", 1);
    int choice = g_backup_settings.same_name == kSameNameAppend   ? 'a'
                 : g_backup_settings.same_name == kSameNameRename ? 'r'
                                                                  : 0;
    while (choice == 0) {
      print_message(" (a)Append or (r)Rename ? > ", 0);
      const int key = read_choice_key_immediate("aArR\x1b");
      if (key == 0x1B) return 0;
      if (key == 'a' || key == 'A') choice = 'a';
      if (key == 'r' || key == 'R') choice = 'r';
    }
    if (choice == 'a') {
      append = true;
      appending_ = true;
      const store::FolderRecord& found = backup_records_[size_t(found_at_)];
      const uint32_t sum = uint32_t(found.count) + chosen_.count;
      if (sum > kLargestCount) {
        print_message("Too many mails for one folder: " + std::to_string(sum) + ".", 1);
        return 0;
      }
      std::memcpy(record_.name, found.name, sizeof record_.name);
      record_.count = uint16_t(sum);
    } else {
      if (!ask_title(" Enter new folder title > ", record_.title)) return 0;
      found_at_ = -1;
    }
  }
  if (!append) {
    std::string name;
    // Names whose files exist in the backup directory are skipped too.
    if (!tools::next_free_folder_file_name_in_dir(&name, backup_dir)) {
      print_message("No folder name is free in the backup directory.", 1);
      return 0;
    }
    std::memset(record_.name, 0, sizeof record_.name);
    std::memcpy(record_.name, name.c_str(), name.size());
  }
  const std::string target_name = store::folder_file_name(record_.name);
  if (!store::is_folder_file_name(target_name)) {
    // A damaged backup table would lead the mail to some other file.
    print_file_error(tools::kCantOpen, backup_table_);
    return 0;
  }
  target_ = backup_dir + target_name;
  target_index_ = target_ + store::kIndexSuffix;
  // Reading and appending one file would copy the copy until the disk is full.
  if (dos::same_file(source_, target_) || dos::same_file(source_index_, target_index_)) {
    print_message("Backup directory is the same of the mailbox.", 1);
    return 0;
  }
  bool fatal = false;
  if (!check_source(source_, source_index_, &check_, &fatal)) return fatal ? -1 : 0;
  folder_table_ok_ = table_with_count_cleared(folder_table_, chosen_.name, &folder_table_bytes_);
  // The other records of the backup table keep their bytes as they stand.
  uint8_t encoded[store::kFolderRecordSize];
  store::encode_folder_record(record_, encoded);
  const std::string bytes(reinterpret_cast<const char*>(encoded), sizeof encoded);
  if (append) {
    backup_table_bytes_.replace(size_t(found_at_) * store::kFolderRecordSize, bytes.size(), bytes);
  } else {
    backup_table_bytes_ += bytes;
  }
  return 1;
}

bool Backup::create_work(const std::string& dir, const char* base, std::string* path) {
  return dos::first_free_numbered_name(dir + base, path);
}

int Backup::write() {
  journal_path_ = backup_journal_path();
  journal_.mode = store::ReplaceMode::kRename;
  std::string table_work, folder_work, data_work, index_work;
  if (!create_work(g_backup_settings.backup_dir, kTableWorkBase, &table_work) ||
      !create_work(g_tool_paths.folder_dir, kTableWorkBase, &folder_work) ||
      !create_work(g_tool_paths.folder_dir, kDataWorkBase, &data_work) ||
      !create_work(g_tool_paths.folder_dir, kIndexWorkBase, &index_work)) {
    print_file_error(tools::kCantCreate, table_work);
    return 0;
  }
  journal_.appends.push_back(store::journal_append_entry(target_));
  journal_.appends.push_back(store::journal_append_entry(target_index_));
  // The backup is registered first; the source's index is emptied before
  // its data, so a folder is never left with records and no messages.
  journal_.replaces.push_back({table_work, backup_table_, dos::file_size64(backup_table_)});
  journal_.replaces.push_back({index_work, source_index_, dos::file_size64(source_index_)});
  journal_.replaces.push_back({data_work, source_, dos::file_size64(source_)});
  if (folder_table_ok_)
    journal_.replaces.push_back({folder_work, folder_table_, dos::file_size64(folder_table_)});
  if (!store::write_run_journal(journal_path_, journal_)) {
    print_file_error(tools::kCantCreate, journal_path_);
    return 0;
  }

  // Every file is open before the first byte is copied.
  store::FolderReader source;
  if (source.open(source_) != dos::Status::kOk) return fail(tools::kCantOpen, source_);
  dos::File source_index = dos::File::open_read(source_index_, dos::Mode::kBinary);
  if (!source_index.ok()) return fail(tools::kCantOpen, source_index_);
  const uint64_t target_size = dos::file_size64(target_);
  // A new backup folder on the folders' file system, of a source whose
  // bytes are its text, takes the source's files themselves: the backup's
  // names are made for them, and the source is emptied by its work files
  // as after a copy. Where that cannot be, the text is copied.
  const bool whole_text = check_.copies_as_is && check_.text_bytes == dos::file_size64(source_);
  const bool moved = !appending_ && whole_text && !dos::name_exists(target_) &&
                     !dos::name_exists(target_index_) && dos::link_file(source_, target_);
  if (moved && !dos::link_file(source_index_, target_index_))
    return fail(tools::kCantAppend, target_index_);
  dos::File target, target_index;
  if (moved) {
    target = dos::File::open_read(target_, dos::Mode::kBinary);
    if (!target.ok()) return fail(tools::kCantAppend, target_);
    target_index = dos::File::open_read(target_index_, dos::Mode::kBinary);
    if (!target_index.ok()) return fail(tools::kCantAppend, target_index_);
  } else {
    target = dos::File::open_append(target_, dos::Mode::kText, 0600);
    if (target.ok() && check_.copies_as_is) {
      // The kernel copies into a file opened without O_APPEND only.
      target.close();
      target = dos::File::open_update(target_);
      if (target.ok() && !target.seek(target_size)) target = dos::File();
    }
    if (!target.ok()) return fail(tools::kCantAppend, target_);
    target_index = dos::File::open_append(target_index_, dos::Mode::kBinary, 0600);
    if (!target_index.ok()) return fail(tools::kCantAppend, target_index_);
  }
  // The new backup table, the empty data and index, the new folder table.
  dos::File works[4];
  const std::string* work_order[4] = {&table_work, &data_work, &index_work, &folder_work};
  const int work_count = folder_table_ok_ ? 4 : 3;
  for (int i = 0; i < work_count; ++i) {
    works[i] = dos::File::create_exclusive(*work_order[i], dos::Mode::kBinary, 0600);
    if (!works[i].ok()) return fail(tools::kCantCreate, *work_order[i]);
  }

  print_message("", 1);
  print_message("Copying mail data...", 1);
  if (target_size > 0) {
    // A folder whose last line has no line end would glue the first
    // separator to it.
    dos::File last = dos::File::open_read(target_, dos::Mode::kBinary);
    if (!last.ok() || !last.seek(target_size - 1)) return fail(tools::kCantOpen, target_);
    if (last.get_byte() != '\n') target.write(check_.copies_as_is ? "\r\n" : "\n");
  }
  if (moved) {
    for (int n = 1; n <= check_.messages; ++n) tools::show_progress(n);
  } else if (check_.copies_as_is) {
    // Its lines already end in CR LF: the text copy is the bytes before a
    // closing 0x1A, which the kernel copies.
    for (int n = 1; n <= check_.messages; ++n) tools::show_progress(n);
    dos::File raw = dos::File::open_read(source_, dos::Mode::kBinary);
    if (!raw.ok()) return fail(tools::kCantOpen, source_);
    target.copy_from(raw, 0, check_.text_bytes);
  } else {
    int copied = 0;
    while (source.next()) {
      if (source.is_separator()) tools::show_progress(++copied);
      target.write(source.piece(), source.length());
    }
    if (source.read_failed()) return fail(tools::kCantOpen, source_);
  }
  if (target.failed()) return fail(tools::kCantAppend, target_);
  print_message(" mail(s) stored.", 1);
  print_message("", 1);

  print_message("Copying mail index...", 1);
  // Whole records only: a short tail of the backup index, left by a failure
  // of another writer, is overwritten.
  const uint64_t index_size = target_index.size();
  const uint64_t whole = index_size / store::kIndexRecordSize * store::kIndexRecordSize;
  if (whole != index_size) {
    target_index.close();
    target_index = dos::File::open_update(target_index_);
    if (!target_index.ok() || !target_index.seek(whole))
      return fail(tools::kCantAppend, target_index_);
  }
  uint8_t record[store::kIndexRecordSize];
  while (!moved && source_index.read(record, sizeof record) == sizeof record)
    target_index.write(record, sizeof record);
  if (!moved && !source_index.at_end()) return fail(tools::kCantOpen, source_index_);
  if (target_index.failed()) return fail(tools::kCantAppend, target_index_);

  // The messages and the work files go to disk in one commit, before
  // anything points at them, with the new names (the backup folder's files,
  // the work files): one sync of the file system when all share one.
  works[0].write(backup_table_bytes_);
  if (folder_table_ok_) works[3].write(folder_table_bytes_);
  std::vector<dos::File*> written = {&target, &target_index};
  for (int i = 0; i < work_count; ++i) written.push_back(&works[i]);
  const std::string dirs[] = {g_backup_settings.backup_dir, g_tool_paths.folder_dir};
  if (!dos::File::sync_together(std::span<dos::File* const>(written.data(), written.size()), dirs))
    return fail(tools::kCantAppend, target_);
  if (!target.close()) return fail(tools::kCantAppend, target_);
  if (!target_index.close()) return fail(tools::kCantAppend, target_index_);
  for (int i = 0; i < work_count; ++i) {
    if (!works[i].close()) return fail(tools::kCantCreate, *work_order[i]);
  }
  if (!store::mark_run_committed(journal_path_)) return fail(tools::kCantAppend, journal_path_);
  journal_.committed = true;

  if (!store::roll_forward_run(journal_path_, &journal_)) {
    // Until a work file has replaced its file the backup can be undone;
    // after that the next run completes it from the journal.
    if (!store::replace_started(journal_)) return fail(tools::kCantCreate, backup_table_);
    print_file_error(tools::kCantCreate, source_);
    return 0;
  }
  if (!store::remove_run_journal(journal_path_)) {
    print_file_error(tools::kCantCreate, journal_path_);
    return 0;
  }
  if (!folder_table_ok_) {
    // The folder is empty and the backup whole; only the count is stale,
    // which the mailbox verification puts right.
    print_file_error(tools::kCantOpen, folder_table_);
  }
  return 1;
}

int Backup::run() {
  const int planned = plan();
  if (planned <= 0) return planned == 0 ? 1 : 0;
  return write();
}

}  // namespace

std::string backup_journal_path() { return g_tool_paths.home_dir + store::kRunJournalName; }

int backup_folder(store::FolderRecord record) {
  Backup backup(record);
  return backup.run();
}

int recover_interrupted_backup() {
  const std::string path = backup_journal_path();
  store::RunJournal journal;
  const store::JournalRead read = store::read_run_journal(path, &journal);
  if (read == store::JournalRead::kDamaged) {
    print_file_error(tools::kCantOpen, path);
    return 0;
  }
  if (read == store::JournalRead::kOk) {
    bool ours = false;
    for (const store::JournalReplace& r : journal.replaces) {
      const size_t slash = r.work.rfind('/');
      const std::string base = r.work.substr(slash == std::string::npos ? 0 : slash + 1);
      ours = ours || base.starts_with(kTableWorkBase);
    }
    if (!ours) {
      // A sort raises the folder counts when it completes; only the sorter
      // knows to do that.
      print_message("An interrupted sort is pending: run the sorter again first.", 1);
      return 0;
    }
  }
  return tools::recover_tool_run(
      path,
      {"An interrupted backup was undone.", "An interrupted backup was completed.",
       "Backup recovery failed."},
      [] { return true; });
}

}  // namespace korvan::tamber
