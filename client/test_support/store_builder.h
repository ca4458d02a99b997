// Store fixtures for tests and benchmarks: fixed text fields filled, index
// and folder records made and encoded, whole folders and tables as bytes,
// and stored bytes read back as records. It sits on the store records
// alone, so tool tests and benchmarks link it as well as the core's tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "client/store/records.h"

namespace korvan::testing {

// Fills a fixed text field: the text, then NULs to its end. A text that
// leaves no room for the last NUL is a wrong fixture: the program stops
// rather than build a record the store would never write.
template <size_t N>
void set_field(char (&field)[N], std::string_view text) {
  if (text.size() >= N) {
    std::fprintf(stderr, "set_field: \"%.*s\" does not fit %zu bytes\n", int(text.size()),
                 text.data(), N);
    std::abort();
  }
  std::fill(field, field + N, '\0');
  text.copy(field, text.size());
}

// An index record with the fields a listing shows.
store::MessageIndexRecord index_record(uint8_t status, std::string_view date, std::string_view name,
                                       std::string_view subject, uint32_t size = 0);
// A folder record of mbox.tbl.
store::FolderRecord folder_record(std::string_view name, std::string_view title,
                                  uint16_t count = 0);

// Records as stored, one after the other.
std::string index_bytes(const store::MessageIndexRecord& record);
std::string index_bytes(const std::vector<store::MessageIndexRecord>& records);
std::string table_bytes(const std::vector<store::FolderRecord>& records);

// A folder as table tests name it.
struct FolderEntry {
  std::string name;
  int count = 0;
  std::string title;
};
// mbox.tbl holding a record for each entry, in order.
std::string folder_table(const std::vector<FolderEntry>& folders);
// Stored bytes as records; a short tail is left out.
std::vector<store::MessageIndexRecord> decode_index(std::string_view bytes);
std::vector<store::FolderRecord> decode_table(std::string_view bytes);
// The status letter of each whole record of an index, in order.
std::string status_letters(std::string_view index);

// A folder's data file and index built message by message.
class FolderBuilder {
 public:
  // Appends `text` (its separator line included) with `record`, whose size
  // is set to the text's.
  FolderBuilder& add(std::string_view text, store::MessageIndexRecord record);
  const std::string& data() const { return data_; }
  const std::string& index() const { return index_; }
  size_t count() const { return index_.size() / store::kIndexRecordSize; }

 private:
  std::string data_, index_;
};

}  // namespace korvan::testing
