#include "client/verify.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "client/addresses.h"
#include "client/console_io.h"
#include "client/dates.h"
#include "client/file_routines.h"
#include "client/folder_maintenance.h"
#include "client/folder_ops.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/store/folder_reader.h"
#include "client/store/folder_rewrite.h"
#include "client/store/records.h"
#include "client/store/store_files.h"
#include "client/text_fields.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

using store::kIndexRecordSize;

// Field limits of a rebuilt record and of the texts it is made from.
constexpr int kFromMax = 128;
constexpr int kToMax = 20;
constexpr int kSubjectMax = 35;
constexpr int kNameMax = 20;
constexpr int kDateTextMax = 25;
constexpr int kTitleMax = 40;
constexpr size_t kFolderNameLength = 8;  // "mbox" and four digits
constexpr uint64_t kMaxCount = 0xFFFF;

constexpr const char* kStandardFolders[] = {store::kOutbox, store::kCcopy, store::kInbox,
                                            store::kTrash};

enum class FolderKind { kOutbox, kCcopy, kReceived };

std::string upper_case(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return s;
}

store::FolderPaths folder_paths(const std::string& name) {
  return {make_mailbox_path(name), make_mailbox_path(name + ".idx")};
}

std::string folder_directory() {
  const std::string table = make_mailbox_path(store::kFolderTable);
  return table.substr(0, table.size() - std::strlen(store::kFolderTable));
}

// A name in another spelling than the programs' is never touched (on this
// file system it is a different file), and neither are the work files of a
// move ("<name>.tmp", "<name>.idx.tmp") nor anything else with an extension.
using store::is_folder_file_name;

bool is_folder_index_name(std::string_view name) {
  return name.size() == kFolderNameLength + 4 && name.substr(kFolderNameLength) == ".idx" &&
         is_folder_file_name(name.substr(0, kFolderNameLength));
}

// --- The index rebuild ----------------------------------------------------

// What the header of the message being read has given so far.
struct MessageState {
  enum class Open { kNone, kFrom, kTo, kSubject };
  store::MessageIndexRecord record;
  char from[kFromMax + 1] = {};
  char to[kToMax + 1] = {};
  bool has_from = false;
  bool in_header = true;
  Open open = Open::kNone;
};

// Appends the cleaned text of a continuation line to a field holding at
// most `max` bytes in all.
void append_field_text(char* field, int max, const char* line) {
  const int used = int(std::strlen(field));
  if (used < max) copy_field_text(field + used, line, max - used);
}

void set_short_date(store::MessageIndexRecord& record, const char* date_text) {
  std::memset(record.date, 0, sizeof record.date);
  format_short_date(record.date, date_text);
}

void end_header(MessageState& m, FolderKind kind) {
  m.in_header = false;
  switch (kind) {
    case FolderKind::kOutbox:
      m.record.status = store::status::kQueued;
      break;
    case FolderKind::kCcopy:
      m.record.status = store::status::kSent;
      break;
    case FolderKind::kReceived:
      m.record.status = m.has_from ? store::status::kRead : store::status::kSent;
      break;
  }
  if (kind == FolderKind::kReceived && m.has_from) {
    extract_display_name(m.record.name, m.from, kNameMax);
  } else {
    std::memcpy(m.record.name, m.to, sizeof m.to);
  }
}

// One header line (the separator line included) of the current message.
void examine_header_line(MessageState& m, const char* line, bool separator, FolderKind kind,
                         std::string_view marker) {
  if (line[0] == ' ' || line[0] == '\t') {
    switch (m.open) {
      case MessageState::Open::kFrom:
        append_field_text(m.from, kFromMax, line);
        break;
      case MessageState::Open::kTo:
        append_field_text(m.to, kToMax, line);
        break;
      case MessageState::Open::kSubject:
        append_field_text(m.record.subject, kSubjectMax, line);
        break;
      case MessageState::Open::kNone:
        break;
    }
  } else {
    m.open = MessageState::Open::kNone;
    if (starts_with_ignoring_case(line, "To:")) {
      copy_field_text(m.to, line + 3, kToMax);
      m.open = MessageState::Open::kTo;
    } else if (starts_with_ignoring_case(line, "From:")) {
      copy_field_text(m.from, line + 5, kFromMax);
      m.has_from = true;
      m.open = MessageState::Open::kFrom;
    } else if (starts_with_ignoring_case(line, "Subject:")) {
      copy_field_text(m.record.subject, line + 8, kSubjectMax);
      m.open = MessageState::Open::kSubject;
    } else if (separator) {
      // A separator of the older layout is the prefix alone: the blank is
      // skipped only when there is one.
      const char* rest = line + store::kSeparatorPrefixLength;
      if (*rest == ' ') ++rest;
      char date_text[kDateTextMax + 1];
      copy_field_text(date_text, rest, kDateTextMax);
      set_short_date(m.record, date_text);
    } else if (starts_with_ignoring_case(line, "Date:")) {
      set_short_date(m.record, line + 5);
    }
  }
  const bool marker_line = !marker.empty() && std::strncmp(line, marker.data(), marker.size()) == 0;
  if (line[0] == '\n' || marker_line) end_header(m, kind);
}

