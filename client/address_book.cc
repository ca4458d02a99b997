#include "client/address_book.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/address_writer.h"
#include "client/file_routines.h"
#include "client/format.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/text_fields.h"
#include "platform/dos/fs.h"
#include "platform/dos/sjis.h"

namespace korvan {
namespace {

// Shown texts of the index records.
constexpr int kAddressTextMax = 79;
constexpr size_t kAddressShownMax = 60;
constexpr size_t kAddressShownCut = 56;
constexpr int kAliasShownMax = 52;
constexpr int kListShownMax = 53;

bool is_lead(char c) { return dos::is_sjis_lead(static_cast<uint8_t>(c)); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// True when the `length` bytes at `text` begin with the lower-case
// `keyword` in any letter case.
bool begins_with_keyword(const char* text, size_t length, const char* keyword) {
  size_t i = 0;
  for (; keyword[i] != '\0'; ++i) {
    if (i >= length || ascii_lower(text[i]) != keyword[i]) return false;
  }
  return true;
}

// FNV-1a over the type byte and the name.
uint64_t name_hash(char type, std::string_view name) {
  uint64_t h = 14695981039346656037ull;
  h = (h ^ uint8_t(type)) * 1099511628211ull;
  const char* p = name.data();
  for (const char* end = p + name.size(); p < end; ++p) h = (h ^ uint8_t(*p)) * 1099511628211ull;
  return h;
}

bool is_comment(std::string_view line) {
  // Lines are kept without their line end: an empty one was a line end alone.
  return line.empty() || is_comment_line_char(line[0]);
}

// Cleans `text` (up to a NUL byte, if any) with the field rules into `out`
// (max + 1 bytes) and removes trailing blanks; returns the length.
size_t clean_text(std::string_view text, int max, char* out) {
  text = text.substr(0, text.find('\0'));
  // The routine reads a C string; a short text is copied on the stack.
  char small[256];
  std::string large;
  const char* in;
  if (text.size() < sizeof small) {
    std::memcpy(small, text.data(), text.size());
    small[text.size()] = '\0';
    in = small;
  } else {
    large.assign(text);
    in = large.c_str();
  }
  copy_field_text(out, in, max);
  trim_trailing_blanks(out);
  return std::strlen(out);
}

// The length of the longest start of `text` of at most `max` bytes that
// does not split a double-byte character.
size_t whole_characters(std::string_view text, size_t max) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t step = (is_lead(text[i]) && i + 1 < text.size()) ? 2 : 1;
    if (i + step > max) break;
    i += step;
  }
  return i;
}

// Up to `max` bytes of `name`, whole characters, trailing blanks removed,
// into `out`; returns the length.
size_t shown_name(std::string_view name, int max, char* out) {
  const size_t length = whole_characters(name, size_t(max));
  std::memcpy(out, name.data(), length);
  out[length] = '\0';
  trim_trailing_blanks(out);
  return std::strlen(out);
}

// A cache is used only when it is whole: a size that is a multiple of the
// record, no more records than entries count, every record sound.
bool index_is_sound(const std::string& path) {
  dos::File file = dos::File::open_read(path, dos::Mode::kBinary);
  if (!file.ok()) return false;
  const uint64_t size = file.size();
  if (size % kAddressIndexRecordSize != 0 ||
      size / kAddressIndexRecordSize > uint64_t(kMaxAddressEntries)) {
    return false;
  }
  // Checked a run of records at a time.
  uint8_t chunk[kAddressIndexRecordSize * 64];
  AddressIndexRecord record;
  for (uint64_t left = size; left > 0;) {
    const size_t want = size_t(std::min<uint64_t>(left, sizeof chunk));
    if (file.read(chunk, want) != want) return false;
    for (size_t at = 0; at < want; at += kAddressIndexRecordSize) {
      if (!decode_address_index_record(chunk + at, &record)) return false;
    }
    left -= want;
  }
  return file.at_end();
}

std::string index_bytes(const AddressBook& book) {
  const size_t count = std::min<size_t>(book.size(), kMaxAddressEntries);
  std::string bytes(count * kAddressIndexRecordSize, '\0');
  for (size_t n = 0; n < count; ++n) {
    const AddressBook::Entry& e = book.entry(n);
    AddressIndexRecord record;
    record.type = e.type;
    address_index_text(book, e, record.text);
    encode_address_index_record(
        record, reinterpret_cast<uint8_t*>(bytes.data()) + n * kAddressIndexRecordSize);
  }
  return bytes;
}

}  // namespace

void encode_address_index_record(const AddressIndexRecord& record, uint8_t* out) {
  std::memset(out, 0, kAddressIndexRecordSize);
  out[0] = static_cast<uint8_t>(record.type);
  const size_t length = strnlen(record.text, kAddressIndexTextSize - 1);
  std::memcpy(out + kAddressIndexTextOffset, record.text, length);
}

