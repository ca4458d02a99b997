// The envelope of a queued message (its recipients, with the address
// book's lists expanded), its attachment text, and the size question asked
// before a large message is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/address_book.h"
#include "platform/dos/file.h"

namespace korvan {

// Reads the To:, Cc: and Bcc: fields of the extracted message (header up
// to the header end marker) and writes one bare address a line into `rcpt`,
// in the order of the fields and their items; a line that begins with a
// blank or TAB continues the field before it, whatever it holds. For a
// non-empty X-Attachments: field encode.bat writes the attachment text into
// `attach_path`, which must then be non-empty (else msg::kAttachmentEmpty) and free
// of half-width katakana (else msg::kAttachmentKana). reserved.rc is read once, when
// the first non-empty address field needs it. `rcpt` (open for writing) is
// closed here. 1 when every address is written; 0 otherwise (the reason
// shown: a file error, an item without a valid address, a list member file
// that cannot be read, the attachment faults above).
int collect_recipients(const std::string& message_path, dos::File& rcpt,
                       const std::string& attach_path);
// The same, with the book kept in `book` by the caller: a send run reads
// reserved.rc at the first message that needs it and uses that for the
// rest of the run. A book that could not be read is not kept.
int collect_recipients(const std::string& message_path, dos::File& rcpt,
                       const std::string& attach_path, std::optional<AddressBook>& book);

// Writes the bare addresses of one address field value (continuation lines
// joined) into `rcpt`: an item that is the exact name of a list of `book`
// (with case) becomes every address of every member file of that list;
// every other item its own bare address. Empty items are passed over.
// 1; 0 when an item or a member line holds no valid address (its message
// shown, for a member line followed by "( <member file> )"), a member file
// cannot be opened, or a write fails (each reported).
int expand_recipients(std::string_view value, dos::File& rcpt, const AddressBook& book);

// The size question: with send_size_limit (thousands of bytes) not 0 and
// the message and attachment files together at least that many whole
// thousands, msg::kSizeLimitExceeded and msg::kStopSendingQuestion and the keys y/n. 1 send (no
// limit, below it, or n); 0 do not send (y).
int confirm_send_size(const std::string& message_path, const std::string& attach_path);

}  // namespace korvan
