#include "client/message_list.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "client/file_routines.h"
#include "client/format.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/paging.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/store/folder_rewrite.h"
#include "client/store/folder_search.h"
#include "client/text_fields.h"
#include "platform/dos/sjis.h"

namespace korvan {
namespace {

using store::kIndexRecordSize;
using store::MessageIndexRecord;

constexpr int kSearchTextMax = 128;
constexpr char kConfirmKeys[] = "\r\t\x1b";

// State kept for the run: the page (normal list) and the message (voice
// list) last shown, shared by every folder, and the last search text.
int g_remembered_page = 0;
int g_remembered_message = 0;
char g_search_text[kSearchTextMax + 1] = {};

const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

bool has_key(const char* keys, char key) {
  return keys != nullptr && key != '\0' && std::strchr(keys, key) != nullptr;
}

// The record at the file's position. False at the end of the index file.
bool read_next_record(dos::File& index, MessageIndexRecord* record) {
  uint8_t bytes[kIndexRecordSize];
  if (index.read(bytes, sizeof bytes) != sizeof bytes) return false;
  *record = store::decode_index_record(bytes);
  return true;
}

// Record `number` (1-based). False when the index file ends before it.
bool read_record(dos::File& index, int number, MessageIndexRecord* record) {
  if (number < 1 || !index.seek(uint64_t(number - 1) * kIndexRecordSize)) return false;
  return read_next_record(index, record);
}

// The folder's message count, once a move that a system crash stopped
// between its two renames is finished, so the list never pairs the new
// data file with the old index.
int message_count(const char* folder) {
  const std::string data = make_mailbox_path(folder);
  store::finish_interrupted_move({data, data + ".idx"});
  return int(file_size(data + ".idx") / kIndexRecordSize);
}

// The list's paging: pages hold `size` messages and are aligned to the end
// of the folder, so only the first page may be short (`rem` messages).
struct Paging {
  int count;
  int size;
  int pages;
  int rem;

