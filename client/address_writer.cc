#include "client/address_writer.h"

#include <cstring>
#include <string>
#include <vector>

#include "client/address_book.h"
#include "client/addresses.h"
#include "client/file_routines.h"
#include "client/text_fields.h"

namespace korvan {
namespace {

// Calls `take` with every item of the comma-separated `list`, trailing
// blanks removed, until `take` returns false. Items are taken whole: a
// cut item would be another address, so the buffer holds the whole list.
template <typename Take>
bool for_each_item(const char* list, Take take) {
  const size_t length = std::strlen(list);
  std::vector<char> item(length + 1);
  const char* p = list;
  while (p != nullptr) {
    const char* comma = next_address_item(item.data(), p, int(length));
    trim_trailing_blanks(item.data());
    if (!take(item.data())) return false;
    p = comma != nullptr ? comma + 1 : nullptr;
  }
  return true;
}

bool is_blank_text(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
  }
  return true;
}

}  // namespace

bool has_non_ascii_text(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c > 0x7E) return true;
  }
  return false;
}

int write_address_item(const char* item, dos::File& out, int* column, bool reduce) {
  if (item[0] == '\0') return 1;
  std::string text;
  if (reduce && has_non_ascii_text(item)) {
    std::vector<char> bare(std::strlen(item) + 1);
    // On a fault the message is shown and what was taken is used all the
    // same: the user sees the item that needs mending.
    extract_mail_address(bare.data(), item);
    text = bare.data();
  } else {
    text = item;
  }
  const int length = int(text.size());
  bool ok = true;
  if (*column <= kPostingFieldColumn) {
    *column += length + 1;
  } else {
    ok = out.write(",");
    *column += 1 + length + 1;
    if (*column > kAddressFoldColumn) {
      ok = out.write("\n   ") && ok;
      *column = length + 4;
    }
  }
  ok = out.write(" ") && ok;
  ok = out.write(text) && ok;
  return ok ? 1 : 0;
}

int write_address_list(const char* list, dos::File& out, int* column) {
  return for_each_item(
             list, [&](const char* item) { return write_address_item(item, out, column, true); })
             ? 1
             : 0;
}

int write_address_field(const char* value, dos::File& out, const AddressBook& book) {
  if (is_blank_text(value)) return out.write(" \n") ? 1 : 0;
  int column = kPostingFieldColumn;
  const bool ok = for_each_item(value, [&](const char* item) {
    const AddressBook::Entry* alias = book.find_alias(item);
    if (alias == nullptr) return write_address_item(item, out, &column, true) == 1;
    // One level only: an address line naming another alias is written as it is.
    for (std::string_view line : book.block_lines(*alias)) {
      if (!write_address_list(std::string(line).c_str(), out, &column)) return false;
    }
    return true;
  });
  if (!ok) return 0;
  return out.write("\n") ? 1 : 0;
}

int write_address_field(const char* value, dos::File& out) {
  if (is_blank_text(value)) return out.write(" \n") ? 1 : 0;
  AddressBook book;
  if (book.load(make_rc_path(kAddressBookName)) != dos::Status::kOk) {
    int column = kPostingFieldColumn;
    const int written = write_address_list(value, out, &column);
    const bool ended = out.write("\n");
    return (written && ended) ? 1 : 0;
  }
  return write_address_field(value, out, book);
}

}  // namespace korvan
