// Writing address fields in the one shape they leave the client in:
// comma-separated items, lines folded after about 65 columns with the
// continuation lines indented by four blanks, and every item holding
// non-ASCII text reduced to its bare address. Aliases of the address book
// are expanded when a draft is posted.
#pragma once

#include "platform/dos/file.h"

namespace korvan {

class AddressBook;

// The fold limit of the column counter.
inline constexpr int kAddressFoldColumn = 65;
// The column counter of a field written at posting ("To:" and a blank) and
// of the draft's To: line; a counter of at most 4 means no item yet.
inline constexpr int kPostingFieldColumn = 4;
inline constexpr int kDraftToColumn = 3;

// True when `text` holds a byte outside 0x20-0x7E.
bool has_non_ascii_text(const char* text);

// Writes one item: nothing for an empty item, else a ',' before it when the
// line holds one already, a fold when the counter passes 65, a blank and the
// text. With `reduce` an item holding non-ASCII text is written as its bare
// address (what extract_mail_address produced, also when it reported a
// fault). 1; 0 when a write failed.
int write_address_item(const char* item, dos::File& out, int* column, bool reduce);
// Writes every item of a comma-separated list, reduced. 1; 0 on the first
// failed write.
int write_address_list(const char* list, dos::File& out, int* column);

// Writes the value of a To:, Cc: or Bcc: field (continuation lines joined)
// and a line end. Each item that is the exact name of an alias of
// reserved.rc becomes that alias's addresses (one level); without
// reserved.rc the value is written unexpanded. 1; 0 when a write failed.
int write_address_field(const char* value, dos::File& out);
// The same over a book already read (reserved.rc read once for many fields).
int write_address_field(const char* value, dos::File& out, const AddressBook& book);

}  // namespace korvan
