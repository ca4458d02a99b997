#include "client/folder_search.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/folder_chooser.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/reading_menus.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/store/folder_search.h"
#include "client/store/records.h"
#include "client/store/store_files.h"
#include "client/text_fields.h"
#include "platform/dos/file.h"

namespace korvan {
namespace {

constexpr int kStopped = command_code::kEsc;
constexpr int kSearchTextMax = 128;

// 1 typed (into `text`); 0 ESC. The previous text is offered for editing
// and stays as it was after ESC.
int ask_search_text(char* text) {
  put_crlf();
  for (;;) {
    put_message(msg::kSearchTextPrompt, 0);
    char edited[kSearchTextMax + 1];
    std::memcpy(edited, text, kSearchTextMax + 1);
    const int n = input_line(edited, kSearchTextMax, kInputEdit | kInputDoubleByte);
    if (n == command_code::kEsc) return 0;
    if (n > 0 && n <= kSearchTextMax) {
      std::memcpy(text, edited, kSearchTextMax + 1);
      return 1;
    }
  }
}

// Hits of a search_folder result, and whether the search was stopped.
int hits_of(int result, bool* stopped) {
  *stopped = result >= kStopped;
  return *stopped ? result - kStopped : result;
}

// The next whole record; false at the end (a short tail is no record).
bool read_record(dos::File& file, uint8_t* bytes, size_t size) {
  if (file.read(bytes, size) != size) return false;
  return true;
}

// The hits over every folder of the table, in table order; -1 when the
// table cannot be opened (reported).
int search_all_folders(const char* text) {
  const std::string path = make_mailbox_path(store::kFolderTable);
  dos::File table = dos::File::open_read(path, dos::Mode::kBinary);
  if (!table.ok()) {
    report_file_error(kFileOpen, path);
    return -1;
  }
  int hits = 0;
  uint8_t bytes[store::kFolderRecordSize];
  while (read_record(table, bytes, sizeof bytes)) {
    bool stopped = false;
    hits += hits_of(search_folder(store::decode_folder_record(bytes), text), &stopped);
    if (stopped) break;
  }
  table.close();
  return hits;
}

}  // namespace

int search_folder(const store::FolderRecord& folder, const char* text) {
  const std::string path = make_mailbox_path(folder.name);
  if (file_size(path) == 0) return 0;
  put_crlf();
  put_message_format(msg::kSearching, 1, {shown_outside_text(folder.title)});
  const int ignore_case = option1(kIgnoreCaseSearch) ? 1 : 0;
  int number = 1;
  int hits = 0;
  for (;;) {
    // The file is read again after every hit: the hit menu may read and
    // mark the folder in between.
    number = store::find_message_with_text(path, text, ignore_case != 0, number);
    if (number < 0) {
      report_file_error(kFileOpen, path);
      return hits + kStopped;
    }
    if (number == 0) return hits;
    ++hits;
    put_crlf();
    put_message_format(msg::kSearchHitAt, 1, {number});
    if (search_hit_menu(folder.name, folder.title, number) == command_code::kEsc) {
      return hits + kStopped;
    }
    ++number;
  }
}

void search_folders() {
  char text[kSearchTextMax + 1] = {};
  for (;;) {
    store::FolderRecord folder;
    const int chosen = choose_folder(&folder, message(msg::kChooseFolderToSearchPage),
                                     kChooseUserFoldersOnly | kChooseEnterMeansAll);
    if (chosen == command_code::kEsc) return;
    const bool all = chosen == command_code::kEmptyEnter;
    if (!all && is_command_code(chosen)) continue;
    if (all) {
      put_crlf();
      put_message(msg::kSearchAllFolders, 1);
    }
    if (!ask_search_text(text)) continue;
    int hits;
    if (all) {
      hits = search_all_folders(text);
      if (hits < 0) return;
    } else {
      bool stopped = false;
      hits = hits_of(search_folder(folder, text), &stopped);
    }
    put_crlf();
    if (hits > 0) {
      put_message_format(msg::kSearchHits, 1, {text, hits});
    } else {
      put_message(msg::kSearchNoHit, 1);
    }
    if (g_voice_mode) put_crlf();
  }
}

}  // namespace korvan
