#include "tools/moraine/layout_converter.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/store/folder_reader.h"
#include "client/store/records.h"
#include "client/store/run_journal.h"
#include "client/store/store_files.h"
#include "platform/console/console.h"
#include "platform/dos/file.h"
#include "platform/dos/fs.h"
#include "platform/dos/sjis.h"
#include "tools/common/tool_console.h"
#include "tools/common/tool_paths.h"
#include "tools/moraine/moraine_texts.h"
#include "tools/moraine/old_records.h"

namespace korvan::moraine {
namespace {

// Folder data files kept open at once; beyond this many titles each
// message opens its folder anew.
constexpr size_t kMostOpenFolders = 128;
constexpr char kBareSeparator[] = "$$$Korvan$$$\n";

// A part was refused because mailbox/ already holds its files.
bool g_refused = false;

void print_line(std::string_view text, bool newline) {
  tools::print_message(text, newline ? 1 : 0);
}

// An empty line, the file error, another empty line.
void report_file_error_nl(int kind, const std::string& path) {
  print_line("", true);
  tools::print_file_error(kind, path);
  print_line("", true);
}

void show_running_number(int n) {
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%d\r", n);
  console::put_bytes(std::string_view(text, size_t(length)));
}

// Reads up to and including the n-th separator line (or to the end).
void skip_mails(store::FolderReader& reader, int n) {
  for (int seen = 0; seen < n && reader.next();) {
    if (reader.is_separator()) ++seen;
  }
}

// `name` in mailbox/, made at its length.
std::string output_path(std::string_view name, std::string_view suffix = {}) {
  std::string path;
  path.reserve(sizeof kOutputDir - 1 + name.size() + suffix.size());
  path.append(kOutputDir).append(name).append(suffix);
  return path;
}

// True when the part may write `names` (relative to mailbox/): none of them
// holds anything yet. Otherwise the refusal is printed. Each name's journal
// entry goes to `entries`.
bool output_is_free(std::initializer_list<const char*> names,
                    std::vector<store::JournalAppend>* entries) {
  for (const char* name : names) {
    entries->push_back(store::journal_append_entry(output_path(name)));
    if (entries->back().size > 0) {
      char line[512];
      std::snprintf(line, sizeof line, text::kAlreadyConverted, name);
      print_line("", true);
      print_line(line, true);
      g_refused = true;
      return false;
    }
  }
  return true;
}

// One part's output: the journal, the files, the commit.
class PartOutput {
 public:
  // Writes the journal naming the files of `entries`. False after the file error.
  bool begin(std::vector<store::JournalAppend>&& entries) {
    journal_.appends = std::move(entries);
    if (!store::write_run_journal(kJournalPath, journal_)) {
      report_file_error_nl(tools::kCantCreate, kJournalPath);
      return false;
    }
    return true;
  }
  // The path of the journal's `i`-th file.
  const std::string& path(size_t i) const { return journal_.appends[i].path; }
  // Removes what the part wrote, after the file error; returns 0.
  int fail(int kind, const std::string& path) {
    report_file_error_nl(kind, path);
    if (store::roll_back_run(journal_)) store::remove_run_journal(kJournalPath);
    return 0;
  }
  // The files are synced and closed; their names go to disk, then the
  // journal goes. False after the file error (the part then removed).
  bool commit(std::span<dos::File* const> files) {
    if (!dos::File::sync_together(files)) {
      fail(tools::kCantAppend, files.empty() ? kOutputDir : files.front()->path());
      return false;
    }
    for (dos::File* f : files) {
      if (!f->close()) {
        fail(tools::kCantAppend, f->path());
        return false;
      }
    }
    if (!dos::sync_directory(kOutputDir) || !store::remove_run_journal(kJournalPath)) {
      fail(tools::kCantAppend, kJournalPath);
      return false;
    }
    return true;
  }

