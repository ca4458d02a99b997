#include "client/folder_maintenance.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/folder_chooser.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/store/folder_rewrite.h"
#include "client/store/store_files.h"
#include "client/verify.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

using store::kFolderRecordSize;

constexpr int kPositionInputMax = 4;
constexpr int kTitleMax = 40;

std::string table_path() { return make_mailbox_path(store::kFolderTable); }

// The record's file name, NUL-terminated whatever the stored bytes hold.
std::string record_name(const FolderTableRecord& record) {
  char name[store::kFolderNameSize + 1] = {};
  std::memcpy(name, record.data() + store::kFolderNameOffset, store::kFolderNameSize);
  return name;
}

// The folder number the chooser gave, or 0 for ESC or anything else.
int choose_user_folder(int heading, store::FolderRecord* chosen) {
  const int n = choose_folder(chosen, message(heading), kChooseUserFoldersOnly);
  return n >= 1 && !is_command_code(n) ? n : 0;
}

// Reads the table for a rewrite; 0 after reporting that it cannot be read.
int load_table(const std::string& path, std::vector<FolderTableRecord>* records) {
  if (read_folder_table(path, records) == dos::Status::kOk) return 1;
  report_file_error(kFileOpen, path);
  return 0;
}

// 1 when the table's drive has `need` bytes free; else msg::kDiskSpaceShort.
int enough_space(const std::string& path, int64_t need) {
  if (int64_t{drive_free_bytes(path)} >= need) return 1;
  put_message(msg::kDiskSpaceShort, 1);
  put_crlf();
  return 0;
}

// The number at the start of the answer; 0 when it begins with no digit.
int leading_number(const char* text) {
  while (*text == ' ') ++text;
  int n = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    n = n * 10 + (*text - '0');
  }
  return n;
}

}  // namespace

dos::Status read_folder_table(const std::string& path, std::vector<FolderTableRecord>* records) {
  records->clear();
  dos::File in = dos::File::open_read(path, dos::Mode::kBinary);
  if (!in.ok()) return in.status();
  FolderTableRecord record;
  for (;;) {
    const size_t got = in.read(record.data(), record.size());
    if (got < record.size()) break;
    records->push_back(record);
  }
  return in.error() != 0 ? dos::Status::kFailed : dos::Status::kOk;
}

int replace_folder_table(const std::string& path, const std::vector<FolderTableRecord>& records) {
  // "mbox.tbl.NNN" lies beside the table and can never be taken for a
  // folder file ("mbox" and four digits); the exclusive create never
  // truncates anything that is there.
  std::string work;
  dos::File out = dos::create_numbered(path, &work, dos::Mode::kBinary, 0600);
  if (!out.ok()) {
    report_file_error(kFileCreate, out.path().empty() ? path : out.path());
    return 0;
  }
  bool written = true;
  for (const FolderTableRecord& record : records) {
    if (!out.write(record.data(), record.size())) {
      written = false;
      break;
    }
  }
  written = out.close() && written;
  // replace_file syncs the work file before the rename and the directory
  // after it. A rename that happened although that last sync failed shows
  // in the work file being gone.
  if (!written || (!dos::replace_file(work, path) && dos::name_exists(work))) {
    dos::remove_file(work);
    report_file_error(kFileCreate, work);
    return 0;
  }
  return 1;
}

void folder_maintenance_menu() {
  const char* keys = g_voice_mode ? "odrv?\x1b" : "odrv\x1b";
  for (;;) {
    put_crlf();
    put_message(msg::kFolderUpkeepTitle, 1);
    if (!g_voice_mode) put_message(msg::kFolderUpkeepKeys, 1);
    put_message(msg::kKeyPrompt, 0);
    switch (wait_for_key(keys)) {
      case 'o':
        move_folder_in_table();
        break;
      case 'd':
        delete_folder();
        break;
      case 'r':
        rename_folder();
        break;
      case 'v':
        verify_mailboxes();
        break;
      case '?':
        put_message(msg::kFolderUpkeepKeys, 1);
        break;
      case kEscKey:
        return;
      default:
        break;
    }
  }
}

