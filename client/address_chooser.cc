#include "client/address_chooser.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "client/address_book.h"
#include "client/child_programs.h"
#include "client/file_routines.h"
#include "client/format.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/paging.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/text_fields.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

constexpr int kSearchTextMax = 60;

constexpr char kChooserKeys[] = "v*\t/";
constexpr char kHitKeys[] = "\r\t\x1b/";
constexpr int kViewKey = command_code::kBase + 'v';

constexpr Selection kEscResult{command_code::kEsc, command_code::kEsc, 0};

// Control bytes of a user-edited file never reach the terminal as such.
std::string printable(const char* text) { return shown_outside_text(text); }

void decode_record(const uint8_t* bytes, AddressIndexRecord* record) {
  if (!decode_address_index_record(bytes, record)) {
    // A damaged record is still shown, its text cut at the field's end and
    // an unknown type as '?'.
    if (record->type != kEntryAddress && record->type != kEntryAlias &&
        record->type != kEntryList) {
      record->type = '?';
    }
  }
}

bool read_record(dos::File& index, AddressIndexRecord* record) {
  uint8_t bytes[kAddressIndexRecordSize];
  if (index.read(bytes, sizeof bytes) != sizeof bytes) return false;
  decode_record(bytes, record);
  return true;
}

// Number of records, at most the number of entries that can be chosen.
int index_count(const std::string& path) {
  return int(std::min<uint32_t>(file_size(path) / kAddressIndexRecordSize, kMaxAddressEntries));
}

// The memory a page is shown from, kept from one page to the next.
struct PageBuffers {
  std::vector<uint8_t> records;
  std::string line;
};

void show_page(dos::File& index, int page, int page_length, int pages, int count,
               PageBuffers& buffers) {
  put_crlf();
  put_message_format(msg::kAddressBookPage, 1, {page + 1, pages});
  const int first = page * page_length;
  const int end = std::min(first + page_length, count);
  if (!index.seek(uint64_t(first) * kAddressIndexRecordSize)) return;
  // The page's records in one read; a short read shows the whole records it got.
  std::vector<uint8_t>& bytes = buffers.records;
  bytes.resize(size_t(end - first) * kAddressIndexRecordSize);
  const size_t got = bytes.empty() ? 0 : index.read(bytes.data(), bytes.size());
  AddressIndexRecord record;
  std::string& line = buffers.line;
  for (size_t at = 0; at + kAddressIndexRecordSize <= got; at += kAddressIndexRecordSize) {
    decode_record(bytes.data() + at, &record);
    // "%4d|%c| %s": the entry number, the type byte and the text.
    line.clear();
    append_decimal(line, first + int(at / kAddressIndexRecordSize) + 1, 4);
    line += '|';
    line += record.type;
    line += "| ";
    append_shown_outside_text(line, record.text);
    // The line holds no byte put_text would hold back: it goes out as it is.
    put_chars(line);
    put_crlf();
  }
}

}  // namespace

Selection select_address_entries(int choices_made) {
  // reserved.rc may have been edited since start-up outside the client: a
  // stale index would offer entries other than the writer then writes.
  rebuild_address_index();
  const std::string index_path = make_rc_path(kAddressIndexName);
  const int count = index_count(index_path);
  if (count == 0) {
    put_message(msg::kAddressBookEmpty, 1);
    return kEscResult;
  }
  const int page_length = std::max(int(g_settings.screen_lines) - 2, 1);
  const int pages = (count + page_length - 1) / page_length;
  dos::File index = dos::File::open_read(index_path, dos::Mode::kBinary);
  if (!index.ok()) {
    report_file_error(kFileOpen, index_path);
    return kEscResult;
  }
  if (g_voice_mode) return search_address_entry(index);

  const std::string dots(size_t(std::clamp(choices_made, 0, kMaxAddressEntries)), '.');
  int page = 0;
  PageBuffers buffers;
  for (;;) {
    show_page(index, page, page_length, pages, count, buffers);
    put_text(dots, 0);
    put_message(msg::kBookListPrompt, 0);
    const Selection s = read_selection(kChooserKeys);
    if (!is_command_code(s.first)) {
      if (s.first >= 1 && s.last <= count) return s;
      continue;  // out of the book: the same page again
    }
    switch (s.first) {
      case command_code::kEsc:
        return kEscResult;
      case command_code::kStarEnter:
        return Selection{1, count, 0};
      case command_code::kEmptyEnter:
        turn_page(command_code::kNextPage, &page, 0, pages - 1);
        break;
      case command_code::kTab: {
        const Selection found = search_address_entry(index);
        if (found.first != command_code::kEsc) return found;
        break;
      }
      case kViewKey:
        run_viewer(make_rc_path(kAddressBookName));
        break;
      default:
        turn_page(s.first, &page, 0, pages - 1);
        break;
    }
  }
}

Selection search_address_entry(dos::File& index) {
  for (;;) {
    put_message(msg::kAddressSearchPrompt, 0);
    char text[kSearchTextMax + 1] = {};
    const int r = input_line(text, kSearchTextMax, kInputDoubleByte | kInputVoiceHelp);
    if (r == command_code::kEsc) return kEscResult;
    if (r == command_code::kHelp) {
      show_address_list_file(index);
      continue;
    }
    if (r <= 0) continue;

    const int ignore_case = option1(kIgnoreCaseSearch) ? 1 : 0;
    if (index.seek(0)) {
      AddressIndexRecord record;
      bool given_up = false;
      for (int n = 1; !given_up && n <= kMaxAddressEntries && read_record(index, &record); ++n) {
        if (!contains_text(record.text, text, ignore_case)) continue;
        switch (ask_confirmation(printable(record.text).c_str(), kHitKeys)) {
          case '\r':
            return Selection{n, n, 0};
          case '/':
            return Selection{n, n, 1};
          case '\x1b':
            given_up = true;
            break;
          default:
            break;  // Tab: the next hit
        }
      }
    }
    put_message(msg::kAddressNotFound, 1);
    put_crlf();
  }
}

int show_address_list_file(dos::File& index) {
  return show_in_viewer("resv", [&](dos::File& list) {
    // The lines are gathered and written at once.
    const std::string_view heading = message(msg::kAddressListHeading);
    const std::string_view alias_label = message(msg::kAliasLabel);
    const std::string_view list_label = message(msg::kListLabel);
    // Room for every record with the longer label, so the text grows once.
    const uint64_t records =
        std::min<uint64_t>(index.size() / kAddressIndexRecordSize, kMaxAddressEntries);
    std::string lines;
    lines.reserve(heading.size() + 1 +
                  size_t(records) * (kAddressIndexRecordSize + 2 +
                                     std::max(alias_label.size(), list_label.size())));
    lines.append(heading).append("\n");
    if (index.seek(0)) {
      AddressIndexRecord record;
      for (int n = 0; n < kMaxAddressEntries && read_record(index, &record); ++n) {
        if (record.type == kEntryAlias) {
          lines.append(alias_label).append(" ");
        } else if (record.type == kEntryList) {
          lines.append(list_label).append(" ");
        }
        lines.append(record.text).append("\n");
      }
    }
    list.write(lines);
  });
}

}  // namespace korvan
