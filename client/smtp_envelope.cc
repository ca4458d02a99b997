#include "client/smtp_envelope.h"

#include <strings.h>

#include <optional>
#include <string>
#include <vector>

#include "client/address_book.h"
#include "client/addresses.h"
#include "client/attachments.h"
#include "client/console_io.h"
#include "client/draft_edit.h"
#include "client/file_routines.h"
#include "client/format.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/settings.h"
#include "client/text_fields.h"
#include "platform/dos/path.h"

namespace korvan {
namespace {

// The X-Attachments: value is taken to this many bytes, as encode.bat gets it.
constexpr int kAttachmentValueMax = 128;

// The field text after `skip` bytes of the line, cleaned by the
// copy_field_text rules, at most `max` bytes (no cap when max < 0).
std::string value_after(std::string_view line, size_t skip, int max = -1) {
  const std::string_view rest = line.substr(std::min(skip, line.size()));
  return field_text(rest, max < 0 ? static_cast<int>(rest.size()) : max);
}

// Adds the text of a continuation line to a field value, a blank between.
void append_item_text(std::string& value, const std::string& more) {
  if (!value.empty()) value += ' ';
  value += more;
}

bool is_comment(const std::string& line) { return line.empty() || is_comment_line_char(line[0]); }

// Writes an address and its line end; a failed write is reported.
bool write_address(dos::File& rcpt, const char* address) {
  if (rcpt.write(std::string_view(address)) && rcpt.write(std::string_view("\n"))) return true;
  report_file_error(kFileCreate, rcpt.path());
  return false;
}

// Every address of one member file of a list.
bool write_member_file(const std::string& member, dos::File& rcpt) {
  const dos::HostPath path = dos::resolve_drive(member);
  dos::File file;
  if (path.status == dos::Status::kOk) file = dos::File::open_read(path.path, dos::Mode::kText);
  if (!file.ok()) {
    report_file_error(kFileOpen, member);
    return false;
  }
  std::string line;
  while (dos::read_whole_line(file, &line)) {
    if (is_comment(line)) continue;
    std::string address(line.size() + 1, '\0');
    if (!extract_mail_address(address.data(), line.c_str())) {
      put_text(format_text("( %s )", {member.c_str()}), 1);
      return false;
    }
    if (!write_address(rcpt, address.c_str())) return false;
  }
  return true;
}

bool expand_list(const AddressBook& book, const AddressBook::Entry& list, dos::File& rcpt) {
  for (std::string_view line : book.block_lines(list)) {
    std::string member = value_after(std::string(line), 0);
    trim_trailing_blanks(member.data());
    member.resize(std::char_traits<char>::length(member.c_str()));
    if (member.empty()) continue;
    if (!write_member_file(member, rcpt)) return false;
  }
  return true;
}

// The attachment text for a non-empty X-Attachments: value.
bool encode_attachment_text(std::string value, const std::string& attach_path) {
  encode_attachments(attach_path, &value);
  if (file_size(attach_path) == 0) {
    put_message(msg::kAttachmentEmpty, 1);
    return false;
  }
  if (!check_draft(attach_path, 0)) {
    put_message(msg::kAttachmentKana, 1);
    return false;
  }
  return true;
}

}  // namespace

int expand_recipients(std::string_view value, dos::File& rcpt, const AddressBook& book) {
  if (value.empty()) return 1;
  const std::string text(value);
  // Items are taken whole: a cut address could still be valid and reach
  // someone else.
  std::vector<char> item(text.size() + 1);
  // An address is never longer than the item it comes from.
  std::vector<char> address(text.size() + 1);
  const char* p = text.c_str();
  for (;;) {
    const char* comma = next_address_item(item.data(), p, static_cast<int>(text.size()));
    trim_trailing_blanks(item.data());
    if (item[0] != '\0') {
      if (const AddressBook::Entry* list = book.find_list(item.data())) {
        if (!expand_list(book, *list, rcpt)) return 0;
      } else {
        if (!extract_mail_address(address.data(), item.data())) return 0;
        if (!write_address(rcpt, address.data())) return 0;
      }
    }
    if (comma == nullptr) break;
    p = comma + 1;
  }
  return 1;
}

int collect_recipients(const std::string& message_path, dos::File& rcpt,
                       const std::string& attach_path) {
  std::optional<AddressBook> book;
  return collect_recipients(message_path, rcpt, attach_path, book);
}

int collect_recipients(const std::string& message_path, dos::File& rcpt,
                       const std::string& attach_path, std::optional<AddressBook>& book) {
  dos::File in = dos::File::open_read(message_path, dos::Mode::kText);
  if (!in.ok()) {
    report_file_error(kFileOpen, message_path);
    rcpt.close();
    return 0;
  }
  // The marker line, with or without its line end.
  const std::string_view marker = message(msg::kHeaderEndMarker);
  auto is_marker = [&](const std::string& line) {
    return std::string_view(line) == marker ||
           (line.size() == marker.size() + 1 && line.back() == '\n' &&
            line.compare(0, marker.size(), marker) == 0);
  };
  std::string pending;
  bool has_pending = false;

  // Expands the pending field, reading reserved.rc the first time a value
  // needs it: sending needs that file even when it holds no list.
  auto expand_pending = [&]() {
    if (!has_pending) return true;
    has_pending = false;
    if (pending.empty()) return true;
    if (!book) {
      const std::string path = make_rc_path(kAddressBookName);
      book.emplace();
      if (book->load(path) != dos::Status::kOk) {
        book.reset();
        report_file_error(kFileOpen, path);
        return false;
      }
    }
    return expand_recipients(pending, rcpt, *book) != 0;
  };
  auto finish = [&](bool ok) {
    in.close();
    if (!rcpt.close() && ok) {
      report_file_error(kFileCreate, rcpt.path());
      ok = false;
    }
    return ok ? 1 : 0;
  };

  std::string line;
  while (dos::read_whole_line(in, &line)) {
    // A folded line continues its field, a ':' in it or not, so every
    // folded recipient reaches the envelope.
    if (is_blank(line[0]) && has_pending) {
      const std::string more = value_after(line, 0);
      if (!more.empty()) append_item_text(pending, more);
      continue;
    }
    if (line.find(':') == std::string::npos) {
      if (is_marker(line)) return finish(expand_pending());
      if (has_pending) {
        const std::string more = value_after(line, 0);
        if (!more.empty()) append_item_text(pending, more);
      }
      continue;
    }
    if (!expand_pending()) return finish(false);
    for (const char* name : {"To:", "Cc:", "Bcc:"}) {
      if (starts_with_ignoring_case(line, name)) {
        pending = value_after(line, std::char_traits<char>::length(name));
        has_pending = true;
        break;
      }
    }
    if (starts_with_ignoring_case(line, "X-Attachments:")) {
      const std::string value = value_after(line, 14, kAttachmentValueMax);
      if (!value.empty() && !encode_attachment_text(value, attach_path)) return finish(false);
    }
  }
  // A message without the marker: its last field still reaches the envelope.
  return finish(expand_pending());
}

int confirm_send_size(const std::string& message_path, const std::string& attach_path) {
  const unsigned limit = g_settings.send_size_limit;
  if (limit == 0) return 1;
  const uint64_t total = uint64_t(file_size(message_path)) + file_size(attach_path);
  if (total / 1000 < limit) return 1;
  put_message_format(msg::kSizeLimitExceeded, 1, {static_cast<int>(limit)});
  put_message(msg::kStopSendingQuestion, 0);
  const uint8_t key = wait_for_key("yn");
  put_crlf();
  return key == 'y' ? 0 : 1;
}

}  // namespace korvan
