/*
 * Keeps an index of the signatures found in a text file and lets the user pick one of them by
 * number. A rebuild turns the keyword lines of the text into fixed-size records; the selection
 * loads these into a vector and hands it to the paged list or, in voice mode, straight to the name
 * search. The number that comes back is the one-based place of the keyword line, and the text
 * reader counts keyword lines again to find the same signature. Selecting does not refresh the
 * index, so the rebuild has to run first for the numbers to agree with the text.
 */
#include "client/signatures.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "client/child_programs.h"
#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/format.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/paging.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/text_fields.h"
#include "platform/dos/file.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

constexpr char kTextName[] = "signatur.rc";
constexpr char kIndexName[] = "signatur.db";
constexpr char kKeyword[] = "*signature";
// The length of kKeyword without its NUL. The name is read from this offset, so the two constants
// must change together.
constexpr size_t kKeywordLength = 10;
constexpr int kSearchTextMax = 60;

// Only the first ten bytes are compared, so whatever follows the keyword is the name, and an
// indented keyword is ordinary text.
bool is_keyword_line(const char* line) { return strncasecmp(line, kKeyword, kKeywordLength) == 0; }

// The cache is trusted only when every byte of it is a record the rebuild
// would have written.
bool index_is_damaged(const std::string& path) {
  const dos::FileInfo info = dos::file_info(path);
  // A missing index is not damage; whether to build one is left to the time stamp check in
  // rebuild_signature_index.
  if (info.status == dos::Status::kNotFound) return false;
  if (info.status != dos::Status::kOk || !info.is_regular) return true;
  // A size of 61 or 63 fails the first test, and more than 10000 * 62 = 620000 bytes fails the
  // second. An empty file passes both and counts as an index without records.
  if (info.size % kSignatureRecordSize != 0 ||
      info.size > uint64_t(kMaxSignatures) * kSignatureRecordSize) {
    return true;
  }
  dos::File file = dos::File::open_read(path, dos::Mode::kBinary);
  if (!file.ok()) return true;
  uint8_t bytes[kSignatureRecordSize];
  uint64_t seen = 0;
  for (;;) {
    const size_t got = file.read(bytes, sizeof bytes);
    if (got == 0) break;
    SignatureIndexRecord record;
    if (got != sizeof bytes || !decode_signature_record(bytes, &record)) return true;
    seen += got;
  }
  // The loop also ends when a read yields nothing before the end, so the bytes seen must add up to
  // the size found at the start.
  return seen != info.size;
}

// Writes the index of signatur.rc into `work`. False on a write failure.
bool write_index(dos::File& text, dos::File& work) {
  std::string line;
  bool default_seen = false;
  int written = 0;
  // Stopping at kMaxSignatures keeps the file within the limit index_is_damaged checks; a longer
  // index would be judged damaged and rebuilt on every run.
  while (written < kMaxSignatures && dos::read_whole_line(text, &line)) {
    if (!is_keyword_line(line.c_str())) continue;
    SignatureIndexRecord record;
    const char* name = line.c_str() + kKeywordLength;
    // Only the first '*' is taken as a mark. On a later line such as "*signature*Second" it stays
    // in the name, giving "*Second" with flag 0.
    if (*name == '*' && !default_seen) {
      record.flag = kDefaultSignatureFlag;
      default_seen = true;
      ++name;
    }
    copy_field_text(record.name, name, kSignatureNameMax);
    const EncodedSignatureRecord bytes = encode_signature_record(record);
    if (!work.write(bytes.data(), bytes.size())) return false;
    ++written;
  }
  return true;
}

// `page` counts from 0, while the page and record numbers on the screen count from 1. With
// page_length 2, page 1 starts at index 2 and shows record 3 first.
void show_page(const std::vector<SignatureIndexRecord>& records, int page, int page_length,
               int pages) {
  put_crlf();
  put_message_format(msg::kSignaturePage, 1, {page + 1, pages});
  const int count = int(records.size());
  std::string row;
  for (int i = page * page_length; i < count && i < (page + 1) * page_length; ++i) {
    // "%4d| %s": the number and the name.
    row.clear();
    append_decimal(row, i + 1, 4);
    row += "| ";
    row += records[i].name;
    if (records[i].flag == kDefaultSignatureFlag) row += " [default]";
    put_text(row, 1);
  }
}

// ESC in the chooser: posting without a signature when the user says so.
bool confirm_no_signature() {
  put_message(msg::kPostWithoutSignatureQuestion, 0);
  return wait_for_key("yn") == 'y';
}