void delete_folder() {
  for (;;) {
    store::FolderRecord chosen;
    if (choose_user_folder(msg::kChooseFolderToDeletePage, &chosen) == 0) return;
    const std::string name = store::folder_file_name(chosen.name);
    const store::FolderPaths files{make_mailbox_path(name), make_mailbox_path(name + ".idx")};
    // A move out of the folder that stopped half way is finished first, so
    // the size tested is the folder's real one.
    store::finish_interrupted_move(files);
    if (dos::file_size64(files.data) != 0) {
      put_crlf();
      put_message(msg::kFolderNotEmpty, 1);
      continue;
    }
    const std::string table = table_path();
    // The room for the new table is tested before anything is deleted, so
    // a shortage leaves the folder whole.
    if (!enough_space(table, int64_t{file_size(table)} - int64_t{kFolderRecordSize})) return;
    std::vector<FolderTableRecord> records;
    if (!load_table(table, &records)) return;
    // The data file goes first: a folder without files is an empty folder,
    // so whatever fails from here on leaves a valid store.
    for (const std::string* path : {&files.data, &files.index}) {
      if (dos::name_exists(*path) && !dos::remove_file(*path)) {
        report_file_error(kFileOpen, *path);
        return;
      }
    }
    std::erase_if(records, [&](const FolderTableRecord& r) {
      return strcasecmp(record_name(r).c_str(), chosen.name) == 0;
    });
    if (!replace_folder_table(table, records)) return;
  }
}

void move_folder_in_table() {
  for (;;) {
    store::FolderRecord chosen;
    const int from = choose_user_folder(msg::kChooseFolderToReorderPage, &chosen);
    if (from == 0) return;
    const std::string table = table_path();
    if (!enough_space(table, file_size(table))) return;
    const int count = int(file_size(table) / kFolderRecordSize);
    int to = 0;
    for (;;) {
      char answer[kPositionInputMax + 1] = {};
      put_message(msg::kNewPositionPrompt, 0);
      if (input_line(answer, kPositionInputMax, 0) == command_code::kEsc) break;
      const int n = leading_number(answer);
      if (n >= 1 && n <= count && n != from) {
        to = n;
        break;
      }
    }
    if (to == 0) continue;
    std::vector<FolderTableRecord> records;
    if (!load_table(table, &records)) return;
    // The record is taken by its position, so a second record with the same
    // name (a damaged table) is kept rather than dropped.
    if (size_t(from) > records.size() || size_t(to) > records.size()) return;
    const auto first = records.begin();
    if (to < from) {
      std::rotate(first + (to - 1), first + (from - 1), first + from);
    } else {
      std::rotate(first + (from - 1), first + from, first + to);
    }
    if (!replace_folder_table(table, records)) return;
  }
}

void rename_folder() {
  for (;;) {
    store::FolderRecord chosen;
    const int position = choose_user_folder(msg::kChooseFolderToRenamePage, &chosen);
    if (position == 0) return;
    char title[kTitleMax + 1] = {};
    bool escaped = false;
    for (;;) {
      std::memcpy(title, chosen.title, kTitleMax);
      title[kTitleMax] = '\0';
      put_message(msg::kNewTitlePrompt, 0);
      const int r = input_line(title, kTitleMax, kInputEdit | kInputDoubleByte);
      if (r == command_code::kEsc) {
        escaped = true;
        break;
      }
      if (r > 0) break;
    }
    if (escaped) continue;
    const std::string table = table_path();
    std::vector<FolderTableRecord> records;
    if (!load_table(table, &records)) return;
    if (size_t(position) > records.size()) return;
    // The title field is cleared whole before the new title goes in; the
    // count and the name stay as they are.
    uint8_t* field = records[size_t(position) - 1].data() + store::kTitleOffset;
    std::fill(field, field + store::kTitleSize, uint8_t{0});
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the field was cleared whole above
    std::memcpy(field, title, std::strlen(title));
    if (!replace_folder_table(table, records)) return;
  }
}

}  // namespace korvan
