/*
 * Converts index and folder records between structs and their fixed byte layout, and holds the
 * rules for status changes, separator lines and folder file names. Encoder and decoder share the
 * same offset constants, so both must change together with the layout. No buffer length is passed,
 * so callers supply room for a whole record.
 */
#include "client/store/records.h"

#include <algorithm>
#include <cstring>

namespace korvan::store {
namespace {

// N comes from the struct's array, so all its bytes are written, including those after a NUL.
template <size_t N>
void put_text(uint8_t* out, const char (&field)[N]) {
  std::memcpy(out, field, N);
}

// The stored bytes as they stand, then a NUL in the field's last byte: a
// record from a damaged file never reads past its field.
template <size_t N>
void get_text(char (&field)[N], const uint8_t* in) {
  std::memcpy(field, in, N);
  field[N - 1] = '\0';
}

}  // namespace

void encode_index_record(const MessageIndexRecord& record, uint8_t* out) {
  out[kStatusOffset] = record.status;
  put_text(out + kDateOffset, record.date);
  put_text(out + kNameOffset, record.name);
  put_text(out + kSubjectOffset, record.subject);
  // Carried through unchanged, so decoding and re-encoding a record keeps this byte.
  out[kReservedOffset] = record.reserved;
  put_u32(out + kSizeOffset, record.size);
}

MessageIndexRecord decode_index_record(const uint8_t* in) {
  MessageIndexRecord record;
  record.status = in[kStatusOffset];
  get_text(record.date, in + kDateOffset);
  get_text(record.name, in + kNameOffset);
  get_text(record.subject, in + kSubjectOffset);
  record.reserved = in[kReservedOffset];
  record.size = get_u32(in + kSizeOffset);
  return record;
}

void encode_folder_record(const FolderRecord& record, uint8_t* out) {
  put_u16(out + kCountOffset, record.count);
  put_text(out + kFolderNameOffset, record.name);
  put_text(out + kTitleOffset, record.title);
}

FolderRecord decode_folder_record(const uint8_t* in) {
  FolderRecord record;
  record.count = get_u16(in + kCountOffset);
  get_text(record.name, in + kFolderNameOffset);
  get_text(record.title, in + kTitleOffset);
  return record;
}

// Replied, forwarded and duplicated may replace one another but never fall back to read or unread;
// repeating any of the named states is refused.
bool status_change_allowed(uint8_t current, uint8_t next) {
  switch (current) {
    case status::kSent:
      return false;
    case status::kQueued:
      return next == status::kSent;
    case status::kReplied:
      return next == status::kForwarded || next == status::kDuplicated;
    case status::kForwarded:
      return next == status::kReplied || next == status::kDuplicated;
    case status::kDuplicated:
      return next == status::kForwarded || next == status::kReplied;
    case status::kRead:
      return next != status::kRead;
    default:
      return true;  // unread, and any byte a damaged record holds
  }
}

bool is_separator_line(const char* line) {
  // strncmp stops at a NUL, so a line shorter than the prefix compares unequal without being read
  // past its end.
  return std::strncmp(line, kSeparatorPrefix, kSeparatorPrefixLength) == 0;
}

bool is_separator_line(const char* data, size_t length) {
  // The length test comes first because memcmp would read the full prefix regardless.
  return length >= kSeparatorPrefixLength &&
         std::memcmp(data, kSeparatorPrefix, kSeparatorPrefixLength) == 0;
}

std::string folder_file_name(std::string_view record_name) {
  std::string name(record_name);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return name;
}

// Case matters: "mbox0001" passes, "MBOX0001" only after folder_file_name(). "mbox.tbl" has the
// right length but fails at the dot.
bool is_folder_file_name(std::string_view name) {
  constexpr size_t kLength = 8;  // "mbox" and four digits
  if (name.size() != kLength || name.substr(0, 4) != "mbox") return false;
  return std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace korvan::store
