// The message table: the numbered texts of string.rc.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvan {

inline constexpr int kMessageCount = 351;
inline constexpr size_t kMessageTextSize = 7000;
// Encoded in the cache: 351 little-endian offsets, then the text block.
inline constexpr size_t kMessageTableEncodedSize = size_t{kMessageCount} * 2 + kMessageTextSize;

struct MessageTable {
  std::array<char, kMessageTextSize> text{};
  std::array<uint16_t, kMessageCount> offset{};
};

extern MessageTable g_messages;

// Entry n of the live table (entry 0 for a number out of range).
const char* message(int n);

// What is wrong with the table's header end marker (message 42), or nullptr
// when it can end a header: it is not empty and holds no ':' (every line
// with one is a header field).
const char* header_marker_fault(const MessageTable& table);

void encode_message_table(const MessageTable& table, uint8_t* out);
// Decodes a cached table. False when an offset lies outside the block or
// the text at an offset has no NUL inside the block: such a table must not
// be used.
bool decode_message_table(const uint8_t* in, MessageTable& table);

}  // namespace korvan
