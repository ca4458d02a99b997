/*
 * Turns test values into the bytes the store keeps, and such bytes back into records. Encoding and
 * decoding go through the store's own record functions, so the layout is not repeated here; these
 * functions only fill fields and step through buffers by the fixed record sizes. FolderBuilder
 * extends a data file and its index together.
 */
#include "client/test_support/store_builder.h"

namespace korvan::testing {

// Each text must be shorter than its field, since set_field aborts otherwise. Fields not named
// here keep what the record's own initialization gives them.
store::MessageIndexRecord index_record(uint8_t status, std::string_view date, std::string_view name,
                                       std::string_view subject, uint32_t size) {
  store::MessageIndexRecord r;
  r.status = status;
  set_field(r.date, date);
  set_field(r.name, name);
  set_field(r.subject, subject);
  r.size = size;
  return r;
}

store::FolderRecord folder_record(std::string_view name, std::string_view title, uint16_t count) {
  store::FolderRecord r;
  r.count = count;
  set_field(r.name, name);
  set_field(r.title, title);
  return r;
}

std::string index_bytes(const store::MessageIndexRecord& record) {
  uint8_t b[store::kIndexRecordSize];
  store::encode_index_record(record, b);
  // The length is passed explicitly because encoded records can contain NUL bytes, which would end
  // a plain C string early.
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

std::string index_bytes(const std::vector<store::MessageIndexRecord>& records) {
  std::string out;
  out.reserve(records.size() * store::kIndexRecordSize);
  for (const store::MessageIndexRecord& r : records) out += index_bytes(r);
  return out;
}

std::string table_bytes(const std::vector<store::FolderRecord>& records) {
  std::string out;
  out.reserve(records.size() * store::kFolderRecordSize);
  for (const store::FolderRecord& r : records) {
    uint8_t b[store::kFolderRecordSize];
    store::encode_folder_record(r, b);
    out.append(reinterpret_cast<const char*>(b), sizeof b);
  }
  return out;
}

std::string folder_table(const std::vector<FolderEntry>& folders) {
  std::vector<store::FolderRecord> records;
  records.reserve(folders.size());
  for (const FolderEntry& f : folders) {
    // The count is stored in 16 bits, so only 0 to 65535 comes through unchanged.
    records.push_back(folder_record(f.name, f.title, uint16_t(f.count)));
  }
  return table_bytes(records);
}

std::vector<store::MessageIndexRecord> decode_index(std::string_view bytes) {
  std::vector<store::MessageIndexRecord> out;
  out.reserve(bytes.size() / store::kIndexRecordSize);
  // The decoder is handed a bare pointer with no length, so the loop goes on only while a whole
  // record is left. Two records and five more bytes give two results.
  for (size_t at = 0; at + store::kIndexRecordSize <= bytes.size(); at += store::kIndexRecordSize) {
    out.push_back(store::decode_index_record(reinterpret_cast<const uint8_t*>(bytes.data() + at)));
  }
  return out;
}

std::vector<store::FolderRecord> decode_table(std::string_view bytes) {
  std::vector<store::FolderRecord> out;
  out.reserve(bytes.size() / store::kFolderRecordSize);
  for (size_t at = 0; at + store::kFolderRecordSize <= bytes.size();
       at += store::kFolderRecordSize) {
    out.push_back(store::decode_folder_record(reinterpret_cast<const uint8_t*>(bytes.data() + at)));
  }
  return out;
}

std::string status_letters(std::string_view index) {
  std::string letters;
  for (size_t at = 0; at + store::kIndexRecordSize <= index.size(); at += store::kIndexRecordSize) {
    // Picks the status byte straight out of the stored record without decoding the rest, so the
    // letter at position i belongs to record i.
    letters += index[at + store::kStatusOffset];
  }
  return letters;
}

// Data and index grow in the same call, so index records stay in the order of their messages. The
// record is a copy: the caller's keeps its own size and can be used again for the next message.
FolderBuilder& FolderBuilder::add(std::string_view text, store::MessageIndexRecord record) {
  data_ += text;
  record.size = uint32_t(text.size());
  index_ += index_bytes(record);
  return *this;
}

}  // namespace korvan::testing
