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

// The header end marker of drafts: an empty marker would end every header
// at its first line.

}  // namespace

const char* message(int n) {
  if (n < 0 || n >= kMessageCount) n = 0;
  size_t offset = g_messages.offset[size_t(n)];
  if (offset >= kMessageTextSize) offset = 0;
  return &g_messages.text[offset];
}

const char* header_marker_fault(const MessageTable& table) {
  const char* marker = &table.text[table.offset[msg::kHeaderEndMarker]];
  if (marker[0] == '\0') return "string.rc: message 42 must not be empty.";
  // A marker with a ':' would never end a header: the body would be read
  // as header fields.
  if (std::strchr(marker, ':') != nullptr) return "string.rc: message 42 must not hold ':'.";
  return nullptr;
}

void encode_message_table(const MessageTable& table, uint8_t* out) {
  for (size_t n = 0; n < size_t(kMessageCount); ++n) {
    out[2 * n] = uint8_t(table.offset[n] & 0xFF);
    out[2 * n + 1] = uint8_t(table.offset[n] >> 8);
  }
  std::memcpy(out + size_t{2} * kMessageCount, table.text.data(), kMessageTextSize);
}

bool decode_message_table(const uint8_t* in, MessageTable& table) {
  const uint8_t* text = in + size_t{2} * kMessageCount;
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
