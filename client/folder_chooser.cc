#include "client/folder_chooser.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "client/child_programs.h"
#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/format.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/paging.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/store/store_files.h"
#include "client/text_fields.h"
#include "platform/dos/fs.h"
#include "platform/dos/sjis.h"

namespace korvan {
namespace {

using store::FolderRecord;
using store::kFolderRecordSize;
using store::kIndexRecordSize;

constexpr int kTitleTextMax = 60;
constexpr int kNewTitleMax = 40;
constexpr char kConfirmKeys[] = "\r\t\x1b";

std::string table_path() { return make_mailbox_path(store::kFolderTable); }

// User folders in mbox.tbl. They are counted whenever the table's drive can
// be queried, even with no byte free: reading them needs no space. An
// invalid drive is reported (msg::kInvalidDrive) and counts as no folders.
int count_user_folders() {
  std::string path = table_path();
  if (dos::free_space(path).status != dos::Status::kOk) {
    drive_free_bytes(path);
    return 0;
  }
  return int(file_size(path) / kFolderRecordSize);
}

int folder_message_count(const char* folder) {
  return int(file_size(make_mailbox_path(std::string(folder) + ".idx")) / kIndexRecordSize);
}

// The next whole record of the table; false at its end.
bool read_folder_record(dos::File& table, FolderRecord* record) {
  uint8_t bytes[kFolderRecordSize];
  if (table.read(bytes, sizeof bytes) != sizeof bytes) return false;
  *record = store::decode_folder_record(bytes);
  return true;
}

// True when a record chosen from the table names folder files the programs
// could have made; otherwise the table is reported as damaged, and the
// choice comes to nothing.
bool names_folder_files(const FolderRecord& record, const std::string& table_path) {
  if (store::is_folder_file_name(store::folder_file_name(record.name))) return true;
  report_file_error(kFileOpen, table_path);
  return false;
}

// Copies at most size - 1 bytes of `text`, never half a double-byte
// character, and NUL-fills the rest.
void copy_text_field(char* out, size_t size, const char* text) {
  std::memset(out, 0, size);
  size_t n = 0;
  while (text[n] != '\0') {
    size_t step = dos::is_sjis_lead(uint8_t(text[n])) && text[n + 1] != '\0' ? 2 : 1;
    if (n + step > size - 1) break;
    n += step;
  }
  std::memcpy(out, text, n);
}

int standard_folder_result(FolderRecord* record, int code) {
  *record = FolderRecord{};
  const bool trash = code == kChosenTrash;
  copy_text_field(record->name, sizeof record->name, trash ? store::kTrash : store::kCcopy);
  copy_text_field(record->title, sizeof record->title,
                  message(trash ? msg::kTrashTitle : msg::kCcopyTitle));
  return code;
}

char ascii_fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// True when `typed` is the beginning of `text`, ASCII letters compared
// without regard to case. Double-byte characters compare whole, so a trail
// byte is never folded.
bool is_prefix_of(const char* typed, const char* text) {
  size_t i = 0;
  while (typed[i] != '\0') {
    if (dos::is_sjis_lead(uint8_t(typed[i])) && typed[i + 1] != '\0') {
      if (typed[i] != text[i] || typed[i + 1] != text[i + 1]) return false;
      i += 2;
      continue;
    }
    if (text[i] == '\0' || dos::is_sjis_lead(uint8_t(text[i])) ||
        ascii_fold(typed[i]) != ascii_fold(text[i])) {
      return false;
    }
    ++i;
  }
  return true;
}

// Reads the title text for the title search, offering the last one again.
// False on ESC.
bool ask_title_text(char* text) {
  for (;;) {
    put_message(msg::kFolderNamePrompt, 0);
    int r = input_line(text, kTitleTextMax, kInputEdit | kInputDoubleByte);
    if (r == command_code::kEsc) return false;
    if (r > 0) return true;
  }
}

// The voice-mode folder list, written to a private temporary file and
// shown with the viewer.
void show_folder_list(dos::File& table, bool user_only) {
  show_in_viewer("folders", [&](dos::File& list) {
    list.write(std::string(message(msg::kFolderListHeading)) + "\n");
    if (!user_only) {
      for (int n : {msg::kNewFolderLine, msg::kTrashTitle, msg::kCcopyTitle}) {
        list.write(std::string(message(n)) + "\n");
      }
    }
    if (!table.ok() || !table.seek(0)) return;
    FolderRecord record;
    while (read_folder_record(table, &record)) {
      list.write(format_text("%s (%d)\n", {record.title, int(record.count)}));
    }
  });
}

int page_size() { return std::max<int>(int(g_settings.screen_lines) - 4, 1); }

}  // namespace

int choose_folder(FolderRecord* record, const char* heading, int flags) {
  if (g_voice_mode) return choose_folder_by_name(record, heading, flags);
  return page_folder_table(record, heading, flags);
}

int page_folder_table(FolderRecord* record, const char* heading, int flags) {
  *record = FolderRecord{};
  const bool user_only = (flags & kChooseUserFoldersOnly) != 0;
  const bool enter_means_all = (flags & kChooseEnterMeansAll) != 0;
  const std::string path = table_path();

  int folders = count_user_folders();
  dos::File table;
  if (folders > 0) {
    table = dos::File::open_read(path, dos::Mode::kBinary);
    if (!table.ok()) {
      report_file_error(kFileOpen, path);
      folders = 0;
    }
  }
  if (folders == 0 && user_only) {
    put_message(msg::kNoFolders, 1);
    return kChosenNone;
  }

  // Lines: the fixed ones (new folder, trash, ccopy and, above the user
  // folders, the rule of msg::kFolderTableRule), then one per user folder.
  const int fixed = user_only ? 0 : (folders > 0 ? 4 : 3);
  const int total = fixed + folders;
  const int P = page_size();
  const int pages = (total + P - 1) / P;
  const int trash_count = user_only ? 0 : folder_message_count(store::kTrash);
  const int ccopy_count = user_only ? 0 : folder_message_count(store::kCcopy);
  std::string key_set = std::string(table.ok() ? "\t" : "") + (user_only ? "" : "ntc");
  // The title text of the search is offered again within one call only.
  char title_text[kTitleTextMax + 1] = {};

  int page = 1;
  int result = 0;
  while (result == 0) {
    int line = (page - 1) * P;
    if (table.ok() && !table.seek(uint64_t(std::max(line - fixed, 0)) * kFolderRecordSize)) {
      result = kChosenNone;
      break;
    }
    put_crlf();
    put_text(format_text(heading != nullptr ? heading : "", {page, pages}), 1);
    put_message(msg::kFolderTableHeading, 1);
    put_message(msg::kFolderTableRule, 1);
    bool table_ended = false;
    for (; line < total && line < page * P; ++line) {
      if (line == 0 && !user_only) {
        put_text(format_text("   n|   | %s", {message(msg::kNewFolderLine)}), 1);
      } else if (line == 1 && !user_only) {
        put_text(format_text("   t|%3d| %s", {trash_count, message(msg::kTrashTitle)}), 1);
      } else if (line == 2 && !user_only) {
        put_text(format_text("   c|%3d| %s", {ccopy_count, message(msg::kCcopyTitle)}), 1);
      } else if (line < fixed) {
        put_message(msg::kFolderTableRule, 1);
      } else {
        FolderRecord folder;
        if (!read_folder_record(table, &folder)) {
          table_ended = true;
          break;
        }
        put_text(format_text("%4d|%3d| %s", {line - fixed + 1, int(folder.count),
                                             shown_outside_text(folder.title)}),
                 1);
      }
    }
    if (table_ended) {
      result = kChosenNone;
      break;
    }

    put_message(msg::kFolderChooserPrompt, 0);
    Selection selection;
    if (user_only) {
      selection = read_selection(key_set.c_str());
    } else {
      // n, t and c must be confirmed with Enter, whatever the setting.
      const uint16_t saved = g_settings.option_word1;
      g_settings.option_word1 |= uint16_t(1u << kHoldKeyMode);
      selection = read_selection(key_set.c_str());
      g_settings.option_word1 = saved;
    }
    const int c = selection.first;
    switch (c) {
      case command_code::kEmptyEnter:
        if (enter_means_all) {
          result = kChosenAll;
          break;
        }
        turn_page(command_code::kNextPage, &page, 1, pages);
        break;
      case command_code::kTab:
        if (table.ok() && ask_title_text(title_text)) {
          int number = find_folder_by_title(table, record, title_text);
          if (number != 0) result = number;
        }
        break;
      case command_code::kEsc:
        result = kChosenNone;
        break;
      case kChosenNewFolder:
        if (!user_only) result = create_folder(record) ? kChosenNewFolder : kChosenNone;
        break;
      case kChosenTrash:
      case kChosenCcopy:
        if (!user_only) result = standard_folder_result(record, c);
        break;
      default:
        if (turn_page(c, &page, 1, pages)) break;
        if (c >= 1 && c <= folders) {
          if (selection.first != selection.last) {
            put_message(msg::kNoRangeAllowed, 1);
          } else if (table.seek(uint64_t(c - 1) * kFolderRecordSize) &&
                     read_folder_record(table, record)) {
            result = c;
          } else {
            result = kChosenNone;
          }
        }
        break;
    }
  }
  if (table.ok()) table.close();
  if (result >= 1 && !is_command_code(result) && !names_folder_files(*record, path)) {
    result = kChosenNone;
  }
  if (result == kChosenNone || result == kChosenAll) *record = FolderRecord{};
  return result;
}

int choose_folder_by_name(FolderRecord* record, const char* heading, int flags) {
  *record = FolderRecord{};
  const bool user_only = (flags & kChooseUserFoldersOnly) != 0;
  const bool enter_means_all = (flags & kChooseEnterMeansAll) != 0;
  const std::string path = table_path();

  int folders = count_user_folders();
  if (folders == 0 && user_only) {
    put_message(msg::kNoFolders, 1);
    return kChosenNone;
  }
  // The heading's page numbers have no meaning here: they show nothing.
  put_text(format_text(heading != nullptr ? heading : "", {}), 1);
  dos::File table;
  if (folders > 0) {
    table = dos::File::open_read(path, dos::Mode::kBinary);
    // Without the table only the fixed names can be chosen.
    if (!table.ok()) report_file_error(kFileOpen, path);
  }

  struct Candidate {
    int text;
    int code;
  };
  static constexpr Candidate kCandidates[] = {{msg::kNewFolderLine, kChosenNewFolder},
                                              {msg::kTrashTitle, kChosenTrash},
                                              {msg::kCcopyTitle, kChosenCcopy}};
  int result = 0;
  while (result == 0) {
    put_message(msg::kFolderNamePrompt, 0);
    char name[kTitleTextMax + 1] = {};
    int r = input_line(name, kTitleTextMax, kInputDoubleByte | kInputVoiceHelp);
    if (r == command_code::kEsc) {
      result = kChosenNone;
      break;
    }
    if (r == command_code::kHelp) {
      show_folder_list(table, user_only);
      continue;
    }
    if (r == 0) {
      if (enter_means_all) result = kChosenAll;
      continue;
    }
    *record = FolderRecord{};
    bool ask_again = false;
    if (!user_only) {
      for (const Candidate& candidate : kCandidates) {
        if (!is_prefix_of(name, message(candidate.text))) continue;
        uint8_t key = ask_confirmation(message(candidate.text), kConfirmKeys);
        if (key == '\r') {
          if (candidate.code == kChosenNewFolder) {
            result = create_folder(record) ? kChosenNewFolder : kChosenNone;
          } else {
            result = standard_folder_result(record, candidate.code);
          }
          break;
        }
        if (key != '\t') {
          ask_again = true;
          break;
        }
      }
    }
    if (result != 0 || ask_again || !table.ok()) continue;
    int number = find_folder_by_title(table, record, name);
    if (number != 0) {
      result = number;
    } else {
      put_crlf();
    }
  }
  if (table.ok()) table.close();
  put_crlf();
  if (result >= 1 && !is_command_code(result) && !names_folder_files(*record, path)) {
    result = kChosenNone;
  }
  if (result == kChosenNone || result == kChosenAll) *record = FolderRecord{};
  return result;
}

int create_folder(FolderRecord* record) {
  char title[kNewTitleMax + 1] = {};
  for (;;) {
    put_message(msg::kNewFolderTitlePrompt, 0);
    int r = input_line(title, kNewTitleMax, kInputDoubleByte);
    if (r == command_code::kEsc) return 0;
    if (r > 0) break;
  }
  // The name skips every one the table lists and every leftover file, so a
  // new folder never takes over messages it does not own.
  std::string name;
  if (!find_free_folder_file_name(&name)) return 0;
  FolderRecord created;
  copy_text_field(created.name, sizeof created.name, name.c_str());
  copy_text_field(created.title, sizeof created.title, title);
  uint8_t bytes[kFolderRecordSize];
  store::encode_folder_record(created, bytes);
  // Appended at a whole-record offset and rolled back on failure, so the
  // table never holds a partial record.
  const std::string path = table_path();
  if (!dos::append_record(path, bytes, sizeof bytes)) {
    report_file_error(kFileAppend, path);
    return 0;
  }
  *record = created;
  return 1;
}

int find_folder_by_title(dos::File& table, FolderRecord* record, const char* text) {
  const int ignore_case = option1(kIgnoreCaseSearch) ? 1 : 0;
  if (table.seek(0)) {
    FolderRecord folder;
    for (int k = 1; read_folder_record(table, &folder); ++k) {
      if (!contains_text(folder.title, text, ignore_case)) continue;
      std::string question =
          format_text("%s (%d)", {shown_outside_text(folder.title), int(folder.count)});
      uint8_t key = ask_confirmation(question.c_str(), kConfirmKeys);
      if (key == '\r') {
        *record = folder;
        return k;
      }
      if (key != '\t') return 0;
    }
  }
  put_crlf();
  put_message(msg::kNoSuchFolder, 1);
  return 0;
}

}  // namespace korvan
