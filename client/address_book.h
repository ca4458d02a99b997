// The address book: reserved.rc with its "alias", "list" and "address"
// blocks, and the reserved.db index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/console_io.h"
#include "platform/dos/file.h"

namespace korvan {

// 1 the index is current or was rebuilt; 0 on a file error (reported).
int rebuild_address_index();
// Writes the chosen entries into the open draft; `column` is the column
// counter of the line being written. 1 written; 0 failed.
int write_selected_addresses(const Selection& entries, dos::File& draft, int* column);

inline constexpr char kAddressBookName[] = "reserved.rc";
inline constexpr char kAddressIndexName[] = "reserved.db";
// Entries beyond this number are not indexed and cannot be chosen.
inline constexpr int kMaxAddressEntries = 10000;
// Alias and list names: cleaned, trailing blanks removed, at most this long.
inline constexpr int kAddressNameMax = 60;

// One record of reserved.db: the entry's type byte and its shown text.
inline constexpr size_t kAddressIndexRecordSize = 62;
inline constexpr size_t kAddressIndexTextOffset = 1;
inline constexpr size_t kAddressIndexTextSize = 61;
static_assert(kAddressIndexTextOffset + kAddressIndexTextSize == kAddressIndexRecordSize);

inline constexpr char kEntryAddress = ' ';
inline constexpr char kEntryAlias = 'A';
inline constexpr char kEntryList = 'L';

struct AddressIndexRecord {
  char type = kEntryAddress;
  char text[kAddressIndexTextSize] = {};  // NUL-terminated, the rest zero
};

void encode_address_index_record(const AddressIndexRecord& record, uint8_t* out);
// Decodes 62 bytes; the text always ends in a NUL. False when the record is
// damaged: an unknown type, no NUL in the text, or a byte after it not zero.
bool decode_address_index_record(const uint8_t* bytes, AddressIndexRecord* record);

// reserved.rc read once into memory: the chooser, the writers and the
// matchers all number and name the entries from this one reading. Lines are
// whole lines, however long; a comment line is empty or begins with '#' or
// ';'; a keyword line begins with '*'.
class AddressBook {
 public:
  // Bytes [begin, end) of the book's text (names: of its name store).
  struct Span {
    uint32_t begin = 0;
    uint32_t end = 0;
  };
  struct Entry {
    char type = kEntryAddress;  // kEntryAddress, kEntryAlias or kEntryList
    // The line after the keyword line, without its line end. For an
    // address it belongs to the entry whatever it holds, and is the text
    // its index record shows.
    Span first_line;
    // Address: the line it is written from, when has_address.
    Span address_line;
    bool has_address = false;
    // Alias and list: the lines after the keyword line up to the next
    // keyword line, line ends included; and the name.
    Span block;
    Span name;
  };

  // Reads `path` (text mode). kNotFound or kFailed leave the book empty.
  dos::Status load(const std::string& path);

  size_t size() const { return entries_.size(); }
  // `n` counts from 0.
  const Entry& entry(size_t n) const { return entries_[n]; }
  std::string_view text(Span s) const {
    return std::string_view(text_).substr(s.begin, s.end - s.begin);
  }
  std::string_view name(const Entry& e) const {
    return std::string_view(names_).substr(e.name.begin, e.name.end - e.name.begin);
  }
  // The line an address entry is written from: the first line after the
  // keyword line that is no comment, unless that is a keyword line. Empty
  // when there is none (has_address is then false).
  std::string_view address_text(const Entry& e) const;
  // The lines of an alias or list block, comment lines left out.
  std::vector<std::string_view> block_lines(const Entry& e) const;

  // The first alias (or list) whose name equals `name` exactly, with case;
  // nullptr when there is none. An empty name matches nothing.
  const Entry* find_alias(std::string_view name) const;
  const Entry* find_list(std::string_view name) const;

 private:
  const Entry* find(char type, std::string_view name) const;
  void index_names();

  std::string text_;
  std::vector<Entry> entries_;
  std::string names_;
  // Open-addressing table of the named entries: entry number + 1, 0 free.
  std::vector<uint32_t> slots_;
};

// The text an index record shows for entry `e`: for an address its line,
// cleaned, at most 60 bytes ("..." after 56 of a longer one); for an alias
// its name to 52 bytes, for a list to 53. Written NUL-terminated into
// `out`; returns its length.
size_t address_index_text(const AddressBook& book, const AddressBook::Entry& e,
                          char (&out)[kAddressIndexTextSize]);

}  // namespace korvan