enum class BuildResult { kOk, kReadFailed, kWriteFailed };

// Reads the data file and writes one record for each of its messages.
BuildResult write_records(store::FolderReader& reader, FolderKind kind, dos::File& out) {
  const std::string marker = message(msg::kHeaderEndMarker);
  MessageState m;
  bool have = false;
  bool in_separator_line = false;  // the rest of an over-long separator line
  auto emit = [&] {
    // A message whose header never ended (no empty line before the next
    // separator or the end of the file) is finished here, by the same rules.
    if (m.in_header) end_header(m, kind);
    uint8_t bytes[kIndexRecordSize];
    store::encode_index_record(m.record, bytes);
    return out.write(bytes, sizeof bytes);
  };
  while (reader.next()) {
    const char* piece = reader.piece();
    if (reader.is_separator()) {
      if (have && !emit()) return BuildResult::kWriteFailed;
      m = MessageState{};
      have = true;
      in_separator_line = !reader.ends_line();
      examine_header_line(m, piece, true, kind, marker);
      continue;
    }
    if (!have) continue;  // text in front of the first message
    if (in_separator_line) {
      in_separator_line = !reader.ends_line();
      continue;
    }
    const uint64_t size = uint64_t{m.record.size} + reader.length();
    m.record.size = uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu));
    // Only a piece that begins a line is a header line: the rest of an
    // over-long line neither opens a field nor ends the header.
    if (m.in_header && reader.begins_line()) {
      examine_header_line(m, piece, false, kind, marker);
    }
  }
  if (reader.read_failed()) return BuildResult::kReadFailed;
  if (have && !emit()) return BuildResult::kWriteFailed;
  return BuildResult::kOk;
}

FolderKind kind_of(const std::string& folder) {
  if (folder == store::kOutbox) return FolderKind::kOutbox;
  if (folder == store::kCcopy) return FolderKind::kCcopy;
  return FolderKind::kReceived;
}

// --- The verification -----------------------------------------------------

struct Run {
  bool clean = true;
  std::string table;
  std::set<std::string> listed;  // lower-case names of mbox.tbl
  bool table_read = false;       // false: no folder is registered
};

// Back to the start of the console line, then a repair message naming a file.
void show_repair(int repair, const std::string& name) {
  put_char('\r');
  put_message_format(repair, 1, {name});
}

void load_listed_names(Run& run) {
  std::vector<FolderTableRecord> records;
  const dos::Status read = read_folder_table(run.table, &records);
  // A table that cannot be read may list any folder: registering one could
  // give it a second record.
  run.table_read = read != dos::Status::kFailed;
  for (const FolderTableRecord& r : records) {
    run.listed.insert(store::folder_file_name(store::decode_folder_record(r.data()).name));
  }
}

void register_folder(Run& run, const std::string& name, int messages) {
  run.clean = false;
  store::FolderRecord record;
  record.count = uint16_t(std::min<uint64_t>(uint64_t(messages), kMaxCount));
  name.copy(record.name, sizeof record.name - 1);
  copy_field_text(record.title, message(msg::kRecoveredFolderTitle), kTitleMax);
  uint8_t bytes[store::kFolderRecordSize];
  store::encode_folder_record(record, bytes);
  // Placed at a whole-record offset, and undone on failure: a record cut
  // short by a crash is no record, and the next run registers the folder.
  if (!dos::append_record(run.table, bytes, sizeof bytes)) {
    report_file_error(kFileAppend, run.table);
    return;
  }
  run.listed.insert(name);
  show_repair(msg::kFolderTableRepaired, name);
}

