#include "client/message_table.h"

#include <cstring>
#include <memory>

#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/format.h"
#include "client/message_ids.h"
#include "client/text_fields.h"
#include "platform/dos/file.h"

namespace korvan {

MessageTable g_messages;

namespace {

constexpr size_t kLineCapacity = 1000;  // lines of at most 999 bytes
constexpr int kNumberChars = 4;
constexpr size_t kMaxSourceChars = 129;  // of the quoted text, escapes counted as written
constexpr char kEscapeIntroducer = '!';
constexpr char kEscapeCharacter = 0x1B;
// The header end marker of drafts: an empty marker would end every header
// at its first line.

int entry_number(const char* line) {
  char digits[kNumberChars + 1];
  copy_field_text(digits, line, kNumberChars);
  int n = 0;
  for (const char* p = digits; *p >= '0' && *p <= '9'; ++p) n = n * 10 + (*p - '0');
  return n;
}

// Appends one entry's text, escapes resolved, and its NUL. False when the
// block is full before the NUL is stored.
bool store_entry(MessageTable& table, size_t& pos, const char* quoted) {
  const size_t start = pos;
  size_t source_length = strnlen(quoted, kMaxSourceChars);
  bool escape = false;
  for (size_t i = 0; i < source_length; ++i) {
    char c = quoted[i];
    if (!escape && c == kEscapeIntroducer) {
      escape = true;
      continue;
    }
    if (escape && c == '\\') c = kEscapeCharacter;
    escape = false;
    if (pos >= kMessageTextSize) return false;
    table.text[pos++] = c;
  }
  // A text cut at the limit must not end in the first half of a character.
  if (quoted[source_length] != '\0' && pos > start && is_lead_byte(uint8_t(table.text[pos - 1])) &&
      !is_double_byte_trail(&table.text[start], pos - 1 - start)) {
    --pos;
  }
  if (pos >= kMessageTextSize) return false;
  table.text[pos++] = '\0';
  return true;
}

}  // namespace

const char* message(int n) {
  if (n < 0 || n >= kMessageCount) n = 0;
  size_t offset = g_messages.offset[size_t(n)];
  if (offset >= kMessageTextSize) offset = 0;
  return &g_messages.text[offset];
}

bool header_marker_usable(const MessageTable& table, bool report) {
  const char* marker = &table.text[table.offset[msg::kHeaderEndMarker]];
  const char* fault = nullptr;
  if (marker[0] == '\0') {
    fault = "string.rc: message 42 must not be empty.";
  } else if (std::strchr(marker, ':') != nullptr) {
    // A marker with a ':' would never end a header: the body would be read
    // as header fields.
    fault = "string.rc: message 42 must not hold ':'.";
  }
  if (fault != nullptr && report) put_text(fault, 1);
  return fault == nullptr;
}

int load_message_table() {
  const std::string path = make_rc_path("string.rc");
  dos::File file = dos::File::open_read(path, dos::Mode::kText);
  if (!file.ok()) {
    report_file_error(kFileOpen, path);
    return 0;
  }
  // Loaded into a fresh table: the live one is replaced only by a complete
  // load, so a failure never leaves the run with half a table.
  auto table = std::make_unique<MessageTable>();
  int expected = 0;
  size_t pos = 0;
  int line_count = 0;
  char line[kLineCapacity];
  while (file.read_line(line, sizeof line) != 0) {
    ++line_count;
    if (line[0] < '0' || line[0] > '9') continue;
    if (entry_number(line) != expected) {
      put_text(format_text("string.rc: Illegal line (%d).  ...Stop.", {line_count}), 0);
      file.close();
      put_crlf();
      return 0;
    }
    table->offset[size_t(expected)] = uint16_t(pos);
    take_quoted_text(line);
    if (!store_entry(*table, pos, line)) {
      file.close();
      put_text("STR buffer overflow.", 1);
      return 0;
    }
    if (++expected >= kMessageCount) break;
  }
  file.close();
  if (!header_marker_usable(*table, true)) return 0;
  g_messages = *table;
  return 1;
}

void encode_message_table(const MessageTable& table, uint8_t* out) {
  for (size_t n = 0; n < size_t(kMessageCount); ++n) {
    out[2 * n] = uint8_t(table.offset[n] & 0xFF);
    out[2 * n + 1] = uint8_t(table.offset[n] >> 8);
  }
  std::memcpy(out + 2 * kMessageCount, table.text.data(), kMessageTextSize);
}

bool decode_message_table(const uint8_t* in, MessageTable& table) {
  const uint8_t* text = in + 2 * kMessageCount;
  bool ok = true;
  for (size_t n = 0; n < size_t(kMessageCount); ++n) {
    uint16_t offset = uint16_t(in[2 * n] | (in[2 * n + 1] << 8));
    if (offset >= kMessageTextSize ||
        std::memchr(text + offset, 0, kMessageTextSize - offset) == nullptr) {
      ok = false;
      offset = 0;
    }
    table.offset[n] = offset;
  }
  std::memcpy(table.text.data(), text, kMessageTextSize);
  // Whatever the bytes held, entry 0 and every kept offset end inside the block.
  table.text[kMessageTextSize - 1] = '\0';
  return ok;
}

}  // namespace korvan
