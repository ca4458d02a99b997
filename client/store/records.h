// The records of the mailbox store, shared by the client and the mailbox
// tools: the 76-byte message index record of a folder's ".idx" file and the
// 52-byte folder record of mbox.tbl, with the status letters and the rules
// by which a status may change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvan::store {

inline constexpr size_t kIndexRecordSize = 76;
inline constexpr size_t kFolderRecordSize = 52;

inline constexpr char kSeparatorPrefix[] = "$$$Korvan$$$";
inline constexpr size_t kSeparatorPrefixLength = 12;

namespace status {
inline constexpr uint8_t kUnread = '*';
inline constexpr uint8_t kRead = '-';
inline constexpr uint8_t kReplied = 'R';
inline constexpr uint8_t kForwarded = 'F';
inline constexpr uint8_t kDuplicated = 'D';
inline constexpr uint8_t kQueued = '+';
inline constexpr uint8_t kSent = 'S';
}  // namespace status

struct MessageIndexRecord {
  uint8_t status = 0;
  char date[13] = {};
  char name[21] = {};
  char subject[36] = {};
  uint8_t reserved = 0;
  uint32_t size = 0;
};

struct FolderRecord {
  uint16_t count = 0;
  char name[9] = {};
  char title[41] = {};
};

// Field offsets of the 76-byte message index record.
inline constexpr size_t kStatusOffset = 0;
inline constexpr size_t kDateOffset = 1;
inline constexpr size_t kNameOffset = 14;
inline constexpr size_t kSubjectOffset = 35;
inline constexpr size_t kReservedOffset = 71;
inline constexpr size_t kSizeOffset = 72;

// Field offsets and sizes of the 52-byte folder record.
inline constexpr size_t kCountOffset = 0;
inline constexpr size_t kFolderNameOffset = 2;
inline constexpr size_t kFolderNameSize = sizeof(FolderRecord::name);
inline constexpr size_t kTitleOffset = 11;
inline constexpr size_t kTitleSize = sizeof(FolderRecord::title);

static_assert(kSizeOffset + 4 == kIndexRecordSize);
static_assert(kDateOffset + sizeof(MessageIndexRecord::date) == kNameOffset);
static_assert(kNameOffset + sizeof(MessageIndexRecord::name) == kSubjectOffset);
static_assert(kSubjectOffset + sizeof(MessageIndexRecord::subject) == kReservedOffset);
static_assert(kTitleOffset + kTitleSize == kFolderRecordSize);
static_assert(kFolderNameOffset + kFolderNameSize == kTitleOffset);

void encode_index_record(const MessageIndexRecord& record, uint8_t* out /* 76 bytes */);
// Decoding forces a NUL at the end of every text field.
MessageIndexRecord decode_index_record(const uint8_t* in /* 76 bytes */);
void encode_folder_record(const FolderRecord& record, uint8_t* out /* 52 bytes */);
FolderRecord decode_folder_record(const uint8_t* in /* 52 bytes */);

// True when a record with status `current` may take the status `next`.
bool status_change_allowed(uint8_t current, uint8_t next);

// A line is a separator line when it begins with "$$$Korvan$$$" exactly.
bool is_separator_line(const char* line);
// The same test on `length` bytes that need not end in a NUL.
bool is_separator_line(const char* data, size_t length);

// The name of a folder's files: the name of its mbox.tbl record, which is
// compared ignoring case, in lower case.
std::string folder_file_name(std::string_view record_name);
// "mbox" and four digits, in lower case: the names the programs give to
// folder files. Any other name in a table record (a damaged or hand-edited
// table) would lead to other files, the table itself among them.
bool is_folder_file_name(std::string_view name);

// Little-endian fields of the stored records.
inline void put_u16(uint8_t* out, uint16_t v) {
  out[0] = uint8_t(v);
  out[1] = uint8_t(v >> 8);
}
inline void put_u32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(v >> (8 * i));
}
inline uint16_t get_u16(const uint8_t* in) { return uint16_t(in[0] | (in[1] << 8)); }
inline uint32_t get_u32(const uint8_t* in) {
  return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

}  // namespace korvan::store