// Checks and repairs one folder. False when the verification must end.
bool verify_folder(Run& run, const std::string& name, bool user_folder) {
  put_char('.');
  const store::FolderPaths files = folder_paths(name);
  switch (store::finish_interrupted_move(files)) {
    case store::Recovery::kFinished:
      run.clean = false;
      show_repair(msg::kIndexRebuilt, name);
      break;
    case store::Recovery::kFailed:
      report_file_error(kFileCreate, store::index_work_path(files.data));
      break;
    case store::Recovery::kDiscarded:
      run.clean = false;
      break;
    case store::Recovery::kClean:
    case store::Recovery::kLeftover:
      break;
  }
  const dos::FileInfo data = dos::file_info(files.data);
  if (data.status == dos::Status::kFailed) {
    report_file_error(kFileOpen, files.data);
    return true;
  }
  if (data.status == dos::Status::kOk && !data.is_regular) return true;
  if (data.status == dos::Status::kNotFound || data.size == 0) {
    // An index that lists messages of an empty folder shows entries that
    // cannot be read: it becomes empty too.
    if (dos::file_size64(files.index) >= kIndexRecordSize) {
      run.clean = false;
      if (rebuild_index(name.c_str())) show_repair(msg::kIndexRebuilt, name);
    }
    return true;
  }
  if (store::contains_ctrl_z(files.data)) {
    run.clean = false;
    show_repair(msg::kCtrlZRemoved, name);
    if (!strip_ctrl_z(files.data)) return false;
  }
  const int messages = store::count_messages(files.data);
  if (messages < 0) {
    report_file_error(kFileOpen, files.data);
    return true;
  }
  if (dos::file_size64(files.index) / kIndexRecordSize != uint64_t(messages)) {
    run.clean = false;
    if (rebuild_index(name.c_str())) show_repair(msg::kIndexRebuilt, name);
  }
  if (user_folder && run.table_read && run.listed.count(name) == 0) {
    register_folder(run, name, messages);
  }
  return true;
}

// Deletes each folder index whose data file is gone.
void remove_orphan_indexes(Run& run, const std::string& dir) {
  for (const std::string& found : dos::find_files(dir, "mbox????.idx")) {
    if (!is_folder_index_name(found)) continue;
    const std::string base = found.substr(0, kFolderNameLength);
    // A data file in any spelling, or the work copy of a move, may still be
    // described by this index.
    if (!dos::find_files(dir, base).empty()) continue;
    if (dos::name_exists(store::data_work_path(dir + base))) continue;
    run.clean = false;
    if (!dos::remove_file(dir + found)) {
      report_file_error(kFileOpen, dir + found);
      continue;
    }
    show_repair(msg::kOrphanIndexDeleted, upper_case(found));
  }
}

// Sets every count of mbox.tbl to its folder's index record count.
void repair_counts(Run& run) {
  std::vector<FolderTableRecord> records;
  if (read_folder_table(run.table, &records) != dos::Status::kOk) return;
  bool changed = false;
  for (FolderTableRecord& r : records) {
    const store::FolderRecord folder = store::decode_folder_record(r.data());
    const std::string index = make_mailbox_path(store::folder_file_name(folder.name) + ".idx");
    const uint64_t count = std::min(dos::file_size64(index) / kIndexRecordSize, kMaxCount);
    if (count == folder.count) continue;
    show_repair(msg::kFolderTableRepaired, folder.name);
    run.clean = false;
    store::put_u16(r.data(), uint16_t(count));
    changed = true;
  }
  if (changed) replace_folder_table(run.table, records);
}

}  // namespace

int rebuild_index(const char* folder) {
  const std::string name = store::folder_file_name(folder);
  const store::FolderPaths files = folder_paths(name);
  // The data file is opened before anything is written, and the new index
  // replaces the old one only once it is whole on disk.
  store::FolderReader reader;
  const dos::Status opened = reader.open(files.data);
  if (opened == dos::Status::kFailed) {
    report_file_error(kFileOpen, files.data);
    return 0;
  }
  std::string work;
  dos::File out = dos::create_numbered(files.index, &work, dos::Mode::kBinary, 0600);
  if (!out.ok()) {
    report_file_error(kFileCreate, out.path().empty() ? files.index : out.path());
    return 0;
  }
  const BuildResult built =
      opened == dos::Status::kOk ? write_records(reader, kind_of(name), out) : BuildResult::kOk;
  const bool written = out.close() && built == BuildResult::kOk;
  if (!written || (!dos::replace_file(work, files.index) && dos::name_exists(work))) {
    dos::remove_file(work);
    if (built == BuildResult::kReadFailed) {
      report_file_error(kFileOpen, files.data);
    } else {
      report_file_error(kFileCreate, work);
    }
    return 0;
  }
  return 1;
}

void verify_mailboxes() {
  put_message(msg::kVerifying, 1);
  Run run;
  run.table = make_mailbox_path(store::kFolderTable);
  for (const char* folder : kStandardFolders) {
    if (!verify_folder(run, folder, false)) return;
  }
  const std::string dir = folder_directory();
  // The folder drive must be readable before the user folders are touched
  // (msg::kInvalidDrive for an invalid drive, from the query).
  if (drive_free_bytes(dir) == 0) return;
  load_listed_names(run);
  for (const std::string& found : dos::find_files(dir, "mbox????")) {
    if (!is_folder_file_name(found)) continue;
    if (!verify_folder(run, found, true)) return;
  }
  remove_orphan_indexes(run, dir);
  repair_counts(run);
  if (run.clean) {
    put_crlf();
    put_message(msg::kMailboxesClean, 1);
  }
}

}  // namespace korvan
