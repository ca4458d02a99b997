/*
 * Lets the user pick one folder from the folder table, by number from a paged list or by a keyword
 * in its title. Both ways end in a 1-based record number, returned with the decoded record. The
 * table stays open during the choice, and paging and searching move the same file position, so
 * each seeks before it reads. The search prompt takes its keys through a small reader of its own.
 */
#include "tools/tamber/folder_list.h"

#include <cstdio>
#include <cstring>

#include "client/console_io.h"
#include "client/paging.h"
#include "client/text_fields.h"
#include "platform/console/console.h"
#include "platform/dos/sjis.h"
#include "tools/common/drives.h"
#include "tools/common/tool_console.h"
#include "tools/common/tool_paths.h"
#include "tools/tamber/backup_settings.h"

namespace korvan::tamber {
namespace {

using tools::print_message;

constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kEnter = 0x0D;
constexpr uint8_t kEsc = 0x1B;

void put_crlf() { print_message("", 1); }

// The record at `number` (1-based); false when it cannot be read whole.
bool read_record(dos::File& table, int number, store::FolderRecord* out) {
  // Record 1 starts at offset 0, so number must be at least 1; out is written only after a whole
  // record was read.
  uint8_t bytes[store::kFolderRecordSize];
  if (!table.seek(uint64_t(number - 1) * store::kFolderRecordSize) ||
      table.read(bytes, sizeof bytes) != sizeof bytes)
    return false;
  *out = store::decode_folder_record(bytes);
  return true;
}

void show_page(dos::File& table, int page, int pages, int rows, int folders) {
  put_crlf();
  char line[128];
  std::snprintf(line, sizeof line, "<< Folder Backup >> page %d/%d", page + 1, pages);
  print_message(line, 1);
  print_message("  No| in|       Title", 1);
  print_message("----+---+------------------------------------------", 1);
  // page counts from 0: with 16 rows, page 1 shows records 17 to 32, and the last page stops at
  // the folder count.
  for (int i = page * rows; i < folders && i < (page + 1) * rows; ++i) {
    store::FolderRecord record;
    if (!read_record(table, i + 1, &record)) break;
    std::snprintf(line, sizeof line, "%4d|%3d| ", i + 1, int(record.count));
    // A title is text someone else wrote: it never moves the cursor.
    print_message(line + shown_outside_text(record.title), 1);
  }
}

}  // namespace

int select_folder_from_list(store::FolderRecord* out) {
  *out = store::FolderRecord{};
  const std::string table_path = tools::g_tool_paths.folder_dir + tools::kFolderTableName;
  int folders = 0;
  if (tools::free_bytes_on_drive(table_path) != 0)
    folders = int(tools::stat_file_size(table_path) / store::kFolderRecordSize);
  if (folders == 0) {
    put_crlf();
    print_message("User Folder not found.", 1);
    return kNoFolder;
  }
  dos::File table = dos::File::open_read(table_path, dos::Mode::kBinary);
  if (!table.ok()) {
    put_crlf();
    return kNoFolder;
  }
  // The settings keep page_lines within 10 to 50, so rows is 6 to 46 and the division below is
  // never by zero. Pages round up: 33 folders at 16 rows give 48 / 16 = 3.
  const int rows = g_backup_settings.page_lines - kPageFrameLines;
  const int pages = (folders + rows - 1) / rows;
  char keyword[kKeywordMax + 1] = {};
  int page = 0;
  for (;;) {
    show_page(table, page, pages, rows, folders);
    print_message("Folder No. > ", 0);
    const char allowed[] = {char(kTab), '\0'};
    const auto [first, last] = read_folder_selection(allowed, true);
    // Enter alone turns to the next page. Other page commands are carried out inside the next
    // condition, so its body is empty.
    if (first == command_code::kEmptyEnter) {
      turn_page(command_code::kNextPage, &page, 0, pages - 1);
    } else if (turn_page(first, &page, 0, pages - 1)) {
    } else if (first == command_code::kEsc) {
      *out = store::FolderRecord{};
      return command_code::kEsc;
    } else if (first == command_code::kTab) {
      for (;;) {
        print_message("Key to Folder > ", 0);
        const int n = edit_input_line(keyword, kKeywordMax, kInputEdit | kInputDoubleByte);
        if (n == 0) continue;
        if (n == command_code::kEsc) break;
        const int found = search_folder_by_keyword(table, out, keyword);
        // 0 means an abandoned search or no match; either way the list is shown again.
        if (found != 0) return found;
        break;
      }
    } else if (first >= 1 && first <= folders) {
      if (first == last) {
        if (read_record(table, first, out)) return first;
        *out = store::FolderRecord{};
      } else {
        print_message("Multi-folder is invalid.", 1);
      }
    }
  }
}

std::pair<int32_t, int32_t> read_folder_selection(const char* allowed, bool hold) {
  const Selection s = read_selection(allowed, hold);
  return {s.first, s.last};
}

// Searches from record 1 whatever page is shown, offering the matching titles in turn. n counts
// records that do not match too, so it equals the number in the list; out changes only on Enter.
int search_folder_by_keyword(dos::File& table, store::FolderRecord* out, const char* keyword) {
  uint8_t bytes[store::kFolderRecordSize];
  int n = 0;
  if (table.seek(0)) {
    while (table.read(bytes, sizeof bytes) == sizeof bytes) {
      ++n;
      const store::FolderRecord record = store::decode_folder_record(bytes);
      if (!contains_text(record.title, keyword, 1)) continue;
      const std::string text =
          shown_outside_text(record.title) + " (" + std::to_string(record.count) + ")";
      const int key = show_found_folder_prompt(text.c_str());
      if (key == kEnter) {
        *out = record;
        return n;
      }
      // Tab goes on to the next match; after the last one the loop ends with the same message as
      // no match.
      if (key == kEsc) return 0;
    }
  }
  put_crlf();
  print_message("No folder found", 1);
  return 0;
}

int show_found_folder_prompt(const char* text) {
  put_crlf();
  print_message(std::string("[ ") + text + " ]", 1);
  print_message(" select(Enter) next(Tab) > ", 0);
  const char allowed[] = {char(kTab), char(kEnter), char(kEsc), '\0'};
  return read_choice_key_immediate(allowed);
}

// Esc, Enter, Tab and '?' answer at once if allowed. Another allowed key is echoed and held until
// Enter confirms it or Backspace clears it; meanwhile further ones are dropped.
int read_choice_key_immediate(const char* allowed) {
  uint8_t held = 0;
  for (;;) {
    const uint8_t key = tools::read_single_byte_key();
    if (key == kBackspace) {
      tools::erase_column();
      held = 0;
      continue;
    }
    if (std::strchr(allowed, key) != nullptr) {
      if (key == kEsc || key == kEnter || key == kTab || key == '?') {
        if (key == '?') console::put_byte(key);
        put_crlf();
        return key;
      }
      if (held == 0) {
        console::put_byte(key);
        held = key;
      }
      continue;
    }
    // Reached only when Enter is not in allowed: a held 'Y' is returned as 'y', and 0 if nothing
    // is held.
    if (key == kEnter) {
      put_crlf();
      return held >= 'A' && held <= 'Z' ? held - 'A' + 'a' : held;
    }
  }
}

int edit_input_line(char* buf, int max, int flags) {
  // The client's editor with the same flags; the tools have no voice mode,
  // so hidden input always echoes '*' and there is no help code.
  return input_line(buf, max, flags & (kInputHidden | kInputEdit | kInputDoubleByte));
}

}  // namespace korvan::tamber