  Paging(int n, int page_size)
      : count(n), size(page_size), pages((n + page_size - 1) / page_size), rem(n % page_size) {}
  // Page of message k (1-based).
  int page_of(int k) const { return (size - rem + k - 1) / size + (rem != 0 ? 1 : 0); }
  // 0-based record that opens the page on which the list starts.
  int start_for(int remembered) const {
    int s = (remembered != 0 && remembered <= pages) ? (remembered - pages - 1) * size + count
                                                     : count - size;
    return std::max(s, 0);
  }
  bool opens_page(int s) const { return s == 0 || (size - rem + s) % size == 0; }
  bool completes_page(int s) const { return (s - rem) % size == 0; }
};

int page_size() { return std::max<int>(int(g_settings.screen_lines) - 4, 1); }

// The status letter as shown: a 0 (a record rebuilt from a header that
// never ended) or any other unprintable byte shows as a blank, so the line
// is never cut short or garbled.
char shown_status(uint8_t status) { return (status >= 0x20 && status < 0x7F) ? char(status) : ' '; }

// Month number 1..12 of the three characters from the fourth on.
int month_number(const char* date) {
  static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  if (strnlen(date, 6) < 6) return 0;
  char month[4] = {};
  for (int i = 0; i < 3; ++i) {
    char c = date[3 + i];
    month[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  for (int m = 0; m < 12; ++m) {
    if (std::strcmp(month, kMonths[m]) == 0) return m + 1;
  }
  return 0;
}

// The first two bytes of the date, without half a double-byte character.
std::string day_text(const char* date) {
  size_t n = 0;
  while (n < 2 && date[n] != '\0') {
    size_t step = dos::is_sjis_lead(uint8_t(date[n])) && date[n + 1] != '\0' ? 2 : 1;
    if (n + step > 2) break;
    n += step;
  }
  return std::string(date, n);
}

// The texts a voice entry speaks for each status: A after the date, B
// before the name (sender or recipient). 0 is an empty text.
struct VoiceStatusTexts {
  uint8_t status;
  int text_a;
  int text_b;
};
constexpr VoiceStatusTexts kVoiceStatusTexts[] = {
    {store::status::kUnread, msg::kStatusUnread, msg::kSenderWord},
    {store::status::kReplied, msg::kStatusReplied, msg::kSenderWord},
    {store::status::kForwarded, msg::kStatusForwarded, msg::kSenderWord},
    {store::status::kDuplicated, msg::kStatusRepliedToAll, msg::kSenderWord},
    {store::status::kRead, 0, msg::kSenderWord},
    {store::status::kSent, msg::kStatusSent, msg::kRecipientWord},
    {store::status::kQueued, msg::kStatusQueued, msg::kRecipientWord},
};

void print_voice_entry(int count, int number, const MessageIndexRecord& record) {
  int text_a = 0;
  int text_b = 0;
  for (const VoiceStatusTexts& t : kVoiceStatusTexts) {
    if (t.status == record.status) text_a = t.text_a, text_b = t.text_b;
  }
  const char* a = text_a != 0 ? message(text_a) : "";
  const char* b = text_b != 0 ? message(text_b) : "";
  put_message_format(msg::kVoiceEntryHead, 1, {count, number, b, shown_outside_text(record.name)});
  put_message_format(msg::kVoiceEntrySubject, 1,
                     {shown_outside_text(record.subject), month_number(record.date),
                      shown_outside_text(day_text(record.date)), a});
}

}  // namespace

void reset_message_list_state() {
  g_remembered_page = 0;
  g_remembered_message = 0;
  g_search_text[0] = '\0';
}

void print_index_entry(int count, int number, const MessageIndexRecord& record) {
  if (g_voice_mode) {
    print_voice_entry(count, number, record);
    return;
  }
  unsigned long kilobytes = record.size / 1000ul + 1;
  // The fields come from mail: none may drive the terminal.
  put_text(
      format_text("%4d|%c|%12s|%2lu| %-20s| %-.33s",
                  {number, shown_status(record.status), shown_outside_text(record.date), kilobytes,
                   shown_outside_text(record.name), shown_outside_text(record.subject)}),
      1);
}

int find_first_unread(dos::File& index) {
  MessageIndexRecord record;
  if (index.seek(0)) {
    for (int k = 1; read_next_record(index, &record); ++k) {
      if (record.status == store::status::kUnread) return k;
    }
  }
  put_message(msg::kNoUnreadMail, 1);
  if (g_voice_mode) put_crlf();
  return 0;
}

int search_message_text(dos::File& index, const char* folder, const char* keys, int count) {
  if (!g_voice_mode && has_key(keys, '\t')) {
    put_crlf();
    int unread = find_first_unread(index);
    if (unread != 0) return unread;
  }
  for (;;) {
    put_message(msg::kSearchTextPrompt, 0);
    // The normal console offers the last text again; voice mode starts empty.
    int r = input_line(g_search_text, kSearchTextMax,
                       kInputDoubleByte | (g_voice_mode ? 0 : kInputEdit));
    if (r == command_code::kEsc) return 0;
    if (r > 0) break;
    if (g_voice_mode && has_key(keys, '\t')) {
      put_crlf();
      return find_first_unread(index);
    }
  }

  const std::string path = make_mailbox_path(folder);
  put_crlf();
  const bool ignore_case = option1(kIgnoreCaseSearch);
  int found = 0;
  int i = 1;
  while (found == 0) {
    i = store::find_message_with_text(path, g_search_text, ignore_case, i);
    if (i < 0) {
      report_file_error(kFileOpen, path);
      return 0;
    }
    if (i == 0) break;
    MessageIndexRecord record;
    if (!read_record(index, i, &record)) break;
    if (!g_voice_mode) put_message_format(msg::kSearchHitAt, 1, {i});
    print_index_entry(count, i, record);
    uint8_t key = ask_confirmation("", kConfirmKeys);
    if (key == '\r') {
      found = i;
    } else if (key == '\t') {
      put_crlf();
      ++i;
    } else {
      if (g_voice_mode) put_crlf();
      break;
    }
  }
  if (found == 0) put_message(msg::kSearchNoHit, 1);
  return found;
}

Selection select_messages(const char* folder, const char* title, const char* keys,
                          const char* prompt, const char* heading, int keep) {
  if (g_voice_mode) return step_message_list(folder, title, keys, prompt, heading, keep);
  return page_message_list(folder, title, keys, prompt, heading, keep);
}

namespace {
// The folder's index file opened for reading; the file error is reported
// when it cannot be opened.
dos::File open_folder_index(const char* folder) {
  std::string path = make_mailbox_path(std::string(folder) + ".idx");
  dos::File index = dos::File::open_read(path, dos::Mode::kBinary);
  if (!index.ok()) report_file_error(kFileOpen, path);
  return index;
}
}  // namespace

Selection page_message_list(const char* folder, const char* title, const char* keys,
                            const char* prompt, const char* heading, int keep) {
  const int n = message_count(folder);
  if (n == 0) {
    if (keep == 0) g_remembered_page = 0;
    return Selection{};
  }
  dos::File index = open_folder_index(folder);
  if (!index.ok()) return Selection{};
  const int saved_page = g_remembered_page;
  if (keep != 0) g_remembered_page = 0;

  const Paging paging(n, page_size());
  const int P = paging.size;
  int s = paging.start_for(g_remembered_page);
  std::string key_set = std::string("*\t") + text_or_empty(keys);

  Selection result{};
  // Only the records of the page shown are read: the file is positioned
  // once per page, so a page costs the same in a folder of any size.
  int positioned_at = -1;
  for (bool done = false; !done;) {
    MessageIndexRecord record;
    const bool positioned = positioned_at == s || index.seek(uint64_t(s) * kIndexRecordSize);
    if (!positioned || !read_next_record(index, &record)) {
      // The index ended under the list (it was cut or cannot be read): no
      // choice was made, whatever was typed to move between pages.
      result = Selection{};
      break;
    }
    g_remembered_page = paging.page_of(s + 1);
    if (paging.opens_page(s)) {
      put_crlf();
      put_message_format(
          msg::kFolderListPage, 1,
          {shown_outside_text(text_or_empty(title)), g_remembered_page, paging.pages});
      put_text(text_or_empty(heading), 1);
      put_message(msg::kListRule, 1);
    }
    print_index_entry(n, s + 1, record);
    positioned_at = ++s;
    if (!paging.completes_page(s)) continue;

    put_text(text_or_empty(prompt), 0);
    result = read_selection(key_set.c_str());
    const int c = result.first;
    bool show_again = false;
    switch (c) {
      case command_code::kStarEnter:
        result = Selection{1, n, result.more};
        done = true;
        break;
      case command_code::kFirstPage:
        s = 0;
        break;
      case command_code::kLastPage:
        s = std::max(n - P, 0);
        break;
      case command_code::kPreviousPage:
        if (g_remembered_page == 1) {
          show_again = !has_key(keys, 'b');
          done = !show_again;
        } else {
          s = std::max(s - 2 * P, 0);
        }
        break;
      case command_code::kEmptyEnter:
      case command_code::kNextPage:
        show_again = g_remembered_page >= paging.pages;
        break;
      case command_code::kTab: {
        int hit = search_message_text(index, folder, keys, n);
        positioned_at = -1;  // the search read the index
        if (hit != 0) {
          g_remembered_page = (hit - n) / P + paging.pages;
          result = Selection{hit, hit, 0};
          done = true;
        } else {
          show_again = true;
        }
        break;
      }
      case command_code::kEsc:
        g_remembered_page = 0;
        result = Selection{command_code::kEsc, command_code::kEsc, 0};
        done = true;
        break;
      default:
        if (!is_command_code(c)) {
          if (result.last > n) result.last = n;
          if (result.first > n) result.first = result.last = n;
          if (result.first >= 1 && result.last <= n) {
            done = true;
          } else {
            show_again = true;
          }
        } else if (c > command_code::kBase && has_key(keys, char(c - command_code::kBase))) {
          done = true;
        } else {
          show_again = true;
        }
        break;
    }
    if (show_again) s = std::max(s - P, 0);
  }
  index.close();
  if (keep != 0) g_remembered_page = saved_page;
  return result;
}

Selection step_message_list(const char* folder, const char* title, const char* keys,
                            const char* prompt, const char* heading, int keep) {
  (void)heading;  // the voice list has no page headings
  const int n = message_count(folder);
  if (n == 0) {
    if (keep == 0) g_remembered_message = 0;
    return Selection{};
  }
  dos::File index = open_folder_index(folder);
  if (!index.ok()) return Selection{};
  const int saved_message = g_remembered_message;
  if (keep != 0) g_remembered_message = 0;

  int m = (g_remembered_message != 0 && g_remembered_message <= n) ? g_remembered_message : n;
  std::string key_set = std::string("?*\t") + text_or_empty(keys);
  // The voice list has no pages: the heading gets the title alone.
  put_message_format(msg::kFolderListPage, 1, {title});

  Selection result{};
  for (bool done = false; !done;) {
    MessageIndexRecord record;
    if (!read_record(index, m, &record)) {
      result = Selection{};
      break;
    }
    print_index_entry(n, m, record);
    put_text(text_or_empty(prompt), 1);
    result = read_selection(key_set.c_str());
    const int c = result.first;
    switch (c) {
      case command_code::kStarEnter:
        put_crlf();
        put_message(msg::kSelectAllQuestion, 0);
        if (wait_for_key("yn\x1b") == 'y') {
          g_remembered_message = 1;
          result = Selection{1, n, result.more};
          done = true;
        }
        break;
      case command_code::kEmptyEnter:
        g_remembered_message = m;
        result = Selection{m, m, 0};
        done = true;
        break;
      case command_code::kTab: {
        put_message(msg::kVoiceSearch, 1);
        int hit = search_message_text(index, folder, keys, n);
        if (hit != 0) {
          g_remembered_message = hit;
          result = Selection{hit, hit, 0};
          done = true;
        }
        break;
      }
      case command_code::kHelp:
        put_message(msg::kVoiceListHelp1, 1);
        put_message(msg::kVoiceListHelp2, 1);
        put_crlf();
        break;
      case command_code::kEsc:
        g_remembered_message = 0;
        done = true;
        break;
      default:
        // The voice list pages one message at a time.
        if (turn_page(c, &m, 1, n)) break;
        if (!is_command_code(c)) {
          // A number outside the folder is ignored rather than clamped.
          if (result.first >= 1 && result.last <= n) {
            g_remembered_message = result.first;
            done = true;
          }
        } else if (c > command_code::kBase && has_key(keys, char(c - command_code::kBase))) {
          done = true;
        }
        break;
    }
  }
  index.close();
  if (keep != 0) g_remembered_message = saved_message;
  return result;
}

void list_folder_ranges(const char* folder, const char* title, int heading,
                        const std::function<void(int, int)>& on_range) {
  for (;;) {
    const Selection s =
        select_messages(folder, title, "", message(msg::kFolderListPrompt), message(heading), 0);
    if (s.first == 0) {
      put_crlf();
      put_message(msg::kNoMail, 1);
      return;
    }
    if (s.first == command_code::kEsc) return;
    if (is_command_code(s.first)) continue;
    on_range(s.first, s.last);
  }
}

}  // namespace korvan