bool decode_address_index_record(const uint8_t* bytes, AddressIndexRecord* record) {
  record->type = static_cast<char>(bytes[0]);
  std::memcpy(record->text, bytes + kAddressIndexTextOffset, kAddressIndexTextSize);
  record->text[kAddressIndexTextSize - 1] = '\0';
  const bool known_type =
      record->type == kEntryAddress || record->type == kEntryAlias || record->type == kEntryList;
  const uint8_t* text = bytes + kAddressIndexTextOffset;
  const void* nul = std::memchr(text, 0, kAddressIndexTextSize);
  if (!known_type || nul == nullptr) return false;
  static constexpr uint8_t kZeros[kAddressIndexTextSize] = {};
  const size_t tail = size_t(text + kAddressIndexTextSize - static_cast<const uint8_t*>(nul));
  return std::memcmp(nul, kZeros, tail) == 0;
}

dos::Status AddressBook::load(const std::string& path) {
  text_.clear();
  entries_.clear();
  names_.clear();
  slots_.clear();

  dos::File file = dos::File::open_read(path, dos::Mode::kText);
  if (!file.ok()) return file.status();
  // Text mode only ever shortens the bytes on disk; a file that grew
  // meanwhile is read to its end all the same.
  text_.resize(size_t(file.size()) + 1);
  size_t got = 0;
  while (size_t n = file.read(text_.data() + got, text_.size() - got)) {
    got += n;
    if (got == text_.size()) text_.resize(text_.size() * 2);
  }
  text_.resize(got);
  // Positions are kept in 32 bits; no address book comes near that size.
  if (!file.close() || text_.size() > UINT32_MAX) {
    text_.clear();
    return dos::Status::kFailed;
  }
  // Every entry takes a keyword line and one more line.
  entries_.reserve(text_.size() / 16 + 1);

  const char* const base = text_.data();
  const char* const end = base + text_.size();
  // The line at `from` into *line; returns where the next line begins.
  auto take_line = [base, end](const char* from, Span* line) {
    const char* stop = static_cast<const char*>(std::memchr(from, '\n', size_t(end - from)));
    const char* next = stop != nullptr ? stop + 1 : end;
    if (stop == nullptr) stop = end;
    *line = Span{uint32_t(from - base), uint32_t(stop - base)};
    return next;
  };

  const char* p = base;
  while (p < end) {
    Span line;
    const char* next = take_line(p, &line);
    // Comment lines and plain lines outside a block are no entries.
    if (*p != '*') {
      p = next;
      continue;
    }
    const char* const keyword = p + 1;
    const size_t keyword_length = line.end - line.begin - 1;
    Entry e;
    if (begins_with_keyword(keyword, keyword_length, "address")) {
      if (next >= end) break;
      e.type = kEntryAddress;
      const char* after = take_line(next, &e.first_line);
      for (const char* q = next; q < end;) {
        Span candidate;
        const char* following = take_line(q, &candidate);
        if (!is_comment(text(candidate))) {
          e.has_address = *q != '*';
          if (e.has_address) e.address_line = candidate;
          break;
        }
        q = following;
      }
      entries_.push_back(e);
      // The next line belongs to this entry whatever it holds, a keyword
      // line too, so the numbering never depends on what it says.
      p = after;
      continue;
    }
    size_t skip = 0;
    if (begins_with_keyword(keyword, keyword_length, "alias")) {
      e.type = kEntryAlias;
      skip = 5;
    } else if (begins_with_keyword(keyword, keyword_length, "list")) {
      e.type = kEntryList;
      skip = 4;
    }
    char name[kAddressNameMax + 1] = {};
    const size_t name_length =
        skip == 0 ? 0
                  : clean_text(std::string_view(keyword + skip, keyword_length - skip),
                               kAddressNameMax, name);
    p = next;
    if (name_length == 0) continue;  // another keyword, or no name: no entry
    take_line(p, &e.first_line);
    const char* block_end = p;
    while (block_end < end && *block_end != '*') {
      Span ignored;
      block_end = take_line(block_end, &ignored);
    }
    e.block = Span{uint32_t(p - base), uint32_t(block_end - base)};
    e.name = Span{uint32_t(names_.size()), uint32_t(names_.size() + name_length)};
    names_.append(name, name_length);
    entries_.push_back(e);
    p = block_end;
  }

  index_names();
  return dos::Status::kOk;
}

void AddressBook::index_names() {
  size_t named = 0;
  for (const Entry& e : entries_) named += e.type != kEntryAddress ? 1 : 0;
  size_t size = 16;
  while (size < 2 * named) size *= 2;
  slots_.assign(size, 0);
  const size_t mask = size - 1;
  for (uint32_t n = 0; n < entries_.size(); ++n) {
    const Entry& e = entries_[n];
    if (e.type == kEntryAddress) continue;
    const std::string_view key = name(e);
    for (size_t i = name_hash(e.type, key) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == 0) {
        slots_[i] = n + 1;
        break;
      }
      const Entry& other = entries_[slots_[i] - 1];
      if (other.type == e.type && name(other) == key) break;  // the first one wins
    }
  }
}