int choose_from_list(const std::vector<SignatureIndexRecord>& records) {
  const int count = int(records.size());
  // At least one record a page, so a very small screen_lines cannot make the division below one by
  // zero.
  const int page_length = std::max(1, int(g_settings.screen_lines) - 2);
  // Rounds up: 3 records at 2 a page give (3 + 1) / 2 = 2 pages.
  const int pages = (count + page_length - 1) / page_length;
  int page = 0;
  for (;;) {
    show_page(records, page, page_length, pages);
    put_message(msg::kBookListPrompt, 0);
    const Selection choice = read_selection("v\t");
    // Only a number in the list ends the choice here. One past the end falls through to the
    // switch, and the loop then shows the list and asks again.
    if (choice.first >= 1 && choice.first <= count) {
      put_crlf();
      return choice.first;
    }
    switch (choice.first) {
      case command_code::kEsc:
        put_crlf();
        if (confirm_no_signature()) {
          put_crlf();
          return 0;
        }
        break;
      case command_code::kEmptyEnter: {
        const int n = default_signature_number(records);
        put_text(format_text(" Default No. %d", {n}), 1);
        put_crlf();
        return n;
      }
      case command_code::kTab: {
        const int n = search_signature(records);
        // ESC in the search means back to the list, not "no signature", so it must not be returned
        // as a number.
        if (n != command_code::kEsc) return n;
        break;
      }
      case command_code::kBase + 'v':
        run_viewer(make_rc_path(kTextName));
        break;
      default:
        turn_page(choice.first, &page, 0, pages - 1);
        break;
    }
  }
}

// Voice mode shows no list: the search repeats until it gives a number or the user confirms
// posting without a signature.
int choose_by_voice(const std::vector<SignatureIndexRecord>& records) {
  for (;;) {
    const int n = search_signature(records);
    if (n != command_code::kEsc) return n;
    if (confirm_no_signature()) return 0;
  }
}

}  // namespace

EncodedSignatureRecord encode_signature_record(const SignatureIndexRecord& record) {
  // Starting from zeros pads the name and supplies its NUL, since at most 60 bytes are copied into
  // the 61-byte field. Equal records therefore encode to equal bytes.
  EncodedSignatureRecord bytes{};
  bytes[0] = record.flag;
  const size_t n = strnlen(record.name, kSignatureNameField - 1);
  std::memcpy(bytes.data() + 1, record.name, n);
  return bytes;
}

bool decode_signature_record(const uint8_t* bytes, SignatureIndexRecord* record) {
  record->flag = bytes[0];
  std::memcpy(record->name, bytes + 1, kSignatureNameField);
  // The NUL has to be looked for before the next line forces one in, or every name would pass as
  // terminated.
  const bool terminated = std::memchr(record->name, '\0', kSignatureNameField) != nullptr;
  record->name[kSignatureNameField - 1] = '\0';
  return terminated && (bytes[0] == 0 || bytes[0] == kDefaultSignatureFlag);
}

int rebuild_signature_index() {
  const std::string text_path = make_rc_path(kTextName);
  const std::string index_path = make_rc_path(kIndexName);
  // Damage is checked apart from the time stamps because a broken index can still be newer than
  // the text.
  const bool damaged = index_is_damaged(index_path);
  if (!damaged && !rc_file_is_newer(kTextName, kIndexName)) return 1;
  if (dos::file_info(text_path).status == dos::Status::kNotFound) {
    // A damaged cache with no text to rebuild it from lists nothing.
    dos::remove_file(index_path);
    return 1;
  }
  dos::File text = dos::File::open_read(text_path, dos::Mode::kText);
  if (!text.ok()) {
    report_file_error(kFileOpen, text_path);
    return 0;
  }
  std::string work_path;
  dos::File work = dos::create_numbered(index_path, &work_path, dos::Mode::kBinary, 0644);
  if (!work.ok()) {
    report_file_error(kFileCreate, work.path().empty() ? index_path : work.path());
    return 0;
  }
  bool ok = write_index(text, work);
  // The call stands before `&& ok` so that the sync, and the close after it, run even when an
  // earlier step failed. The rename follows only if all of them succeeded.
  ok = work.sync() && ok;
  ok = work.close() && ok;
  text.close();
  if (!ok || !dos::replace_synced_file(work_path, index_path)) {
    dos::remove_file(work_path);
    report_file_error(kFileCreate, index_path);
    return 0;
  }
  return 1;
}

