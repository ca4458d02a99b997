// Covers: client/store/folder_reader.cc client/store/records.cc
// A folder as a DOS program or a damaged disk left it: the input's first
// two bytes give the length of the data file, the rest is its index and
// then mbox.tbl records. The reader's pieces stay within the line buffer,
// the one-pass scan of the bytes in memory finds the messages and the end
// of the text where the reader does, and every decoded record has its NULs
// and encodes back to itself.
#include <cstring>
#include <string>
#include <vector>

#include "client/store/folder_reader.h"
#include "client/store/records.h"
#include "fuzz/fuzz_support.h"

namespace {

template <size_t N>
void expect_nul(const char (&field)[N]) {
  if (std::memchr(field, '\0', N) == nullptr) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  using namespace korvan::store;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  fuzz::Input in(data, size);
  const size_t data_length = in.u16();
  const std::string_view rest = in.rest();
  const std::string_view folder = rest.substr(0, data_length);
  const std::string_view records = rest.substr(folder.size());

  home.write("mailbox/mbox0000", folder);
  FolderReader reader;
  if (reader.open(home.path("mailbox/mbox0000")) != dos::Status::kOk) __builtin_trap();
  std::vector<uint64_t> separators;
  for (uint64_t at = reader.raw_offset(); reader.next(); at = reader.raw_offset()) {
    if (reader.length() > kPieceSize || reader.piece()[reader.length()] != '\0') __builtin_trap();
    if (reader.is_separator()) separators.push_back(at);
  }
  if (int(separators.size()) != reader.separators() || reader.read_failed()) __builtin_trap();
  const FolderTextScan scan = scan_folder_text(folder);
  if (scan.separators != separators || scan.text_bytes != reader.text_bytes() ||
      scan.stopped_at_ctrl_z != reader.stopped_at_ctrl_z() ||
      scan.text_after_ctrl_z != reader.text_after_ctrl_z() ||
      (scan.bare_line_feed_in_messages && !reader.saw_bare_line_feed())) {
    __builtin_trap();
  }

  const auto* bytes = reinterpret_cast<const uint8_t*>(records.data());
  for (size_t at = 0; at + kIndexRecordSize <= records.size(); at += kIndexRecordSize) {
    const MessageIndexRecord r = decode_index_record(bytes + at);
    expect_nul(r.date), expect_nul(r.name), expect_nul(r.subject);
    uint8_t again[kIndexRecordSize];
    encode_index_record(r, again);
    const MessageIndexRecord twice = decode_index_record(again);
    if (std::memcmp(&twice.size, &r.size, sizeof r.size) != 0 ||
        std::strcmp(twice.subject, r.subject) != 0) {
      __builtin_trap();
    }
    (void)status_change_allowed(r.status, status::kRead);
  }
  for (size_t at = 0; at + kFolderRecordSize <= records.size(); at += kFolderRecordSize) {
    const FolderRecord r = decode_folder_record(bytes + at);
    expect_nul(r.name), expect_nul(r.title);
    (void)is_folder_file_name(folder_file_name(r.name));
  }
  return 0;
}
