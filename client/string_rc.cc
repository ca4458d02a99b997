#include "client/string_rc.h"

#include <cstring>
#include <memory>

#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/format.h"
#include "client/message_table.h"
#include "client/text_fields.h"
#include "platform/dos/file.h"
#include "platform/dos/sjis.h"

namespace korvan {
namespace {

constexpr size_t kLineCapacity = 1000;  // lines of at most 999 bytes
constexpr int kNumberChars = 4;
constexpr size_t kMaxSourceChars = 129;  // of the quoted text, escapes counted as written
constexpr char kEscapeIntroducer = '!';
constexpr char kEscapeCharacter = 0x1B;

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
  if (quoted[source_length] != '\0' && pos > start &&
      dos::is_sjis_lead(uint8_t(table.text[pos - 1])) &&
      !is_double_byte_trail(&table.text[start], pos - 1 - start)) {
    --pos;
  }
  if (pos >= kMessageTextSize) return false;
  table.text[pos++] = '\0';
  return true;
}

}  // namespace

bool header_marker_usable(const MessageTable& table, bool report) {
  const char* fault = header_marker_fault(table);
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

}  // namespace korvan