int read_signature_index(std::vector<SignatureIndexRecord>* records) {
  records->clear();
  const std::string path = make_rc_path(kIndexName);
  dos::File file = dos::File::open_read(path, dos::Mode::kBinary);
  if (!file.ok()) {
    report_file_error(kFileOpen, path);
    return 0;
  }
  records->reserve(size_t(std::min<uint64_t>(file.size() / kSignatureRecordSize, kMaxSignatures)));
  uint8_t bytes[kSignatureRecordSize];
  while (records->size() < size_t(kMaxSignatures)) {
    const size_t got = file.read(bytes, sizeof bytes);
    if (got != sizeof bytes) break;  // a short tail is no record
    SignatureIndexRecord record;
    // The result is not needed here: the name is NUL-terminated whatever decoding returns, so the
    // record can be used as a C string.
    decode_signature_record(bytes, &record);
    records->push_back(record);
  }
  file.close();
  return 1;
}

int default_signature_number(const std::vector<SignatureIndexRecord>& records) {
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].flag == kDefaultSignatureFlag) return int(i + 1);
  }
  return 1;
}

int select_signature() {
  const uint32_t count = file_size(make_rc_path(kIndexName)) / kSignatureRecordSize;
  // A single record is number 1 by position, so neither the index nor the console is needed.
  if (count == 1) return 1;
  std::vector<SignatureIndexRecord> records;
  // With a count of 0 the read is skipped, because read_signature_index reports an index it cannot
  // open as an error, and the user gets the plain message below instead.
  if (count > 0 && !read_signature_index(&records)) return 0;
  if (records.empty()) {
    put_message(msg::kNoSignatures, 1);
    put_crlf();
    return 0;
  }
  return g_voice_mode ? choose_by_voice(records) : choose_from_list(records);
}

int search_signature(const std::vector<SignatureIndexRecord>& records) {
  const int flags = kInputDoubleByte | (g_voice_mode ? kInputVoiceHelp : 0);
  for (;;) {
    put_message(msg::kSignatureSearchPrompt, 0);
    char text[kSearchTextMax + 1] = {};
    const int r = input_line(text, kSearchTextMax, flags);
    if (r == command_code::kEsc) return command_code::kEsc;
    if (r == command_code::kHelp) {
      show_signature_list_file(records);
      continue;
    }
    if (text[0] == '\0') {
      put_message(msg::kDefaultSignature, 1);
      return default_signature_number(records);
    }
    const int ignore_case = option1(kIgnoreCaseSearch) ? 1 : 0;
    for (size_t i = 0; i < records.size(); ++i) {
      // Hits are offered in index order. Tab at the confirmation moves on to the next one, CR
      // returns its number, and ESC drops the remaining hits and leads to a new prompt.
      if (!contains_text(records[i].name, text, ignore_case)) continue;
      const uint8_t key = ask_confirmation(records[i].name, "\r\t\x1b");
      if (key == '\r') return int(i + 1);
      if (key == 0x1B) break;
    }
    put_message(msg::kSignatureNotFound, 1);
    put_crlf();
  }
}

int show_signature_list_file(const std::vector<SignatureIndexRecord>& records) {
  return show_in_viewer("sig", [&](dos::File& list) {
    // The lines are gathered and written at once.
    std::string lines(message(msg::kSignatureListHeading));
    lines += '\n';
    for (const SignatureIndexRecord& record : records) {
      if (record.flag == kDefaultSignatureFlag) {
        lines.append(message(msg::kDefaultSignature)).append(" ");
      }
      lines.append(record.name).append("\n");
    }
    list.write(lines);
  });
}

int read_signature_lines(int number, std::vector<std::string>* lines) {
  lines->clear();
  dos::File text = dos::File::open_read(make_rc_path(kTextName), dos::Mode::kText);
  if (!text.ok()) return 0;
  std::string line;
  int seen = 0;
  while (dos::read_whole_line(text, &line)) {
    // This must be the same test write_index uses, or the numbers would drift from the index. For
    // number 2 the second keyword line raises `seen` to 2, lines are then collected, and the third
    // keyword line ends the loop.
    if (is_keyword_line(line.c_str())) {
      if (seen == number) break;
      ++seen;
      continue;
    }
    // Without the lower bound, number 0 would collect the lines that stand before the first
    // keyword.
    if (number >= 1 && seen == number) lines->push_back(line);
  }
  text.close();
  return 1;
}

}  // namespace korvan