const AddressBook::Entry* AddressBook::find(char type, std::string_view key) const {
  if (key.empty() || slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t i = name_hash(type, key) & mask;; i = (i + 1) & mask) {
    if (slots_[i] == 0) return nullptr;
    const Entry& e = entries_[slots_[i] - 1];
    if (e.type == type && name(e) == key) return &e;
  }
}

std::string_view AddressBook::address_text(const Entry& e) const {
  if (e.type != kEntryAddress || !e.has_address) return {};
  return text(e.address_line);
}

std::vector<std::string_view> AddressBook::block_lines(const Entry& e) const {
  std::vector<std::string_view> lines;
  if (e.type == kEntryAddress) return lines;
  std::string_view block = text(e.block);
  while (!block.empty()) {
    const size_t stop = block.find('\n');
    const std::string_view line = block.substr(0, stop);
    if (!is_comment(line)) lines.push_back(line);
    if (stop == std::string_view::npos) break;
    block.remove_prefix(stop + 1);
  }
  return lines;
}

const AddressBook::Entry* AddressBook::find_alias(std::string_view key) const {
  return find(kEntryAlias, key);
}

const AddressBook::Entry* AddressBook::find_list(std::string_view key) const {
  return find(kEntryList, key);
}

size_t address_index_text(const AddressBook& book, const AddressBook::Entry& e,
                          char (&out)[kAddressIndexTextSize]) {
  if (e.type == kEntryAlias) return shown_name(book.name(e), kAliasShownMax, out);
  if (e.type == kEntryList) return shown_name(book.name(e), kListShownMax, out);
  char text[kAddressTextMax + 1];
  const size_t length = clean_text(book.text(e.first_line), kAddressTextMax, text);
  if (length <= kAddressShownMax) {
    std::memcpy(out, text, length + 1);
    return length;
  }
  const size_t cut = whole_characters(std::string_view(text, length), kAddressShownCut);
  std::memcpy(out, text, cut);
  std::memcpy(out + cut, "...", 4);
  return cut + 3;
}

int rebuild_address_index() {
  const std::string book_path = make_rc_path(kAddressBookName);
  const std::string index_path = make_rc_path(kAddressIndexName);
  // Without reserved.rc there is nothing to index.
  if (!file_is_newer(book_path, index_path) &&
      (!dos::name_exists(book_path) || index_is_sound(index_path))) {
    return 1;
  }

  AddressBook book;
  if (book.load(book_path) != dos::Status::kOk) {
    report_file_error(kFileOpen, book_path);
    return 0;
  }
  const std::string bytes = index_bytes(book);
  std::string work;
  dos::File file = dos::create_numbered(index_path, &work, dos::Mode::kBinary, 0600);
  bool ok = file.ok();
  if (ok) {
    ok = file.write(bytes);
    ok = file.sync() && ok;
    ok = file.close() && ok;
    ok = ok && dos::replace_synced_file(work, index_path);
    if (!ok) dos::remove_file(work);
  }
  if (!ok) {
    // An index that no longer matches reserved.rc would number entries
    // other than the writer does: better none than a wrong one.
    dos::remove_file(index_path);
    report_file_error(kFileCreate, index_path);
    return 0;
  }
  return 1;
}

int write_selected_addresses(const Selection& entries, dos::File& draft, int* column) {
  const std::string book_path = make_rc_path(kAddressBookName);
  AddressBook book;
  if (book.load(book_path) != dos::Status::kOk) {
    report_file_error(kFileOpen, book_path);
    return 0;
  }
  // Numbered as the index numbers them: the first 10000 entries.
  const int available = int(std::min<size_t>(book.size(), kMaxAddressEntries));
  auto fail = [](int entries_read) {
    put_message_format(msg::kAddressBookUnreadable, 1, {entries_read});
    return 0;
  };
  if (entries.first < 1) return fail(0);
  for (int n = entries.first; n <= entries.last; ++n) {
    if (n > available) return fail(available);
    const AddressBook::Entry& e = book.entry(size_t(n - 1));
    int written;
    if (e.type == kEntryAddress) {
      if (!e.has_address) return fail(n);
      written = write_address_list(std::string(book.address_text(e)).c_str(), draft, column);
    } else {
      // A name goes in as the user knows it; it is expanded at posting.
      written = write_address_item(std::string(book.name(e)).c_str(), draft, column, false);
    }
    if (!written) {
      report_file_error(kFileAppend, draft.path());
      return 0;
    }
  }
  return 1;
}

}  // namespace korvan