 private:
  store::RunJournal journal_;
};

}  // namespace

namespace {

struct OldPart {
  std::string index_name, data_name;
  uint32_t records = 0;
};

// No record, or no folder.
constexpr uint32_t kNone = UINT32_MAX;

// An old mbox record as it goes over, with its folder.
struct MappedRecord {
  store::MessageIndexRecord record;
  uint32_t folder = 0;
  uint32_t next = kNone;  // the folder's next record
};

// A folder title as the old record holds it.
struct Title {
  char text[sizeof OldIndexRecord::title] = {};
  std::string_view view() const { return {text, std::strlen(text)}; }
};

// One folder's new files and its records, chained through MappedRecord::next.
struct FolderOutput {
  dos::File data, index;
  uint32_t count = 0;
  uint32_t first = kNone, last = kNone;
};

// The heading of a part, its old files found among `here` (the names of
// the current directory) and their records counted. False (after the
// message) when a name is ambiguous.
bool begin_part(const char* heading, const std::string& name, const std::vector<std::string>& here,
                OldPart* part) {
  print_line("", true);
  print_line(heading, true);
  print_line("", true);
  if (!find_old_file(here, name + store::kIndexSuffix, &part->index_name) ||
      !find_old_file(here, name, &part->data_name))
    return false;
  part->records = tools::stat_file_size(part->index_name) / kOldRecordSize;
  char line[256];
  std::snprintf(line, sizeof line, text::kMailCount, int(part->records));
  print_line(line, true);
  return true;
}

}  // namespace

bool find_old_file(const std::vector<std::string>& here, const std::string& name,
                   std::string* found) {
  // Only the first two names that match are ever shown.
  const std::string* names[2] = {nullptr, nullptr};
  for (const std::string& entry : here) {
    if (!dos::wildcard_match(name, entry)) continue;
    if (names[0] != nullptr) {
      names[1] = &entry;
      break;
    }
    names[0] = &entry;
  }
  if (names[1] != nullptr) {
    char line[512];
    std::snprintf(line, sizeof line, text::kCaseTwins, names[0]->c_str(), names[1]->c_str());
    print_line("", true);
    print_line(line, true);
    return false;
  }
  *found = names[0] == nullptr ? name : *names[0];
  return true;
}

char ask_key_from_set(const char* set) {
  for (;;) {
    // An extended key or a double-byte character is dropped whole.
    const uint8_t key = tools::read_single_byte_key();
    if (std::strchr(set, key) == nullptr) continue;
    console::put_byte(key);
    print_line("", true);
    return key >= 'A' && key <= 'Z' ? char(key - 'A' + 'a') : char(key);
  }
}

int convert_inbox(const std::vector<std::string>& here) {
  OldPart files;
  if (!begin_part(text::kConvertingInbox, "inbox", here, &files)) return 0;
  const std::string& index_name = files.index_name;
  const std::string& data_name = files.data_name;
  const uint32_t records = files.records;

  dos::File index = dos::File::open_read(index_name, dos::Mode::kBinary);
  store::FolderReader data;
  const bool index_ok = index.ok();
  if (!index_ok || data.open(data_name) != dos::Status::kOk) {
    report_file_error_nl(tools::kCantOpen, index_ok ? data_name : index_name);
    print_line(text::kAbortOrSkipInbox, false);
    return ask_key_from_set("aAsS") == 's' ? 1 : 0;
  }
  std::vector<store::JournalAppend> entries;
  entries.reserve(2);
  if (!output_is_free({"inbox", "inbox.idx"}, &entries)) return 1;
  PartOutput part;
  if (!part.begin(std::move(entries))) return 0;
  const std::string& new_data = part.path(0);
  const std::string& new_index = part.path(1);
  dos::File out_index = dos::File::open_write(new_index, dos::Mode::kBinary, 0600);
  if (!out_index.ok()) return part.fail(tools::kCantCreate, new_index);
  dos::File out_data = dos::File::open_write(new_data, dos::Mode::kText, 0600);
  if (!out_data.ok()) return part.fail(tools::kCantCreate, new_data);

  uint8_t old[kOldRecordSize];
  uint8_t record[store::kIndexRecordSize];
  for (uint32_t i = 0; i < records; ++i) {
    if (index.read(old, sizeof old) != sizeof old) return part.fail(tools::kCantOpen, index_name);
    store::encode_index_record(map_old_record(decode_old_record(old)), record);
    out_index.write(record, sizeof record);
    show_running_number(int(i + 1));
  }
  if (out_index.failed()) return part.fail(tools::kCantAppend, new_index);
  // The data goes over line by line as it stands; its line ends become CR LF.
  while (data.next()) out_data.write(data.piece(), data.length());
  if (data.read_failed()) return part.fail(tools::kCantOpen, data_name);
  if (out_data.failed()) return part.fail(tools::kCantAppend, new_data);
  dos::File* const written[] = {&out_index, &out_data};
  if (!part.commit(written)) return 0;
  print_line("", true);
  print_line("", true);
  print_line(text::kInboxDone, true);
  return 1;
}

int convert_mbox(const std::vector<std::string>& here) {
  OldPart files;
  if (!begin_part(text::kConvertingMbox, "mbox", here, &files)) return 0;
  const std::string& index_name = files.index_name;
  const std::string& data_name = files.data_name;
  const uint32_t records = files.records;
  dos::File index = dos::File::open_read(index_name, dos::Mode::kBinary);
  if (!index.ok()) {
    report_file_error_nl(tools::kCantOpen, index_name);
    return 0;
  }
  store::FolderReader data;
  if (data.open(data_name) != dos::Status::kOk) {
    report_file_error_nl(tools::kCantOpen, data_name);
    return 0;
  }

  // The titles first: folders are numbered in the order of their first
  // record, and the journal names every file before one is written.
  std::vector<MappedRecord> mapped;
  std::vector<Title> titles;
  mapped.reserve(records);
  titles.reserve(records);
  // Folder numbers by title: a table with room for every record's title
  // twice over, probed from the title's hash.
  std::vector<uint32_t> by_title(std::bit_ceil(2 * size_t(records) + 1), kNone);
  const size_t mask = by_title.size() - 1;
  uint8_t old[kOldRecordSize];
  for (uint32_t i = 0; i < records; ++i) {
    if (index.read(old, sizeof old) != sizeof old) {
      report_file_error_nl(tools::kCantOpen, index_name);
      return 0;
    }
    const OldIndexRecord r = decode_old_record(old);
    const std::string_view title = r.title;
    const size_t hash = std::hash<std::string_view>{}(title);
    size_t at = hash & mask;
    while (by_title[at] != kNone && titles[by_title[at]].view() != title) at = (at + 1) & mask;
    if (by_title[at] == kNone) {
      by_title[at] = uint32_t(titles.size());
      std::memcpy(titles.emplace_back().text, r.title, sizeof r.title);
    }
    mapped.push_back({map_old_record(r), by_title[at], kNone});
  }
  if (titles.size() > size_t(store::kFolderNameCount)) {
    report_file_error_nl(tools::kCantCreate, std::string(kOutputDir) + tools::kFolderTableName);
    return 0;
  }
  // Folder files are refused even when empty: they belong to some table.
  for (const std::string& found : dos::find_files(kOutputDir, "mbox*")) {
    const std::string name = store::folder_file_name(found);
    const bool index = name.size() == 12 && name.ends_with(store::kIndexSuffix);
    if (!store::is_folder_file_name(index ? name.substr(0, 8) : name)) continue;
    char line[512];
    std::snprintf(line, sizeof line, text::kAlreadyConverted, found.c_str());
    print_line("", true);
    print_line(line, true);
    g_refused = true;
    return 1;
  }
  std::vector<store::JournalAppend> entries;
  entries.reserve(1 + 2 * titles.size());
  if (!output_is_free({tools::kFolderTableName}, &entries)) return 1;
  // The table, then each folder's data file and its index.
  for (size_t f = 0; f < titles.size(); ++f) {
    const std::string name = store::numbered_folder_file_name(int(f));
    entries.push_back(store::journal_append_entry(output_path(name)));
    entries.push_back(store::journal_append_entry(output_path(name, store::kIndexSuffix)));
  }
  PartOutput part;
  if (!part.begin(std::move(entries))) return 0;
  const std::string& table_path = part.path(0);
  dos::File table = dos::File::open_write(table_path, dos::Mode::kBinary, 0600);
  if (!table.ok()) return part.fail(tools::kCantCreate, table_path);

  std::vector<FolderOutput> folders(titles.size());
  skip_mails(data, 1);
  // True while the last piece read was a separator: a message follows.
  bool more = data.separators() > 0;
  const bool keep_open = titles.size() <= kMostOpenFolders;
  for (uint32_t i = 0; i < records; ++i) {
    show_running_number(int(i + 1));
    FolderOutput& folder = folders[mapped[i].folder];
    const std::string& path = part.path(1 + 2 * mapped[i].folder);
    // The folder's records are chained in their order, for its index.
    (folder.count == 0 ? folder.first : mapped[folder.last].next) = i;
    folder.last = i;
    ++folder.count;
    dos::File one;
    dos::File& out = keep_open ? folder.data : one;
    if (!out.ok()) {
      out = dos::File::open_append(path, dos::Mode::kText, 0600);
      if (!out.ok()) return part.fail(tools::kCantAppend, path);
    }
    out.write(kBareSeparator);
    // The lines up to the next separator, which is read and dropped.
    while (more && (more = data.next()) && !data.is_separator())
      out.write(data.piece(), data.length());
    if (data.read_failed()) return part.fail(tools::kCantOpen, data_name);
    if (out.failed()) return part.fail(tools::kCantAppend, path);
    if (!keep_open) {
      const bool synced = out.sync();
      if (!out.close() || !synced) return part.fail(tools::kCantAppend, path);
    }
  }
  print_line("", true);  // the end of the progress line
  // Messages left over when the index ends are not converted: say so.
  if (more) {
    int left = 1;
    while (data.next()) {
      if (data.is_separator()) ++left;
    }
    char line[512];
    std::snprintf(line, sizeof line, text::kMoreMailsThanRecords, int(records) + left,
                  int(records));
    print_line(line, true);
  }
  print_line("", true);

  std::vector<dos::File*> written;
  written.reserve(2 * folders.size() + 1);
  for (size_t f = 0; f < folders.size(); ++f) {
    FolderOutput& out = folders[f];
    const std::string& path = part.path(2 + 2 * f);
    out.index = dos::File::open_write(path, dos::Mode::kBinary, 0600);
    if (!out.index.ok()) return part.fail(tools::kCantAppend, path);
    // The records go in blocks: one write for a small folder.
    uint8_t block[64 * store::kIndexRecordSize];
    size_t filled = 0;
    for (uint32_t i = out.first, n = 0; n < out.count; i = mapped[i].next, ++n) {
      store::encode_index_record(mapped[i].record, block + filled);
      filled += store::kIndexRecordSize;
      if (filled == sizeof block || n + 1 == out.count) {
        out.index.write(block, filled);
        filled = 0;
      }
    }
    if (out.index.failed()) return part.fail(tools::kCantAppend, path);
    store::FolderRecord folder;
    folder.count = uint16_t(out.count > 65535 ? 65535 : out.count);
    const std::string name = store::numbered_folder_file_name(int(f));
    std::memcpy(folder.name, name.c_str(), name.size());
    const std::string_view title = titles[f].view();
    std::memcpy(folder.title, title.data(), title.size());
    uint8_t bytes[store::kFolderRecordSize];
    store::encode_folder_record(folder, bytes);
    table.write(bytes, sizeof bytes);
    char line[128];
    std::snprintf(line, sizeof line, "%4d mails in  ", int(folder.count));
    print_line(line, false);
    print_line(title, true);
    written.push_back(&out.index);
    if (out.data.ok()) written.push_back(&out.data);
  }
  if (table.failed()) return part.fail(tools::kCantAppend, table_path);
  written.push_back(&table);
  if (!part.commit(written)) return 0;
  print_line("", true);
  print_line(text::kMboxDone, true);
  return 1;
}

namespace {

// Undoes a part a stopped run left. False, after the message, when there
// is a journal that is not this program's or the recovery failed.
bool recover_stopped_part() {
  store::RunJournal journal;
  const store::JournalRead read = store::read_run_journal(kJournalPath, &journal);
  if (read == store::JournalRead::kDamaged ||
      (read == store::JournalRead::kOk && !journal.replaces.empty())) {
    // Not a journal of this program: some tool's run in a store in use.
    report_file_error_nl(tools::kCantOpen, kJournalPath);
    return false;
  }
  switch (store::recover_run(kJournalPath, read, &journal)) {
    case store::RunRecovery::kClean:
      return true;
    case store::RunRecovery::kRolledBack:
      print_line(text::kInterruptedUndone, true);
      return true;
    case store::RunRecovery::kRolledForward:
      if (store::remove_run_journal(kJournalPath)) return true;
      [[fallthrough]];
    default:
      print_line(text::kRecoveryFailed, true);
      return false;
  }
}

}  // namespace

int run_layout_converter(int argc, const char* const* argv) {
  bool inbox = argc <= 1, mbox = argc <= 1;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '/' && arg[0] != '-') continue;
    if (std::strpbrk(arg + 1, "iI") != nullptr) inbox = true;
    if (std::strpbrk(arg + 1, "mM") != nullptr) mbox = true;
  }
  bool made = false;
  if (!dos::is_directory(kOutputDir)) {
    print_line(text::kAskCreateMailbox, false);
    if (ask_key_from_set("yYnN") == 'n') {
      print_line(text::kConversionStopped, true);
      return 1;
    }
    if (!dos::make_directory(kOutputDir)) {
      print_line(text::kCannotCreateMailbox, true);
      return 1;
    }
    made = true;
  }
  // A part that stopped midway is removed before anything else; a
  // directory made just now holds none.
  if (!made && !recover_stopped_part()) return 1;
  g_refused = false;
  // The old files are only read, so one listing serves both parts.
  const std::vector<std::string> here = dos::find_files("", "*");
  if (inbox && !convert_inbox(here)) return 1;
  if (mbox && !convert_mbox(here)) return 1;
  // A part refused for its converted files leaves the other part to run.
  return g_refused ? 1 : 0;
}

}  // namespace korvan::moraine
